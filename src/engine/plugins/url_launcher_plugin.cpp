/*
 * Opens a text in the desktop's browser only if it parses as a web page's address.
 */
#include "url_launcher_plugin.h"

#include <memory>

#include <QDesktopServices>
#include <QUrl>

#include "plugin_registrar.h"

void registerUrlLauncherPlugin(PluginRegistrar& registrar)
{
    registrar.publish(std::make_unique<QtUrlLauncher>());
}

QUrl QtUrlLauncher::webPage(const QString& text)
{
    // Surrounding blanks are trimmed first, as strict parsing rejects what it cannot accept
    // literally. QUrl lowercases the scheme, so "HTTPS" passes the comparison below, while
    // "page.html" fails as relative.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return {};
    }
    return url;
}

bool QtUrlLauncher::openUrl(const QString& url)
{
    const QUrl page = webPage(url);
    return !page.isEmpty() && QDesktopServices::openUrl(page);
}
