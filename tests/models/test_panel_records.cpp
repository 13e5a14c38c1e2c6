#include <QTest>

#include "models/client_session.h"
#include "models/countries.h"
#include "models/geo_override.h"
#include "models/json_fields.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

class TestPanelRecords : public QObject
{
    Q_OBJECT

private slots:
    void profileDefaultsAndKeyOrder();
    void profileRoundTrip();
    void profileRefuses_data();
    void profileRefuses();
    void deviceLimit_data();
    void deviceLimit();
    void deviceLastSeen_data();
    void deviceLastSeen();
    void session();
    void sessionRefuses_data();
    void sessionRefuses();
    void geoOverride();
    void countryFlag_data();
    void countryFlag();
    void countryNames();
};

void TestPanelRecords::profileDefaultsAndKeyOrder()
{
    const Profile p = Profile::fromJson(Json::object());
    QCOMPARE(p.status(), QStringLiteral("active"));
    QCOMPARE(JsonText::compact(p.toJson()),
             QByteArray(R"({"id":0,"name":"","username":"","email":"","status":"active","can_connect":false,)"
                        R"("unlimited":false,"traffic_limit_gb":0.0,"traffic_used_gb":0.0,"traffic_left_gb":null,)"
                        R"("traffic_pct":0.0,"expires":"","days_left":null,"ip_limit":0,"devices_in_use":null,)"
                        R"("devices":[],"speed_limit_kbps":0,"note":"","sub_url":"","owner":null})"));
}

void TestPanelRecords::profileRoundTrip()
{
    const QByteArray text = R"({"id":7,"name":"Plan","username":"alice","email":"a@x","status":"expired",)"
                            R"("can_connect":true,"unlimited":true,"traffic_limit_gb":100.0,"traffic_used_gb":1.5,)"
                            R"("traffic_left_gb":98.5,"traffic_pct":1.5,"expires":"2027-01-01","days_left":17,)"
                            R"("ip_limit":3,"devices_in_use":2,"devices":[{"id":"d1","name":"PC","platform":)"
                            R"("windows","ip":"1.2.3.4","last_seen":"2026-12-15T20:00:00.000+02:00"}],)"
                            R"("speed_limit_kbps":0,"note":"n","sub_url":"https://x/s","owner":"o"})";
    QCOMPARE(JsonText::compact(Profile::fromJson(korvtest::json(text)).toJson()), text);
    // Integers are accepted where reals are expected and written back as reals.
    const Profile p = Profile::fromJson(korvtest::json(R"({"traffic_limit_gb":100,"traffic_left_gb":5})"));
    QCOMPARE(p.trafficLimitGb(), 100.0);
    QVERIFY(p.toJson()["traffic_limit_gb"].is_number_float());
}

void TestPanelRecords::profileRefuses_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("text real") << QByteArray(R"({"traffic_pct":"5"})");
    QTest::newRow("real integer") << QByteArray(R"({"ip_limit":3.0})");
    QTest::newRow("integer boolean") << QByteArray(R"({"can_connect":1})");
    QTest::newRow("device not object") << QByteArray(R"({"devices":["d1"]})");
    QTest::newRow("devices not list") << QByteArray(R"({"devices":{}})");
    QTest::newRow("days past int") << QByteArray(R"({"days_left":3000000000})");
}

void TestPanelRecords::profileRefuses()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(RecordError, Profile::fromJson(korvtest::json(json)));
}

void TestPanelRecords::deviceLimit_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("atLimit");
    QTest::newRow("at limit") << QByteArray(R"({"ip_limit":3,"devices_in_use":3})") << true;
    QTest::newRow("over limit") << QByteArray(R"({"ip_limit":3,"devices_in_use":4})") << true;
    QTest::newRow("below") << QByteArray(R"({"ip_limit":3,"devices_in_use":2})") << false;
    QTest::newRow("count missing") << QByteArray(R"({"ip_limit":3})") << false;
    QTest::newRow("no limit") << QByteArray(R"({"ip_limit":0,"devices_in_use":0})") << false;
}

void TestPanelRecords::deviceLimit()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, atLimit);
    QCOMPARE(Profile::fromJson(korvtest::json(json)).atDeviceLimit(), atLimit);
}

void TestPanelRecords::deviceLastSeen_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime utc(QDate(2026, 12, 15), QTime(18, 0), Qt::UTC);
    QTest::newRow("offset") << QByteArray(R"({"last_seen":"2026-12-15T20:00:00+02:00"})") << utc;
    QTest::newRow("zulu with ms") << QByteArray(R"({"last_seen":"2026-12-15T18:00:00.000Z"})") << utc;
    QTest::newRow("empty") << QByteArray(R"({"last_seen":""})") << QDateTime();
    QTest::newRow("garbage") << QByteArray(R"({"last_seen":"yesterday"})") << QDateTime();
    QTest::newRow("null") << QByteArray(R"({"last_seen":null})") << QDateTime();
}

void TestPanelRecords::deviceLastSeen()
{
    QFETCH(QByteArray, json);
    QFETCH(QDateTime, expected);
    const ClientDevice device = ClientDevice::fromJson(korvtest::json(json));
    QCOMPARE(device.lastSeen().value_or(QDateTime()), expected);
    // What is written reads back as the same instant.
    const ClientDevice back = ClientDevice::fromJson(device.toJson());
    QCOMPARE(back.lastSeen().value_or(QDateTime()), expected);
}

void TestPanelRecords::session()
{
    const ClientSession s = ClientSession::fromJson(
        korvtest::json(R"({"profile":{"username":"alice"},"servers":[{"id":1},{"uid":"x","source_id":"other"}],)"
                       R"("blocked_reason":"unpaid","you":{"ip":"1.2.3.4","country":"de"},"brand":"B"})"),
        QStringLiteral("acc_1"));
    QCOMPARE(s.profile().username(), QStringLiteral("alice"));
    QCOMPARE(s.servers().size(), 2);
    QCOMPARE(s.servers()[0].uid(), QStringLiteral("acc_1#1"));
    QCOMPARE(s.servers()[1].sourceId(), QStringLiteral("other"));
    QCOMPARE(s.blockedReason(), std::optional<QString>(QStringLiteral("unpaid")));
    QCOMPARE(s.you().country(), QStringLiteral("DE"));
    QCOMPARE(JsonText::compact(s.you().toJson()), QByteArray(R"({"ip":"1.2.3.4","country":"DE"})"));

    const ClientSession bare = ClientSession::fromJson(korvtest::json(R"({"profile":{},"you":null})"), QString());
    QVERIFY(bare.servers().isEmpty());
    QVERIFY(!bare.blockedReason());
    QVERIFY(bare.you().ip().isEmpty() && bare.you().country().isEmpty());
}

void TestPanelRecords::sessionRefuses_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no profile") << QByteArray(R"({"servers":[]})");
    QTest::newRow("null profile") << QByteArray(R"({"profile":null})");
    QTest::newRow("profile a list") << QByteArray(R"({"profile":[]})");
    QTest::newRow("server not object") << QByteArray(R"({"profile":{},"servers":[1]})");
    QTest::newRow("bad server") << QByteArray(R"({"profile":{},"servers":[{"port":1.5}]})");
    QTest::newRow("brand not text") << QByteArray(R"({"profile":{},"brand":1})");
    QTest::newRow("you a text") << QByteArray(R"({"profile":{},"you":"x"})");
    QTest::newRow("not an object") << QByteArray(R"([])");
}

void TestPanelRecords::sessionRefuses()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(RecordError, ClientSession::fromJson(korvtest::json(json), QStringLiteral("s")));
}

void TestPanelRecords::geoOverride()
{
    const GeoOverride g = GeoOverride::fromJson(korvtest::json(R"({"country":"fr","lat":48})"));
    QCOMPARE(g.country(), QStringLiteral("FR"));
    QCOMPARE(JsonText::compact(g.toJson()), QByteArray(R"({"country":"FR","lat":48.0})"));
    QCOMPARE(JsonText::compact(GeoOverride::fromJson(Json::object()).toJson()), QByteArray(R"({"country":""})"));
    QVERIFY_THROWS_EXCEPTION(RecordError, GeoOverride::fromJson(korvtest::json(R"({"lon":"2"})")));
}

void TestPanelRecords::countryFlag_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("flag");
    QTest::newRow("lower case") << QStringLiteral("de") << QStringLiteral("🇩🇪");
    QTest::newRow("unknown pair still a flag") << QStringLiteral("XX") << QStringLiteral("🇽🇽");
    QTest::newRow("three letters") << QStringLiteral("DEU") << QString();
    QTest::newRow("digit") << QStringLiteral("1A") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("non-ASCII letter") << QStringLiteral("ÄB") << QString();
}

void TestPanelRecords::countryFlag()
{
    QFETCH(QString, code);
    QFETCH(QString, flag);
    QCOMPARE(::countryFlag(code), flag);
}

void TestPanelRecords::countryNames()
{
    QCOMPARE(countryName(QStringLiteral("tr")), QStringLiteral("Türkiye"));
    QCOMPARE(countryName(QStringLiteral("xx")), QStringLiteral("XX"));
    QCOMPARE(countryName(QStringLiteral(" de")), QStringLiteral(" DE"));
    const auto known = knownCountries();
    QCOMPARE(known.size(), 65);
    QCOMPARE(known.first(), std::make_pair(QStringLiteral("AE"), QStringLiteral("United Arab Emirates")));
    QCOMPARE(known.last(), std::make_pair(QStringLiteral("ZA"), QStringLiteral("South Africa")));
    for (qsizetype i = 1; i < known.size(); ++i) {
        QVERIFY2(known[i - 1].first < known[i].first, qPrintable(known[i].first));
        QCOMPARE(countryName(known[i].first), known[i].second);
    }
}

const korvtest::SuiteRegistration testPanelRecordsSuite{"test_panel_records", korvtest::run<TestPanelRecords>};

#include "test_panel_records.moc"
