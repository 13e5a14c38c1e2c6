/*
 * Puts six clients of the program in front of nine kinds of misbehaving server, 54 rows in all,
 * and compares the sentence each attempt ends with. For every row init() builds a temporary folder
 * and a well-behaved release server, and endsWithASentence() starts the hostile server, points the
 * core download at it and runs one attempt under short limits. Afterwards it checks the time
 * taken, the open connections, the number of requests and the files left behind. A changed message
 * or limit in any client shows up here as a failed row.
 */
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "base/app_paths.h"
#include "client_attempts.h"
#include "hostile_server.h"
#include "release_server.h"
#include "run_task.h"
#include "services/update_service.h"
#include "services/vpn/core_manager.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::HostileServer;
using Mode = HostileServer::Mode;
using Client = korvtest::HttpClientKind;

namespace {

// Short limits, so that every case shows which bound ended it within a second or two.
const korvtest::AttemptLimits limits{.head = 1000ms, .total = 1500ms, .cap = 1024 * 1024};

} // namespace

// Lets the type be a column of the test data. The macro specialises a Qt template, so it has to
// stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(korvtest::HttpClientKind)

// Every client of the program against each kind of hostile server: a final sentence in time, the connection
// closed, nothing kept, and a request sent once.
class TestHostileServers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each data row, so no row sees the files or the
    // releases of another. The data function runs before init(), so it must not touch the members
    // below.
    void init();
    void cleanup();
    void endsWithASentence_data();
    void endsWithASentence();

private:
    // Root of the paths that AppPaths and CoreManager are given. It has to exist before the
    // override and outlive it.
    std::unique_ptr<QTemporaryDir> m_support;
    // Answers the release lookup of the core download properly, so that only the download itself
    // meets the hostile server.
    std::unique_ptr<korvtest::ReleaseServer> m_releases;
};

void TestHostileServers::init()
{
    m_support = std::make_unique<QTemporaryDir>();
    // Sends the program's own data and downloads into the temporary folder, so the check for
    // leftover files sees nothing from the machine's real folders.
    AppPaths::override({.appData = m_support->filePath("data"), .support = m_support->path(), .logs = {}});
    m_releases = std::make_unique<korvtest::ReleaseServer>();
    // The linux and amd64 in the asset name match the system and arch set in the options of
    // endsWithASentence(). If they differed, the core rows could end without reaching the hostile
    // server.
    m_releases->publish(QStringLiteral("v1.13.18"), QStringLiteral("sing-box-1.13.18-linux-amd64.tar.gz"),
                        QByteArray(4096, 'a'));
}

void TestHostileServers::cleanup()
{
    m_releases.reset();
    // The override names paths inside m_support, so it is lifted before the folder is removed.
    AppPaths::clearOverride();
    m_support.reset();
}

void TestHostileServers::endsWithASentence_data()
{
    QTest::addColumn<Client>("client");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("sentence");

    // One row per client and server; the sentence is what the user reads. The probe decides by the head alone.
    const auto row = [](const char* name, Client client, Mode mode, const QString& sentence) {
        // The values must follow the order of the columns added above: client, mode, sentence.
        QTest::newRow(name) << client << mode << sentence;
    };
    // The body never ends, so a bound has to stop it. The sentence speaks of size and not of time,
    // which shows that the 1 MiB cap was reached before the 1500 ms total.
    row("sign-in, endless body", Client::signIn, Mode::endlessBody, "Network error: the panel's answer is too large.");
    row("sign-in, endless head", Client::signIn, Mode::endlessHead,
        "Network error: The server's headers are too long: 127.0.0.1.");
    // The server sends a little every 100 ms. No single gap comes near the 1000 ms limit, so only
    // the total of 1500 ms can end this, after about fifteen gaps.
    row("sign-in, drip", Client::signIn, Mode::drip, "The server took too long to respond");
    // The refusal is for the compression itself, not for the size the data would unpack to.
    row("sign-in, gzip bomb", Client::signIn, Mode::gzipBomb,
        "Network error: The server sent a compressed answer this app did not ask for: 127.0.0.1.");
    row("sign-in, bad length", Client::signIn, Mode::badLength,
        "Network error: The server sent an unreadable length: 127.0.0.1.");
    // Garbage, an HTTP/0.9 answer and TLS bytes on a plain port share one sentence: in none of
    // them does the answer open with a status line the client accepts.
    row("sign-in, garbage status", Client::signIn, Mode::garbageStatus,
        "Network error: The server did not answer in HTTP: 127.0.0.1.");
    row("sign-in, http 0.9", Client::signIn, Mode::http09,
        "Network error: The server did not answer in HTTP: 127.0.0.1.");
    row("sign-in, tls on plain", Client::signIn, Mode::tlsOnPlain,
        "Network error: The server did not answer in HTTP: 127.0.0.1.");
    // The client expects TLS here and the server answers in the clear, so it fails in the
    // handshake, before any HTTP.
    row("sign-in, plain on tls", Client::signIn, Mode::plainOnTls,
        "TLS handshake failed — the server at that address does not answer in TLS");
    // The update check words all nine cases exactly as sign-in does, so a change to those
    // sentences has to be made in both groups.
    row("update check, endless body", Client::updateCheck, Mode::endlessBody,
        "Network error: the panel's answer is too large.");
    row("update check, endless head", Client::updateCheck, Mode::endlessHead,
        "Network error: The server's headers are too long: 127.0.0.1.");
    row("update check, drip", Client::updateCheck, Mode::drip, "The server took too long to respond");
    row("update check, gzip bomb", Client::updateCheck, Mode::gzipBomb,
        "Network error: The server sent a compressed answer this app did not ask for: 127.0.0.1.");
    row("update check, bad length", Client::updateCheck, Mode::badLength,
        "Network error: The server sent an unreadable length: 127.0.0.1.");
    row("update check, garbage status", Client::updateCheck, Mode::garbageStatus,
        "Network error: The server did not answer in HTTP: 127.0.0.1.");
    row("update check, http 0.9", Client::updateCheck, Mode::http09,
        "Network error: The server did not answer in HTTP: 127.0.0.1.");
    row("update check, tls on plain", Client::updateCheck, Mode::tlsOnPlain,
        "Network error: The server did not answer in HTTP: 127.0.0.1.");
    row("update check, plain on tls", Client::updateCheck, Mode::plainOnTls,
        "TLS handshake failed — the server at that address does not answer in TLS");
    // The download puts its own prefix before the reason and ends with the host. Unlike sign-in,
    // it names the host for a timeout and for an answer that is too large as well.
    row("update download, endless body", Client::updateDownload, Mode::endlessBody,
        "Could not download the update: The answer is too large: 127.0.0.1.");
    row("update download, endless head", Client::updateDownload, Mode::endlessHead,
        "Could not download the update: The server's headers are too long: 127.0.0.1.");
    row("update download, drip", Client::updateDownload, Mode::drip,
        "Could not download the update: The exchange took too long: 127.0.0.1.");
    row("update download, gzip bomb", Client::updateDownload, Mode::gzipBomb,
        "Could not download the update: The server sent a compressed answer this app did not ask for: 127.0.0.1.");
    row("update download, bad length", Client::updateDownload, Mode::badLength,
        "Could not download the update: The server sent an unreadable length: 127.0.0.1.");
    row("update download, garbage status", Client::updateDownload, Mode::garbageStatus,
        "Could not download the update: The server did not answer in HTTP: 127.0.0.1.");
    row("update download, http 0.9", Client::updateDownload, Mode::http09,
        "Could not download the update: The server did not answer in HTTP: 127.0.0.1.");
    row("update download, tls on plain", Client::updateDownload, Mode::tlsOnPlain,
        "Could not download the update: The server did not answer in HTTP: 127.0.0.1.");
    row("update download, plain on tls", Client::updateDownload, Mode::plainOnTls,
        "Could not download the update: The server did not answer in TLS: 127.0.0.1.");
    // The core download turns the order round: the host first, then a dash and a short reason in
    // lower case without a full stop.
    row("core download, endless body", Client::coreDownload, Mode::endlessBody, "127.0.0.1 — response too large");
    row("core download, endless head", Client::coreDownload, Mode::endlessHead,
        "127.0.0.1 — the server's headers are too long");
    row("core download, drip", Client::coreDownload, Mode::drip, "127.0.0.1 — timed out");
    row("core download, gzip bomb", Client::coreDownload, Mode::gzipBomb,
        "127.0.0.1 — the server sent a compressed answer this app did not ask for");
    row("core download, bad length", Client::coreDownload, Mode::badLength,
        "127.0.0.1 — the server sent an unreadable length");
    row("core download, garbage status", Client::coreDownload, Mode::garbageStatus,
        "127.0.0.1 — the server did not answer in HTTP");
    row("core download, http 0.9", Client::coreDownload, Mode::http09, "127.0.0.1 — the server did not answer in HTTP");
    row("core download, tls on plain", Client::coreDownload, Mode::tlsOnPlain,
        "127.0.0.1 — the server did not answer in HTTP");
    row("core download, plain on tls", Client::coreDownload, Mode::plainOnTls,
        "127.0.0.1 — the server did not answer in TLS");
    // The subscription uses the same reasons as the update download behind its own prefix, except
    // for the drip, which has a sentence of its own without the host.
    row("subscription, endless body", Client::subscription, Mode::endlessBody,
        "Could not fetch the subscription: The answer is too large: 127.0.0.1.");
    row("subscription, endless head", Client::subscription, Mode::endlessHead,
        "Could not fetch the subscription: The server's headers are too long: 127.0.0.1.");
    row("subscription, drip", Client::subscription, Mode::drip, "The subscription took too long to answer.");
    row("subscription, gzip bomb", Client::subscription, Mode::gzipBomb,
        "Could not fetch the subscription: The server sent a compressed answer this app did not ask for: 127.0.0.1.");
    row("subscription, bad length", Client::subscription, Mode::badLength,
        "Could not fetch the subscription: The server sent an unreadable length: 127.0.0.1.");
    row("subscription, garbage status", Client::subscription, Mode::garbageStatus,
        "Could not fetch the subscription: The server did not answer in HTTP: 127.0.0.1.");
    row("subscription, http 0.9", Client::subscription, Mode::http09,
        "Could not fetch the subscription: The server did not answer in HTTP: 127.0.0.1.");
    row("subscription, tls on plain", Client::subscription, Mode::tlsOnPlain,
        "Could not fetch the subscription: The server did not answer in HTTP: 127.0.0.1.");
    row("subscription, plain on tls", Client::subscription, Mode::plainOnTls,
        "Could not fetch the subscription: The server did not answer in TLS: 127.0.0.1.");
    // An endless body and a drip both count as reachable, since a complete and acceptable head
    // comes first.
    row("probe, endless body", Client::probe, Mode::endlessBody, "reachable");
    row("probe, endless head", Client::probe, Mode::endlessHead, "unreachable");
    row("probe, drip", Client::probe, Mode::drip, "reachable");
    // The compression and the length are announced in the head, so these two are refused even by a
    // client that does not wait for the body.
    row("probe, gzip bomb", Client::probe, Mode::gzipBomb, "unreachable");
    row("probe, bad length", Client::probe, Mode::badLength, "unreachable");
    row("probe, garbage status", Client::probe, Mode::garbageStatus, "unreachable");
    row("probe, http 0.9", Client::probe, Mode::http09, "unreachable");
    row("probe, tls on plain", Client::probe, Mode::tlsOnPlain, "unreachable");
    row("probe, plain on tls", Client::probe, Mode::plainOnTls, "unreachable");
}

void TestHostileServers::endsWithASentence()
{
    QFETCH(Client, client);
    QFETCH(Mode, mode);
    QFETCH(QString, sentence);
    HostileServer server(mode);
    // Must stay well below limits.head, or the drip rows would end as an idle connection and not
    // at the total limit.
    server.dripGap = 100ms;
    // Only the core download needs these options, but they are set for every row because the
    // server's address and the folder are new each time. The release lookup goes to the
    // well-behaved server and the archive to the hostile one. With no mirror prefixes there is no
    // second address to try, which the count of one request below relies on.
    CoreManager::setOptions({.releaseHost = server.url(),
                             .apiHost = m_releases->base(),
                             .mirrorPrefixes = {},
                             .apiTimeout = 5s,
                             .headTimeout = limits.head,
                             .idleTimeout = limits.head,
                             .fetchTimeout = limits.total,
                             .maxArchiveBytes = limits.cap,
                             .system = QStringLiteral("linux"),
                             .arch = QStringLiteral("amd64"),
                             .coreFolder = m_support->filePath("core"),
                             .programFolder = m_support->filePath("program")});

    QElapsedTimer clock;
    clock.start();
    // The 10 s here is an outer guard against a client that never ends. An attempt that ends on
    // its own after more than 5 s is caught by the clock instead.
    const QString outcome = korvtest::runTask(korvtest::attempt(client, server.url(), limits), 10s);
    QCOMPARE(outcome, sentence);
    // Within the total limit and a margin for a loaded machine; the bench measures it exactly.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // The client closed its side at once, and sent its request once: never the password twice.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 1000);
    // A silent retry inside a client would show here as 2, even if the sentence were right.
    QCOMPARE(server.requests(), 1);
    // Nothing of the answer was kept.
    QCOMPARE(QDir(UpdateService::downloadDir()).entryList(QDir::Files), QStringList());
    // QDir gives an empty list for a folder that does not exist, so this holds whether the core
    // folder was never made or was emptied again.
    QCOMPARE(QDir(m_support->filePath("core")).entryList(QDir::Files), QStringList());
}

const korvtest::SuiteRegistration testHostileServersSuite{"test_hostile_servers", korvtest::run<TestHostileServers>};

#include "test_hostile_servers.moc"
