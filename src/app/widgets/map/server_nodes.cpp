#include "widgets/map/server_nodes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/lower_case.h"
#include "models/server_config.h"

const std::array<PlaceEntry, 62> cityCoords = {{
    {QLatin1String("amsterdam"), QPointF(4.9, 52.37)},
    {QLatin1String("ashburn"), QPointF(-77.49, 39.04)},
    {QLatin1String("atlanta"), QPointF(-84.39, 33.75)},
    {QLatin1String("bangalore"), QPointF(77.59, 12.97)},
    {QLatin1String("bangkok"), QPointF(100.5, 13.75)},
    {QLatin1String("berlin"), QPointF(13.4, 52.52)},
    {QLatin1String("bucharest"), QPointF(26.1, 44.43)},
    {QLatin1String("budapest"), QPointF(19.04, 47.5)},
    {QLatin1String("chicago"), QPointF(-87.63, 41.88)},
    {QLatin1String("copenhagen"), QPointF(12.57, 55.68)},
    {QLatin1String("dallas"), QPointF(-96.8, 32.78)},
    {QLatin1String("dubai"), QPointF(55.27, 25.2)},
    {QLatin1String("dublin"), QPointF(-6.26, 53.35)},
    {QLatin1String("dusseldorf"), QPointF(6.77, 51.23)},
    {QLatin1String("frankfurt"), QPointF(8.68, 50.11)},
    {QLatin1String("helsinki"), QPointF(24.94, 60.17)},
    {QLatin1String("hong kong"), QPointF(114.17, 22.32)},
    {QLatin1String("istanbul"), QPointF(28.98, 41.01)},
    {QLatin1String("jakarta"), QPointF(106.85, -6.21)},
    {QLatin1String("johannesburg"), QPointF(28.05, -26.2)},
    {QLatin1String("kyiv"), QPointF(30.52, 50.45)},
    {QLatin1String("las vegas"), QPointF(-115.14, 36.17)},
    {QLatin1String("lisbon"), QPointF(-9.14, 38.72)},
    {QLatin1String("london"), QPointF(-0.13, 51.51)},
    {QLatin1String("los angeles"), QPointF(-118.24, 34.05)},
    {QLatin1String("luxembourg"), QPointF(6.13, 49.61)},
    {QLatin1String("madrid"), QPointF(-3.7, 40.42)},
    {QLatin1String("manchester"), QPointF(-2.24, 53.48)},
    {QLatin1String("marseille"), QPointF(5.37, 43.3)},
    {QLatin1String("melbourne"), QPointF(144.96, -37.81)},
    {QLatin1String("miami"), QPointF(-80.19, 25.76)},
    {QLatin1String("milan"), QPointF(9.19, 45.46)},
    {QLatin1String("montreal"), QPointF(-73.57, 45.5)},
    {QLatin1String("moscow"), QPointF(37.62, 55.76)},
    {QLatin1String("mumbai"), QPointF(72.88, 19.08)},
    {QLatin1String("munich"), QPointF(11.58, 48.14)},
    {QLatin1String("new york"), QPointF(-74.01, 40.71)},
    {QLatin1String("osaka"), QPointF(135.5, 34.69)},
    {QLatin1String("oslo"), QPointF(10.75, 59.91)},
    {QLatin1String("paris"), QPointF(2.35, 48.86)},
    {QLatin1String("prague"), QPointF(14.44, 50.08)},
    {QLatin1String("riga"), QPointF(24.11, 56.95)},
    {QLatin1String("rome"), QPointF(12.5, 41.9)},
    {QLatin1String("san francisco"), QPointF(-122.42, 37.77)},
    {QLatin1String("santiago"), QPointF(-70.67, -33.45)},
    {QLatin1String("sao paulo"), QPointF(-46.63, -23.55)},
    {QLatin1String("seattle"), QPointF(-122.33, 47.61)},
    {QLatin1String("seoul"), QPointF(126.98, 37.57)},
    {QLatin1String("singapore"), QPointF(103.82, 1.35)},
    {QLatin1String("sofia"), QPointF(23.32, 42.7)},
    {QLatin1String("stockholm"), QPointF(18.07, 59.33)},
    {QLatin1String("sydney"), QPointF(151.21, -33.87)},
    {QLatin1String("taipei"), QPointF(121.56, 25.03)},
    {QLatin1String("tallinn"), QPointF(24.75, 59.44)},
    {QLatin1String("tel aviv"), QPointF(34.78, 32.08)},
    {QLatin1String("tokyo"), QPointF(139.69, 35.69)},
    {QLatin1String("toronto"), QPointF(-79.38, 43.65)},
    {QLatin1String("vancouver"), QPointF(-123.12, 49.28)},
    {QLatin1String("vienna"), QPointF(16.37, 48.21)},
    {QLatin1String("vilnius"), QPointF(25.28, 54.69)},
    {QLatin1String("warsaw"), QPointF(21.01, 52.23)},
    {QLatin1String("zurich"), QPointF(8.54, 47.37)},
}};

const std::array<PlaceEntry, 65> countryCentroids = {{
    {QLatin1String("AE"), QPointF(54.0, 24.0)},   {QLatin1String("AM"), QPointF(45.0, 40.1)},
    {QLatin1String("AR"), QPointF(-58.4, -34.6)}, {QLatin1String("AT"), QPointF(14.5, 47.5)},
    {QLatin1String("AU"), QPointF(133.8, -25.3)}, {QLatin1String("AZ"), QPointF(49.9, 40.4)},
    {QLatin1String("BE"), QPointF(4.5, 50.5)},    {QLatin1String("BG"), QPointF(25.5, 42.7)},
    {QLatin1String("BR"), QPointF(-51.9, -14.2)}, {QLatin1String("CA"), QPointF(-106.3, 56.1)},
    {QLatin1String("CH"), QPointF(8.2, 46.8)},    {QLatin1String("CL"), QPointF(-71.5, -35.7)},
    {QLatin1String("CN"), QPointF(104.2, 35.9)},  {QLatin1String("CY"), QPointF(33.4, 35.1)},
    {QLatin1String("CZ"), QPointF(15.5, 49.8)},   {QLatin1String("DE"), QPointF(10.5, 51.2)},
    {QLatin1String("DK"), QPointF(9.5, 56.3)},    {QLatin1String("EE"), QPointF(25.0, 58.6)},
    {QLatin1String("ES"), QPointF(-3.7, 40.5)},   {QLatin1String("FI"), QPointF(25.7, 61.9)},
    {QLatin1String("FR"), QPointF(2.2, 46.6)},    {QLatin1String("GB"), QPointF(-3.4, 55.4)},
    {QLatin1String("GE"), QPointF(43.4, 42.3)},   {QLatin1String("GR"), QPointF(21.8, 39.1)},
    {QLatin1String("HK"), QPointF(114.2, 22.3)},  {QLatin1String("HR"), QPointF(15.2, 45.1)},
    {QLatin1String("HU"), QPointF(19.5, 47.2)},   {QLatin1String("ID"), QPointF(113.9, -0.8)},
    {QLatin1String("IE"), QPointF(-8.2, 53.4)},   {QLatin1String("IL"), QPointF(34.9, 31.0)},
    {QLatin1String("IN"), QPointF(79.0, 20.6)},   {QLatin1String("IR"), QPointF(53.7, 32.4)},
    {QLatin1String("IS"), QPointF(-19.0, 65.0)},  {QLatin1String("IT"), QPointF(12.6, 41.9)},
    {QLatin1String("JP"), QPointF(138.3, 36.2)},  {QLatin1String("KR"), QPointF(127.8, 35.9)},
    {QLatin1String("KZ"), QPointF(66.9, 48.0)},   {QLatin1String("LT"), QPointF(23.9, 55.2)},
    {QLatin1String("LU"), QPointF(6.1, 49.8)},    {QLatin1String("LV"), QPointF(24.6, 56.9)},
    {QLatin1String("MD"), QPointF(28.4, 47.4)},   {QLatin1String("MX"), QPointF(-102.6, 23.6)},
    {QLatin1String("MY"), QPointF(101.98, 4.2)},  {QLatin1String("NL"), QPointF(5.3, 52.1)},
    {QLatin1String("NO"), QPointF(8.5, 60.5)},    {QLatin1String("NZ"), QPointF(174.9, -40.9)},
    {QLatin1String("PL"), QPointF(19.1, 51.9)},   {QLatin1String("PT"), QPointF(-8.2, 39.4)},
    {QLatin1String("QA"), QPointF(51.2, 25.4)},   {QLatin1String("RO"), QPointF(25.0, 45.9)},
    {QLatin1String("RS"), QPointF(21.0, 44.0)},   {QLatin1String("RU"), QPointF(60.0, 61.5)},
    {QLatin1String("SA"), QPointF(45.1, 23.9)},   {QLatin1String("SE"), QPointF(18.6, 60.1)},
    {QLatin1String("SG"), QPointF(103.8, 1.35)},  {QLatin1String("SI"), QPointF(15.0, 46.2)},
    {QLatin1String("SK"), QPointF(19.7, 48.7)},   {QLatin1String("TH"), QPointF(101.0, 15.9)},
    {QLatin1String("TR"), QPointF(35.2, 39.0)},   {QLatin1String("TW"), QPointF(121.0, 23.7)},
    {QLatin1String("UA"), QPointF(31.2, 48.4)},   {QLatin1String("US"), QPointF(-98.6, 39.8)},
    {QLatin1String("UZ"), QPointF(64.6, 41.4)},   {QLatin1String("VN"), QPointF(108.3, 14.1)},
    {QLatin1String("ZA"), QPointF(22.9, -30.6)},
}};

namespace {

struct Continent
{
    QLatin1String name;
    QList<QLatin1String> codes;
};

const QList<Continent>& continents()
{
    static const QList<Continent> table = {
        {QLatin1String("Europe"),
         {QLatin1String("AT"), QLatin1String("BE"), QLatin1String("BG"), QLatin1String("CH"), QLatin1String("CY"),
          QLatin1String("CZ"), QLatin1String("DE"), QLatin1String("DK"), QLatin1String("EE"), QLatin1String("ES"),
          QLatin1String("FI"), QLatin1String("FR"), QLatin1String("GB"), QLatin1String("GR"), QLatin1String("HR"),
          QLatin1String("HU"), QLatin1String("IE"), QLatin1String("IS"), QLatin1String("IT"), QLatin1String("LT"),
          QLatin1String("LU"), QLatin1String("LV"), QLatin1String("MD"), QLatin1String("NL"), QLatin1String("NO"),
          QLatin1String("PL"), QLatin1String("PT"), QLatin1String("RO"), QLatin1String("RS"), QLatin1String("RU"),
          QLatin1String("SE"), QLatin1String("SI"), QLatin1String("SK"), QLatin1String("UA")}},
        {QLatin1String("Asia & Middle East"),
         {QLatin1String("AE"), QLatin1String("AM"), QLatin1String("AZ"), QLatin1String("CN"), QLatin1String("GE"),
          QLatin1String("HK"), QLatin1String("ID"), QLatin1String("IL"), QLatin1String("IN"), QLatin1String("IR"),
          QLatin1String("JP"), QLatin1String("KR"), QLatin1String("KZ"), QLatin1String("MY"), QLatin1String("QA"),
          QLatin1String("SA"), QLatin1String("SG"), QLatin1String("TH"), QLatin1String("TR"), QLatin1String("TW"),
          QLatin1String("UZ"), QLatin1String("VN")}},
        {QLatin1String("Americas"),
         {QLatin1String("AR"), QLatin1String("BR"), QLatin1String("CA"), QLatin1String("CL"), QLatin1String("MX"),
          QLatin1String("US")}},
        {QLatin1String("Oceania"), {QLatin1String("AU"), QLatin1String("NZ")}},
        {QLatin1String("Africa"), {QLatin1String("ZA")}},
    };
    return table;
}

// The city keys' indexes by their first character (ASCII; one more list for any other), in table order, so a
// server's text is walked once instead of searched once per key.
const std::array<QList<qsizetype>, 129>& cityKeysByFirst()
{
    static const std::array<QList<qsizetype>, 129> buckets = [] {
        std::array<QList<qsizetype>, 129> built;
        for (std::size_t i = 0; i < cityCoords.size(); ++i) {
            const char16_t first = QChar(cityCoords[i].key.front()).unicode();
            built[std::min<std::size_t>(first, 128)].append(qsizetype(i));
        }
        return built;
    }();
    return buckets;
}

// 0 … 675 for a code of two letters A to Z in either case (as QString::toUpper sees them), else -1.
int twoLetterIndex(const QString& code)
{
    if (code.size() != 2) {
        return -1;
    }
    int index = 0;
    for (const QChar c : code) {
        const char16_t upper = c.toUpper().unicode();
        if (upper < u'A' || upper > u'Z') {
            return -1;
        }
        index = index * 26 + (upper - u'A');
    }
    return index;
}

// What a table keyed by two-letter codes holds at each code's index: its row, or -1.
template<typename Rows, typename KeyOf>
std::array<qint8, 676> rowsByCode(const Rows& rows, KeyOf keyOf)
{
    std::array<qint8, 676> table;
    table.fill(-1);
    for (qsizetype row = 0; row < qsizetype(std::size(rows)); ++row) {
        for (const QLatin1String code : keyOf(rows[row])) {
            table[std::size_t(twoLetterIndex(QString(code)))] = qint8(row);
        }
    }
    return table;
}

bool onGlobe(double lat, double lon)
{
    // NaN fails both comparisons; 1e400 arrives as infinity.
    return std::abs(lat) <= 90 && std::abs(lon) <= 180;
}

constexpr int gridColumns = 4;
// Rows every 5° from latitude 30 down to -80; later servers wrap to the top again instead of passing the map's
// edge and the pole.
constexpr int gridRows = 23;

QPointF gridPoint(int index)
{
    const int column = index % gridColumns;
    const int row = (index / gridColumns) % gridRows;
    return QPointF(column * 5 - 38, 30 - row * 5);
}

// A coordinate as QString::number(degrees, 'f', 1) writes it, as a number: the exact value's tenths, ties away
// from zero, with the sign of a negative value ("-0.0" is not "0.0"). Writing the text cost more than the rest of
// placing 10,000 servers.
qint64 spotTenths(double degrees)
{
    const double magnitude = std::abs(degrees);
    double whole = std::floor(magnitude * 10);
    // The product is rounded: it may have reached a whole number the exact product falls short of.
    if (std::fma(magnitude, 10, -whole) < 0) {
        whole -= 1;
    }
    const auto tenths = static_cast<qint64>(std::fma(magnitude, 10, -(whole + 0.5)) >= 0 ? whole + 1 : whole);
    return degrees < 0 ? -tenths - 1 : tenths;
}

std::pair<qint64, qint64> spotKey(const QPointF& point)
{
    return {spotTenths(point.x()), spotTenths(point.y())};
}

void spread(const QList<ServerConfig>& servers, QHash<int, QPointF>& positions)
{
    QHash<std::pair<qint64, qint64>, qsizetype> groupOfKey;
    QList<QList<int>> groups;
    groupOfKey.reserve(servers.size());
    for (const ServerConfig& server : servers) {
        const int id = static_cast<int>(server.id());
        const std::pair<qint64, qint64> key = spotKey(positions.value(id));
        const auto found = groupOfKey.constFind(key);
        if (found == groupOfKey.constEnd()) {
            groupOfKey.insert(key, groups.size());
            groups.append(QList<int>{id});
        } else {
            groups[*found].append(id);
        }
    }
    for (const QList<int>& group : std::as_const(groups)) {
        if (group.size() < 2) {
            continue;
        }
        const QPointF centre = positions.value(group.first());
        const double widening = std::clamp(std::abs(std::cos(centre.y() * M_PI / 180)), 0.3, 1.0);
        const double n = double(group.size());
        for (qsizetype j = 0; j < group.size(); ++j) {
            const double angle = 2 * M_PI * double(j) / n;
            positions.insert(
                group[j], QPointF(centre.x() + std::cos(angle) * 2.2 / widening, centre.y() + std::sin(angle) * 2.2));
        }
    }
}

} // namespace

std::optional<QPointF> countryCentroid(const QString& code)
{
    static const std::array<qint8, 676> rows =
        rowsByCode(countryCentroids, [](const PlaceEntry& entry) { return QList<QLatin1String>{entry.key}; });
    const int index = twoLetterIndex(code);
    if (index < 0 || rows[std::size_t(index)] < 0) {
        return std::nullopt;
    }
    return countryCentroids[std::size_t(rows[std::size_t(index)])].point;
}

std::optional<QPointF> serverCoords(const ServerConfig& server)
{
    const std::optional<double> lat = server.lat();
    const std::optional<double> lon = server.lon();
    if (lat && lon && onGlobe(*lat, *lon)) {
        return QPointF(*lon, *lat);
    }
    const QString text = lowerCased(server.region() + u' ' + server.name());
    const std::array<QList<qsizetype>, 129>& byFirst = cityKeysByFirst();
    // The lowest key index found anywhere in the text.
    qsizetype best = qsizetype(cityCoords.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QStringView rest = QStringView(text).mid(at);
        for (const qsizetype key : byFirst[std::min<std::size_t>(text[at].unicode(), 128)]) {
            if (key < best && rest.startsWith(cityCoords[std::size_t(key)].key)) {
                best = key;
            }
        }
    }
    if (best < qsizetype(cityCoords.size())) {
        return cityCoords[std::size_t(best)].point;
    }
    return countryCentroid(server.country());
}

QString continentOf(const QString& code)
{
    static const std::array<qint8, 676> rows =
        rowsByCode(continents(), [](const Continent& continent) { return continent.codes; });
    static const QList<QString> names = [] {
        QList<QString> all;
        for (const Continent& continent : continents()) {
            all.append(QString(continent.name));
        }
        return all;
    }();
    const int index = twoLetterIndex(code);
    if (index < 0 || rows[std::size_t(index)] < 0) {
        return QStringLiteral("Other");
    }
    return names[rows[std::size_t(index)]];
}

QList<MapNode> buildNodes(const QList<ServerConfig>& servers, const QHash<int, std::optional<int>>& pings,
                          const QSet<int>& dimmed)
{
    QHash<int, QPointF> positions;
    positions.reserve(servers.size());
    QList<int> unplaced;
    for (const ServerConfig& server : servers) {
        const int id = static_cast<int>(server.id());
        if (const std::optional<QPointF> point = serverCoords(server)) {
            positions.insert(id, *point);
        } else {
            unplaced.append(id);
        }
    }
    for (qsizetype i = 0; i < unplaced.size(); ++i) {
        positions.insert(unplaced[i], gridPoint(int(i)));
    }
    spread(servers, positions);

    QList<MapNode> nodes;
    nodes.reserve(servers.size());
    for (const ServerConfig& server : servers) {
        const int id = static_cast<int>(server.id());
        const auto ping = pings.constFind(id);
        nodes.append(MapNode{
            .id = id,
            .lonLat = positions.value(id),
            .city = server.city(),
            .title = server.displayName(),
            .country = server.country().toUpper(),
            .ping = ping == pings.constEnd() ? std::nullopt : *ping,
            .load = server.load().value_or(0),
            .dimmed = dimmed.contains(id),
            .address = server.address(),
        });
    }
    return nodes;
}

QList<MapNode> withPings(QList<MapNode> nodes, const QHash<qint64, int>& pings)
{
    for (MapNode& node : nodes) {
        const auto ping = pings.constFind(node.id);
        node.ping = ping == pings.cend() ? std::nullopt : std::optional<int>(*ping);
    }
    return nodes;
}
