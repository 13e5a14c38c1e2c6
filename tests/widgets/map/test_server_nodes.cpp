#include <cmath>
#include <limits>

#include <QTest>

#include "models/countries.h"
#include "models/server_config.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/map/map_canvas.h"

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QPointF>)

namespace {

int serial = 0;

ServerConfig server(const QString& name, const QString& region = {}, const QString& country = {},
                    std::optional<double> lat = std::nullopt, std::optional<double> lon = std::nullopt)
{
    ServerConfig::Fields fields;
    fields.uid = QStringLiteral("vless|host%1.example|443").arg(++serial);
    fields.name = name;
    fields.region = region;
    fields.country = country;
    fields.address = QStringLiteral("host%1.example").arg(serial);
    fields.lat = lat;
    fields.lon = lon;
    return ServerConfig(std::move(fields));
}

ServerConfig at(double lon, double lat)
{
    return server(QStringLiteral("Somewhere"), {}, {}, lat, lon);
}

bool near(const QPointF& a, const QPointF& b, double tolerance = 1e-9)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

QString text(const QPointF& p)
{
    return QStringLiteral("(%1, %2)").arg(p.x(), 0, 'g', 12).arg(p.y(), 0, 'g', 12);
}

QList<QPointF> positions(const QList<MapNode>& nodes)
{
    QList<QPointF> points;
    for (const MapNode& node : nodes) {
        points.append(node.lonLat);
    }
    return points;
}

} // namespace

class TestServerNodes : public QObject
{
    Q_OBJECT

private slots:
    void serverCoords_data()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("country");
        QTest::addColumn<std::optional<double>>("lat");
        QTest::addColumn<std::optional<double>>("lon");
        QTest::addColumn<std::optional<QPointF>>("expected");
        const auto none = std::optional<double>();
        const auto v = [](double value) { return std::optional<double>(value); };
        const auto p = [](double lon, double lat) { return std::optional<QPointF>(QPointF(lon, lat)); };
        QTest::newRow("coordinates win") << "Frankfurt 2"
                                         << ""
                                         << "de" << v(10) << v(20) << p(20, 10);
        QTest::newRow("edges of the globe") << ""
                                            << ""
                                            << "" << v(-90) << v(180) << p(180, -90);
        QTest::newRow("only lat") << "Frankfurt 2"
                                  << ""
                                  << "" << v(10) << none << p(8.68, 50.11);
        QTest::newRow("city in the name") << "Frankfurt 2"
                                          << ""
                                          << "" << none << none << p(8.68, 50.11);
        QTest::newRow("city in the region") << "Edge 1"
                                            << "Hong Kong"
                                            << "" << none << none << p(114.17, 22.32);
        QTest::newRow("first key wins") << "Miami via Los Angeles"
                                        << ""
                                        << "" << none << none << p(-118.24, 34.05);
        QTest::newRow("upper case name") << "TOKYO-3"
                                         << ""
                                         << "" << none << none << p(139.69, 35.69);
        QTest::newRow("country") << "Node 7"
                                 << ""
                                 << "de" << none << none << p(10.5, 51.2);
        QTest::newRow("empty country") << "Node 7"
                                       << ""
                                       << "" << none << none << std::optional<QPointF>();
        QTest::newRow("unknown country") << "Node 7"
                                         << ""
                                         << "XX" << none << none << std::optional<QPointF>();
        QTest::newRow("latitude past the pole") << "Node"
                                                << ""
                                                << "jp" << v(91) << v(20) << p(138.3, 36.2);
        QTest::newRow("longitude past 180") << "Node"
                                            << ""
                                            << "jp" << v(10) << v(-180.5) << p(138.3, 36.2);
        QTest::newRow("1e400") << "Oslo"
                               << ""
                               << "" << v(inf) << v(10) << p(10.75, 59.91);
        QTest::newRow("NaN") << "Node"
                             << ""
                             << "se" << v(nan) << v(nan) << p(18.6, 60.1);
    }
    void serverCoords()
    {
        QFETCH(QString, name);
        QFETCH(QString, region);
        QFETCH(QString, country);
        QFETCH(std::optional<double>, lat);
        QFETCH(std::optional<double>, lon);
        QFETCH(std::optional<QPointF>, expected);
        QCOMPARE(::serverCoords(server(name, region, country, lat, lon)), expected);
    }

    void unplacedServersSitOnTheGrid()
    {
        QList<ServerConfig> servers;
        for (int i = 0; i < 5; ++i) {
            servers.append(server(QStringLiteral("Node %1").arg(i)));
        }
        QCOMPARE(positions(buildNodes(servers, {})),
                 QList<QPointF>({{-38, 30}, {-33, 30}, {-28, 30}, {-23, 30}, {-38, 25}}));
    }

    void hundredUnplacedServersStayOnTheMap()
    {
        QList<ServerConfig> servers;
        for (int i = 0; i < 100; ++i) {
            servers.append(server(QStringLiteral("Node %1").arg(i)));
        }
        const QList<MapNode> nodes = buildNodes(servers, {});
        QCOMPARE(nodes.size(), 100);
        for (const MapNode& node : nodes) {
            QVERIFY2(node.lonLat.y() >= -80 - 2.2 && node.lonLat.y() <= 30 + 2.2, qPrintable(text(node.lonLat)));
        }
        // The last row of the grid is latitude -80; servers 92 on wrap to the top and share the first spots.
        QCOMPARE(nodes[91].lonLat, QPointF(-23, -80));
        const double w = std::cos(30 * M_PI / 180);
        QVERIFY(near(nodes[0].lonLat, QPointF(-38 + 2.2 / w, 30)));
        QVERIFY(near(nodes[92].lonLat, QPointF(-38 - 2.2 / w, 30), 1e-9));
        QVERIFY(near(nodes[99].lonLat, QPointF(-23 - 2.2 / std::cos(25 * M_PI / 180), 25), 1e-9));
        QCOMPARE(nodes[8].lonLat, QPointF(-38, 20));
    }

    void sharedSpotsSpreadOnARing()
    {
        const QList<MapNode> nodes =
            buildNodes({server("A", {}, "DE"), server("B", {}, "de"), server("C", {}, "DE"), at(30, 30)}, {});
        const double w = std::cos(51.2 * M_PI / 180);
        QVERIFY(std::abs(w - 0.6266) < 1e-4);
        QVERIFY2(near(nodes[0].lonLat, QPointF(10.5 + 2.2 / w, 51.2)), qPrintable(text(nodes[0].lonLat)));
        QVERIFY(std::abs(nodes[0].lonLat.x() - 14.011) < 1e-3);
        const auto ring = [&](int j) {
            const double angle = 2 * M_PI * j / 3;
            return QPointF(10.5 + std::cos(angle) * 2.2 / w, 51.2 + std::sin(angle) * 2.2);
        };
        QVERIFY(near(nodes[1].lonLat, ring(1)));
        QVERIFY(near(nodes[2].lonLat, ring(2)));
        QCOMPARE(nodes[3].lonLat, QPointF(30, 30));
    }

    void spreadNearThePoleIsCapped()
    {
        const QList<MapNode> nodes = buildNodes({at(10, 80), at(10, 80)}, {});
        QVERIFY(near(nodes[0].lonLat, QPointF(10 + 2.2 / 0.3, 80)));
        QVERIFY(near(nodes[1].lonLat, QPointF(10 - 2.2 / 0.3, 80), 1e-9));
    }

    void spotKeys_data()
    {
        QTest::addColumn<QPointF>("a");
        QTest::addColumn<QPointF>("b");
        QTest::addColumn<bool>("shared");
        QTest::newRow("same tenth") << QPointF(10.44, 0) << QPointF(10.36, 0) << true;
        QTest::newRow("next tenth") << QPointF(10.44, 0) << QPointF(10.46, 0) << false;
        // 10.25 is exact in binary: a tie, which goes away from zero (to-even would give 10.2).
        QTest::newRow("tie away from zero") << QPointF(10.25, 0) << QPointF(10.34, 0) << true;
        QTest::newRow("negative tie") << QPointF(-10.25, 0) << QPointF(-10.34, 0) << true;
        QTest::newRow("latitude differs") << QPointF(5, 1.04) << QPointF(5, 1.06) << false;
        // 0.15 and 179.95 lie just below their ties in binary: written, they round down (the product with 10
        // rounds up to the tie).
        QTest::newRow("just below a tie") << QPointF(0.15, 0) << QPointF(0.11, 0) << true;
        QTest::newRow("just below a tie, not the next tenth") << QPointF(0.15, 0) << QPointF(0.2, 0) << false;
        QTest::newRow("just below a tie, far east") << QPointF(179.95, 0) << QPointF(179.91, 0) << true;
        // A small negative value is written "-0.0", apart from "0.0"; negative zero is written "0.0".
        QTest::newRow("either side of zero") << QPointF(-0.04, 5) << QPointF(0.04, 5) << false;
        QTest::newRow("negative zero") << QPointF(-0.0, 5) << QPointF(0.04, 5) << true;
    }
    void spotKeys()
    {
        QFETCH(QPointF, a);
        QFETCH(QPointF, b);
        QFETCH(bool, shared);
        const QList<MapNode> nodes = buildNodes({at(a.x(), a.y()), at(b.x(), b.y())}, {});
        if (shared) {
            const double w = std::clamp(std::abs(std::cos(a.y() * M_PI / 180)), 0.3, 1.0);
            QVERIFY2(near(nodes[0].lonLat, QPointF(a.x() + 2.2 / w, a.y())), qPrintable(text(nodes[0].lonLat)));
            QVERIFY(near(nodes[1].lonLat, QPointF(a.x() - 2.2 / w, a.y()), 1e-9));
        } else {
            QCOMPARE(nodes[0].lonLat, a);
            QCOMPARE(nodes[1].lonLat, b);
        }
    }

    void nodesCarryTheDisplayFields()
    {
        ServerConfig::Fields fields;
        fields.uid = QStringLiteral("trojan|a.example|443");
        fields.name = QStringLiteral("Berlin · Edge");
        fields.country = QStringLiteral("de");
        fields.address = QStringLiteral("a.example");
        fields.load = 42;
        fields.alias = QStringLiteral("My box");
        const ServerConfig first(fields);
        const ServerConfig second = server(QStringLiteral("Paris 1"));
        const ServerConfig third = server(QStringLiteral("Rome 1"));
        const int firstId = int(first.id());
        const int thirdId = int(third.id());
        const QList<MapNode> nodes = buildNodes(
            {first, second, third}, {{firstId, 12}, {thirdId, -1}, {int(second.id()), std::nullopt}}, {thirdId});
        QCOMPARE(nodes.size(), 3);
        QCOMPARE(nodes[0].id, firstId);
        QCOMPARE(nodes[0].lonLat, QPointF(13.4, 52.52));
        QCOMPARE(nodes[0].title, u"My box"_qs);
        QCOMPARE(nodes[0].city, first.city());
        QCOMPARE(nodes[0].country, u"DE"_qs);
        QCOMPARE(nodes[0].ping, std::optional<int>(12));
        QCOMPARE(nodes[0].load, 42);
        QVERIFY(!nodes[0].dimmed);
        QCOMPARE(nodes[0].address, u"a.example"_qs);
        QCOMPARE(nodes[1].ping, std::optional<int>());
        QCOMPARE(nodes[1].load, 0);
        QCOMPARE(nodes[2].ping, std::optional<int>(-1));
        QVERIFY(nodes[2].dimmed);
        QVERIFY(buildNodes({}, {}).isEmpty());
    }

    void withPingsSetsAndClearsLatencies()
    {
        QList<MapNode> nodes(3);
        for (int i = 0; i < 3; ++i) {
            nodes[i].id = i + 1;
        }
        nodes[1].ping = 10;
        nodes[2].ping = 5;
        const QList<MapNode> measured = withPings(nodes, {{1, 40}, {3, -1}});
        QCOMPARE(measured[0].ping, std::optional<int>(40));
        // A node the latencies no longer name loses its old one.
        QCOMPARE(measured[1].ping, std::nullopt);
        QCOMPARE(measured[2].ping, std::optional<int>(-1));
        QCOMPARE(nodes[1].ping, std::optional<int>(10));
    }

    void continentOf_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("continent");
        QTest::newRow("gb") << "gb"
                            << "Europe";
        QTest::newRow("RU") << "RU"
                            << "Europe";
        QTest::newRow("TR") << "TR"
                            << "Asia & Middle East";
        QTest::newRow("us") << "us"
                            << "Americas";
        QTest::newRow("NZ") << "NZ"
                            << "Oceania";
        QTest::newRow("ZA") << "ZA"
                            << "Africa";
        QTest::newRow("EG") << "EG"
                            << "Other";
        QTest::newRow("empty") << ""
                               << "Other";
        QTest::newRow("three letters") << "gbr"
                                       << "Other";
        QTest::newRow("not letters") << "1!"
                                     << "Other";
    }
    void continentOf()
    {
        QFETCH(QString, code);
        QFETCH(QString, continent);
        QCOMPARE(::continentOf(code), continent);
    }

    void tablesAgree()
    {
        // The centroids, the country table and the continent groups hold one set of codes.
        QSet<QString> centroidCodes;
        for (const PlaceEntry& entry : countryCentroids) {
            centroidCodes.insert(QString(entry.key));
            QCOMPARE(countryCentroid(QString(entry.key).toLower()), std::optional<QPointF>(entry.point));
        }
        QCOMPARE(centroidCodes.size(), 65);
        QSet<QString> known;
        QMap<QString, int> perContinent;
        for (const auto& [code, name] : knownCountries()) {
            known.insert(code);
            perContinent[::continentOf(code)] += 1;
        }
        QCOMPARE(known, centroidCodes);
        QCOMPARE(perContinent.value(u"Other"_qs), 0);
        QCOMPARE(perContinent.value(u"Europe"_qs), 34);
        QCOMPARE(perContinent.value(u"Asia & Middle East"_qs), 22);
        QCOMPARE(perContinent.value(u"Americas"_qs), 6);

        QSet<QString> cities;
        for (const PlaceEntry& entry : cityCoords) {
            QCOMPARE(QString(entry.key), QString(entry.key).toLower());
            cities.insert(QString(entry.key));
        }
        QCOMPARE(cities.size(), 62);
        QCOMPARE(QString(cityCoords.front().key), u"amsterdam"_qs);
        QCOMPARE(QString(cityCoords[23].key), u"london"_qs);
        QCOMPARE(QString(cityCoords.back().key), u"zurich"_qs);
        for (std::size_t i = 1; i < cityCoords.size(); ++i) {
            QVERIFY(QString(cityCoords[i - 1].key) < QString(cityCoords[i].key));
        }
    }
};

const korvtest::SuiteRegistration testServerNodesSuite{"test_server_nodes", korvtest::run<TestServerNodes>};

#include "test_server_nodes.moc"
