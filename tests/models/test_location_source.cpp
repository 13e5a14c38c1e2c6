#include <QSet>
#include <QTest>

#include "models/app_binding.h"
#include "models/json_fields.h"
#include "models/location_source.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

class TestLocationSource : public QObject
{
    Q_OBJECT

private slots:
    void readsKinds_data();
    void readsKinds();
    void defaultsAndKeyOrder();
    void roundTrip();
    void refusesWrongKinds_data();
    void refusesWrongKinds();
    void displayLabel_data();
    void displayLabel();
    void copyWith();
    void idsNeverRepeat();
    void binding();
};

void TestLocationSource::readsKinds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<SourceKind>("kind");
    QTest::newRow("account") << QByteArray(R"({"kind":"account"})") << SourceKind::account;
    QTest::newRow("manual") << QByteArray(R"({"kind":"manual"})") << SourceKind::manual;
    QTest::newRow("unknown word") << QByteArray(R"({"kind":"panel"})") << SourceKind::subscription;
    QTest::newRow("number") << QByteArray(R"({"kind":0})") << SourceKind::subscription;
    QTest::newRow("missing") << QByteArray(R"({})") << SourceKind::subscription;
}

void TestLocationSource::readsKinds()
{
    QFETCH(QByteArray, json);
    QFETCH(SourceKind, kind);
    QCOMPARE(LocationSource::fromJson(korvtest::json(json)).kind(), kind);
    QCOMPARE(sourceKindText(SourceKind::manual), QStringLiteral("SourceKind.manual"));
}

void TestLocationSource::defaultsAndKeyOrder()
{
    const LocationSource s = LocationSource::fromJson(korvtest::json(R"({"last_refresh":""})"));
    QVERIFY(s.enabled());
    QVERIFY(!s.lastRefresh());
    QCOMPARE(JsonText::compact(s.toJson()),
             QByteArray(R"({"id":"","kind":"subscription","label":"","base_url":"","token":null,"username":"",)"
                        R"("password":"","url":"","enabled":true,"pinned":false,"last_refresh":null,"error":null})"));
}

void TestLocationSource::roundTrip()
{
    const QByteArray text = R"({"id":"acc_1","kind":"account","label":"L","base_url":"https://p.example",)"
                            R"("token":"t","username":"alice","password":"pw","url":"","enabled":false,)"
                            R"("pinned":true,"last_refresh":"2026-12-15T21:30:05.123+01:00","error":"boom"})";
    const LocationSource s = LocationSource::fromJson(korvtest::json(text));
    QCOMPARE(s.lastRefresh()->toUTC(), QDateTime(QDate(2026, 12, 15), QTime(20, 30, 5, 123), Qt::UTC));
    QCOMPARE(LocationSource::fromJson(s.toJson()).lastRefresh(), s.lastRefresh());
    const Json back = s.toJson();
    QVERIFY(back["token"] == Json("t"));
    QVERIFY(back["error"] == Json("boom"));
    QVERIFY(back["kind"] == Json("account"));
}

void TestLocationSource::refusesWrongKinds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("text enabled") << QByteArray(R"({"enabled":"yes"})");
    QTest::newRow("numeric token") << QByteArray(R"({"token":5})");
    QTest::newRow("numeric last_refresh") << QByteArray(R"({"last_refresh":5})");
    QTest::newRow("not an object") << QByteArray(R"("x")");
}

void TestLocationSource::refusesWrongKinds()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(RecordError, LocationSource::fromJson(korvtest::json(json)));
    QVERIFY_THROWS_EXCEPTION(RecordError, AppBinding::fromJson(korvtest::json(R"({"enabled":1})")));
}

void TestLocationSource::displayLabel_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("label");
    QTest::newRow("own label") << QByteArray(R"({"label":" Home ","kind":"manual"})") << QStringLiteral("Home");
    QTest::newRow("manual") << QByteArray(R"({"label":"  ","kind":"manual"})") << QStringLiteral("Imported configs");
    QTest::newRow("account") << QByteArray(
        R"({"kind":"account","username":"alice","base_url":"https://panel.example:8443/api"})")
                             << QStringLiteral("alice · panel.example");
    QTest::newRow("account no user") << QByteArray(R"({"kind":"account","base_url":"https://panel.example/"})")
                                     << QStringLiteral("panel.example");
    QTest::newRow("subscription") << QByteArray(R"({"url":"https://sub.example/s?t=1"})")
                                  << QStringLiteral("sub.example");
    // A link typed without its scheme shows its host, never its token path.
    QTest::newRow("no scheme") << QByteArray(R"({"url":"sub.example/s/TOKEN"})") << QStringLiteral("sub.example");
    QTest::newRow("no scheme, port") << QByteArray(R"({"url":"sub.example:8443/s/TOKEN"})")
                                     << QStringLiteral("sub.example");
    QTest::newRow("no scheme, link in query")
        << QByteArray(R"({"url":"sub.example/s?next=https://x.example/t"})") << QStringLiteral("sub.example");
    QTest::newRow("bare host") << QByteArray(R"({"url":"sub.example"})") << QStringLiteral("sub.example");
    QTest::newRow("scheme only") << QByteArray(R"({"url":"http://"})") << QStringLiteral("http://");
    QTest::newRow("account without scheme")
        << QByteArray(R"({"kind":"account","username":"bob","base_url":"panel.example/api"})")
        << QStringLiteral("bob · panel.example");
}

void TestLocationSource::displayLabel()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, label);
    QCOMPARE(LocationSource::fromJson(korvtest::json(json)).displayLabel(), label);
}

void TestLocationSource::copyWith()
{
    const LocationSource s = LocationSource::fromJson(
        korvtest::json(R"({"id":"a","kind":"account","token":"t","error":"e","last_refresh":"2026-01-01T00:00:00Z",)"
                       R"("username":"u","password":"p"})"));
    const LocationSource out = s.copyWith({.token = std::optional<QString>()});
    QVERIFY(!out.token());
    QCOMPARE(out.error(), s.error());
    QCOMPARE(out.password(), QStringLiteral("p"));
    QCOMPARE(out.id(), QStringLiteral("a"));

    const LocationSource kept = s.copyWith({.error = std::optional<QString>(), .pinned = true});
    QCOMPARE(kept.token(), std::optional<QString>(QStringLiteral("t")));
    QVERIFY(!kept.error());
    QVERIFY(kept.pinned());
    QCOMPARE(kept.lastRefresh(), s.lastRefresh());
}

void TestLocationSource::idsNeverRepeat()
{
    QSet<QString> ids;
    for (int i = 0; i < 5000; ++i) {
        ids.insert(newSourceId(SourceKind::subscription).mid(4));
        ids.insert(newBindingId().mid(5));
    }
    QCOMPARE(ids.size(), 10000);
    const QString id = newSourceId(SourceKind::account);
    QVERIFY2(QRegularExpression(QStringLiteral("^acc_[0-9a-z]+$")).match(id).hasMatch(), qPrintable(id));
    QVERIFY(newSourceId(SourceKind::manual).startsWith(QStringLiteral("man_")));
}

void TestLocationSource::binding()
{
    const AppBinding b =
        AppBinding::fromJson(korvtest::json(R"({"id":"bind_1","process":"app.exe","server_uid":"s#1"})"));
    QVERIFY(b.enabled());
    QCOMPARE(b.displayLabel(), QStringLiteral("app.exe"));
    QCOMPARE(JsonText::compact(b.toJson()),
             QByteArray(R"({"id":"bind_1","process":"app.exe","server_uid":"s#1","label":"","enabled":true})"));
    QCOMPARE(AppBinding::fromJson(korvtest::json(R"({"label":" Game "})")).displayLabel(), QStringLiteral("Game"));
}

const korvtest::SuiteRegistration testLocationSourceSuite{"test_location_source", korvtest::run<TestLocationSource>};

#include "test_location_source.moc"
