/*
 * Answers questions about screens from Qt's current screen list, keeping no state of its own, so
 * each call reflects the screens as they are now.
 */
#include "screen_info_plugin.h"

#include <memory>

#include <QGuiApplication>
#include <QScreen>

#include "plugin_registrar.h"

namespace {

// A null screen, as for a point outside every screen, becomes an empty result. Geometry is in
// device-independent pixels: at scale factor 2, a width of 1920 covers 3840 physical pixels.
std::optional<ScreenDisplay> describe(const QScreen* screen)
{
    if (!screen) {
        return std::nullopt;
    }
    return ScreenDisplay{
        .geometry = screen->geometry(),
        .workArea = screen->availableGeometry(),
        .scaleFactor = screen->devicePixelRatio(),
    };
}

} // namespace

void registerScreenInfoPlugin(PluginRegistrar& registrar)
{
    registrar.publish(std::make_unique<QtScreenInfo>());
}

std::optional<ScreenDisplay> QtScreenInfo::displayAt(QPoint point) const
{
    return describe(QGuiApplication::screenAt(point));
}

std::optional<ScreenDisplay> QtScreenInfo::primaryDisplay() const
{
    return describe(QGuiApplication::primaryScreen());
}
