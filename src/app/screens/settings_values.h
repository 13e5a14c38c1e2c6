#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "models/app_binding.h"
#include "services/vpn/vpn_engine.h"
#include "theme.h"

class AppState;

// Everything the settings page shows from the store and the state, read once per sync. A preference that
// cannot be read shows its default.
struct SettingsValues
{
    bool vpnMode = false;
    bool detailedHome = true;
    bool killSwitch = true;
    bool autoConnect = false;
    bool guardDns = true;
    bool guardIpv6 = true;
    bool guardWebRtc = true;
    bool guardTimezone = true;
    bool guardLan = true;
    bool guardQuic = false;
    bool bypassLan = true;
    bool blockAds = false;
    bool systemProxy = true;
    bool closeToTray = false;
    bool startMinimised = false;
    bool launchAtLogin = false;
    QString dnsServers = QStringLiteral("1.1.1.1, 8.8.8.8");
    int socksPort = 10808;
    int httpPort = 10809;
    SplitMode splitMode = SplitMode::all;
    qsizetype splitApps = 0;
    qsizetype bindings = 0;
    qsizetype enabledBindings = 0;
    qsizetype tunnelRules = 0;
    qsizetype bypassRules = 0;
    QString corePath;
    QString baseUrl;
    AppThemeMode themeMode = AppThemeMode::system;
};

// Reads the values; an unreadable preference prints "settings: unreadable preference <key>: <reason>" once per
// key in `said`.
SettingsValues readSettingsValues(const AppState& state, QSet<QString>* said);

// "Everything uses the tunnel", or the mode's label, " · " and "N app(s)".
QString splitSummary(const SettingsValues& values);
// "Give individual apps their own location", or "N app(s) bound · M running".
QString appTunnelSummary(const SettingsValues& values);
// "T forced through · B bypassing", or "No custom domain or IP rules".
QString rulesSummary(const SettingsValues& values);
