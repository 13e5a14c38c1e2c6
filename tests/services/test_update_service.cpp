#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "base/app_paths.h"
#include "http_fixture.h"
#include "run_task.h"
#include "services/api.h"
#include "services/update_service.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::FixtureReply;
using korvtest::HttpFixture;

namespace {

const UpdateDownloadLimits shortLimits{.head = 3s, .stall = 2s, .maxBytes = 64 * 1024 * 1024};

UpdateInfo offer(const QString& url, const QString& sha256 = {}, const QString& latest = QStringLiteral("1.7.6"))
{
    return UpdateInfo({.available = true, .latest = latest, .current = "1.7.5+15", .url = url, .sha256 = sha256});
}

QString hexDigest(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

class TestUpdateService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void compareVersions_data();
    void compareVersions();
    void versionOf();
    void installable_data();
    void installable();
    void fileName_data();
    void fileName();
    void checkAsksWithTheRawVersion();
    void checkReadsTheAnswer_data();
    void checkReadsTheAnswer();
    void downloadsUnderThePartialName();
    void progressWithoutLength();
    void progressIsThrottled();
    void failedDownloadsLeaveNothing_data();
    void failedDownloadsLeaveNothing();
    void installRunsOnlyAVerifiedFile_data();
    void installRunsOnlyAVerifiedFile();

private:
    std::unique_ptr<QTemporaryDir> m_support;
    std::unique_ptr<HttpFixture> m_server;
};

void TestUpdateService::init()
{
    m_support = std::make_unique<QTemporaryDir>();
    AppPaths::override({.appData = m_support->filePath("data"), .support = m_support->path(), .logs = {}});
    m_server = std::make_unique<HttpFixture>();
}

void TestUpdateService::cleanup()
{
    m_server.reset();
    AppPaths::clearOverride();
    m_support.reset();
}

void TestUpdateService::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("newer patch") << "1.7.6"
                                 << "1.7.5+15" << 1;
    QTest::newRow("build number counts") << "1.7.5+16"
                                         << "1.7.5+15" << 1;
    QTest::newRow("without build is older") << "1.7.5"
                                            << "1.7.5+15" << -1;
    QTest::newRow("beta equals zeros") << "2.0-beta"
                                       << "2.0.0" << 0;
    QTest::newRow("numeric not textual") << "1.10"
                                         << "1.9" << 1;
    QTest::newRow("letters dropped") << "v1.2"
                                     << "1.2" << 0;
    QTest::newRow("huge part is zero") << "1.99999999999999999999999"
                                       << "1.0" << 0;
}

void TestUpdateService::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QCOMPARE(UpdateService::compareVersions(a, b), result);
    QCOMPARE(UpdateService::compareVersions(b, a), -result);
}

void TestUpdateService::versionOf()
{
    QCOMPARE(UpdateService::versionOf("1.7.5", "15"), QStringLiteral("1.7.5+15"));
    QCOMPARE(UpdateService::versionOf("1.7.5", " "), QStringLiteral("1.7.5"));
    QVERIFY(UpdateService::runningVersion().startsWith(QStringLiteral("1.")));
}

void TestUpdateService::installable_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("installable");
    QTest::newRow("https") << true << "https://cdn.example.com/Setup.exe" << true;
    QTest::newRow("not available") << false << "https://cdn.example.com/Setup.exe" << false;
    QTest::newRow("plain http is a download page") << true << "http://cdn.example.com/Setup.exe" << false;
    QTest::newRow("no scheme") << true << "cdn.example.com/Setup.exe" << false;
    QTest::newRow("empty") << true << "" << false;
}

void TestUpdateService::installable()
{
    QFETCH(bool, available);
    QFETCH(QString, url);
    QFETCH(bool, installable);
    QCOMPARE(UpdateInfo({.available = available, .latest = "2.0", .url = url}).installable(), installable);
}

void TestUpdateService::fileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain name") << "https://x.test/dl/Setup.exe"
                                << "1.7.6"
                                << "Setup.exe";
    QTest::newRow("spaces and brackets") << "https://x.test/My%20App%20(2).exe"
                                         << "1"
                                         << "My App (2).exe";
    QTest::newRow("ends in slash") << "https://x.test/dl/"
                                   << "1.7.6"
                                   << "korvandish-1.7.6.exe";
    QTest::newRow("no dot") << "https://x.test/dl/latest"
                            << "1.7.6"
                            << "korvandish-1.7.6.exe";
    QTest::newRow("encoded traversal") << "https://x.test/%2e%2e%2fx.exe"
                                       << "1.7.6"
                                       << "korvandish-1.7.6.exe";
    QTest::newRow("encoded backslash") << "https://x.test/a%5Cb.exe"
                                       << "1.7.6"
                                       << "korvandish-1.7.6.exe";
    QTest::newRow("device name") << "https://x.test/CON.exe"
                                 << "1.7.6"
                                 << "korvandish-1.7.6.exe";
    QTest::newRow("device name any case") << "https://x.test/com1.tar.gz"
                                          << "1.7.6"
                                          << "korvandish-1.7.6.exe";
    QTest::newRow("nul byte") << "https://x.test/%00.exe"
                              << "1.7.6"
                              << "korvandish-1.7.6.exe";
    QTest::newRow("leading dot") << "https://x.test/.hidden.exe"
                                 << "1.7.6"
                                 << "korvandish-1.7.6.exe";
    QTest::newRow("too long") << "https://x.test/" + QString(300, u'a') + ".exe"
                              << "1.7.6"
                              << "korvandish-1.7.6.exe";
    QTest::newRow("latest with a path") << "https://x.test/"
                                        << "../../x"
                                        << "korvandish-.._.._x.exe";
    QTest::newRow("latest with odd characters") << ""
                                                << "1:2\\3*"
                                                << "korvandish-1_2_3_.exe";
}

void TestUpdateService::fileName()
{
    QFETCH(QString, url);
    QFETCH(QString, latest);
    QFETCH(QString, name);
    QCOMPARE(UpdateService::fileName(offer(url, {}, latest)), name);
}

void TestUpdateService::checkAsksWithTheRawVersion()
{
    m_server->route("/api/client/update", FixtureReply::json(R"({"latest":"1.7.6","url":"https://x.test/S.exe"})"));
    const auto api = PanelApi::create(m_server->origin());
    const UpdateInfo info = korvtest::runTask(UpdateService::check(api, "1.7.5+15"));
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().query(), QByteArray("platform=windows&version=1.7.5+15"));
    QVERIFY(info.available());
    QCOMPARE(info.current(), QStringLiteral("1.7.5+15"));
}

void TestUpdateService::checkReadsTheAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("sha256");
    const QByteArray digest(64, 'a');
    QTest::newRow("newer with digest") << QByteArray(R"({"latest":"1.7.6","url":"https://x.test/S.exe","sha256":")"
                                                     + digest + R"(","mandatory":true})")
                                       << true << "1.7.6" << QString::fromLatin1(digest);
    QTest::newRow("same version") << QByteArray(R"({"latest":"1.7.5"})") << false << "1.7.5"
                                  << "";
    QTest::newRow("no latest") << QByteArray(R"({"url":"https://x.test/S.exe"})") << false << ""
                               << "";
    QTest::newRow("latest of a wrong kind") << QByteArray(R"({"latest":176})") << false << ""
                                            << "";
    QTest::newRow("digest of a wrong kind") << QByteArray(R"({"latest":"1.8","sha256":12})") << true << "1.8"
                                            << "";
    QTest::newRow("digest not hex") << QByteArray(R"({"latest":"1.8","sha256":"xyz"})") << true << "1.8"
                                    << "";
    QTest::newRow("not json") << QByteArray("<html>") << false << ""
                              << "";
    QTest::newRow("nulls are defaults") << QByteArray(R"({"latest":"1.8","url":null,"notes":null,"mandatory":null})")
                                        << true << "1.8"
                                        << "";
    QTest::newRow("url of a wrong kind") << QByteArray(R"({"latest":"1.8","url":5})") << false << ""
                                         << "";
    QTest::newRow("notes of a wrong kind") << QByteArray(R"({"latest":"1.8","notes":["a"]})") << false << ""
                                           << "";
    QTest::newRow("mandatory of a wrong kind") << QByteArray(R"({"latest":"1.8","mandatory":"yes"})") << false << ""
                                               << "";
    QTest::newRow("answer 100,000 deep") << R"({"latest":"1.8","a":)" + korvtest::nestedArrays(100000) + "}" << false
                                         << ""
                                         << "";
}

void TestUpdateService::checkReadsTheAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, available);
    QFETCH(QString, latest);
    QFETCH(QString, sha256);
    m_server->route("/api/client/update", FixtureReply::json(answer));
    const UpdateInfo info = korvtest::runTask(UpdateService::check(PanelApi::create(m_server->origin()), "1.7.5+15"));
    QCOMPARE(info.available(), available);
    QCOMPARE(info.latest(), latest);
    QCOMPARE(info.sha256(), sha256);
    if (latest.isEmpty()) {
        QCOMPARE(info, UpdateInfo::empty());
    }
}

void TestUpdateService::downloadsUnderThePartialName()
{
    FixtureReply installer;
    installer.generatedSize = 2 * 1024 * 1024;
    m_server->route("/dl/Setup.exe", installer);
    const QString folder = UpdateService::downloadDir();
    QStringList seenDuring;
    double lastFraction = -1;
    const QString file = korvtest::runTask(UpdateService::download(
        offer(m_server->url("/dl/Setup.exe").toString()),
        [&](double fraction, qint64, qint64 total) {
            QCOMPARE(total, 2 * 1024 * 1024);
            lastFraction = fraction;
            seenDuring = filesIn(folder);
        },
        shortLimits));
    QCOMPARE(file, QDir(folder).filePath("Setup.exe"));
    QCOMPARE(seenDuring, QStringList{"Setup.exe.part"});
    QCOMPARE(filesIn(folder), QStringList{"Setup.exe"});
    QCOMPARE(QFileInfo(file).size(), 2 * 1024 * 1024);
    QCOMPARE(lastFraction, 1.0);
    QCOMPARE(QFileInfo(folder).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());
}

void TestUpdateService::progressWithoutLength()
{
    FixtureReply installer = FixtureReply::text(QByteArray(300 * 1024, 'i'), "application/octet-stream");
    installer.withoutLength = true;
    m_server->route("/Setup.exe", installer);
    QList<qint64> received;
    korvtest::runTask(UpdateService::download(
        offer(m_server->url("/Setup.exe").toString()),
        [&](double fraction, qint64 bytes, qint64 total) {
            QCOMPARE(fraction, 0.0);
            QCOMPARE(total, 0);
            received.append(bytes);
        },
        shortLimits));
    QVERIFY(!received.isEmpty());
    QCOMPARE(received.last(), 300 * 1024);
    QVERIFY(std::is_sorted(received.begin(), received.end()));
}

void TestUpdateService::progressIsThrottled()
{
    FixtureReply installer;
    installer.generatedSize = 24 * 1024 * 1024;
    m_server->route("/Setup.exe", installer);
    int reports = 0;
    QElapsedTimer clock;
    clock.start();
    korvtest::runTask(UpdateService::download(
        offer(m_server->url("/Setup.exe").toString()), [&](double, qint64, qint64) { ++reports; }, shortLimits));
    QVERIFY2(reports <= clock.elapsed() / 50 + 2, qPrintable(QString::number(reports)));
}

void TestUpdateService::failedDownloadsLeaveNothing_data()
{
    QTest::addColumn<FixtureReply>("reply");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<QString>("message");
    QTest::newRow("not found") << FixtureReply::text("missing", "text/plain", 404) << ""
                               << "The download link returned HTTP 404.";
    FixtureReply cut = FixtureReply::text(QByteArray(200 * 1024, 'x'));
    cut.cutShort = true;
    QTest::newRow("shorter than announced") << cut << ""
                                            << "Could not download the update: the download ended early.";
    FixtureReply stall = FixtureReply::text(QByteArray(1000, 'x'));
    stall.stallAfterHead = true;
    QTest::newRow("stalled") << stall << ""
                             << "Could not download the update: The server stopped sending data: 127.0.0.1.";
    QTest::newRow("wrong digest") << FixtureReply::text("installer") << QString(64, u'0')
                                  << "The downloaded installer failed verification.";
}

void TestUpdateService::failedDownloadsLeaveNothing()
{
    QFETCH(FixtureReply, reply);
    QFETCH(QString, sha256);
    QFETCH(QString, message);
    m_server->route("/secret/Setup.exe", reply);
    try {
        korvtest::runTask(UpdateService::download(offer(m_server->url("/secret/Setup.exe?token=t").toString(), sha256),
                                                  {}, shortLimits));
        QFAIL("the download succeeded");
    } catch (const UpdateDownloadException& failure) {
        QCOMPARE(failure.message(), message);
    }
    QCOMPARE(filesIn(UpdateService::downloadDir()), QStringList());
}

void TestUpdateService::installRunsOnlyAVerifiedFile_data()
{
    QTest::addColumn<bool>("matching");
    QTest::addColumn<bool>("withDigest");
    QTest::newRow("matching digest") << true << true;
    QTest::newRow("other digest") << false << true;
    QTest::newRow("no digest") << false << false;
}

void TestUpdateService::installRunsOnlyAVerifiedFile()
{
    QFETCH(bool, matching);
    QFETCH(bool, withDigest);
    const QString marker = m_support->filePath("installer-ran");
    const QByteArray script = "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n";
    m_server->route("/korvandish-setup.sh", FixtureReply::text(script, "application/octet-stream"));
    const QString file = korvtest::runTask(
        UpdateService::download(offer(m_server->url("/korvandish-setup.sh").toString()), {}, shortLimits));
    const QString digest = !withDigest ? QString() : matching ? hexDigest(script) : QString(64, u'f');
    if (matching) {
        QVERIFY(UpdateService::install(file, digest));
        QTRY_VERIFY(QFile::exists(marker));
        QCOMPARE(QFileInfo(file).permissions() & QFileDevice::ExeOwner, QFileDevice::ExeOwner);
        return;
    }
    QVERIFY_THROWS_EXCEPTION(UpdateDownloadException, UpdateService::install(file, digest));
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(marker));
}

const korvtest::SuiteRegistration testUpdateServiceSuite{"test_update_service", korvtest::run<TestUpdateService>};

#include "test_update_service.moc"
