#pragma once

#include <chrono>
#include <optional>

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "services/routing.h"
#include "services/singbox_config.h"

// The value types through which the rest of the program talks to the tunnel engine. The one engine,
// DesktopVpnEngine, is used directly, so there is no abstract engine class.
namespace Vpn {
Q_NAMESPACE

// Screens compare the index with 1, 2 and 3: keep the order.
enum class VpnState : int {
    disconnected = 0,
    connecting = 1,
    connected = 2,
    disconnecting = 3,
    error = 4,
};
Q_ENUM_NS(VpnState)

enum class TunnelMode : int {
    vpn,
    proxy,
};
Q_ENUM_NS(TunnelMode)

// Stored under "split_mode" by the value's name.
enum class SplitMode : int {
    all,
    onlyListed,
    exceptListed,
};
Q_ENUM_NS(SplitMode)

} // namespace Vpn

using Vpn::SplitMode;
using Vpn::TunnelMode;
using Vpn::VpnState;

QString splitModeName(SplitMode mode);
// Nothing for a text that names no value.
std::optional<SplitMode> splitModeFromName(QStringView name);

// One traffic sample; the engine samples once a second.
struct VpnStats
{
    qint64 uploadRate = 0;
    qint64 downloadRate = 0;
    qint64 uploadTotal = 0;
    qint64 downloadTotal = 0;
    std::chrono::milliseconds connectedFor{0};

    // The engine's initial sample and the one it publishes after a disconnect.
    static const VpnStats zero;

    bool operator==(const VpnStats&) const = default;
};

inline constexpr VpnStats VpnStats::zero{};

Q_DECLARE_METATYPE(VpnStats)

// Everything one connect needs from the settings; the defaults are those of a fresh preference store.
struct VpnEngineOptions
{
    TunnelMode mode = TunnelMode::proxy;
    int socksPort = 10808;
    // A second local listener only when it differs from socksPort; the system proxy points here.
    int httpPort = 10809;
    // The first is reached through the tunnel, the second directly.
    QStringList dnsServers{QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")};
    bool bypassLan = true;
    bool blockAds = false;
    bool systemProxy = true;
    QStringList splitApps;
    SplitMode splitMode = SplitMode::all;
    RoutingRules tunnelRules;
    RoutingRules bypassRules;
    // "" means the managed core.
    QString corePath;
    bool dnsGuard = true;
    bool ipv6Guard = true;
    bool webRtcGuard = true;
    bool lanGuard = true;
    bool quicGuard = false;
    QList<AppRoute> appRoutes;
};
