/*
 * Checks the plain functions behind the location list: search and filter matching, grouping into
 * sections, and the texts for latency, place, summary and counts. Each test builds ServerConfig
 * values from a Spec, derives search keys from them and compares the result with literal values;
 * no widget is shown. Sections refer to servers by index, so the keys, the index list and the
 * server list passed together must all come from the same list. describe() turns sections into
 * strings so that order, titles and members can be compared at once.
 */
#include <QTest>

#include "screens/location_sections.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/icons.h"
#include "widgets/map/server_nodes.h"

namespace {

// Every field but the name has an initialiser, so a test names only what matters to it. Designated
// initialisers must follow the order of declaration here, so moving a field breaks the callers.
struct Spec
{
    QString name;
    QString source = QStringLiteral("s1");
    QString country{};
    QString region{};
    std::optional<double> lat{};
    std::optional<double> lon{};
    QString alias{};
    QString protocol = QStringLiteral("vless");
    std::optional<int> load{};
};

// The uid joins source and name, so two servers of one source need different names.
ServerConfig server(const Spec& spec)
{
    ServerConfig::Fields fields;
    fields.uid = spec.source + QLatin1Char('/') + spec.name;
    fields.sourceId = spec.source;
    fields.name = spec.name;
    fields.country = spec.country;
    fields.region = spec.region;
    fields.lat = spec.lat;
    fields.lon = spec.lon;
    fields.protocol = spec.protocol;
    // "Frankfurt 2" becomes a host starting with "frankfurt-2", which gives the address search
    // something that the name does not contain.
    fields.address = spec.name.toLower().replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".example.net");
    fields.load = spec.load;
    // An empty alias leaves the field unset, so data rows can write "" for a server without one.
    if (!spec.alias.isEmpty()) {
        fields.alias = spec.alias;
    }
    return ServerConfig(fields);
}

LocationSource source(const QString& id, SourceKind kind, const QString& label, bool enabled = true)
{
    return LocationSource({.id = id, .kind = kind, .label = label, .enabled = enabled});
}

// Stands for an unfiltered list: every index in input order, so three servers give 0, 1, 2.
QList<int> all(const QList<ServerConfig>& servers)
{
    QList<int> indices;
    for (int i = 0; i < servers.size(); ++i) {
        indices.append(i);
    }
    return indices;
}

// Sections as "title|subtitle|names", one per section.
QStringList describe(const QList<ServerConfig>& servers, const QList<LocationSection>& sections)
{
    QStringList lines;
    for (const LocationSection& section : sections) {
        QStringList names;
        for (const int index : section.servers) {
            names.append(servers[index].name());
        }
        // A missing subtitle and an empty one read the same here. Kind and icon are left out, so
        // tests that care check them separately.
        lines.append(section.title + QLatin1Char('|') + section.subtitle.value_or(QString()) + QLatin1Char('|')
                     + names.join(QLatin1Char(',')));
    }
    return lines;
}

} // namespace

class TestLocationSections : public QObject
{
    Q_OBJECT
private slots:
    // The filter travels as an int and is cast back in predicate(). An empty optional in the ping
    // column means never measured, which is different from 0.
    void predicate_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("filter");
        QTest::addColumn<std::optional<int>>("ping");
        QTest::addColumn<bool>("favourite");
        QTest::addColumn<bool>("matches");
        const auto all = static_cast<int>(LocationFilter::all);
        const auto fastest = static_cast<int>(LocationFilter::fastest);
        const auto favourites = static_cast<int>(LocationFilter::favourites);
        const std::optional<int> none;
        QTest::newRow("empty") << "" << all << none << false << true;
        QTest::newRow("spaces only") << "   " << all << none << false << true;
        // Surrounding spaces and letter case do not count, so this finds "Frankfurt 2".
        QTest::newRow("city, any case") << "  FRANK " << all << none << false << true;
        // The server holds only the code "de"; the match has to come from the country's name.
        QTest::newRow("country name") << "germany" << all << none << false << true;
        QTest::newRow("protocol") << "vless" << all << none << false << true;
        // The fragment runs from the end of the host's first label over the dot into the next, so
        // addresses match anywhere and not just at the start.
        QTest::newRow("address fragment") << "t-2.examp" << all << none << false << true;
        QTest::newRow("alias is not searched") << "office" << all << none << false << false;
        QTest::newRow("no match") << "tokyo" << all << none << false << false;
        // This row and the next two hold characters that are special in regular expressions. They
        // must be searched as plain text and so find nothing here.
        QTest::newRow("pattern text is literal") << ".*" << all << none << false << false;
        QTest::newRow("bracket") << "[" << all << none << false << false;
        QTest::newRow("backslash") << "\\" << all << none << false << false;
        QTest::newRow("fastest 0") << "" << fastest << std::optional<int>(0) << false << true;
        // 120 ms is the last value that counts as fastest; 121 is out.
        QTest::newRow("fastest 120") << "" << fastest << std::optional<int>(120) << false << true;
        QTest::newRow("fastest 121") << "" << fastest << std::optional<int>(121) << false << false;
        // -1 is below 120 but marks a failure, so an upper bound alone is not enough.
        QTest::newRow("fastest failed") << "" << fastest << std::optional<int>(-1) << false << false;
        QTest::newRow("fastest unmeasured") << "" << fastest << none << false << false;
        QTest::newRow("favourites, not one") << "" << favourites << none << false << false;
        QTest::newRow("favourites, one") << "" << favourites << none << true << true;
        // Search and filter must both hold: the server is a favourite, yet its text does not
        // contain the search.
        QTest::newRow("favourite and search") << "nowhere" << favourites << none << true << false;
    }
    void predicate()
    {
        QFETCH(QString, search);
        QFETCH(int, filter);
        QFETCH(std::optional<int>, ping);
        QFETCH(bool, favourite);
        QFETCH(bool, matches);
        const ServerConfig s = server({.name = QStringLiteral("Frankfurt 2"),
                                       .country = QStringLiteral("de"),
                                       .alias = QStringLiteral("Office")});
        QHash<qint64, int> pings;
        // Without a ping the hash has no entry at all, which is how an unmeasured server looks to
        // locationMatches().
        if (ping) {
            pings.insert(s.id(), *ping);
        }
        const QSet<qint64> favourites = favourite ? QSet<qint64>{s.id()} : QSet<qint64>{};
        QCOMPARE(locationMatches(s, locationSearchKeys(s), locationQuery(search), static_cast<LocationFilter>(filter),
                                 favourites, pings),
                 matches);
    }

    void longPasteFiltersToNothing()
    {
        const ServerConfig s = server({.name = QStringLiteral("Paris")});
        // 10,240 letters. "Paris" contains an "a", so a query cut down to a single letter would
        // match wrongly.
        const QString paste(10 * 1024, QLatin1Char('a'));
        QVERIFY(!locationMatches(s, locationSearchKeys(s), locationQuery(paste), LocationFilter::all, {}, {}));
    }

    // Codes work in either case, but must otherwise be exact: three letters, a path, padding or an
    // emoji all end in "Other". "No location set" is kept for servers with neither a country nor
    // coordinates.
    void continents_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<std::optional<double>>("lat");
        QTest::addColumn<QString>("continent");
        QTest::newRow("de") << "de" << std::optional<double>() << "Europe";
        QTest::newRow("TR") << "TR" << std::optional<double>() << "Asia & Middle East";
        QTest::newRow("ZA") << "ZA" << std::optional<double>() << "Africa";
        QTest::newRow("xx") << "xx" << std::optional<double>() << "Other";
        QTest::newRow("DEU") << "DEU" << std::optional<double>() << "Other";
        QTest::newRow("../jp") << "../jp" << std::optional<double>() << "Other";
        // The spaces are not trimmed away, so this is no known code; a code of spaces alone,
        // further down, counts as none.
        QTest::newRow("padded") << " de " << std::optional<double>() << "Other";
        QTest::newRow("emoji") << "🇩🇪" << std::optional<double>() << "Other";
        // Coordinates place a server without telling its continent, so it goes to "Other" and not
        // to "No location set".
        QTest::newRow("coordinates only") << "" << std::optional<double>(10) << "Other";
        QTest::newRow("nothing") << "" << std::optional<double>() << "No location set";
        QTest::newRow("blank") << "  " << std::optional<double>() << "No location set";
    }
    void continents()
    {
        QFETCH(QString, country);
        QFETCH(std::optional<double>, lat);
        QFETCH(QString, continent);
        // The one lat column fills both coordinates, so a row has either both or neither.
        QCOMPARE(locationContinent(server({.name = QStringLiteral("x"), .country = country, .lat = lat, .lon = lat})),
                 continent);
    }

    // Headers depend on the sources that visible servers belong to, not on how many are
    // configured: two are passed, but every server is from "s1".
    void oneSourceHasNoHeaders()
    {
        const QList<ServerConfig> servers = {
            server({.name = QStringLiteral("Nowhere")}),
            server({.name = QStringLiteral("Sydney"), .country = QStringLiteral("AU")}),
            server({.name = QStringLiteral("Berlin"), .country = QStringLiteral("DE")}),
            server({.name = QStringLiteral("Lagos"), .country = QStringLiteral("NG")}),
            server({.name = QStringLiteral("Paris"), .country = QStringLiteral("FR")}),
            server({.name = QStringLiteral("Tokyo"), .country = QStringLiteral("JP")}),
        };
        const QList<LocationSource> sources = {
            source(QStringLiteral("s1"), SourceKind::subscription, QStringLiteral("A")),
            source(QStringLiteral("s2"), SourceKind::manual, QStringLiteral("B"))};
        // Sections come in a fixed order, whatever the input order, and empty ones are left out.
        // Inside a section the input order stays, so Berlin (2) precedes Paris (4). Lagos is
        // listed under "Other"; Africa gets no section of its own here.
        QCOMPARE(describe(servers, locationSections(locationSearchKeys(servers), all(servers), sources)),
                 QStringList({"Europe||Berlin,Paris", "Asia & Middle East||Tokyo", "Oceania||Sydney", "Other||Lagos",
                              "No location set||Nowhere"}));
    }

    // Covers four cases at once: sources listed in an order other than that of their servers, a
    // source with no servers, a manual source with an empty label, and a server whose source
    // "left" is not in the list.
    void sourcesInTheirOrderThenOther()
    {
        const QList<ServerConfig> servers = {
            server(
                {.name = QStringLiteral("Berlin"), .source = QStringLiteral("sub"), .country = QStringLiteral("DE")}),
            server({.name = QStringLiteral("Gone"), .source = QStringLiteral("left"), .country = QStringLiteral("FR")}),
            server({.name = QStringLiteral("Tokyo"), .source = QStringLiteral("acc"), .country = QStringLiteral("JP")}),
            server({.name = QStringLiteral("Rome"), .source = QStringLiteral("sub"), .country = QStringLiteral("IT")}),
            server({.name = QStringLiteral("Paste"), .source = QStringLiteral("man")}),
        };
        const QList<LocationSource> sources = {
            source(QStringLiteral("acc"), SourceKind::account, QStringLiteral("me · panel")),
            source(QStringLiteral("sub"), SourceKind::subscription, QStringLiteral("feed.example")),
            source(QStringLiteral("empty"), SourceKind::subscription, QStringLiteral("Nothing visible")),
            source(QStringLiteral("man"), SourceKind::manual, QString()),
        };
        const QList<LocationSection> sections = locationSections(locationSearchKeys(servers), all(servers), sources);
        // A source header is a section without servers, followed by that source's continents.
        // "empty" yields nothing, the blank label becomes "Imported configs", and "Gone" lands
        // under a final "Other" heading.
        QCOMPARE(describe(servers, sections),
                 QStringList({"me · panel|Account · 1|", "Asia & Middle East||Tokyo", "feed.example|Subscription · 2|",
                              "Europe||Berlin,Rome", "Imported configs|Imported · 1|", "No location set||Paste",
                              "Other||", "Europe||Gone"}));
        QVERIFY(sections[0].kind == LocationSectionKind::source);
        QCOMPARE(uint(sections[0].icon), uint(KorvIcons::accountCircle));
        QCOMPARE(uint(sections[2].icon), uint(KorvIcons::rssFeed));
        QCOMPARE(uint(sections[4].icon), uint(KorvIcons::contentPaste));
        // The closing "Other" heading belongs to no source, so its kind is continent although it
        // holds no servers.
        QVERIFY(sections[6].kind == LocationSectionKind::continent);

        // A filter that leaves one source's servers shows no header; the count is of visible servers.
        QCOMPARE(describe(servers, locationSections(locationSearchKeys(servers), {0, 3}, sources)),
                 QStringList({"Europe||Berlin,Rome"}));
        // Berlin and Tokyo remain, from two sources, so the headers are back. The subscription now
        // counts 1, although it has two servers in all.
        QCOMPARE(describe(servers, locationSections(locationSearchKeys(servers), {0, 2}, sources)),
                 QStringList({"me · panel|Account · 1|", "Asia & Middle East||Tokyo", "feed.example|Subscription · 1|",
                              "Europe||Berlin"}));
        QVERIFY(locationSections(locationSearchKeys(servers), {}, sources).isEmpty());
    }

    // Any negative value reads as a failure, whatever its size, while 0 is a valid measurement and
    // no value gives a dash.
    void latencyTexts_data()
    {
        QTest::addColumn<std::optional<int>>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << std::optional<int>() << "— ms";
        QTest::newRow("-1") << std::optional<int>(-1) << "fail";
        QTest::newRow("-500") << std::optional<int>(-500) << "fail";
        QTest::newRow("0") << std::optional<int>(0) << "0 ms";
        QTest::newRow("37") << std::optional<int>(37) << "37 ms";
    }
    void latencyTexts()
    {
        QFETCH(std::optional<int>, ms);
        QFETCH(QString, text);
        QCOMPARE(latencyText(ms), text);
    }

    // The line gives region and then country. The server's own name comes first only when an alias
    // differs from it, because the alias then hides it elsewhere.
    void secondaryLines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("line");
        QTest::newRow("unplaced") << "Box"
                                  << ""
                                  << ""
                                  << ""
                                  << "Location not set";
        QTest::newRow("unplaced alias") << "Box"
                                        << "Home"
                                        << ""
                                        << ""
                                        << "Box · Location not set";
        QTest::newRow("alias and place") << "Box"
                                         << "Home"
                                         << "DE"
                                         << "Berlin"
                                         << "Box · Berlin · Germany";
        QTest::newRow("place") << "Box"
                               << ""
                               << "FR"
                               << ""
                               << "France";
        // An alias equal to the name hides nothing, so the name is not repeated.
        QTest::newRow("alias equals name") << "Box"
                                           << "Box"
                                           << "FR"
                                           << ""
                                           << "France";
    }
    void secondaryLines()
    {
        QFETCH(QString, name);
        QFETCH(QString, alias);
        QFETCH(QString, country);
        QFETCH(QString, region);
        QFETCH(QString, line);
        QCOMPARE(locationSecondaryLine(server({.name = name, .country = country, .region = region, .alias = alias})),
                 line);
    }

    void secondaryLineFallsBackToTheAddress()
    {
        // Placed by coordinates with no country or region: no place, so the address.
        QCOMPARE(locationSecondaryLine(server({.name = QStringLiteral("Box"), .lat = 1.0, .lon = 2.0})),
                 QStringLiteral("box.example.net"));
    }

    // Parts without a usable value are dropped together with their separator, and the protocol
    // label closes the line.
    void summaryLine()
    {
        const ServerConfig loaded = server({.name = QStringLiteral("Box"),
                                            .country = QStringLiteral("DE"),
                                            .protocol = QStringLiteral("trojan"),
                                            .load = 140});
        // A load above 100 is shown as it is: 140 stays "140%" and is not capped.
        QCOMPARE(selectedSummaryLine(loaded, 37),
                 QStringLiteral("Germany · 37 ms · 140% load · ") + loaded.protoLabel());
        // No country, a failed ping and no load leave just the label. Unlike the latency text, the
        // summary does not say "fail".
        QCOMPARE(selectedSummaryLine(server({.name = QStringLiteral("Box")}), -1),
                 server({.name = QStringLiteral("Box")}).protoLabel());
    }

    // The codes are "de", "DE", a padded "de" and two blanks, and the line must report three
    // countries for the five servers.
    void countryCount()
    {
        const QList<ServerConfig> servers = {
            server({.name = QStringLiteral("a"), .country = QStringLiteral("de")}),
            server({.name = QStringLiteral("b"), .country = QStringLiteral("DE")}),
            server({.name = QStringLiteral("c"), .country = QStringLiteral(" de ")}),
            server({.name = QStringLiteral("d")}),
            server({.name = QStringLiteral("e")}),
        };
        QCOMPARE(visibleCountsLine(locationSearchKeys(servers), all(servers)),
                 QStringLiteral("5 servers · 3 countries"));
        // The keys still cover five servers but no index is passed, so both numbers must be 0:
        // only visible servers count.
        QCOMPARE(visibleCountsLine(locationSearchKeys(servers), {}), QStringLiteral("0 servers · 0 countries"));
    }

    // Groups of three are counted from the right, so 12345 splits into 12 and 345, and numbers
    // below 1000 stay whole. The comparison is exact, so the space in the expected texts must be
    // the character that thousands() inserts.
    void thousandsGroups_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0";
        QTest::newRow("987") << qint64(987) << "987";
        QTest::newRow("1000") << qint64(1000) << "1 000";
        QTest::newRow("12345") << qint64(12345) << "12 345";
        QTest::newRow("1234567") << qint64(1234567) << "1 234 567";
    }
    void thousandsGroups()
    {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(thousands(value), text);
    }

    // Nodes 0 and 2 keep the default for dimmed and must be kept; node 1 is dimmed and must be
    // skipped.
    void fitPointsLeaveDimmedOut()
    {
        QList<MapNode> nodes(3);
        nodes[0].lonLat = {1, 2};
        nodes[1].lonLat = {3, 4};
        nodes[1].dimmed = true;
        nodes[2].lonLat = {5, 6};
        // The extra point goes first, then the remaining nodes in their order, so the dimmed {3,
        // 4} is absent.
        QCOMPARE(locationFitPoints(nodes, QPointF(9, 9)), QList<QPointF>({{9, 9}, {1, 2}, {5, 6}}));
        // Without an extra point the list starts with the first node; no placeholder is put in.
        QCOMPARE(locationFitPoints(nodes, std::nullopt), QList<QPointF>({{1, 2}, {5, 6}}));
    }
};

// Names no AppKind, unlike a suite that shows windows, because the functions tested here work on
// plain values.
const korvtest::SuiteRegistration testLocationSectionsSuite{"test_location_sections",
                                                            korvtest::run<TestLocationSections>};

#include "test_location_sections.moc"
