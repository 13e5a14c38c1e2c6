#include <memory>

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "release_server.h"
#include "run_task.h"
#include "services/command_runner.h"
#include "services/vpn/core_archive.h"
#include "services/vpn/core_download_exception.h"
#include "services/vpn/core_manager.h"
#include "services/vpn/core_release.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

using korvtest::ArchiveEntry;
using korvtest::ArchiveFormat;
using korvtest::FixtureReply;

namespace {

const QString linuxAsset = QStringLiteral("sing-box-1.13.18-linux-amd64.tar.gz");
const QString windowsAsset = QStringLiteral("sing-box-1.13.18-windows-amd64.zip");

QString versionOf(const QString& program)
{
    QProcess process;
    process.start(program, {QStringLiteral("version")});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
}

} // namespace

class TestCoreManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Packing the stand-in core takes a while: once per suite.
        m_linuxArchive = korvtest::releaseArchive(linuxAsset, QStringLiteral(KORV_STAND_IN_CORE));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<korvtest::ReleaseServer>();
        m_server->publish(QStringLiteral("v1.13.18"), linuxAsset, m_linuxArchive);
        configure(QStringLiteral("linux"));
        CommandRunner::setCommandFolder(QStringLiteral(KORV_BUNDLE_DIR));
        // Nothing on PATH unless a test puts it there.
        m_path = qgetenv("PATH");
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("onpath"))));
        qputenv("PATH", QFile::encodeName(m_dir->filePath(QStringLiteral("onpath"))));
        qunsetenv("KORV_CORE_CUES");
    }

    void cleanup()
    {
        qputenv("PATH", m_path);
        qunsetenv("KORV_CORE_CUES");
        CommandRunner::setCommandFolder(std::nullopt);
        QDir::setCurrent(m_startFolder);
    }

    void archFollowsEitherText_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("arch");
        QTest::newRow("arm64 host under x86 emulation") << "ARM64"
                                                        << "x86"
                                                        << "arm64";
        QTest::newRow("native arm64") << ""
                                      << "ARM64"
                                      << "arm64";
        QTest::newRow("neither set") << ""
                                     << ""
                                     << "amd64";
        QTest::newRow("amd64") << ""
                               << "AMD64"
                               << "amd64";
        QTest::newRow("qt name") << "x86_64"
                                 << ""
                                 << "amd64";
    }

    void archFollowsEitherText()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, arch);
        QCOMPARE(CoreManager::archFrom(first, second), arch);
    }

    void assetNamesFollowTheSystem()
    {
        configure(QStringLiteral("windows"), QStringLiteral("arm64"));
        QCOMPARE(CoreManager::assetName(QStringLiteral("1.13.18")),
                 QStringLiteral("sing-box-1.13.18-windows-arm64.zip"));
        QCOMPARE(CoreManager::exeName(), QStringLiteral("sing-box.exe"));
        configure(QStringLiteral("linux"));
        QCOMPARE(CoreManager::assetName(QStringLiteral("1.13.18")), linuxAsset);
        QCOMPARE(CoreManager::exeName(), QStringLiteral("sing-box"));
        const QList<QUrl> urls = CoreManager::urls(QStringLiteral("1.13.18"), linuxAsset);
        QCOMPARE(urls.size(), 4);
        QCOMPARE(urls[0].path(), QStringLiteral("/SagerNet/sing-box/releases/download/v1.13.18/") + linuxAsset);
        QCOMPARE(urls[1].toString(), m_server->mirrorPrefixes()[0] + urls[0].toString());
    }

    void releaseAnswers_data()
    {
        const QString digest = QStringLiteral("ab").repeated(32);
        const QString asset =
            QStringLiteral(R"("assets": [{"name": "sing-box-%1-linux-amd64.tar.gz", "digest": "%2"}])");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("version"); // "-" for no answer
        QTest::addColumn<QString>("sha256");
        const auto release = [&](const QString& tag, const QString& version, const QString& assetDigest) {
            return QStringLiteral(R"({"tag_name": "%1", %2})").arg(tag, asset.arg(version, assetDigest)).toUtf8();
        };
        QTest::newRow("leading v") << release("v1.2.3", "1.2.3", "sha256:" + digest) << "1.2.3" << digest;
        QTest::newRow("no v") << release("1.2.3", "1.2.3", "sha256:" + digest.toUpper()) << "1.2.3" << digest;
        QTest::newRow("other asset only") << release("v1.2.3", "9.9.9", "sha256:" + digest) << "1.2.3"
                                          << "";
        QTest::newRow("malformed digest") << release("v1.2.3", "1.2.3", "sha256:abc") << "1.2.3"
                                          << "";
        QTest::newRow("md5 digest") << release("v1.2.3", "1.2.3", "md5:" + digest) << "1.2.3"
                                    << "";
        QTest::newRow("no tag") << QByteArray(R"({"assets": []})") << "-"
                                << "";
        QTest::newRow("tag with slash") << release("v1/../2", "1", "") << "-"
                                        << "";
        QTest::newRow("tag with dots") << release("v1..2", "1", "") << "-"
                                       << "";
        QTest::newRow("tag with blank") << release("v1 2", "1", "") << "-"
                                        << "";
        QTest::newRow("long tag") << release("v" + QString(65, '1'), "1", "") << "-"
                                  << "";
        QTest::newRow("tag not text") << QByteArray(R"({"tag_name": 5})") << "-"
                                      << "";
        QTest::newRow("not json") << QByteArray("<html>rate limited</html>") << "-"
                                  << "";
        QTest::newRow("assets 100,000 arrays deep")
            << R"({"tag_name": "v1.2.3", "assets": )" + korvtest::nestedArrays(100000) + "}"
            << "-"
            << "";
        QTest::newRow("100,000 objects deep") << korvtest::nestedObjects(100000) << "-"
                                              << "";
    }

    void releaseAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, version);
        QFETCH(QString, sha256);
        const auto release = CoreRelease::fromJson(body, &CoreManager::assetName);
        QCOMPARE(release.has_value(), version != QLatin1String("-"));
        if (release) {
            QCOMPARE(release->version, version);
            QCOMPARE(release->sha256, sha256);
        }
    }

    void downloadInstallsAVerifiedCore()
    {
        QList<double> fractions;
        QStringList texts;
        const QString path = korvtest::runTask(CoreManager::download([&](double fraction, const QString& text) {
            fractions.append(fraction);
            texts.append(text);
        }));
        QCOMPARE(path, QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("core/sing-box"))));
        QVERIFY(QFileInfo(path).isExecutable());
        QCOMPARE(versionOf(path), QStringLiteral("sing-box version 1.13.18"));
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("core/LICENSE"))));
        QCOMPARE(fractions.first(), 0.02);
        QCOMPARE(fractions.last(), 1.0);
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        QVERIFY(fractions.size() > 5);
        QCOMPARE(texts.first(), QStringLiteral("Checking for the latest sing-box…"));
        QVERIFY(texts.contains(QStringLiteral("Downloading sing-box 1.13.18 from 127.0.0.1…")));
        QVERIFY(texts.contains(QStringLiteral("Extracting…")));
        QCOMPARE(texts.last(), QStringLiteral("sing-box 1.13.18 installed"));
        const auto latest = m_server->http.requestsTo("/repos/SagerNet/sing-box/releases/latest");
        QCOMPARE(latest.size(), 1);
        QCOMPARE(latest[0].header("Accept"), QByteArray("application/vnd.github+json"));
        QCOMPARE(latest[0].header("User-Agent"), QByteArray("KorvClient"));
        QCOMPARE(m_server->downloads(), QStringList{QStringLiteral("release")});
    }

    void windowsZipInstallsAtTheTop()
    {
        configure(QStringLiteral("windows"));
        m_server->publish(QStringLiteral("v1.13.18"), windowsAsset,
                          korvtest::releaseArchive(windowsAsset, QStringLiteral(KORV_STAND_IN_CORE)));
        const QString path = korvtest::runTask(CoreManager::download());
        QCOMPARE(path, QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("core/sing-box.exe"))));
        QCOMPARE(QFileInfo(m_dir->filePath(QStringLiteral("core/libcronet.dll"))).size(), 2048);
        QCOMPARE(versionOf(path), QStringLiteral("sing-box version 1.13.18"));
    }

    void pinnedVersionWhenTheLookupFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // empty: the server's own answer
        QTest::newRow("no tag_name") << 200 << QByteArray();
        QTest::newRow("server error") << 500 << QByteArray();
        QTest::newRow("100,000 arrays deep")
            << 200 << R"({"tag_name": "v9.9.9", "a": )" + korvtest::nestedArrays(100000) + "}";
    }

    void pinnedVersionWhenTheLookupFails()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const std::optional<QString> tag = m_server->tag;
        m_server->tag.reset();
        if (!body.isEmpty()) {
            m_server->latestReply = FixtureReply::json(body, status);
        } else if (status != 200) {
            m_server->latestReply = FixtureReply::empty(status);
        }
        QVERIFY(!korvtest::runTask(CoreManager::download()).isEmpty());
        QCOMPARE(m_server->http.requestsTo("/repos/SagerNet/sing-box/releases/tags/v1.13.18").size(), 1);
        QCOMPARE(m_server->downloads().size(), 1);
    }

    void noDigestFetchesNothing_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("attempts");
        const QString none = QStringLiteral("no SHA-256 published for ") + linuxAsset;
        QTest::newRow("API down") << "down"
                                  << "connection refused"
                                  << QStringList{QStringLiteral("127.0.0.1 — latest release: connection refused"),
                                                 QStringLiteral("127.0.0.1 — release v1.13.18: connection refused")};
        QTest::newRow("rate limited")
            << "limited"
            << "rate limit reached (HTTP 403)"
            << QStringList{QStringLiteral("127.0.0.1 — latest release: rate limit reached (HTTP 403)"),
                           QStringLiteral("127.0.0.1 — release v1.13.18: rate limit reached (HTTP 403)")};
        QTest::newRow("no digest published")
            << "undigested" << none << QStringList{QStringLiteral("127.0.0.1 — ") + none};
    }

    void noDigestFetchesNothing()
    {
        QFETCH(QString, api);
        QFETCH(QString, reason);
        QFETCH(QStringList, attempts);
        if (api == QLatin1String("down")) {
            CoreManagerOptions options = CoreManager::options();
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            options.apiHost = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
            closed.close();
            CoreManager::setOptions(options);
        } else if (api == QLatin1String("limited")) {
            m_server->latestReply = FixtureReply::json(R"({"message": "API rate limit exceeded"})", 403)
                                        .withHeader("X-RateLimit-Remaining", "0");
            m_server->tagsReply = m_server->latestReply;
        } else {
            m_server->digest.reset();
        }
        try {
            korvtest::runTask(CoreManager::download());
            QFAIL("the download succeeded");
        } catch (const CoreDownloadException& e) {
            // The look-up failed, so no download source was tried, and the message does not say otherwise.
            QCOMPARE(e.message(),
                     QStringLiteral("Could not download sing-box 1.13.18: its SHA-256 digest could not be looked up at "
                                    "127.0.0.1 (%1), and nothing is installed unverified. You can install it manually "
                                    "instead: download %2, unpack it, and point Settings → Custom core path at the "
                                    "sing-box file.")
                         .arg(reason, linuxAsset));
            QCOMPARE(e.attempts(), attempts);
        }
        QVERIFY(m_server->downloads().isEmpty());
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("core/sing-box"))));
    }

    void wrongDigestFallsThroughToAMirror()
    {
        QByteArray tampered = m_server->archive;
        tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
        m_server->downloadReplies.insert(QStringLiteral("release"),
                                         FixtureReply::text(tampered, "application/octet-stream"));
        QVERIFY(!korvtest::runTask(CoreManager::download()).isEmpty());
        QCOMPARE(m_server->downloads(), (QStringList{QStringLiteral("release"), QStringLiteral("mirror1")}));
    }

    void secondMirrorServesWhenTheAssetIsDown()
    {
        m_server->downloadReplies.insert(QStringLiteral("release"), FixtureReply::empty(503));
        m_server->downloadReplies.insert(QStringLiteral("mirror1"), FixtureReply::empty(502));
        const QString path = korvtest::runTask(CoreManager::download());
        QCOMPARE(path, QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("core/sing-box"))));
        QCOMPARE(versionOf(path), QStringLiteral("sing-box version 1.13.18"));
        QCOMPARE(m_server->downloads(),
                 (QStringList{QStringLiteral("release"), QStringLiteral("mirror1"), QStringLiteral("mirror2")}));
    }

    void everySourceFails_data()
    {
        QTest::addColumn<QString>("misbehaviour");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not found") << "404"
                                   << "HTTP 404";
        QTest::newRow("server error") << "500"
                                      << "HTTP 500";
        QTest::newRow("1023 bytes") << "small"
                                    << "response too small (1023 bytes)";
        QTest::newRow("stalled body") << "stall"
                                      << "download stalled";
        QTest::newRow("late head") << "late"
                                   << "timed out";
        QTest::newRow("cut short") << "cut"
                                   << "";
        QTest::newRow("corrupt archive") << "corrupt"
                                         << "archive is corrupt";
        QTest::newRow("no executable") << "empty"
                                       << "archive did not contain sing-box";
        QTest::newRow("wrong digest") << "tampered"
                                      << "checksum mismatch";
    }

    void everySourceFails()
    {
        QFETCH(QString, misbehaviour);
        QFETCH(QString, reason);
        FixtureReply reply = FixtureReply::text(m_server->archive, "application/octet-stream");
        if (misbehaviour == QLatin1String("404") || misbehaviour == QLatin1String("500")) {
            reply = FixtureReply::empty(misbehaviour.toInt());
        } else if (misbehaviour == QLatin1String("small")) {
            m_server->publish(QStringLiteral("v1.13.18"), linuxAsset, QByteArray(1023, 'z'));
            reply = FixtureReply::text(m_server->archive, "application/octet-stream");
        } else if (misbehaviour == QLatin1String("stall")) {
            reply.stallAfterHead = true;
        } else if (misbehaviour == QLatin1String("late")) {
            reply.headDelay = std::chrono::milliseconds(1500);
        } else if (misbehaviour == QLatin1String("cut")) {
            reply.cutShort = true;
        } else if (misbehaviour == QLatin1String("corrupt")) {
            QByteArray corrupt = m_server->archive;
            corrupt.truncate(corrupt.size() / 2);
            corrupt.append(QByteArray(4096, '\x7f'));
            m_server->publish(QStringLiteral("v1.13.18"), linuxAsset, corrupt);
            reply = FixtureReply::text(corrupt, "application/octet-stream");
        } else if (misbehaviour == QLatin1String("empty")) {
            m_server->publish(
                QStringLiteral("v1.13.18"), linuxAsset,
                korvtest::makeArchive(ArchiveFormat::tarGz,
                                      {{.name = QStringLiteral("README"), .content = QByteArray(4096, 'r')}}));
            reply = FixtureReply::text(m_server->archive, "application/octet-stream");
        } else if (misbehaviour == QLatin1String("tampered")) {
            QByteArray tampered = m_server->archive;
            tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
            reply = FixtureReply::text(tampered, "application/octet-stream");
        }
        for (const QString source : {"release", "mirror1", "mirror2", "mirror3"}) {
            m_server->downloadReplies.insert(source, reply);
        }
        try {
            korvtest::runTask(CoreManager::download());
            QFAIL("the download succeeded");
        } catch (const CoreDownloadException& e) {
            QCOMPARE(e.attempts().size(), 4);
            for (const QString& attempt : e.attempts()) {
                QVERIFY2(attempt.startsWith(QStringLiteral("127.0.0.1 — ")), qPrintable(attempt));
                if (!reason.isEmpty()) {
                    QCOMPARE(attempt, QStringLiteral("127.0.0.1 — ") + reason);
                }
            }
        }
        QCOMPARE(m_server->downloads(),
                 (QStringList{QStringLiteral("release"), QStringLiteral("mirror1"), QStringLiteral("mirror2"),
                              QStringLiteral("mirror3")}));
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("core/sing-box"))));
    }

    void redirectToAnotherPortIsFollowed()
    {
        korvtest::HttpFixture elsewhere;
        elsewhere.route("/asset", FixtureReply::text(m_server->archive, "application/octet-stream"));
        m_server->downloadReplies.insert(
            QStringLiteral("release"),
            FixtureReply::redirect(302, elsewhere.url(QStringLiteral("/asset")).toEncoded()));
        QVERIFY(!korvtest::runTask(CoreManager::download()).isEmpty());
        QCOMPARE(elsewhere.requestsTo("/asset").size(), 1);
        QCOMPARE(m_server->downloads(), QStringList{QStringLiteral("release")});
    }

    void concurrentDownloadsShareOneRequest()
    {
        int firstReports = 0;
        int secondReports = 0;
        auto first = CoreManager::download([&](double, const QString&) { ++firstReports; });
        auto second = CoreManager::download([&](double, const QString&) { ++secondReports; });
        const QString a = korvtest::runTask(std::move(first));
        const QString b = korvtest::runTask(std::move(second));
        QCOMPARE(a, b);
        QCOMPARE(m_server->downloads().size(), 1);
        QVERIFY(firstReports > 3);
        QVERIFY(secondReports > 3);
    }

    void archiveNamesNeverLeaveTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent folder") << "../../sing-box";
        QTest::newRow("absolute") << "/tmp/sing-box";
        QTest::newRow("backslashes") << "sub\\..\\sing-box";
    }

    void archiveNamesNeverLeaveTheFolder()
    {
        QFETCH(QString, name);
        const QString folder = m_dir->filePath(QStringLiteral("a/b/core"));
        const auto outcome = CoreArchive::extract(
            korvtest::makeArchive(ArchiveFormat::tarGz, {{.name = name, .content = "binary"}}), request(folder));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.executablePath, QDir::toNativeSeparators(folder + QStringLiteral("/sing-box")));
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("a/sing-box"))));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("sing-box")});
    }

    void archivesWithoutAUsableExecutable_data()
    {
        QTest::addColumn<QList<ArchiveEntry>>("entries");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("written");
        const QString missing = QStringLiteral("archive did not contain sing-box.exe");
        QTest::newRow("library only") << QList<ArchiveEntry>{{.name = "x/libcronet.dll", .content = "lib"}} << missing
                                      << QStringList{QStringLiteral("libcronet.dll")};
        QTest::newRow("symlink") << QList<ArchiveEntry>{{.name = "sing-box.exe",
                                                         .content = "/bin/sh",
                                                         .type = ArchiveEntry::Type::symlink}}
                                 << missing << QStringList();
        QTest::newRow("folder") << QList<ArchiveEntry>{{.name = "sing-box.exe/",
                                                        .content = {},
                                                        .type = ArchiveEntry::Type::folder}}
                                << missing << QStringList();
        QTest::newRow("too large") << QList<ArchiveEntry>{{.name = "sing-box.exe", .content = QByteArray(5000, 'x')}}
                                   << "sing-box.exe in the archive is too large" << QStringList();
    }

    void archivesWithoutAUsableExecutable()
    {
        QFETCH(QList<ArchiveEntry>, entries);
        QFETCH(QString, error);
        QFETCH(QStringList, written);
        const QString folder = m_dir->filePath(QStringLiteral("core"));
        CoreArchive::Request zip = request(folder);
        zip.format = CoreArchive::Format::zip;
        zip.wanted = QStringList{QStringLiteral("sing-box.exe"), QStringLiteral("libcronet.dll")};
        zip.executable = QStringLiteral("sing-box.exe");
        zip.maxEntryBytes = 4096;
        const auto outcome = CoreArchive::extract(korvtest::makeArchive(ArchiveFormat::zip, entries), zip);
        QCOMPARE(outcome.error, error);
        QCOMPARE(QDir(folder).entryList(QDir::Files), written);
    }

    void adoptBinary()
    {
        const QString missing = m_dir->filePath(QStringLiteral("nowhere/sing-box"));
        for (const QString& path : {missing, m_dir->path()}) {
            try {
                korvtest::runTask(CoreManager::adoptBinary(path));
                QFAIL("adopted a missing file");
            } catch (const std::runtime_error& e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("File not found: ") + path);
            }
        }
        QVERIFY(QDir(CoreManager::coreDir()).isEmpty());

        const QString chosen = m_dir->filePath(QStringLiteral("chosen"));
        QVERIFY(QFile::copy(QStringLiteral(KORV_STAND_IN_CORE), chosen));
        const QString adopted = korvtest::runTask(CoreManager::adoptBinary(chosen));
        QCOMPARE(adopted, QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("core/sing-box"))));
        QCOMPARE(versionOf(adopted), QStringLiteral("sing-box version 1.13.18"));
        // Adopting the installed core again must not empty it.
        QCOMPARE(korvtest::runTask(CoreManager::adoptBinary(adopted)), adopted);
        QCOMPARE(QFileInfo(adopted).size(), QFileInfo(chosen).size());
    }

    void resolveOrder()
    {
        QCOMPARE(korvtest::runTask(CoreManager::resolve(QStringLiteral("   "))), std::nullopt);
        const QString custom = m_dir->filePath(QStringLiteral("custom core"));
        QFile(custom).open(QIODevice::WriteOnly);
        QCOMPARE(korvtest::runTask(CoreManager::resolve(custom)), custom);

        const QString inCore = QDir(CoreManager::coreDir()).filePath(QStringLiteral("sing-box"));
        QFile(inCore).open(QIODevice::WriteOnly);
        QCOMPARE(korvtest::runTask(CoreManager::resolve(custom + QStringLiteral(".missing"))), inCore);

        QDir().mkpath(m_dir->filePath(QStringLiteral("program")));
        const QString beside = m_dir->filePath(QStringLiteral("program/sing-box"));
        QFile(beside).open(QIODevice::WriteOnly);
        QCOMPARE(korvtest::runTask(CoreManager::resolve({})), beside);
    }

    void resolveSearchesPathNotTheWorkingFolder_data()
    {
        QTest::addColumn<bool>("onPath");
        QTest::addColumn<bool>("planted");
        QTest::addColumn<bool>("whereExists");
        QTest::addColumn<bool>("found");
        QTest::newRow("on PATH") << true << false << true << true;
        QTest::newRow("on PATH and planted") << true << true << true << true;
        QTest::newRow("planted in the working folder only") << false << true << true << false;
        QTest::newRow("where missing") << true << false << false << false;
    }

    void resolveSearchesPathNotTheWorkingFolder()
    {
        QFETCH(bool, onPath);
        QFETCH(bool, planted);
        QFETCH(bool, whereExists);
        QFETCH(bool, found);
        const QString onPathCore = m_dir->filePath(QStringLiteral("onpath/sing-box"));
        const QString work = m_dir->filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QDir::setCurrent(work));
        if (onPath) {
            QVERIFY(QFile::copy(QStringLiteral(KORV_STAND_IN_CORE), onPathCore));
        }
        if (planted) {
            QVERIFY(QFile::copy(QStringLiteral(KORV_STAND_IN_CORE), QDir(work).filePath(QStringLiteral("sing-box"))));
        }
        const QTemporaryDir noCommands;
        if (!whereExists) {
            CommandRunner::setCommandFolder(noCommands.path());
        }
        const std::optional<QString> resolved = korvtest::runTask(CoreManager::resolve({}));
        QCOMPARE(resolved, found ? std::optional(onPathCore) : std::nullopt);
    }

    void versionAnswers_data()
    {
        QTest::addColumn<QString>("program"); // "core" for the stand-in core
        QTest::addColumn<QByteArray>("cues");
        QTest::addColumn<QString>("version");
        QTest::newRow("the core") << "core" << QByteArray() << "sing-box version 1.13.18";
        QTest::newRow("another version") << "core" << QByteArray(R"({"version": "1.12.0"})")
                                         << "sing-box version 1.12.0";
        QTest::newRow("hangs") << "core" << QByteArray(R"({"version_hang": true})") << "";
        QTest::newRow("not text") << "core" << QByteArray(R"({"version_invalid_utf8": true})") << "";
        QTest::newRow("no output") << "/bin/true" << QByteArray() << "";
        QTest::newRow("missing") << "/nowhere/sing-box" << QByteArray() << "";
    }

    void versionAnswers()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, cues);
        QFETCH(QString, version);
        if (!cues.isEmpty()) {
            qputenv("KORV_CORE_CUES", cues);
        }
        if (cues.contains("version_hang")) {
            // Only a hanging core waits for the limit; the others must answer within the real one.
            CoreManagerOptions options = CoreManager::options();
            options.versionTimeout = std::chrono::seconds(1);
            CoreManager::setOptions(options);
        }
        const QString executable = program == QLatin1String("core") ? QStringLiteral(KORV_STAND_IN_CORE) : program;
        QCOMPARE(korvtest::runTask(CoreManager::version(executable)), version);
    }

private:
    void configure(const QString& system, const QString& arch = QStringLiteral("amd64"))
    {
        CoreManager::setOptions({
            .releaseHost = m_server->base(),
            .apiHost = m_server->base(),
            .repository = QStringLiteral("SagerNet/sing-box"),
            .mirrorPrefixes = m_server->mirrorPrefixes(),
            .apiTimeout = std::chrono::seconds(5),
            .headTimeout = std::chrono::milliseconds(700),
            .idleTimeout = std::chrono::milliseconds(700),
            .versionTimeout = std::chrono::seconds(8),
            .maxApiBytes = 2LL * 1024 * 1024,
            .maxArchiveBytes = 256LL * 1024 * 1024,
            .maxEntryBytes = 256LL * 1024 * 1024,
            .system = system,
            .arch = arch,
            .coreFolder = m_dir->filePath(QStringLiteral("core")),
            .programFolder = m_dir->filePath(QStringLiteral("program")),
        });
    }

    CoreArchive::Request request(const QString& folder) const
    {
        return {.format = CoreArchive::Format::tarGz,
                .wanted = {QStringLiteral("sing-box")},
                .executable = QStringLiteral("sing-box"),
                .folder = folder,
                .maxEntryBytes = 1024 * 1024};
    }

    QByteArray m_linuxArchive;
    QByteArray m_path;
    const QString m_startFolder = QDir::currentPath();
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<korvtest::ReleaseServer> m_server;
};

const korvtest::SuiteRegistration testCoreManagerSuite{"test_core_manager", korvtest::run<TestCoreManager>};

#include "test_core_manager.moc"
