#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

#include "models/client_device.h"
#include "models/location_source.h"
#include "models/profile.h"
#include "models/server_config.h"
#include "models/subscription_usage.h"

// The words the sources, sign-in and statistics pages show about sources, devices and servers. Pure: every
// time is read against the `now` given, so a table can test them.
namespace SourceTexts {

// The colour a text is shown in, named by its role; the page picks the brightness's colour at paint time.
enum class Tone { normal, accent, secondary, muted, danger };

// "just now" under 90 s (and for a time ahead of `now`), then whole minutes, hours or days with " ago".
QString ago(const QDateTime& then, const QDateTime& now);
// As `ago`; "never" without a time.
QString agoOrNever(const std::optional<QDateTime>& then, const QDateTime& now);
// "1 location", "N locations" (0 included).
QString locations(int count);
// "1 source", "N sources".
QString sources(int count);

// The card's line under the label: the error alone, else the count, "disabled" and the age joined by " · ".
QString subtitle(const LocationSource& source, int locationCount, const QDateTime& now);

// The bar and two small texts under a card with a quota.
struct QuotaLine
{
    qreal percent = 0;
    QString left;
    QString right; // "" shows nothing

    bool operator==(const QuotaLine&) const = default;
};
// From the profile when there is one, else from the usage; nothing without either.
std::optional<QuotaLine> quotaLine(const std::optional<Profile>& profile, const std::optional<SubscriptionUsage>& usage,
                                   const QDateTime& now);
// Bytes as GB with one decimal, negative counts as 0: "1.5 GB".
QString gb(qint64 bytes);

// "—" for "", else `LocationSource::host`.
QString host(const QString& text);

// "Account", "Subscription", "Imported".
QString kindWord(SourceKind kind);

// The status of a source's panel: "Error", "Blocked", "Disabled", "Active" or "Inactive", with its tone.
struct StatusWord
{
    QString word;
    Tone tone = Tone::normal;
};
StatusWord statusWord(const LocationSource& source, const std::optional<Profile>& profile,
                      const std::optional<QString>& blockedReason);
// The panel's line under the label: the kind word, the location count and "disabled", joined by " · ".
QString panelSubline(const LocationSource& source, int locationCount);

// One fact of a grid.
struct Stat
{
    QString label;
    QString value;
    bool mono = false;
    Tone tone = Tone::normal;
};

// The facts of a source without a profile or a usage: kind, host, panel, locations, updated.
QList<Stat> plainTiles(const LocationSource& source, int locationCount, const QDateTime& now);
// The facts of a subscription that reports its quota.
QList<Stat> usageTiles(const LocationSource& source, const SubscriptionUsage& usage, int locationCount,
                       const QDateTime& now);
// The facts of a panel account with its profile.
QList<Stat> profileTiles(const LocationSource& source, const Profile& profile, int locationCount, const QDateTime& now);

// A device of the sign-in screen's list: its name ("Unknown device" when empty) and " · " with the platform.
QString deviceRow(const ClientDevice& device);

// The server's address and port; an IPv6 address is bracketed: "[2001:db8::1]:443".
QString endpoint(const ServerConfig& server);

// An error or notice box's text: at most 1,000 characters, a longer one cut and ended with "…".
QString boxText(const QString& text);

} // namespace SourceTexts
