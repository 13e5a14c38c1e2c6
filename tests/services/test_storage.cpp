#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "run_task.h"
#include "services/storage.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

namespace {

using korvtest::runTask;

struct Answer
{
    QKeychain::Error error;
    QString text;
};

// Reads an entry with a job of its own, not through the code under test.
QCoro::Task<Answer> readEntry(QString service, QString key)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    Answer answer{job->error(), job->textData()};
    job->deleteLater();
    co_return answer;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

int mode(const QString& path)
{
    const auto p = QFileInfo(path).permissions();
    int bits = 0;
    const std::pair<QFileDevice::Permission, int> table[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
        {QFileDevice::ReadGroup, 040},  {QFileDevice::WriteGroup, 020},  {QFileDevice::ExeGroup, 010},
        {QFileDevice::ReadOther, 04},   {QFileDevice::WriteOther, 02},   {QFileDevice::ExeOther, 01},
    };
    for (const auto& [flag, bit] : table) {
        if (p.testFlag(flag)) {
            bits |= bit;
        }
    }
    return bits;
}

LocationSource account(const QString& id, const QString& password, std::optional<QString> token)
{
    return LocationSource({.id = id,
                           .kind = SourceKind::account,
                           .baseUrl = QStringLiteral("https://panel.example"),
                           .token = std::move(token),
                           .username = QStringLiteral("alice"),
                           .password = password});
}

LocationSource subscription(const QString& id)
{
    return LocationSource({.id = id, .url = QStringLiteral("https://sub.example/") + id});
}

bool noKeychain()
{
    return qEnvironmentVariableIsSet("KORV_NO_KEYCHAIN");
}

} // namespace

class TestStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void defaults_data();
    void defaults();
    void setsSurviveReopenInPrivateFile();
    void tightensLooseModes();
    void wrongKindFailsItsGetter_data();
    void wrongKindFailsItsGetter();
    void readsRecordKeys();
    void copiesUndecodableKeyBeforeReplacing();
    void movesUnreadableFileAside_data();
    void movesUnreadableFileAside();
    void setAsideCopiesHoldNoSecret_data();
    void setAsideCopiesHoldNoSecret();
    void failedWriteKeepsOldFileAndNextCarriesChange();
    void readModifyWritesSeeEachOther();
    void movesOlderRunCredentials();
    void setSourcesKeepsCredentialsOutOfFile();
    void savedPassword();
    void withoutKeychain();
    void setAsideCopyWithoutKeychain();

private:
    std::unique_ptr<Storage> open() const
    {
        return runTask(Storage::open({.folder = m_dir->path(), .credentialService = m_service}));
    }
    QString prefs() const { return QDir(m_dir->path()).filePath(QStringLiteral("prefs.json")); }
    void useFixture(const char* name) const
    {
        QFile::remove(prefs());
        QVERIFY(QFile::copy(QStringLiteral(KORV_TEST_FIXTURES "/prefs/") + QLatin1String(name), prefs()));
        QFile::setPermissions(prefs(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QStringList files(const QString& pattern) const { return QDir(m_dir->path()).entryList({pattern}, QDir::Files); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_service;
};

void TestStorage::init()
{
    if (noKeychain() != QByteArray(QTest::currentTestFunction()).endsWith("ithoutKeychain")) {
        QSKIP("runs in the other ctest case");
    }
    m_dir = std::make_unique<QTemporaryDir>();
    m_service = QStringLiteral("korvandish-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void TestStorage::defaults_data()
{
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QString>("expected");
    const std::pair<const char*, const char*> rows[] = {
        {"httpPort", "10809"},     {"socksPort", "10808"},    {"dnsServers", "1.1.1.1, 8.8.8.8"},
        {"killSwitch", "true"},    {"vpnMode", "false"},      {"detailedHome", "true"},
        {"rememberMe", "true"},    {"splitMode", "all"},      {"brand", "Korvandish"},
        {"lastServerId", "none"},  {"systemProxy", "true"},   {"bypassLan", "true"},
        {"blockAds", "false"},     {"themeMode", "system"},   {"lanGuard", "true"},
        {"quicGuard", "false"},    {"timezoneGuard", "true"}, {"savedPassword", ""},
        {"token", "none"},         {"sources", "0"},          {"favourites", ""},
        {"cachedProfile", "none"}, {"corePath", ""},          {"deviceId", ""},
    };
    for (const auto& [getter, expected] : rows) {
        QTest::newRow(getter) << QString::fromLatin1(getter) << QString::fromLatin1(expected);
    }
}

void TestStorage::defaults()
{
    QFETCH(QString, getter);
    QFETCH(QString, expected);
    const auto s = open();
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    QStringList favourites;
    for (const qint64 id : s->favourites()) {
        favourites << QString::number(id);
    }
    const QHash<QString, QString> values = {
        {QStringLiteral("httpPort"), QString::number(s->httpPort())},
        {QStringLiteral("socksPort"), QString::number(s->socksPort())},
        {QStringLiteral("dnsServers"), s->dnsServers()},
        {QStringLiteral("killSwitch"), flag(s->killSwitch())},
        {QStringLiteral("vpnMode"), flag(s->vpnMode())},
        {QStringLiteral("detailedHome"), flag(s->detailedHome())},
        {QStringLiteral("rememberMe"), flag(s->rememberMe())},
        {QStringLiteral("splitMode"), splitModeName(s->splitMode())},
        {QStringLiteral("brand"), s->brand()},
        {QStringLiteral("lastServerId"), s->lastServerId() ? QString::number(*s->lastServerId()) : "none"},
        {QStringLiteral("systemProxy"), flag(s->systemProxy())},
        {QStringLiteral("bypassLan"), flag(s->bypassLan())},
        {QStringLiteral("blockAds"), flag(s->blockAds())},
        {QStringLiteral("themeMode"), appThemeModeName(s->themeMode())},
        {QStringLiteral("lanGuard"), flag(s->lanGuard())},
        {QStringLiteral("quicGuard"), flag(s->quicGuard())},
        {QStringLiteral("timezoneGuard"), flag(s->timezoneGuard())},
        {QStringLiteral("savedPassword"), s->savedPassword()},
        {QStringLiteral("token"), s->token().value_or(QStringLiteral("none"))},
        {QStringLiteral("sources"), QString::number(s->sources().size())},
        {QStringLiteral("favourites"), favourites.join(u',')},
        {QStringLiteral("cachedProfile"), s->cachedProfile() ? QStringLiteral("some") : QStringLiteral("none")},
        {QStringLiteral("corePath"), s->corePath()},
        {QStringLiteral("deviceId"), s->deviceId()},
    };
    QVERIFY(values.contains(getter));
    QCOMPARE(values.value(getter), expected);
    QVERIFY(!QFile::exists(prefs())); // reading writes nothing
}

void TestStorage::setsSurviveReopenInPrivateFile()
{
    writeBytes(prefs(), R"({"from_a_later_version":{"x":[1]}})");
    {
        auto s = open();
        const ServerConfig server = ServerConfig::fromJson(Json{{"uid", "sub_1#a"}, {"port", 443}}, "sub_1");
        // Not awaited one by one: sets made before a write starts share it.
        auto a = s->setHttpPort(12345);
        auto b = s->setSplitMode(SplitMode::exceptListed);
        auto c = s->setBypassRules({QStringLiteral("example.com"), QStringLiteral("ünï.example")});
        auto d = s->setCachedSourceServers({{QStringLiteral("sub_1"), {server}}});
        auto e = s->setLastServerId(440920331);
        QCOMPARE(s->httpPort(), 12345); // the mirror changes at once
        runTask(s->flush());
        runTask(std::move(a));
        runTask(std::move(e));
        runTask(s->setThemeMode(AppThemeMode::dark));
        runTask(s->setVpnMode(true));
    }
    QCOMPARE(mode(prefs()), 0600);
    QCOMPARE(mode(m_dir->path()), 0700);
    const auto file = JsonText::parse(fileBytes(prefs()));
    QVERIFY(file);
    QVERIFY((*file)["source_servers"].is_object()); // embedded, not an escaped string
    QVERIFY((*file)["from_a_later_version"] == Json({{"x", {1}}}));

    const auto s = open();
    QCOMPARE(s->httpPort(), 12345);
    QCOMPARE(s->splitMode(), SplitMode::exceptListed);
    QCOMPARE(s->bypassRules(), QStringList({QStringLiteral("example.com"), QStringLiteral("ünï.example")}));
    QCOMPARE(s->lastServerId(), std::optional<qint64>(440920331));
    QCOMPARE(s->themeMode(), AppThemeMode::dark);
    QVERIFY(s->vpnMode());
    const auto servers = s->cachedSourceServers();
    QCOMPARE(servers.value(QStringLiteral("sub_1")).size(), 1);
    QCOMPARE(servers.value(QStringLiteral("sub_1")).first().port(), 443);
}

void TestStorage::tightensLooseModes()
{
    writeBytes(prefs(), "{}");
    QFile::setPermissions(prefs(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QFile::setPermissions(m_dir->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    open();
    QCOMPARE(mode(prefs()), 0600);
    QCOMPARE(mode(m_dir->path()), 0700);
}

void TestStorage::wrongKindFailsItsGetter_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("getter");
    QTest::newRow("real port") << QByteArray(R"({"http_port":10809.0})") << QStringLiteral("httpPort");
    QTest::newRow("text boolean") << QByteArray(R"({"kill_switch":"true"})") << QStringLiteral("killSwitch");
    QTest::newRow("number list") << QByteArray(R"({"split_apps":[1]})") << QStringLiteral("splitApps");
    QTest::newRow("unknown mode") << QByteArray(R"({"split_mode":"sideways"})") << QStringLiteral("splitMode");
    QTest::newRow("numeric text") << QByteArray(R"({"dns_servers":8})") << QStringLiteral("dnsServers");
}

void TestStorage::wrongKindFailsItsGetter()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, getter);
    writeBytes(prefs(), file);
    const auto s = open();
    const QHash<QString, std::function<void()>> getters = {
        {QStringLiteral("httpPort"), [&] { s->httpPort(); }},
        {QStringLiteral("killSwitch"), [&] { s->killSwitch(); }},
        {QStringLiteral("splitApps"), [&] { s->splitApps(); }},
        {QStringLiteral("splitMode"), [&] { s->splitMode(); }},
        {QStringLiteral("dnsServers"), [&] { s->dnsServers(); }},
    };
    QVERIFY_THROWS_EXCEPTION(StorageError, getters.value(getter)());
    QCOMPARE(s->socksPort(), 10808); // the other keys read on
}

void TestStorage::readsRecordKeys()
{
    writeBytes(prefs(),
               R"({"favourite_servers":["12","abc","7"],)"
               R"("server_aliases":"{\"s#1\":\"Home\"}",)"
               R"("app_bindings":"not json",)"
               R"("server_geo":{"s#1":{"country":"de","lat":"x"}},)"
               R"("source_profiles":{"s":{"username":"bob"}}})");
    const auto s = open();
    QCOMPARE(s->favourites(), QList<qint64>({12, 7}));
    QCOMPARE(s->aliases().value(QStringLiteral("s#1")), QStringLiteral("Home")); // the older text form
    QVERIFY(s->appBindings().isEmpty());
    QVERIFY(s->geoOverrides().isEmpty());
    QCOMPARE(s->cachedSourceProfiles().find(QStringLiteral("s"))->username(), QStringLiteral("bob"));
}

void TestStorage::copiesUndecodableKeyBeforeReplacing()
{
    useFixture("malformed_element.json");
    const QByteArray before = fileBytes(prefs());
    auto s = open();
    QVERIFY(s->sources().isEmpty()); // one bad element hides the key
    QCOMPARE(fileBytes(prefs()), before);
    runTask(s->setSources({subscription(QStringLiteral("sub_new"))}));

    const QStringList copies = files(QStringLiteral("prefs.location_sources.unreadable-*.json"));
    QCOMPARE(copies.size(), 1);
    const QString copy = QDir(m_dir->path()).filePath(copies.first());
    QCOMPARE(mode(copy), 0600);
    const auto kept = JsonText::parse(fileBytes(copy));
    QVERIFY(kept && kept->size() == 2);
    QVERIFY((*kept)[1]["enabled"] == "yes");
    QCOMPARE(s->sources().size(), 1);
    // A decodable key is replaced without a copy.
    runTask(s->setAlias(QStringLiteral("sub_good#1"), QStringLiteral(" Work ")));
    QCOMPARE(files(QStringLiteral("prefs.*.unreadable-*")).size(), 1);
    QCOMPARE(s->aliases().value(QStringLiteral("sub_good#1")), QStringLiteral("Work"));
}

void TestStorage::movesUnreadableFileAside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not JSON") << QByteArray("{\"http_port\": 1");
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("too deep to read") << "{\"k\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}";
    QTest::newRow("arrays 100,000 deep") << "{\"k\":" + korvtest::nestedArrays(100000) + "}";
    QTest::newRow("objects 100,000 deep") << "{\"k\":" + korvtest::nestedObjects(100000) + "}";
}

void TestStorage::movesUnreadableFileAside()
{
    QFETCH(QByteArray, bytes);
    writeBytes(prefs(), bytes);
    auto s = open();
    QCOMPARE(s->httpPort(), 10809);
    const QStringList aside = files(QStringLiteral("prefs.json.unreadable-*"));
    QCOMPARE(aside.size(), 1);
    QCOMPARE(fileBytes(QDir(m_dir->path()).filePath(aside.first())), bytes);
    runTask(s->setHttpPort(1));
    QCOMPARE(open()->httpPort(), 1);
}

void TestStorage::setAsideCopiesHoldNoSecret_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("secrets");
    // "entry=value": what the credential store holds afterwards.
    QTest::addColumn<QStringList>("moved");
    QTest::addColumn<bool>("dropped");

    const QStringList both{"source/acc_a/password=pw-a", "source/acc_a/token=tok-a"};
    QTest::newRow("sources with a bad element")
        << QByteArray(R"({"location_sources":[
            {"id":"acc_a","kind":"account","base_url":"https://p.example","username":"alice","password":"pw-a","token":"tok-a"},
            {"id":"acc_b","enabled":"yes","password":"pw-b","token":"tok-b"},
            {"kind":"account","password":"pw-none","token":"tok-none","note":"{\"password\":\"pw-text\"}"}]})")
        << QStringList{"pw-a", "tok-a", "pw-b", "tok-b", "pw-none", "tok-none", "pw-text"}
        << (both + QStringList{"source/acc_b/password=pw-b", "source/acc_b/token=tok-b"}) << true;
    QTest::newRow("sources as text with a bad element") << QByteArray(
        R"({"location_sources":"[{\"id\":\"acc_a\",\"enabled\":\"yes\",\"password\":\"pw-a\",\"token\":\"tok-a\"}]"})")
                                                        << QStringList{"pw-a", "tok-a"} << both << false;
    QTest::newRow("sources as text that is no JSON")
        << QByteArray(R"({"location_sources":"[{\"id\":\"acc_a\",\"password\":\"pw-a\",\"token\": \"tok-a\"},{"})")
        << QStringList{"pw-a", "tok-a"} << QStringList{} << true;
    QTest::newRow("cut short") << QByteArray(
        R"({"saved_password":"pw-saved","auth_token":"tok-legacy","location_sources":[{"id":"acc_a",)"
        R"("password":"pw-a","token":"tok-a)")
                               << QStringList{"pw-saved", "tok-legacy", "pw-a", "tok-a"} << QStringList{} << true;
    // The password of the text inside holds a quote: pw"-a.
    QTest::newRow("text inside, garbage after")
        << QByteArray(R"({"location_sources":"[{\"id\":\"acc_a\",\"password\":\"pw\\\"-a\",\"token\":\"tok-a\"}]"} x)")
        << QStringList{"-a", "tok-a"} << QStringList{} << true;
    QTest::newRow("a list") << QByteArray(R"([{"password":"pw-x","token":"tok-x"}])") << QStringList{"pw-x", "tok-x"}
                            << QStringList{} << true;
    QTest::newRow("a hand edit") << QByteArray("{\"location_sources\": [{\"id\": \"acc_a\", \"password\": hunter2}],}")
                                 << QStringList{"hunter2"} << QStringList{} << true;
}

void TestStorage::setAsideCopiesHoldNoSecret()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, secrets);
    QFETCH(QStringList, moved);
    QFETCH(bool, dropped);
    writeBytes(prefs(), file);
    if (dropped) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^unreadable secrets dropped: .*unreadable-"));
    }
    auto s = open();
    QVERIFY(s->sources().isEmpty());
    runTask(s->setSources({subscription(QStringLiteral("sub_new"))}));

    const QStringList aside = files(QStringLiteral("prefs.*unreadable-*"));
    QCOMPARE(aside.size(), 1);
    const QByteArray kept = fileBytes(QDir(m_dir->path()).filePath(aside.first()));
    QVERIFY(!kept.isEmpty());
    for (const QString& name : files(QStringLiteral("prefs*"))) {
        const QByteArray bytes = fileBytes(QDir(m_dir->path()).filePath(name));
        for (const QString& secret : secrets) {
            QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(name + QStringLiteral(" holds ") + secret));
        }
    }
    // The rest stays for the user to read.
    QVERIFY2(kept.contains("password"), kept.constData());
    // Those the store could read moved, and replacing the list keeps them for the copy.
    for (const QString& pair : moved) {
        QCOMPARE(runTask(readEntry(m_service, pair.section(u'=', 0, 0))).text, pair.section(u'=', 1));
    }
    QCOMPARE(open()->sources().first().id(), QStringLiteral("sub_new"));
}

void TestStorage::failedWriteKeepsOldFileAndNextCarriesChange()
{
    auto s = open();
    runTask(s->setSocksPort(2000));
    // Root ignores mode bits, so a plain file where the folder should be makes the write fail.
    const QString moved = m_dir->path() + QStringLiteral(".moved");
    QVERIFY(QDir().rename(m_dir->path(), moved));
    writeBytes(m_dir->path(), "in the way");
    try {
        runTask(s->setHttpPort(3000));
        QFAIL("the write succeeded");
    } catch (const StorageError& error) {
        QVERIFY2(error.message().endsWith(u'.'), qPrintable(error.message()));
    }
    QCOMPARE(s->httpPort(), 3000);
    QVERIFY(QFile::remove(m_dir->path()));
    QVERIFY(QDir().rename(moved, m_dir->path()));
    QCOMPARE(open()->httpPort(), 10809); // the old file stands
    runTask(s->setBlockAds(true));
    const auto again = open();
    QCOMPARE(again->httpPort(), 3000);
    QCOMPARE(again->socksPort(), 2000);
    QVERIFY(again->blockAds());
}

void TestStorage::readModifyWritesSeeEachOther()
{
    auto s = open();
    auto a = s->setAlias(QStringLiteral("abc#1"), QStringLiteral("One"));
    auto b = s->setAlias(QStringLiteral("abcd#1"), QStringLiteral("Two"));
    auto c = s->setAlias(QStringLiteral("abc#2"), QStringLiteral("   "));
    auto d = s->toggleFavourite(5);
    auto e = s->toggleFavourite(6);
    auto f = s->toggleFavourite(5);
    auto g = s->setGeoOverride(QStringLiteral("abc#1"), GeoOverride(QStringLiteral("FR"), 1.0, 2.0));
    const auto server = [](const char* uid) { return ServerConfig::fromJson(Json{{"uid", uid}, {"port", 1}}); };
    auto h = s->setCachedSourceServers(
        {{QStringLiteral("abc"), {server("abc#1")}}, {QStringLiteral("abcd"), {server("abcd#1")}}});
    runTask(s->flush());
    QCOMPARE(s->favourites(), QList<qint64>({6}));
    QCOMPARE(s->aliases().size(), 2);
    runTask(s->forgetSource(QStringLiteral("abc")));
    const auto back = open();
    QCOMPARE(back->aliases().keys(), QStringList({QStringLiteral("abcd#1")}));
    QCOMPARE(back->cachedSourceServers().keys(), QStringList({QStringLiteral("abcd")}));
    QVERIFY(back->geoOverrides().isEmpty());
    QCOMPARE(back->favourites(), QList<qint64>({6}));
}

void TestStorage::movesOlderRunCredentials()
{
    useFixture("older_run.json");
    {
        auto s = open();
        QCOMPARE(s->savedPassword(), QStringLiteral("old-plain-password"));
        QCOMPARE(s->token(), std::optional<QString>(QStringLiteral("legacy-token-123")));
        const auto sources = s->sources();
        QCOMPARE(sources.size(), 2);
        QCOMPARE(sources[0].password(), QStringLiteral("pw-abc"));
        QCOMPARE(sources[0].token(), std::optional<QString>(QStringLiteral("tok-abc")));
        QVERIFY(!sources[1].token());
        QCOMPARE(s->cachedServers().size(), 1);
        QCOMPARE(s->cachedProfile()->ipLimit(), 2);
        QCOMPARE(s->baseUrl(), QStringLiteral("https://panel.example"));
    }
    const QByteArray bytes = fileBytes(prefs());
    for (const char* secret : {"pw-abc", "tok-abc", "old-plain-password", "legacy-token-123", "auth_token"}) {
        QVERIFY2(!bytes.contains(secret), secret);
    }
    QVERIFY(bytes.contains("some_future_key"));
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("source/acc_old/password"))).text, QStringLiteral("pw-abc"));
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("source/acc_old/token"))).text, QStringLiteral("tok-abc"));
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("saved_password"))).text,
             QStringLiteral("old-plain-password"));
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("source/sub_old/token"))).error, QKeychain::EntryNotFound);

    auto s = open();
    QCOMPARE(s->sources()[0].password(), QStringLiteral("pw-abc"));
    QCOMPARE(s->token(), std::optional<QString>(QStringLiteral("legacy-token-123")));
    runTask(s->clearLegacyToken());
    QVERIFY(!open()->token());
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("legacy/auth_token"))).error, QKeychain::EntryNotFound);
}

void TestStorage::setSourcesKeepsCredentialsOutOfFile()
{
    auto s = open();
    runTask(s->setSources({account(QStringLiteral("acc_1"), QStringLiteral("secret-pw"), QStringLiteral("tok-1")),
                           subscription(QStringLiteral("sub_1"))}));
    const QByteArray bytes = fileBytes(prefs());
    QVERIFY(!bytes.contains("secret-pw") && !bytes.contains("tok-1"));
    const auto file = JsonText::parse(bytes);
    QVERIFY((*file)["location_sources"][0]["password"] == "");
    QVERIFY((*file)["location_sources"][0]["token"].is_null());
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("source/acc_1/token"))).text, QStringLiteral("tok-1"));
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("source/sub_1/password"))).error, QKeychain::EntryNotFound);
    QCOMPARE(open()->sources()[0].token(), std::optional<QString>(QStringLiteral("tok-1")));

    // Signing out drops the token entry, last.
    const LocationSource signedOut = s->sources()[0].copyWith({.token = std::optional<QString>()});
    runTask(s->setSources({signedOut, subscription(QStringLiteral("sub_1"))}));
    QVERIFY(!s->sources()[0].token());
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("source/acc_1/token"))).error, QKeychain::EntryNotFound);
    QCOMPARE(open()->sources()[0].password(), QStringLiteral("secret-pw"));

    runTask(s->forgetSource(QStringLiteral("acc_1")));
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("source/acc_1/password"))).error, QKeychain::EntryNotFound);
}

void TestStorage::savedPassword()
{
    writeBytes(prefs(), R"({"saved_password":""})");
    auto s = open();
    runTask(s->setSavedPassword(QStringLiteral("p4ss")));
    QCOMPARE(s->savedPassword(), QStringLiteral("p4ss"));
    QVERIFY(!fileBytes(prefs()).contains("saved_password"));
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("saved_password"))).text, QStringLiteral("p4ss"));
    QCOMPARE(open()->savedPassword(), QStringLiteral("p4ss"));
    runTask(s->setSavedPassword(QString()));
    QCOMPARE(s->savedPassword(), QString());
    QCOMPARE(runTask(readEntry(m_service, QStringLiteral("saved_password"))).error, QKeychain::EntryNotFound);
}

void TestStorage::withoutKeychain()
{
    useFixture("older_run.json");
    const QByteArray before = fileBytes(prefs());
    auto s = open();
    QCOMPARE(fileBytes(prefs()), before); // the move failed, so the file stays for the next start
    QCOMPARE(s->sources()[0].password(), QStringLiteral("pw-abc"));

    const auto failsWithSentence = [&](QCoro::Task<> task) {
        try {
            runTask(std::move(task));
            QFAIL("the set succeeded");
        } catch (const StorageError& error) {
            QCOMPARE(error.message(),
                     QStringLiteral("The password could not be saved in the system's credential store."));
        }
    };
    failsWithSentence(s->setSources({account(QStringLiteral("acc_new"), QStringLiteral("pw"), std::nullopt)}));
    failsWithSentence(s->setSavedPassword(QStringLiteral("pw")));
    QCOMPARE(fileBytes(prefs()), before);
    QCOMPARE(s->sources().size(), 2);
    QCOMPARE(s->savedPassword(), QStringLiteral("old-plain-password"));

    // While a list waits for its credentials, a write made by another setter keeps the list the file had.
    auto pending = s->setSources({account(QStringLiteral("acc_held"), QStringLiteral("pw"), std::nullopt)});
    runTask(s->setHttpPort(4000));
    const QByteArray during = fileBytes(prefs());
    QVERIFY(during.contains("pw-abc") && !during.contains("acc_held"));
    failsWithSentence(std::move(pending));
    QCOMPARE(open()->httpPort(), 4000);

    runTask(s->setSources({subscription(QStringLiteral("sub_only"))}));
    QCOMPARE(open()->sources().first().id(), QStringLiteral("sub_only"));

    // The same with a list this run set: held in the file while it waits, back in place once it fails.
    auto second = s->setSources({account(QStringLiteral("acc_later"), QStringLiteral("pw"), std::nullopt)});
    runTask(s->setHttpPort(4001));
    const QByteArray held = fileBytes(prefs());
    QVERIFY(held.contains("sub_only") && !held.contains("acc_later"));
    failsWithSentence(std::move(second));
    QCOMPARE(s->sources().size(), 1);
    QCOMPARE(s->sources().first().id(), QStringLiteral("sub_only"));
    QCOMPARE(open()->httpPort(), 4001);
}

void TestStorage::setAsideCopyWithoutKeychain()
{
    // No credential store to move them into: the copy drops them all, and the file keeps none once replaced.
    writeBytes(prefs(), R"({"location_sources":[{"id":"acc_a","enabled":"yes","password":"pw-a","token":"tok-a"}]})");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^unreadable secrets dropped: "));
    auto s = open();
    runTask(s->setSources({subscription(QStringLiteral("sub_new"))}));
    const QStringList aside = files(QStringLiteral("prefs.location_sources.unreadable-*.json"));
    QCOMPARE(aside.size(), 1);
    for (const QString& name : files(QStringLiteral("prefs*"))) {
        const QByteArray bytes = fileBytes(QDir(m_dir->path()).filePath(name));
        QVERIFY2(!bytes.contains("pw-a") && !bytes.contains("tok-a"), qPrintable(name));
    }
    QVERIFY(fileBytes(QDir(m_dir->path()).filePath(aside.first())).contains("acc_a"));
}

const korvtest::SuiteRegistration testStorageSuite{"test_storage", korvtest::run<TestStorage>};

#include "test_storage.moc"
