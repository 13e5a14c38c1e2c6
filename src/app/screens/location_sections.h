#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>

#include "models/location_source.h"
#include "models/server_config.h"

struct MapNode;

// The list's filter tabs, in their order.
enum class LocationFilter { all, fastest, favourites };

// "All", "Fastest", "Favourites".
QString locationFilterLabel(LocationFilter filter);

// What the search looks in, lower-cased once per server list (name, city, address, country name, protocol), and
// what the list groups and counts by: a keystroke reads these, side by side, instead of every server's own data.
struct LocationSearchKeys
{
    QString name{};
    QString city{};
    QString address{};
    QString country{};
    QString protocol{};
    QString source{};
    // Upper-cased.
    QString countryCode{};
    // The place of locationContinent's caption in the list's order of continents.
    int continent = 0;
};
LocationSearchKeys locationSearchKeys(const ServerConfig& server);
QList<LocationSearchKeys> locationSearchKeys(const QList<ServerConfig>& servers);

// The search text as the list reads it: trimmed, lower-cased.
QString locationQuery(const QString& text);

// The filter and search rule of one server; `query` as locationQuery gives it. An alias is not searched.
bool locationMatches(const ServerConfig& server, const LocationSearchKeys& keys, const QString& query,
                     LocationFilter filter, const QSet<qint64>& favourites, const QHash<qint64, int>& pings);

enum class LocationSectionKind { source, continent };

// One block of the list: a source header (no servers of its own) or a continent with its servers, which are
// indices into the server list the sections were made from.
struct LocationSection
{
    QString title{};
    LocationSectionKind kind = LocationSectionKind::continent;
    QList<int> servers{};
    std::optional<QString> subtitle{};
    char32_t icon = 0;
    // The header's source id; empty for continents and "Other".
    QString sourceId{};

    bool operator==(const LocationSection&) const = default;
};

// "Europe" … "No location set": a server's continent caption.
QString locationContinent(const ServerConfig& server);

// The visible servers (indices into the server list `keys` was made from, in list order) by continent in the
// fixed order.
QList<LocationSection> sectionsByContinent(const QList<LocationSearchKeys>& keys, const QList<int>& visible);

// The visible servers grouped by enabled source (pinned first, as `sources` lists them) and then by continent;
// servers of no configured source under "Other"; no source headers when they come from one source at most.
QList<LocationSection> locationSections(const QList<LocationSearchKeys>& keys, const QList<int>& visible,
                                        const QList<LocationSource>& sources);

// "— ms" when none is known, "fail" when negative, else the number and " ms".
QString latencyText(std::optional<int> ms);

// The row's second line: the real name under an alias, the place, or the address.
QString locationSecondaryLine(const ServerConfig& server);

// The phone header's line under the selected server: place, latency, load and protocol joined by " · ".
QString selectedSummaryLine(const ServerConfig& server, std::optional<int> ms);

// "12 servers · 3 countries": the distinct upper-cased codes, an empty code counting as one.
QString visibleCountsLine(const QList<LocationSearchKeys>& keys, const QList<int>& visible);

// Digits in groups of three from the right, separated by single spaces: 12345 gives "12 345".
QString thousands(qint64 value);

// Where the phone map looks: the home point when there is one, then every node that is not dimmed.
QList<QPointF> locationFitPoints(const QList<MapNode>& nodes, const std::optional<QPointF>& home);
