/*
 * Fills in WinINet connection options and hands them to the win32 wrapper. Enabling, disabling and
 * restoring share one helper and differ only in flags and texts, while snapshot supplies the flags
 * and script URL that a later restore takes back.
 */
#include "wininet_proxy.h"

#include "win32/wininet.h"

namespace {

bool apply(quint32 flags, const QString& server, const QString& bypass, std::optional<QString> autoConfigUrl)
{
    win32::ConnectionOptions options;
    options.flags = flags;
    options.proxyServer = server.toStdU16String();
    options.proxyBypass = bypass.toStdU16String();
    // restore passes a URL even when it is empty, and it is then set as such; enable and disable
    // pass none and leave the field as constructed.
    if (autoConfigUrl) {
        options.autoConfigUrl = autoConfigUrl->toStdU16String();
    }
    return win32::setConnectionOptions(options);
}

} // namespace

bool WinInetProxy::enable(const QString& server, const QString& bypass)
{
    return apply(win32::proxyTypeDirect | win32::proxyTypeProxy, server, bypass, std::nullopt);
}

bool WinInetProxy::disable()
{
    return apply(win32::proxyTypeDirect, {}, {}, std::nullopt);
}

bool WinInetProxy::restore(quint32 flags, const QString& server, const QString& bypass, const QString& autoConfigUrl)
{
    return apply(flags, server, bypass, autoConfigUrl);
}

std::optional<WinInetProxy::Snapshot> WinInetProxy::snapshot()
{
    const auto state = win32::queryConnectionState();
    if (!state) {
        return std::nullopt;
    }
    return Snapshot{.flags = state->flags, .autoConfigUrl = QString::fromStdU16String(state->autoConfigUrl)};
}

void WinInetProxy::refresh()
{
    win32::refreshSettings();
}
