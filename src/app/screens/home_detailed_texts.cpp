/*
 * Turns the connection's state, statistics, server and leak report into the words, roles and
 * glyphs that the detailed home screen shows. The functions keep no state and paint nothing, so
 * the same input gives the same text. Colour is settled in two steps: a chip carries a tone,
 * roleOf maps the tone to a role, and colourOf asks the theme for that role's colour; pills and
 * summaries start directly from a role.
 */
#include "screens/home_detailed_texts.h"

#include <array>

#include "models/countries.h"
#include "state/formatters.h"
#include "theme.h"
#include "widgets/icons.h"

namespace DetailedHomeTexts {

namespace {

// A guard's words for its held, leaking states.
struct GuardWords
{
    const char* label;
    const char* leaking;
    const char* held;
};

// guardChips picks these rows by position, so a row that moves must take its index there with it.
// The size is fixed too: a missing row would leave null pointers in the last entry rather than
// fail to compile.
constexpr std::array<GuardWords, 7> guardWords{{
    {"DNS", "Leaking", "Through tunnel"},
    {"IPv6", "Leaking", "Blocked"},
    {"WebRTC", "Exposed", "Protected"},
    {"Timezone", "Mismatch", "Consistent"},
    {"Exit IP", "Exposed", "Hidden"},
    {"LAN", "Announcing", "Silent"},
    {"QUIC", "Escaping", "Forced to TCP"},
}};

// Builds one guard's chip from its row of words. The label is set first and carried through each
// case, so a state outside the enumerators still yields a labelled chip with an empty value and
// the off tone.
Chip guardChip(const GuardWords& words, GuardState state, bool connected, const std::optional<QString>& detail)
{
    Chip chip{QString::fromUtf8(words.label), {}, Tone::off};
    switch (state) {
    case GuardState::off:
        chip = {chip.label, QStringLiteral("Off"), Tone::off};
        break;
    case GuardState::checking:
        // The connection changes only the word here; the tone stays checking either way.
        chip = {chip.label, connected ? QStringLiteral("Checking…") : QStringLiteral("Idle"), Tone::checking};
        break;
    case GuardState::leaking:
        chip = {chip.label, QString::fromUtf8(words.leaking), Tone::bad};
        break;
    // Both states read the same on the chip: the user sees that the guard holds, not how that is
    // known.
    case GuardState::verified:
    case GuardState::enforced:
        chip = {chip.label, QString::fromUtf8(words.held), Tone::good};
        break;
    case GuardState::unmeasured:
        chip = {chip.label, QStringLiteral("Not measured"), Tone::unmeasured};
        break;
    }
    // A detail replaces the value whatever the state was, while the tone still follows the state.
    // A leaking timezone with a detail shows that detail instead of "Mismatch", still in the bad
    // tone.
    if (detail) {
        chip.value = *detail;
    }
    return chip;
}

} // namespace

QColor colourOf(Role role)
{
    switch (role) {
    case Role::muted:
        return KorvColors::muted();
    case Role::accent:
        return KorvColors::accent();
    case Role::warn:
        return KorvColors::warn();
    case Role::danger:
        return KorvColors::danger();
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new role is not handled above.
    return KorvColors::muted();
}

Pill statePill(VpnState state)
{
    switch (state) {
    case VpnState::disconnected:
        return {QStringLiteral("OFFLINE"), Role::muted};
    case VpnState::connecting:
        return {QStringLiteral("CONNECTING"), Role::warn};
    case VpnState::connected:
        return {QStringLiteral("CONNECTED"), Role::accent};
    case VpnState::disconnecting:
        return {QStringLiteral("STOPPING"), Role::warn};
    case VpnState::error:
        return {QStringLiteral("ERROR"), Role::danger};
    }
    return {QStringLiteral("OFFLINE"), Role::muted};
}

// Without a known origin country the title is the city alone, so no arrow is left without a
// starting point.
QString routeTitle(const std::optional<ServerConfig>& server, const ClientOrigin& origin)
{
    if (!server) {
        return QStringLiteral("No location selected");
    }
    if (!origin.country().isEmpty()) {
        return countryName(origin.country()) + QStringLiteral(" → ") + server->city();
    }
    return server->city();
}

QList<MetaItem> metaItems(VpnState state, const VpnStats& stats, const std::optional<ServerConfig>& server,
                          const ClientOrigin& origin)
{
    QList<MetaItem> items;
    items.append({QStringLiteral("Session"), formatDuration(stats.connectedFor)});
    items.append({QStringLiteral("Transferred"),
                  QStringLiteral("↓ ") + formatBytes(stats.downloadTotal) + QStringLiteral("  ↑ ")
                      + formatBytes(stats.uploadTotal)});
    QString ip;
    // Only a full connection shows the server's address; while connecting, stopping or in error
    // the client's own address is still given.
    if (state == VpnState::connected) {
        ip = server ? server->address() : QString();
    } else {
        ip = origin.ip();
    }
    // An empty address becomes a dash, so the item keeps its position in the row. Protocol, by
    // contrast, is left out when there is no server.
    items.append({QStringLiteral("Public IP"), ip.isEmpty() ? QStringLiteral("—") : ip});
    if (server) {
        items.append({QStringLiteral("Protocol"), server->protoLabel()});
    }
    return items;
}

QString cardTitle(const std::optional<ServerConfig>& server)
{
    return server ? server->displayName() : QStringLiteral("Choose a location");
}

// Joins only the parts that are known. With a place, a ping of 42 and a load of 30 it gives the
// place, the address, "42 ms" and "30% load"; with an empty place, a ping of -1 and no load, just
// the address.
QString cardSubtitle(const std::optional<ServerConfig>& server, std::optional<int> ping)
{
    if (!server) {
        return QStringLiteral("Tap to pick a server");
    }
    QStringList items;
    if (const QString place = server->place(); !place.isEmpty()) {
        items.append(place);
    }
    items.append(server->address());
    // A negative ping marks a failure and is dropped, whereas 0 is a valid reading and shows as "0
    // ms".
    if (ping && *ping >= 0) {
        items.append(QStringLiteral("%1 ms").arg(*ping));
    }
    if (const std::optional<int> load = server->load()) {
        items.append(QStringLiteral("%1% load").arg(*load));
    }
    return items.join(QStringLiteral(" · "));
}

// Off, checking and unmeasured share the muted role, so glyphOf gives each its own glyph to tell
// them apart.
Role roleOf(Tone tone)
{
    switch (tone) {
    case Tone::good:
        return Role::accent;
    case Tone::bad:
        return Role::danger;
    case Tone::warn:
        return Role::warn;
    case Tone::off:
    case Tone::checking:
    case Tone::unmeasured:
        return Role::muted;
    }
    return Role::muted;
}

char32_t glyphOf(Tone tone)
{
    switch (tone) {
    case Tone::good:
        return KorvIcons::check;
    case Tone::bad:
        return KorvIcons::close;
    case Tone::warn:
        return KorvIcons::priorityHigh;
    case Tone::off:
        return KorvIcons::remove;
    case Tone::checking:
        return KorvIcons::moreHoriz;
    case Tone::unmeasured:
        return KorvIcons::helpOutline;
    }
    return KorvIcons::remove;
}

// The chips come in a fixed order, kill switch first and ads last; only the QUIC chip is optional,
// so a list has eight or nine entries.
QList<Chip> guardChips(const GuardInputs& in)
{
    QList<Chip> chips;
    Chip killSwitch{QStringLiteral("Kill switch"), QStringLiteral("Off"), Tone::off};
    // Engaged counts only while the switch is enabled, and must be tested before the plain enabled
    // case, which would otherwise hide it behind "On".
    if (in.killSwitchEnabled && in.killSwitchEngaged) {
        killSwitch = {killSwitch.label, in.engagedChip, Tone::warn};
    } else if (in.killSwitchEnabled) {
        killSwitch = {killSwitch.label, QStringLiteral("On"), Tone::good};
    }
    chips.append(killSwitch);
    const LeakReport& r = in.report;
    chips.append(guardChip(guardWords[0], r.dns, in.connected, std::nullopt));
    chips.append(guardChip(guardWords[1], r.ipv6, in.connected, std::nullopt));
    chips.append(guardChip(guardWords[2], r.webRtc, in.connected, std::nullopt));
    chips.append(guardChip(guardWords[3], r.timezone, in.connected, r.timezoneDetail));
    chips.append(guardChip(guardWords[4], r.exit, in.connected, r.exitDetail));
    chips.append(guardChip(guardWords[5], r.lan, in.connected, std::nullopt));
    if (in.quicGuard) {
        chips.append(guardChip(guardWords[6], r.quic, in.connected, std::nullopt));
    }
    chips.append(in.blockAds ? Chip{QStringLiteral("Ads"), QStringLiteral("Blocked"), Tone::good}
                             : Chip{QStringLiteral("Ads"), QStringLiteral("Off"), Tone::off});
    return chips;
}

// The order of the tests sets the priority: a leak outranks everything, even being disconnected,
// and only then do idle, holding, checking and unmeasured follow. The final flag is true for a
// leak alone.
Summary securitySummary(const LeakReport& report, bool connected)
{
    if (report.anyLeaking()) {
        return {QStringLiteral("A guard is leaking"), Role::danger, true};
    }
    if (!connected) {
        return {QStringLiteral("Idle"), Role::muted, false};
    }
    if (report.allHolding()) {
        return {QStringLiteral("All guards holding"), Role::muted, false};
    }
    // One guard still being checked is enough to hold back the "not measured" warning, which would
    // be premature while results are pending.
    for (const GuardState state :
         {report.dns, report.ipv6, report.webRtc, report.timezone, report.lan, report.quic, report.exit}) {
        if (state == GuardState::checking) {
            return {QStringLiteral("Checking guards…"), Role::muted, false};
        }
    }
    return {QStringLiteral("Some guards not measured"), Role::warn, false};
}

} // namespace DetailedHomeTexts
