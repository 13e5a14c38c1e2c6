#include <QTest>

#include "models/json_fields.h"
#include "models/server_config.h"
#include "suite_registry.h"
#include "test_main.h"

namespace {

Json parse(const char* text)
{
    return *JsonText::parse(QByteArrayView(text, qsizetype(strlen(text))));
}

ServerConfig server(const char* json)
{
    return ServerConfig::fromJson(parse(json), QStringLiteral("s"));
}

Json nested(int depth)
{
    Json root = Json::object();
    Json* at = &root;
    for (int i = 1; i < depth; ++i) {
        at = &((*at)["x"] = Json::object());
    }
    return root;
}

} // namespace

class TestServerConfig : public QObject
{
    Q_OBJECT

private slots:
    void localId_data();
    void localId();
    void derivesUid_data();
    void derivesUid();
    void readsDefaultsAndWritesKeysInOrder();
    void roundTripsOptionalFields();
    void refusesWrongKinds_data();
    void refusesWrongKinds();
    void refusesDeepOutbound();
    void copyWithClearsOnlyWhatIsGiven();
    void displayGetters_data();
    void displayGetters();
};

void TestServerConfig::localId_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<qint64>("id");
    QTest::newRow("abc") << QStringLiteral("abc") << qint64(440920331);
    QTest::newRow("empty runs no step") << QString() << qint64(2166136261);
    QTest::newRow("UTF-16 units") << QStringLiteral("Zürich 🇨🇭") << qint64(1345767976);
}

void TestServerConfig::localId()
{
    QFETCH(QString, uid);
    QFETCH(qint64, id);
    QCOMPARE(ServerConfig::localId(uid), id);
    QVERIFY(ServerConfig::localId(uid + QStringLiteral("long tail to mix every bit")) <= 0x7FFFFFFF);
}

void TestServerConfig::derivesUid_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("uid");
    QTest::newRow("stored uid wins") << QByteArray(R"({"uid":"abc","id":5})") << QStringLiteral("abc");
    QTest::newRow("integer id") << QByteArray(R"({"id":5,"address":"h"})") << QStringLiteral("s#5");
    QTest::newRow("text id") << QByteArray(R"({"id":"x7"})") << QStringLiteral("s#x7");
    QTest::newRow("null uid and id") << QByteArray(R"({"uid":null,"id":null,"address":"h","port":443})")
                                     << QStringLiteral("s#h:443");
    QTest::newRow("missing port") << QByteArray(R"({"address":"h"})") << QStringLiteral("s#h:null");
    QTest::newRow("own source id") << QByteArray(R"({"source_id":"t","address":"h","port":1})")
                                   << QStringLiteral("t#h:1");
}

void TestServerConfig::derivesUid()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, uid);
    const ServerConfig s = server(json.constData());
    QCOMPARE(s.uid(), uid);
    QCOMPARE(s.id(), ServerConfig::localId(uid));
}

void TestServerConfig::readsDefaultsAndWritesKeysInOrder()
{
    const ServerConfig s = server(R"({"uid":"abc","id":5,"alias":"","load":2.5})");
    QCOMPARE(s.id(), qint64(440920331));
    QCOMPARE(s.network(), QStringLiteral("tcp"));
    QCOMPARE(s.security(), QStringLiteral("none"));
    QCOMPARE(s.sourceId(), QStringLiteral("s"));
    QVERIFY(!s.alias());
    QCOMPARE(s.load(), std::optional<int>(3));
    QCOMPARE(JsonText::compact(s.toJson()),
             QByteArray(R"({"id":440920331,"uid":"abc","source_id":"s","tag":"","name":"","region":"",)"
                        R"("country":"","protocol":"","transport":"","network":"tcp","security":"none",)"
                        R"("address":"","port":0,"link":"","outbound":{},"load":3})"));
}

void TestServerConfig::roundTripsOptionalFields()
{
    const Json in = parse(R"({"id":1,"uid":"u","source_id":"s","tag":"t","name":"Zürich","region":"r",)"
                          R"("country":"ch","protocol":"vless","transport":"ws","network":"ws","security":"tls",)"
                          R"("address":"h","port":443,"link":"vless://x","outbound":{"protocol":"vless","n":[1.5]},)"
                          R"("alias":"Mine","geo_manual":true,"lat":47,"lon":8.5,"load":-2})");
    Json expected = in;
    expected["id"] = ServerConfig::localId(QStringLiteral("u"));
    expected["lat"] = 47.0;
    QCOMPARE(JsonText::compact(ServerConfig::fromJson(in).toJson()), JsonText::compact(expected));
}

void TestServerConfig::refusesWrongKinds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("key");
    QTest::newRow("real port") << QByteArray(R"({"port":443.0})") << QStringLiteral("port");
    QTest::newRow("text port") << QByteArray(R"({"port":"443"})") << QStringLiteral("port");
    QTest::newRow("port past int") << QByteArray(R"({"port":4294967296})") << QStringLiteral("port");
    QTest::newRow("huge unsigned") << QByteArray(R"({"port":18446744073709551615})") << QStringLiteral("port");
    QTest::newRow("numeric name") << QByteArray(R"({"name":5})") << QStringLiteral("name");
    QTest::newRow("array outbound") << QByteArray(R"({"outbound":[]})") << QStringLiteral("outbound");
    QTest::newRow("text geo_manual") << QByteArray(R"({"geo_manual":"true"})") << QStringLiteral("geo_manual");
    QTest::newRow("text lat") << QByteArray(R"({"lat":"47"})") << QStringLiteral("lat");
    QTest::newRow("load past int") << QByteArray(R"({"load":1e12})") << QStringLiteral("load");
    QTest::newRow("numeric uid") << QByteArray(R"({"uid":7})") << QStringLiteral("uid");
}

void TestServerConfig::refusesWrongKinds()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, key);
    try {
        server(json.constData());
        QFAIL("read succeeded");
    } catch (const RecordError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(u'"' + key + u'"'), error.what());
    }
    QVERIFY_THROWS_EXCEPTION(RecordError, ServerConfig::fromJson(Json::array()));
}

void TestServerConfig::refusesDeepOutbound()
{
    Json ok = Json::object();
    ok["outbound"] = nested(ServerConfig::maxOutboundDepth);
    QVERIFY(ServerConfig::fromJson(ok).outbound() == ok["outbound"]);

    Json one = Json::object();
    one["outbound"] = nested(ServerConfig::maxOutboundDepth + 1);
    QVERIFY_THROWS_EXCEPTION(RecordError, ServerConfig::fromJson(one));
}

void TestServerConfig::copyWithClearsOnlyWhatIsGiven()
{
    const ServerConfig s = server(R"({"uid":"u","alias":"A","lat":1,"lon":2,"country":"de"})");
    const ServerConfig keep = s.copyWith({.country = QStringLiteral("FR"), .geoManual = true});
    QCOMPARE(keep.alias(), std::optional<QString>(QStringLiteral("A")));
    QCOMPARE(keep.lat(), std::optional<double>(1));
    QCOMPARE(keep.country(), QStringLiteral("FR"));
    QVERIFY(keep.geoManual());
    QCOMPARE(keep.id(), s.id());

    const ServerConfig cleared =
        s.copyWith({.alias = std::optional<QString>(), .lat = std::optional<double>(), .lon = 3.0});
    QVERIFY(!cleared.alias());
    QVERIFY(!cleared.lat());
    QCOMPARE(cleared.lon(), std::optional<double>(3));
    QCOMPARE(cleared.country(), QStringLiteral("de"));
    QCOMPARE(s.alias(), std::optional<QString>(QStringLiteral("A")));
}

void TestServerConfig::displayGetters_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char* name, const char* json, const char* getter, const QString& expected) {
        QTest::newRow(name) << QByteArray(json) << QString::fromLatin1(getter) << expected;
    };
    row("name over tag", R"({"name":"N","tag":"T","address":"h"})", "displayName", QStringLiteral("N"));
    row("trimmed alias", R"({"alias":" \uFEFFMine ","name":"N"})", "displayName", QStringLiteral("Mine"));
    row("blank alias", R"({"alias":"  ","tag":"T"})", "displayName", QStringLiteral("T"));
    row("address last", R"({"address":"h"})", "displayName", QStringLiteral("h"));
    row("secondary is name", R"({"alias":"A","name":"N"})", "secondaryName", QStringLiteral("N"));
    row("secondary is address", R"({"alias":"A","address":"h"})", "secondaryName", QStringLiteral("h"));
    row("secondary equal", R"({"alias":" N ","name":"N"})", "secondaryName", QStringLiteral("<none>"));
    row("secondary no alias", R"({"name":"N"})", "secondaryName", QStringLiteral("<none>"));
    row("location region", R"({"region":"Berlin","country":"de"})", "displayLocation", QStringLiteral("Berlin"));
    row("location country", R"({"country":"de","address":"h"})", "displayLocation", QStringLiteral("Germany"));
    row("location address", R"({"address":"h"})", "displayLocation", QStringLiteral("h"));
    row("city region", R"({"region":"R","name":"Berlin · DE"})", "city", QStringLiteral("R"));
    row("city after dot", R"({"name":"Berlin · DE"})", "city", QStringLiteral("DE"));
    row("city em dash", R"({"name":"X — Paris "})", "city", QStringLiteral("Paris"));
    row("city leading dot falls through", R"({"name":" · A - B"})", "city", QStringLiteral("B"));
    row("city leading dot only", R"({"name":" · A"})", "city", QStringLiteral(" · A"));
    row("city address", R"({"address":"h"})", "city", QStringLiteral("h"));
    row("place same name", R"({"region":"germany","country":"de"})", "place", QStringLiteral("Germany"));
    row("place both", R"({"region":"Berlin","country":"de"})", "place", QStringLiteral("Berlin · Germany"));
    row("place region", R"({"region":" Berlin "})", "place", QStringLiteral("Berlin"));
    row("place unknown code", R"({"country":"xx"})", "place", QStringLiteral("XX"));
    row("proto ws", R"({"protocol":"vless","security":"none","network":"ws"})", "protoLabel",
        QStringLiteral("VLESS · WS"));
    row("proto reality", R"({"protocol":"vless","security":"reality","network":"ws"})", "protoLabel",
        QStringLiteral("VLESS · Reality"));
    row("proto tls", R"({"protocol":"trojan","security":"tls"})", "protoLabel", QStringLiteral("TROJAN · TLS"));
    row("proto tcp", R"({"protocol":"shadowsocks"})", "protoLabel", QStringLiteral("SHADOWSOCKS"));
    row("located by country", R"({"country":"de"})", "hasLocation", QStringLiteral("true"));
    row("located by point", R"({"lat":1,"lon":2})", "hasLocation", QStringLiteral("true"));
    row("half a point", R"({"lat":1,"country":" "})", "hasLocation", QStringLiteral("false"));
}

void TestServerConfig::displayGetters()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, getter);
    QFETCH(QString, expected);
    const ServerConfig s = server(json.constData());
    const QHash<QString, QString> values = {
        {QStringLiteral("displayName"), s.displayName()},
        {QStringLiteral("secondaryName"), s.secondaryName().value_or(QStringLiteral("<none>"))},
        {QStringLiteral("displayLocation"), s.displayLocation()},
        {QStringLiteral("city"), s.city()},
        {QStringLiteral("place"), s.place()},
        {QStringLiteral("protoLabel"), s.protoLabel()},
        {QStringLiteral("hasLocation"), s.hasLocation() ? QStringLiteral("true") : QStringLiteral("false")},
    };
    QCOMPARE(values.value(getter), expected);
}

const korvtest::SuiteRegistration testServerConfigSuite{"test_server_config", korvtest::run<TestServerConfig>};

#include "test_server_config.moc"
