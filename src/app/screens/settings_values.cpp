#include "screens/settings_values.h"

#include <algorithm>

#include "screens/settings_pages.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "state/app_state.h"

SettingsValues readSettingsValues(const AppState& state, QSet<QString>* said)
{
    const Storage& storage = state.storage();
    SettingsValues values;
    const auto flag = [&](const char* key, bool fallback, bool (Storage::*getter)() const) {
        return readPreference(
            key, fallback, [&] { return (storage.*getter)(); }, said);
    };
    values.vpnMode = flag("tunnel_mode_vpn", false, &Storage::vpnMode);
    values.detailedHome = flag("home_detailed", true, &Storage::detailedHome);
    values.killSwitch = flag("kill_switch", true, &Storage::killSwitch);
    values.autoConnect = flag("auto_connect", false, &Storage::autoConnect);
    values.guardDns = flag("guard_dns", true, &Storage::dnsGuard);
    values.guardIpv6 = flag("guard_ipv6", true, &Storage::ipv6Guard);
    values.guardWebRtc = flag("guard_webrtc", true, &Storage::webRtcGuard);
    values.guardTimezone = flag("guard_timezone", true, &Storage::timezoneGuard);
    values.guardLan = flag("guard_lan", true, &Storage::lanGuard);
    values.guardQuic = flag("guard_quic", false, &Storage::quicGuard);
    values.bypassLan = flag("bypass_lan", true, &Storage::bypassLan);
    values.blockAds = flag("block_ads", false, &Storage::blockAds);
    values.systemProxy = flag("system_proxy", true, &Storage::systemProxy);
    values.closeToTray = flag("close_to_tray", false, &Storage::closeToTray);
    values.startMinimised = flag("start_minimised", false, &Storage::startMinimised);
    values.launchAtLogin = state.launchAtLogin();
    values.dnsServers = readPreference(
        "dns_servers", values.dnsServers, [&] { return storage.dnsServers(); }, said);
    values.socksPort = readPreference(
        "socks_port", values.socksPort, [&] { return storage.socksPort(); }, said);
    values.httpPort = readPreference(
        "http_port", values.httpPort, [&] { return storage.httpPort(); }, said);
    values.splitMode = readPreference(
        "split_mode", values.splitMode, [&] { return storage.splitMode(); }, said);
    values.splitApps = readPreference(
                           "split_apps", QStringList(), [&] { return storage.splitApps(); }, said)
                           .size();
    const QList<AppBinding> bindings = readPreference(
        "app_bindings", QList<AppBinding>(), [&] { return storage.appBindings(); }, said);
    values.bindings = bindings.size();
    values.enabledBindings =
        std::count_if(bindings.cbegin(), bindings.cend(), [](const AppBinding& binding) { return binding.enabled(); });
    values.tunnelRules = readPreference(
                             "tunnel_rules", QStringList(), [&] { return storage.tunnelRules(); }, said)
                             .size();
    values.bypassRules = readPreference(
                             "bypass_rules", QStringList(), [&] { return storage.bypassRules(); }, said)
                             .size();
    values.corePath = readPreference(
        "xray_core_path", QString(), [&] { return storage.corePath(); }, said);
    values.baseUrl = readPreference(
        "panel_base_url", QString(), [&] { return storage.baseUrl(); }, said);
    values.themeMode = state.themeMode();
    return values;
}

QString splitSummary(const SettingsValues& values)
{
    if (values.splitMode == SplitMode::all || values.splitApps == 0) {
        return QStringLiteral("Everything uses the tunnel");
    }
    const QString label = values.splitMode == SplitMode::onlyListed ? QStringLiteral("Only selected apps")
                                                                    : QStringLiteral("All except selected");
    return QStringLiteral("%1 · %2 app(s)").arg(label).arg(values.splitApps);
}

QString appTunnelSummary(const SettingsValues& values)
{
    if (values.bindings == 0) {
        return QStringLiteral("Give individual apps their own location");
    }
    return QStringLiteral("%1 app%2 bound · %3 running")
        .arg(values.bindings)
        .arg(values.bindings == 1 ? "" : "s")
        .arg(values.enabledBindings);
}

QString rulesSummary(const SettingsValues& values)
{
    if (values.tunnelRules > 0 || values.bypassRules > 0) {
        return QStringLiteral("%1 forced through · %2 bypassing").arg(values.tunnelRules).arg(values.bypassRules);
    }
    return QStringLiteral("No custom domain or IP rules");
}
