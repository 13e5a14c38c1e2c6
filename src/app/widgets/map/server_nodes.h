#pragma once

#include <array>
#include <optional>

#include <QHash>
#include <QLatin1String>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>

class ServerConfig;

// One server on the world map, built only by buildNodes. Points are (longitude, latitude) in degrees.
struct MapNode
{
    int id = 0;
    QPointF lonLat;
    QString city;
    QString title;
    QString country; // upper-cased
    std::optional<int> ping; // milliseconds; negative for a failed measurement
    int load = 0;
    bool dimmed = false;
    QString address;

    bool operator==(const MapNode&) const = default;
};

struct PlaceEntry
{
    QLatin1String key;
    QPointF point;
};

// Lower-case city keys in match order: the first key found in a server's region and name wins.
extern const std::array<PlaceEntry, 62> cityCoords;
// Upper-case two-letter codes and their centres.
extern const std::array<PlaceEntry, 65> countryCentroids;

// The centre of a country code (upper-cased first), or nothing for an empty or unknown code.
std::optional<QPointF> countryCentroid(const QString& code);

// Where a server belongs before spreading: its coordinates when both are present and on the globe, else the
// first city named in its region and name, else its country's centre; nothing when none places it.
std::optional<QPointF> serverCoords(const ServerConfig& server);

// "Europe", "Asia & Middle East", "Americas", "Oceania", "Africa" or "Other".
QString continentOf(const QString& code);

// One node per server, in order. Servers that nothing places sit on a grid in the open Atlantic; servers on one
// spot are spread onto a small ring around it.
QList<MapNode> buildNodes(const QList<ServerConfig>& servers, const QHash<int, std::optional<int>>& pings,
                          const QSet<int>& dimmed = {});

// Placed nodes with each one's latency from `pings` (by server id), none where it has none: a new measurement
// needs no placing again.
QList<MapNode> withPings(QList<MapNode> nodes, const QHash<qint64, int>& pings);
