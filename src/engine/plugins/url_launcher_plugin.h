#pragma once

#include "engine/url_launcher.h"

class PluginRegistrar;
class QUrl;

void registerUrlLauncherPlugin(PluginRegistrar& registrar);

// Opens web pages with QDesktopServices. Panel texts arrive here unchecked, and on Windows a path, a share or
// another scheme would run something other than a page, so only absolute http(s) URLs with a host pass.
class QtUrlLauncher final : public UrlLauncher
{
public:
    bool openUrl(const QString& url) override;

    // The URL to open, or an empty one when the text is not a web page's address.
    static QUrl webPage(const QString& text);
};
