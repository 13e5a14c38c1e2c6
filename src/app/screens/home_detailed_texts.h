#pragma once

#include <optional>

#include <QColor>
#include <QList>
#include <QString>

#include "models/client_origin.h"
#include "models/server_config.h"
#include "services/vpn/leak_report.h"
#include "services/vpn/vpn_engine.h"

// The map home's words, as plain functions of the state's values.
namespace DetailedHomeTexts {

// Palette roles, looked up when painted.
enum class Role { muted, accent, warn, danger };
QColor colourOf(Role role);

struct Pill
{
    QString text;
    Role role = Role::muted;
};
// "OFFLINE", "CONNECTING", "CONNECTED", "STOPPING", "ERROR".
Pill statePill(VpnState state);

// "No location selected"; "Germany → Tokyo" with an origin country; else the city alone.
QString routeTitle(const std::optional<ServerConfig>& server, const ClientOrigin& origin);

struct MetaItem
{
    QString label;
    QString value;
};
// "Session", "Transferred", "Public IP" and, with a server, "Protocol".
QList<MetaItem> metaItems(VpnState state, const VpnStats& stats, const std::optional<ServerConfig>& server,
                          const ClientOrigin& origin);

// The server card's lines.
QString cardTitle(const std::optional<ServerConfig>& server);
QString cardSubtitle(const std::optional<ServerConfig>& server, std::optional<int> ping);

// A guard chip's tone: its colour and glyph. `unmeasured` is a probe that got no answer, never held.
enum class Tone { good, bad, warn, off, checking, unmeasured };
Role roleOf(Tone tone);
char32_t glyphOf(Tone tone);

struct Chip
{
    QString label;
    QString value;
    Tone tone = Tone::off;
};

struct GuardInputs
{
    LeakReport report{};
    bool connected = false;
    bool killSwitchEnabled = false;
    bool killSwitchEngaged = false;
    // What the engaged kill switch holds at this moment ("Engaged — system proxy held" or "… not held").
    QString engagedChip{};
    bool quicGuard = false;
    bool blockAds = false;
};
// "Kill switch", "DNS", "IPv6", "WebRTC", "Timezone", "Exit IP", "LAN", "QUIC" (when that guard is on), "Ads".
QList<Chip> guardChips(const GuardInputs& inputs);

struct Summary
{
    QString text;
    Role role = Role::muted;
    bool leaking = false; // ends the row with a warning glyph
};
// "A guard is leaking"; while connected "All guards holding" only when every guard holds, else "Checking
// guards…" while one checks, else "Some guards not measured"; "Idle" while not connected.
Summary securitySummary(const LeakReport& report, bool connected);

} // namespace DetailedHomeTexts
