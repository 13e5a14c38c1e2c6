/*
 * Declares the Qt-backed screen information and the function that publishes it to the engine
 * through a registrar.
 */
#pragma once

#include "engine/screen_info.h"

class PluginRegistrar;

void registerScreenInfoPlugin(PluginRegistrar& registrar);

// Screen information over QScreen.
class QtScreenInfo final : public ScreenInfo
{
public:
    std::optional<ScreenDisplay> displayAt(QPoint point) const override;
    std::optional<ScreenDisplay> primaryDisplay() const override;
};
