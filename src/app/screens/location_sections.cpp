#include "screens/location_sections.h"

#include <array>

#include "base/lower_case.h"
#include "models/countries.h"
#include "widgets/icons.h"
#include "widgets/map/server_nodes.h"

QString locationFilterLabel(LocationFilter filter)
{
    switch (filter) {
    case LocationFilter::all:
        return QStringLiteral("All");
    case LocationFilter::fastest:
        return QStringLiteral("Fastest");
    case LocationFilter::favourites:
        return QStringLiteral("Favourites");
    }
    return {};
}

QString locationQuery(const QString& text)
{
    return text.trimmed().toLower();
}

bool locationMatches(const ServerConfig& server, const LocationSearchKeys& keys, const QString& query,
                     LocationFilter filter, const QSet<qint64>& favourites, const QHash<qint64, int>& pings)
{
    if (filter == LocationFilter::favourites && !favourites.contains(server.id())) {
        return false;
    }
    if (filter == LocationFilter::fastest) {
        const auto ping = pings.constFind(server.id());
        if (ping == pings.cend() || *ping < 0 || *ping > 120) {
            return false;
        }
    }
    if (query.isEmpty()) {
        return true;
    }
    // Plain substrings: a query of ".*" or "[" is text, never a pattern.
    return keys.name.contains(query) || keys.city.contains(query) || keys.address.contains(query)
        || keys.country.contains(query) || keys.protocol.contains(query);
}

namespace {

const std::array<QString, 7>& continentOrder()
{
    static const std::array<QString, 7> order = {
        QStringLiteral("Europe"),          QStringLiteral("Asia & Middle East"),
        QStringLiteral("Americas"),        QStringLiteral("Oceania"),
        QStringLiteral("Africa"),          QStringLiteral("Other"),
        QStringLiteral("No location set"),
    };
    return order;
}

QString kindWord(SourceKind kind)
{
    switch (kind) {
    case SourceKind::account:
        return QStringLiteral("Account");
    case SourceKind::subscription:
        return QStringLiteral("Subscription");
    case SourceKind::manual:
        return QStringLiteral("Imported");
    }
    return {};
}

char32_t kindIcon(SourceKind kind)
{
    switch (kind) {
    case SourceKind::account:
        return KorvIcons::accountCircle;
    case SourceKind::subscription:
        return KorvIcons::rssFeed;
    case SourceKind::manual:
        return KorvIcons::contentPaste;
    }
    return 0;
}

} // namespace

QString locationContinent(const ServerConfig& server)
{
    return server.hasLocation() ? continentOf(server.country()) : continentOrder().back();
}

LocationSearchKeys locationSearchKeys(const ServerConfig& server)
{
    const QString continent = locationContinent(server);
    const auto& order = continentOrder();
    return {
        .name = lowerCased(server.name()),
        .city = lowerCased(server.city()),
        .address = lowerCased(server.address()),
        .country = lowerCased(countryName(server.country())),
        .protocol = lowerCased(server.protocol()),
        .source = server.sourceId(),
        .countryCode = server.country().toUpper(),
        .continent = int(std::find(order.begin(), order.end(), continent) - order.begin()),
    };
}

QList<LocationSearchKeys> locationSearchKeys(const QList<ServerConfig>& servers)
{
    QList<LocationSearchKeys> keys;
    keys.reserve(servers.size());
    for (const ServerConfig& server : servers) {
        keys.append(locationSearchKeys(server));
    }
    return keys;
}

QList<LocationSection> sectionsByContinent(const QList<LocationSearchKeys>& keys, const QList<int>& visible)
{
    const auto& order = continentOrder();
    std::array<QList<int>, 7> groups;
    for (const int index : visible) {
        const auto g = std::size_t(keys[index].continent);
        if (g < groups.size()) {
            groups[g].append(index);
        }
    }
    QList<LocationSection> sections;
    for (std::size_t g = 0; g < order.size(); ++g) {
        if (!groups[g].isEmpty()) {
            sections.append(LocationSection{.title = order[g], .servers = std::move(groups[g])});
        }
    }
    return sections;
}

QList<LocationSection> locationSections(const QList<LocationSearchKeys>& keys, const QList<int>& visible,
                                        const QList<LocationSource>& sources)
{
    QSet<QString> sourceIds;
    for (const int index : visible) {
        sourceIds.insert(keys[index].source);
        if (sourceIds.size() > 1) {
            break;
        }
    }
    if (sourceIds.size() <= 1) {
        return sectionsByContinent(keys, visible);
    }
    QHash<QString, QList<int>> bySource;
    // A source's servers come one after another: one lookup per run of them, not per server.
    const QString* runSource = nullptr;
    QList<int>* run = nullptr;
    for (const int index : visible) {
        const QString& source = keys[index].source;
        if (!runSource || *runSource != source) {
            runSource = &source;
            run = &bySource[source];
        }
        run->append(index);
    }
    QList<LocationSection> sections;
    QSet<QString> known;
    for (const LocationSource& source : sources) {
        known.insert(source.id());
        const QList<int> mine = source.enabled() ? bySource.value(source.id()) : QList<int>();
        if (mine.isEmpty()) {
            continue;
        }
        sections.append(LocationSection{
            .title = source.displayLabel(),
            .kind = LocationSectionKind::source,
            .subtitle = kindWord(source.kind()) + QStringLiteral(" · ") + QString::number(mine.size()),
            .icon = kindIcon(source.kind()),
            .sourceId = source.id(),
        });
        sections.append(sectionsByContinent(keys, mine));
    }
    QList<int> others;
    for (const int index : visible) {
        if (!known.contains(keys[index].source)) {
            others.append(index);
        }
    }
    if (!others.isEmpty()) {
        sections.append(LocationSection{.title = QStringLiteral("Other")});
        sections.append(sectionsByContinent(keys, others));
    }
    return sections;
}

QString latencyText(std::optional<int> ms)
{
    if (!ms) {
        return QStringLiteral("— ms");
    }
    if (*ms < 0) {
        return QStringLiteral("fail");
    }
    return QString::number(*ms) + QStringLiteral(" ms");
}

QString locationSecondaryLine(const ServerConfig& server)
{
    const std::optional<QString> secondary = server.secondaryName();
    if (!server.hasLocation()) {
        return secondary ? *secondary + QStringLiteral(" · Location not set") : QStringLiteral("Location not set");
    }
    const QString place = server.place();
    if (secondary && !place.isEmpty()) {
        return *secondary + QStringLiteral(" · ") + place;
    }
    if (secondary) {
        return *secondary;
    }
    return place.isEmpty() ? server.address() : place;
}

QString selectedSummaryLine(const ServerConfig& server, std::optional<int> ms)
{
    QStringList parts;
    if (const QString place = server.place(); !place.isEmpty()) {
        parts.append(place);
    }
    if (ms && *ms >= 0) {
        parts.append(QString::number(*ms) + QStringLiteral(" ms"));
    }
    if (server.load()) {
        parts.append(QString::number(*server.load()) + QStringLiteral("% load"));
    }
    parts.append(server.protoLabel());
    return parts.join(QStringLiteral(" · "));
}

QString visibleCountsLine(const QList<LocationSearchKeys>& keys, const QList<int>& visible)
{
    QSet<QString> countries;
    for (const int index : visible) {
        countries.insert(keys[index].countryCode);
    }
    return QString::number(visible.size()) + QStringLiteral(" servers · ") + QString::number(countries.size())
        + QStringLiteral(" countries");
}

QString thousands(qint64 value)
{
    const QString digits = QString::number(value);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped.append(QLatin1Char(' '));
        }
        grouped.append(digits[i]);
    }
    return grouped;
}

QList<QPointF> locationFitPoints(const QList<MapNode>& nodes, const std::optional<QPointF>& home)
{
    QList<QPointF> points;
    if (home) {
        points.append(*home);
    }
    for (const MapNode& node : nodes) {
        if (!node.dimmed) {
            points.append(node.lonLat);
        }
    }
    return points;
}
