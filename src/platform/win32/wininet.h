#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace win32 {

// WinINet's per-connection flags (PROXY_TYPE_*).
inline constexpr std::uint32_t proxyTypeDirect = 0x1;
inline constexpr std::uint32_t proxyTypeProxy = 0x2;
inline constexpr std::uint32_t proxyTypeAutoProxyUrl = 0x4;
inline constexpr std::uint32_t proxyTypeAutoDetect = 0x8;

// The proxy options of the default LAN connection.
struct ConnectionOptions
{
    std::uint32_t flags = proxyTypeDirect;
    std::u16string proxyServer;
    std::u16string proxyBypass;
    std::optional<std::u16string> autoConfigUrl; // set only when it is part of the change
};

// InternetSetOptionW with the per-connection options (flags, server, bypass, and the configuration script URL
// when given), then the settings-changed and refresh notices. True when WinINet accepted the options.
bool setConnectionOptions(const ConnectionOptions& options);

// The flags and the configuration script URL as WinINet has them now; nothing when it cannot tell.
struct ConnectionState
{
    std::uint32_t flags = proxyTypeDirect;
    std::u16string autoConfigUrl;
};
std::optional<ConnectionState> queryConnectionState();

// Tells applications that the proxy settings changed (options 39 then 37). Best effort.
void refreshSettings();

} // namespace win32
