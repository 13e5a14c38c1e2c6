/*
 * Exercises the desktop tunnel engine from connect to deletion against a small core process whose
 * behaviour is set by JSON cues, and checks what a user would notice: the states, the error
 * sentence, the Windows proxy, the log and the files left behind. One-time setup points the
 * process-wide folders, probe host and core manager options at local places; the per-row hooks
 * then reset the command folder, the cue and the user's proxy. A typical test cues the core first,
 * runs the engine's tasks to their end and then compares. Changes that arrive by signal or from
 * another process are waited for with the QTRY macros, not read at once.
 */
#include <chrono>
#include <csignal>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "base/app_paths.h"
#include "base/json_text.h"
#include "engine_support.h"
#include "free_port.h"
#include "http_fixture.h"
#include "process_alive.h"
#include "run_task.h"
#include "services/command_runner.h"
#include "services/routing.h"
#include "services/vpn/core_manager.h"
#include "services/vpn/desktop_engine.h"
#include "services/vpn/engine_messages.h"
#include "services/vpn/process_guard.h"
#include "services/vpn/reachability.h"
#include "services/vpn/system_proxy.h"
#include "suite_registry.h"
#include "test_main.h"
#include "win32/process_identity.h"

using namespace std::chrono_literals;

namespace {

// The command folder that init() and cleanup() put back, so a test may swap it freely. Being a
// namespace-scope object, it is filled before main() runs.
const QString bundle = korvtest::bundleFolder();
// The proxy the user had before any tunnel. Tests compare windowsProxy() with "on " plus this text
// to show that it was restored or left alone.
const QString corporateProxy = QStringLiteral("corp.example:3128");

// The password is spliced into the JSON as raw text, so a string has to bring its own quotes, as
// the default does. Passing 12345 without quotes yields a JSON number instead, which the "wrong
// kinds" row uses. The parse result is dereferenced unchecked, so the argument must keep the
// document valid.
ServerConfig trojanServer(const QString& network = QStringLiteral("tcp"),
                          const QByteArray& password = R"("made-up-password")")
{
    ServerConfig::Fields fields;
    fields.uid = QStringLiteral("test#frankfurt");
    fields.name = QStringLiteral("Frankfurt");
    fields.protocol = QStringLiteral("trojan");
    // Only this field follows the argument; the streamSettings of the outbound below stay on tcp.
    fields.network = network;
    fields.address = QStringLiteral("127.0.0.1");
    fields.port = 443;
    fields.outbound = *JsonText::parse(R"({"protocol": "trojan",
        "settings": {"servers": [{"address": "127.0.0.1", "port": 443, "password": )"
                                       + password + R"(}]},
        "streamSettings": {"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "de1.example.net"}}})");
    return ServerConfig(std::move(fields));
}

// A location of its own name, so the log tells which one the core was started for.
ServerConfig location(const QString& name)
{
    // Starts from the fields of trojanServer(), so two locations differ in uid and name alone and
    // a core behaves the same for both.
    ServerConfig::Fields fields = trojanServer().fields();
    fields.uid = QStringLiteral("test#") + name;
    fields.name = name;
    return ServerConfig(std::move(fields));
}

// Runs a task that is expected to fail; answers its text, or "" when it did not fail.
QString failureOf(QCoro::Task<> task)
{
    try {
        // The task is moved because it has a single owner. An exception it ends with comes out of
        // this call and is turned into the returned text.
        korvtest::runTask(std::move(task), 60s);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

// A slot with a _data partner runs once per row of that table, with init() before and cleanup()
// after each row. State that has to outlive a row therefore sits in members set by initTestCase().
class TestDesktopEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void diagnose_data();
    void diagnose();
    void startupFailure_data();
    void startupFailure();

    void proxyRoundTrip();
    void treeKillForACoreThatIgnoresTerminate();
    void coreOutputIsBounded();
    void vpnMode_data();
    void vpnMode();
    void failingStep_data();
    void failingStep();
    void coreExit_data();
    void coreExit();
    void holdOutlivesAFailedRetryUntilDisconnect();
    void connectWithoutSystemProxyEndsTheHold();
    void exitWhileConnectingLeavesTheRestoreToTheConnect();
    void stopThatFailsIsReported();
    void newerConnectSupersedes();
    void disconnectDuringConnect();
    void callOrder_data();
    void callOrder();
    void statsPort_data();
    void statsPort();
    void measureDelay_data();
    void measureDelay();
    void sweepOrphans_data();
    void sweepOrphans();
    void shutdownThenConnectWatchesAgain();
    void disposeThenDelete();
    void coreVersion_data();
    void coreVersion();

private:
    std::unique_ptr<DesktopVpnEngine> makeEngine(DesktopEngineSettings settings, const QString& supportFolder = {});
    std::unique_ptr<DesktopVpnEngine> makeEngine() { return makeEngine(korvtest::quickSettings()); }
    VpnEngineOptions proxyOptions() const;
    void cue(const QByteArray& json) { korvtest::cueCore(json); }
    QString commandFolderWith(const QByteArray& regBody, const QByteArray& taskkillBody)
    {
        return korvtest::commandFolderWith(m_dir.path(), regBody, taskkillBody);
    }

    // Holds the core copy, the redirected app folders, the flood file and the substitute command
    // folders, and removes them when the test object goes.
    QTemporaryDir m_dir;
    // The executable the options name; sweepOrphans() also starts it directly.
    QString m_core;
    // Has to live as long as the tests, because the probe host set in initTestCase() carries its
    // port.
    std::unique_ptr<korvtest::HttpFixture> m_web;
    // The states heard since the last clear. init() empties it, and some tests empty it again
    // midway to look at the second half alone.
    QList<VpnState> m_states;
    // Program name, a space and the first argument of each command run, in order; used to prove
    // which tools ran and which came first.
    QStringList m_commands;
    // Processes a test may leave running. They are entered before the checks, because a failing
    // check returns at once and cleanup() must still be able to end them.
    QList<qint64> m_strays;
};

void TestDesktopEngine::initTestCase()
{
    // QVERIFY leaves the function on failure, so none of the paths below is built on an invalid
    // folder.
    QVERIFY(m_dir.isValid());
    // The core the options name: a copy of the stand-in in a folder of its own.
    QDir().mkpath(m_dir.filePath("core"));
    m_core = m_dir.filePath("core/sing-box");
    QVERIFY(QFile::copy(QStringLiteral(KORV_STAND_IN_CORE), m_core));
    // The owner needs the execute right, since the engine and sweepOrphans() start this copy as a
    // program.
    QFile::setPermissions(m_core, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set before any engine exists, so the pid file, the session marker and the configuration land
    // in the temporary folder.
    AppPaths::override(
        {.appData = m_dir.filePath("data"), .support = m_dir.filePath("support"), .logs = m_dir.filePath("logs")});
    // The traffic check goes through the core's HTTP listener to this 204 route; nothing leaves the machine.
    m_web = std::make_unique<korvtest::HttpFixture>();
    Reachability::setProbeHosts({QStringLiteral("127.0.0.1:%1").arg(m_web->port())});
    // A download would fail at once on a closed loopback port.
    CoreManagerOptions options;
    const quint16 closed = korvtest::freePort();
    options.releaseHost = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed));
    options.apiHost = options.releaseHost;
    // Without mirrors, the closed port above is the one release address these options give.
    options.mirrorPrefixes = {};
    options.apiTimeout = 2s;
    // Neither this folder nor the program folder is created or filled here, so a custom path that
    // leads nowhere has no core to fall back on. The "no core" and "no core anywhere" rows depend
    // on that.
    options.coreFolder = m_dir.filePath("managed");
    options.programFolder = m_dir.filePath("program");
    CoreManager::setOptions(options);
    // Lets the signal spy in proxyRoundTrip() store the samples as variants and read them back
    // with value<VpnStats>().
    qRegisterMetaType<VpnStats>();
}

void TestDesktopEngine::init()
{
    CommandRunner::setCommandFolder(bundle);
    // Cleared before the observer is installed, so the list starts with this row's own commands.
    m_commands.clear();
    // The folder part is dropped because tests swap command folders. value(0) gives an empty
    // string for a command without arguments, where at(0) would assert.
    CommandRunner::setObserver([this](const QString& program, const QStringList& arguments) {
        m_commands.append(QFileInfo(program).fileName() + QLatin1Char(' ') + arguments.value(0));
    });
    // An empty object takes back whatever the row before asked of the core.
    cue("{}");
    // Gives every row the same user proxy to begin with, so a restore can be told from a proxy
    // that was merely switched off.
    korvtest::setUserProxy(corporateProxy);
    m_states.clear();
}

void TestDesktopEngine::cleanup()
{
    // std::exchange empties the member while the old list is walked, so a pid is not killed again
    // after a later row, when the system may have given it to another process.
    for (const qint64 pid : std::exchange(m_strays, {})) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // Comes before SystemProxy::disable() below, which works through the command folder; a row
    // that ended early may have left a folder with slow or failing commands.
    CommandRunner::setCommandFolder(bundle);
    // Removed before the restore below, so cleanup's own commands are not recorded.
    CommandRunner::setObserver({});
    korvtest::runTask(SystemProxy::disable());
    // A backup left by a failed row would otherwise be taken for the user's settings in the next
    // one.
    QFile::remove(SystemProxy::backupPath());
}

// Connects the state recorder before handing the engine out, so the first state of the first call
// is already heard. The test owns the engine and destroys it at the end of its scope.
std::unique_ptr<DesktopVpnEngine> TestDesktopEngine::makeEngine(DesktopEngineSettings settings,
                                                                const QString& supportFolder)
{
    auto engine = std::make_unique<DesktopVpnEngine>(settings, DesktopVpnEngine::Clock(), supportFolder);
    QObject::connect(engine.get(), &DesktopVpnEngine::stateChanged, this,
                     [this](VpnState state) { m_states.append(state); });
    return engine;
}

// Picks new ports on every call. A test that later compares the Windows proxy with the port must
// keep the returned options and not ask for them twice.
VpnEngineOptions TestDesktopEngine::proxyOptions() const
{
    VpnEngineOptions options;
    options.mode = TunnelMode::proxy;
    options.socksPort = korvtest::freePort();
    // freePort() may name the same port twice, as nothing has bound the first one yet; the loop
    // repeats until the two differ.
    do {
        options.httpPort = korvtest::freePort();
    } while (options.httpPort == options.socksPort);
    options.corePath = m_core;
    options.systemProxy = true;
    return options;
}

// Each tail is a piece of core output. The last column holds just the beginning of the sentence,
// because some sentences go on with advice.
void TestDesktopEngine::diagnose_data()
{
    QTest::addColumn<QString>("tail");
    QTest::addColumn<TunnelMode>("mode");
    QTest::addColumn<QString>("start");
    QTest::newRow("port taken") << "listen tcp 127.0.0.1:10808: bind: Address already in use" << TunnelMode::proxy
                                << "Another program is already using one of the local ports.";
    QTest::newRow("windows port taken") << "Only one usage of each socket address is normally permitted"
                                        << TunnelMode::vpn << "Another program is already using";
    // A refused permission reads differently by mode: in VPN mode it points to missing
    // administrator rights, while the proxy-mode row below gets a plain "denied permission to
    // start".
    QTest::newRow("tun denied") << "configure tun interface: operation not permitted" << TunnelMode::vpn
                                << "VPN mode needs administrator rights.";
    QTest::newRow("denied in proxy mode")
        << "Access is denied." << TunnelMode::proxy << "The core was denied permission to start.";
    QTest::newRow("reality") << "REALITY: processed invalid connection" << TunnelMode::proxy
                             << "The server rejected the handshake.";
    QTest::newRow("no such host") << "dial tcp: lookup x.example: no such host" << TunnelMode::proxy
                                  << "The server address could not be resolved.";
    // The capitals show that the match ignores case.
    QTest::newRow("lookup failed") << "Lookup of x.example FAILED" << TunnelMode::proxy
                                   << "The server address could not be resolved.";
    QTest::newRow("refused") << "dial tcp 1.2.3.4:443: connect: connection refused" << TunnelMode::proxy
                             << "The server did not answer.";
    QTest::newRow("bad config") << "FATAL[0000] decode config at x: outbounds[0]: unknown field \"y\""
                                << TunnelMode::proxy << "The core rejected the generated configuration.";
    QTest::newRow("wintun") << "open wintun: not found" << TunnelMode::vpn << "The TUN driver could not be opened.";
    // The tail has the handshake text on its first line and the port text on its second, yet the
    // port sentence is expected: the order of the rules decides, not the order of the lines.
    QTest::newRow("first row wins") << "handshake\naddress already in use" << TunnelMode::proxy
                                    << "Another program is already using";
    // With no rule matching, the exit code is all there is to report; the 3 comes from the call in
    // diagnose().
    QTest::newRow("nothing known") << "something else" << TunnelMode::proxy
                                   << "The tunnel stopped unexpectedly (exit code 3).";
}

void TestDesktopEngine::diagnose()
{
    QFETCH(QString, tail);
    QFETCH(TunnelMode, mode);
    QFETCH(QString, start);
    // The exit code is fixed at 3 for all rows, since the rows are about the tail and the mode.
    const QString sentence = DesktopVpnEngine::diagnose(3, tail, mode);
    QVERIFY2(sentence.startsWith(start), qPrintable(sentence));
    if (sentence.contains("REALITY")) {
        QVERIFY(sentence.endsWith("(" + EngineMessages::realityWorks + ":443 works, " + EngineMessages::realityFails
                                  + " does not)."));
    }
}

// These rows hold the complete text: the sentence, a line break, then the core's own lines
// unchanged.
void TestDesktopEngine::startupFailure_data()
{
    QTest::addColumn<TunnelMode>("mode");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("vpn without rights")
        << TunnelMode::vpn << "configure tun interface: operation not permitted"
        << "VPN mode needs administrator rights. Right-click Korvandish and choose \"Run as administrator\". Or "
           "switch to Proxy mode in Settings.\nconfigure tun interface: operation not permitted";
    // The word "administrator" in the core's output must not bring up the advice about rights when
    // no TUN device is involved, so the general sentence about the port is expected.
    QTest::newRow("administrator in proxy mode")
        << TunnelMode::proxy << "needs administrator"
        << "The core did not start listening on port 10808.\nneeds administrator";
    // The core's line names no port; the 10808 in the sentence comes from the argument.
    QTest::newRow("port taken") << TunnelMode::proxy << "bind: address already in use"
                                << "Port 10808 is already in use. Change the local ports in Settings.\nbind: address "
                                   "already in use";
}

void TestDesktopEngine::startupFailure()
{
    QFETCH(TunnelMode, mode);
    QFETCH(QString, lines);
    QFETCH(QString, sentence);
    QCOMPARE(EngineMessages::startupFailure(mode, 10808, lines), sentence);
}

void TestDesktopEngine::proxyRoundTrip()
{
    auto engine = makeEngine();
    // Attached before the connect, because the first sample carries the bytes of the traffic check
    // and is examined below.
    QSignalSpy samples(engine.get(), &DesktopVpnEngine::statsChanged);
    VpnEngineOptions options = proxyOptions();
    // 999 is not a valid IPv4 octet, so the first rule has to be dropped with one log line while
    // the second is accepted. A bad rule must not fail the connect.
    options.tunnelRules = RoutingRules::parse({QStringLiteral("999.1.1.1/32"), QStringLiteral("example.org")});
    // Taken before the connect, so the clear and the lines it causes can be counted as
    // differences.
    const DesktopVpnEngine::LogStamp before = engine->logStamp();
    korvtest::runTask(engine->connect(trojanServer(), options), 60s);
    QCOMPARE(engine->state(), VpnState::connected);
    // The extra parentheses keep the preprocessor from splitting the list at its commas.
    QTRY_COMPARE(m_states, (QList<VpnState>{VpnState::connecting, VpnState::connected}));
    // The connect cleared the log once; every line since is counted.
    QCOMPARE(engine->logStamp().clears, before.clears + 1);
    // Holds as long as the log has not reached its limit. With 40 lines counted before and 12 in
    // the log now, the counter must read 52.
    QCOMPARE(engine->logStamp().added, before.added + engine->log().size());
    QCOMPARE(korvtest::windowsProxy(), QStringLiteral("on 127.0.0.1:%1").arg(options.httpPort));
    QVERIFY(QFile::exists(ProcessGuard::sessionMarkerPath()));
    // Kept for the checks after the disconnect, when the pid file it is read from is gone.
    const std::optional<qint64> pid = korvtest::corePid();
    QVERIFY(pid && korvtest::processAlive(int(*pid)));

    // The configuration is private: it holds the credentials and the API secret, which no log line shows.
    const QFileInfo config(engine->configPath());
    // Masks out the owner's rights and expects nothing to remain, so any right to read or write
    // for group or others fails the test.
    QCOMPARE(config.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    QFile file(config.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Json document = *JsonText::parse(file.readAll());
    const QString secret = JsonText::fromStd(document["experimental"]["clash_api"]["secret"].get<std::string>());
    // Checked before the log search below, which would prove nothing with a secret that was
    // missing or cut short.
    QCOMPARE(secret.size(), 64);
    QVERIFY(!engine->log().join("\n").contains(secret));
    QVERIFY(engine->log().contains("[app] Proxy mode · Frankfurt"));
    // Exactly one line: the rule is reported, and reported once.
    QCOMPARE(engine->log().filter("[app] ignored routing rule \"999.1.1.1/32\"").size(), 1);

    // The stand-in answers 401 without the secret: totals above zero show the poll sends it. The traffic
    // check's bytes are the first sample's rate.
    QTRY_VERIFY_WITH_TIMEOUT(samples.size() >= 2, 10000);
    const VpnStats first = samples.at(0).at(0).value<VpnStats>();
    QVERIFY(first.downloadTotal > 0);
    // The first sample counts from zero, so its rate equals its total. If the check fetched 300
    // bytes, the first sample reads total 300 and rate 300, and the second, with nothing more
    // fetched, reads rate 0.
    QCOMPARE(first.downloadRate, first.downloadTotal);
    QCOMPARE(samples.at(1).at(0).value<VpnStats>().downloadRate, 0);

    // From here the list should hold the commands of the disconnect alone; the loop below relies
    // on it.
    m_commands.clear();
    m_states.clear();
    korvtest::runTask(engine->disconnect(), 30s);
    QTRY_COMPARE(m_states, (QList<VpnState>{VpnState::disconnecting, VpnState::disconnected}));
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
    QVERIFY(!QFile::exists(SystemProxy::backupPath()));
    QVERIFY(!QFile::exists(ProcessGuard::pidFilePath("sing-box")));
    QVERIFY(!QFile::exists(ProcessGuard::sessionMarkerPath()));
    // The configuration stays after a disconnect, unlike the pid file, the session marker and the
    // proxy backup.
    QVERIFY(QFile::exists(engine->configPath()));
    QTRY_VERIFY(!korvtest::processAlive(int(*pid)));
    // The proxy is restored before the core is stopped; a core that ends on terminate needs no kill.
    QVERIFY(!m_commands.isEmpty());
    // Any tasklist or taskkill entry here would mean that the stop went past the plain terminate
    // request.
    for (const QString& command : m_commands) {
        QVERIFY2(command.startsWith("reg "), qPrintable(command));
    }
    // Nothing follows the zero sample.
    QTRY_COMPARE(samples.last().at(0).value<VpnStats>(), VpnStats::zero);
    // A second disconnect on an idle engine must finish without an error and without sending
    // another sample.
    const qsizetype count = samples.size();
    korvtest::runTask(engine->disconnect());
    QCOMPARE(samples.size(), count);
}

void TestDesktopEngine::treeKillForACoreThatIgnoresTerminate()
{
    DesktopEngineSettings settings = korvtest::quickSettings();
    // Shortens the wait for a core that will not end by itself; the kill is due once it has
    // passed.
    settings.guard.terminateWait = 300ms;
    auto engine = makeEngine(settings);
    // The child gives the kill a tree to deal with: ending the core's own process would not be
    // enough.
    cue(R"({"ignore_sigterm": true, "spawn_child": true})");
    korvtest::runTask(engine->connect(trojanServer(), proxyOptions()), 60s);
    // Read before the disconnect, which removes the pid file.
    const std::optional<qint64> pid = korvtest::corePid();
    QVERIFY(pid);
    m_commands.clear();
    korvtest::runTask(engine->disconnect(), 30s);
    QCOMPARE(engine->state(), VpnState::disconnected);
    // Checked without waiting, since disconnect() may not finish before the core is gone. The
    // helper below is given some time.
    QVERIFY(!korvtest::processAlive(int(*pid)));
    // The helper that ignores terminate requests too went with the tree.
    const QRegularExpression helperLine(QStringLiteral("helper process started: pid (\\d+)"));
    const QRegularExpressionMatch helper = helperLine.match(engine->log().join('\n'));
    QVERIFY(helper.hasMatch());
    QTRY_VERIFY(!korvtest::processAlive(helper.captured(1).toInt()));
    // Compares positions in the joined text: the last reg call must come before the first
    // tasklist, and that before the first taskkill. A missing command fails as well, because
    // indexOf() then gives -1 and the comparison cannot hold.
    const QString order = m_commands.join(", ");
    const qsizetype lastReg = order.lastIndexOf("reg ");
    QVERIFY2(lastReg >= 0 && lastReg < order.indexOf("tasklist")
                 && order.indexOf("tasklist") < order.indexOf("taskkill"),
             qPrintable(order));
    QVERIFY(!QFile::exists(ProcessGuard::pidFilePath("sing-box")));
}

void TestDesktopEngine::coreOutputIsBounded()
{
    // A flood of lines, blank ones and one of a million characters, given through a cue file.
    Json lines = Json::array({"", "   ", std::string(1000000, 'x')});
    // With the three lines above this makes 703, well past the 500 the log keeps.
    for (int i = 0; i < 700; ++i) {
        lines.push_back("flood " + std::to_string(i));
    }
    const QString cueFile = m_dir.filePath("flood.json");
    QFile file(cueFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Json{{"lines", lines}}.dump()));
    file.close();
    // Here the cue is the path of a file instead of JSON text, which keeps the million characters
    // out of the cue itself.
    cue(QFile::encodeName(cueFile));
    auto engine = makeEngine();
    korvtest::runTask(engine->connect(trojanServer(), proxyOptions()), 60s);
    // The last line of the flood; once it is in the log, the earlier ones have been read and the
    // count below is final.
    QTRY_VERIFY(engine->log().contains("flood 699"));
    const QStringList log = engine->log();
    // Exactly 500, not merely at most: the log drops its oldest lines one by one and keeps itself
    // full.
    QCOMPARE(log.size(), 500);
    for (const QString& line : log) {
        QVERIFY(!line.trimmed().isEmpty());
        // A line is bounded on its own too, so that 500 of them cannot hold unlimited text.
        QVERIFY(line.size() <= 4000);
    }
    korvtest::runTask(engine->disconnect());
}

void TestDesktopEngine::vpnMode_data()
{
    QTest::addColumn<bool>("privileged");
    QTest::addColumn<VpnState>("state");
    QTest::newRow("with rights") << true << VpnState::connected;
    QTest::newRow("without rights") << false << VpnState::error;
}

void TestDesktopEngine::vpnMode()
{
    QFETCH(bool, privileged);
    QFETCH(VpnState, state);
    auto engine = makeEngine();
    cue(privileged ? R"({"privileged": true})" : R"({"privileged": false})");
    VpnEngineOptions options = proxyOptions();
    // systemProxy stays true from proxyOptions(), so an untouched Windows proxy below is the
    // effect of the mode and not of a switched-off option.
    options.mode = TunnelMode::vpn;
    // Serves both rows: the one with rights expects no failure text, the other the sentence about
    // rights.
    const QString failure = failureOf(engine->connect(trojanServer(), options));
    QCOMPARE(engine->state(), state);
    // VPN mode never touches the Windows proxy.
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
    if (privileged) {
        QCOMPARE(failure, QString());
        QVERIFY(engine->log().contains("[app] VPN (TUN) mode · Frankfurt"));
        korvtest::runTask(engine->disconnect());
    } else {
        QVERIFY2(failure.startsWith("VPN mode needs administrator rights."), qPrintable(failure));
        QVERIFY(engine->lastError()->startsWith("VPN mode needs administrator rights."));
    }
}

// "change" is a keyword that failingStep() turns into one broken condition; where the cue alone
// causes the failure, nothing else is changed. %socks and %http in a sentence are filled in with
// the ports the row ended up with. "coreStarted" separates failures found before the start from
// those that need a running core.
void TestDesktopEngine::failingStep_data()
{
    QTest::addColumn<QByteArray>("cues");
    QTest::addColumn<QString>("change"); // what the row breaks
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("coreStarted");
    QTest::newRow("unsupported") << QByteArray("{}") << "kcp"
                                 << "TROJAN over KCP is not supported by the desktop "
                                    "core. Pick another location."
                                 << false;
    QTest::newRow("port zero") << QByteArray("{}") << "socks 0"
                               << "Port 0 is not a valid local port. Change the local ports in Settings." << false;
    QTest::newRow("port too high") << QByteArray("{}") << "http 70000"
                                   << "Port 70000 is not a valid local port. Change the local ports in Settings."
                                   << false;
    // The engine notices this port before it starts the core, in contrast to "port taken at
    // start", where the core itself reports the conflict and the sentence is a different one.
    QTest::newRow("foreign listener") << QByteArray("{}") << "listener"
                                      << "Port %socks is already in use. Change "
                                         "the local ports in Settings."
                                      << false;
    QTest::newRow("wrong kinds") << QByteArray("{}") << "kinds"
                                 << "This location's settings can't be used" << false;
    QTest::newRow("no core") << QByteArray("{}") << "missing core"
                             << "" << false;
    QTest::newRow("configuration not written") << QByteArray("{}") << "unwritable"
                                               << "" << false;
    QTest::newRow("never listens") << QByteArray(R"({"skip_inbounds": ["mixed-in", "http-in"]})") << ""
                                   << "The core did not start listening on port %socks.\n"
                                   << true;
    // One port answers and the other does not. Checking the SOCKS port alone would let this pass
    // and point Windows at a dead HTTP port.
    QTest::newRow("socks only") << QByteArray(R"({"skip_inbounds": ["http-in"]})") << ""
                                << "The core is listening on %socks but not on %http, which is the port the system "
                                   "proxy uses."
                                << true;
    QTest::newRow("port taken at start") << QByteArray(
        R"({"fail_line": "FATAL[0000] start service: listen tcp: bind: address already in use"})")
                                         << ""
                                         << "Another program is already using one of the local ports." << true;
    // From this row on the core is up and listening when the step fails, so the failed connect
    // also has to stop it and remove its files.
    QTest::newRow("system proxy refused") << QByteArray("{}") << "no reg"
                                          << "The tunnel is up, but the system proxy could not be set" << true;
    QTest::newRow("nothing gets through") << QByteArray("{}") << "no web"
                                          << "The local proxy is listening, but nothing gets through it." << true;
}

void TestDesktopEngine::failingStep()
{
    QFETCH(QByteArray, cues);
    QFETCH(QString, change);
    QFETCH(QString, error);
    QFETCH(bool, coreStarted);
    // A folder below a file can never be made.
    auto engine = makeEngine(korvtest::quickSettings(), change == "unwritable" ? m_core + "/support" : QString());
    cue(cues);
    VpnEngineOptions options = proxyOptions();
    ServerConfig server = trojanServer();
    // Lives to the end of the function, so the port stays occupied throughout the connect.
    QTcpServer listener;
    // The probe hosts are process-wide and cleanup() does not reset them, so this test keeps the
    // old list to put back itself.
    const QStringList probeHosts = Reachability::probeHosts();
    if (change == "kcp") {
        server = trojanServer(QStringLiteral("kcp"));
    } else if (change == "socks 0") {
        options.socksPort = 0;
    } else if (change == "http 70000") {
        // Past 65535, the highest port number, so it has to be refused as a number before anything
        // tries to bind it.
        options.httpPort = 70000;
    } else if (change == "listener") {
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        // The foreign program's port becomes the SOCKS port, so the clash is certain and does not
        // hang on a fixed number.
        options.socksPort = listener.serverPort();
    } else if (change == "kinds") {
        // Without quotes the password becomes a JSON number where a string belongs.
        server = trojanServer(QStringLiteral("tcp"), "12345");
    } else if (change == "missing core") {
        options.corePath = m_dir.filePath("nowhere/sing-box");
    } else if (change == "no reg") {
        CommandRunner::setCommandFolder(m_dir.filePath("empty"));
    } else if (change == "no web") {
        // Nothing listens on the port just found free, so the traffic check fails although the
        // local proxy itself is up.
        Reachability::setProbeHosts({QStringLiteral("127.0.0.1:%1").arg(korvtest::freePort())});
    }
    // Done after the changes above. If the listener got port 50123, the expected text becomes
    // "Port 50123 is already in use." and so on.
    error.replace("%socks", QString::number(options.socksPort)).replace("%http", QString::number(options.httpPort));

    const QString failure = failureOf(engine->connect(server, options));
    // The shared settings go back before the first check, because a failing check returns at once
    // and would carry them into later tests.
    Reachability::setProbeHosts(probeHosts);
    CommandRunner::setCommandFolder(bundle);
    QVERIFY(!failure.isEmpty());
    QCOMPARE(engine->state(), VpnState::error);
    QVERIFY(engine->lastError());
    QVERIFY2(engine->lastError()->startsWith(error), qPrintable(*engine->lastError()));
    QTRY_VERIFY(!m_states.isEmpty() && m_states.last() == VpnState::error);
    // Holds for every row, including those that fail late: a failed connect must leave the user's
    // proxy as it found it.
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
    QVERIFY(!QFile::exists(ProcessGuard::pidFilePath("sing-box")));
    QVERIFY(!QFile::exists(ProcessGuard::sessionMarkerPath()));
    const QStringList log = engine->log();
    // The mode line marks the start of a core: exactly one when the row got that far, none when it
    // was stopped earlier.
    QCOMPARE(
        std::count_if(log.begin(), log.end(), [](const QString& line) { return line.startsWith("[app] Proxy mode"); }),
        coreStarted ? 1 : 0);
    if (change == "unsupported") {
        QCOMPARE(m_states, QList<VpnState>{VpnState::error});
    }
}

// Holding the proxy takes three things together: the kill switch, proxy mode and a system proxy
// the engine set. The first two rows have all three; each of the last three lacks one.
void TestDesktopEngine::coreExit_data()
{
    QTest::addColumn<TunnelMode>("mode");
    QTest::addColumn<bool>("killSwitch");
    QTest::addColumn<bool>("systemProxy");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("held");
    QTest::addColumn<VpnState>("state");
    QTest::newRow("held") << TunnelMode::proxy << true << true << SIGKILL << true << VpnState::error;
    // Ended by SIGTERM, the core exits with code 0, so the state is disconnected rather than
    // error. The hold does not depend on that code.
    QTest::newRow("code 0 held too") << TunnelMode::proxy << true << true << SIGTERM << true << VpnState::disconnected;
    QTest::newRow("kill switch off") << TunnelMode::proxy << false << true << SIGKILL << false << VpnState::error;
    QTest::newRow("system proxy off") << TunnelMode::proxy << true << false << SIGKILL << false << VpnState::error;
    QTest::newRow("vpn mode") << TunnelMode::vpn << true << true << SIGKILL << false << VpnState::error;
}

void TestDesktopEngine::coreExit()
{
    QFETCH(TunnelMode, mode);
    QFETCH(bool, killSwitch);
    QFETCH(bool, systemProxy);
    QFETCH(int, signal);
    QFETCH(bool, held);
    QFETCH(VpnState, state);
    auto engine = makeEngine();
    engine->setKillSwitch(killSwitch);
    // The VPN row needs the rights to get its tunnel up; without them it would fail in the connect
    // and there would be no core to kill.
    cue(R"({"privileged": true})");
    VpnEngineOptions options = proxyOptions();
    options.mode = mode;
    options.systemProxy = systemProxy;
    korvtest::runTask(engine->connect(trojanServer(), options), 60s);
    const std::optional<qint64> pid = korvtest::corePid();
    QVERIFY(pid);
    ::kill(static_cast<pid_t>(*pid), signal);
    // The exit is noticed asynchronously, so the state is polled.
    QTRY_COMPARE(engine->state(), state);
    QTRY_COMPARE(m_states.last(), state);
    QCOMPARE(engine->holdingProxy(), held);
    const QString proxy = korvtest::windowsProxy();
    // While held, Windows still points at the local port although nothing serves it any more, so
    // programs that use the proxy get no connection instead of going out past the tunnel.
    if (held) {
        QCOMPARE(proxy, QStringLiteral("on 127.0.0.1:%1").arg(options.httpPort));
        QCOMPARE(engine->log().last(), QString("[app] kill switch: holding the system proxy"));
    } else {
        QCOMPARE(proxy, "on " + corporateProxy);
    }
    // A core that dies while connected always leaves a sentence, even for code 0.
    QVERIFY(engine->lastError() && engine->lastError()->startsWith("The tunnel stopped unexpectedly (exit code "));
    // The marker goes even while the proxy is held; the hold is tracked by the engine and not by
    // this file.
    QVERIFY(!QFile::exists(ProcessGuard::sessionMarkerPath()));
    // A disconnect ends the hold. In the rows without one it must do no harm and leave the user's
    // proxy in place.
    korvtest::runTask(engine->disconnect());
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
    QVERIFY(!engine->holdingProxy());
}

void TestDesktopEngine::holdOutlivesAFailedRetryUntilDisconnect()
{
    auto engine = makeEngine();
    // One set of options serves both connects, so the held port is the port the retry asks for as
    // well.
    const VpnEngineOptions options = proxyOptions();
    korvtest::runTask(engine->connect(trojanServer(), options), 60s);
    ::kill(static_cast<pid_t>(*korvtest::corePid()), SIGKILL);
    QTRY_COMPARE(engine->state(), VpnState::error);
    QVERIFY(engine->holdingProxy());
    const QString held = QStringLiteral("on 127.0.0.1:%1").arg(options.httpPort);

    // Applies to the next core, so the retry fails while the hold from the first tunnel is still
    // in force.
    cue(R"({"fail_line": "FATAL[0000] start service: dial tcp: connection refused"})");
    QVERIFY(!failureOf(engine->connect(trojanServer(), options)).isEmpty());
    QCOMPARE(engine->state(), VpnState::error);
    // The cleanup after a failed retry must not restore the user's proxy, or one failed reconnect
    // would quietly undo the kill switch.
    QCOMPARE(korvtest::windowsProxy(), held);
    QVERIFY(engine->holdingProxy());

    korvtest::runTask(engine->disconnect());
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
    QVERIFY(!QFile::exists(SystemProxy::backupPath()));
}

void TestDesktopEngine::connectWithoutSystemProxyEndsTheHold()
{
    auto engine = makeEngine();
    VpnEngineOptions options = proxyOptions();
    korvtest::runTask(engine->connect(trojanServer(), options), 60s);
    ::kill(static_cast<pid_t>(*korvtest::corePid()), SIGKILL);
    // The hold begins some time after the core's death, so it is waited for before the retry.
    QTRY_VERIFY(engine->holdingProxy());
    m_states.clear();
    // The retry does not set the Windows proxy itself, so nothing would end the hold but this connect.
    options.systemProxy = false;
    korvtest::runTask(engine->connect(trojanServer(), options), 60s);
    QCOMPARE(engine->state(), VpnState::connected);
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
    QVERIFY(!engine->holdingProxy());
    korvtest::runTask(engine->disconnect());
}

void TestDesktopEngine::exitWhileConnectingLeavesTheRestoreToTheConnect()
{
    // Every reg call takes half a second, so the core dies while the system proxy is being set.
    CommandRunner::setCommandFolder(commandFolderWith("sleep 0.5", {}));
    auto engine = makeEngine();
    // The delay lets the core listen first and then die among the slow reg calls. A shorter one
    // would turn this into a failure to start.
    cue(R"({"die_after_ms": 1500, "die_code": 1})");
    const QString failure = failureOf(engine->connect(trojanServer(), proxyOptions()));
    QVERIFY(!failure.isEmpty());
    QCOMPARE(engine->state(), VpnState::error);
    // The exit was seen and logged while the connect was still at work, so the later restore did
    // not happen for want of noticing it.
    QVERIFY(engine->log().contains("[app] core exited with code 1"));
    // The user's own proxy survives: the restore ran once, after the connect's own change.
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
    QVERIFY(!QFile::exists(SystemProxy::backupPath()));
    // The tunnel never reached the connected state, so there is nothing for the kill switch to
    // hold.
    QVERIFY(!engine->holdingProxy());
}

void TestDesktopEngine::stopThatFailsIsReported()
{
    // An empty first argument gives reg no extra behaviour, while taskkill reports a refusal and
    // exits with 1, so the forced stop fails as well.
    CommandRunner::setCommandFolder(commandFolderWith({}, "echo 'ERROR: Access is denied.' >&2\nexit 1"));
    DesktopEngineSettings settings = korvtest::quickSettings();
    settings.guard.terminateWait = 300ms;
    // Bounds the wait after the kill attempt, which cannot succeed here.
    settings.guard.killWait = 300ms;
    auto engine = makeEngine(settings);
    cue(R"({"ignore_sigterm": true})");
    korvtest::runTask(engine->connect(trojanServer(), proxyOptions()), 60s);
    const qint64 pid = *korvtest::corePid();
    // Entered before the disconnect: the core is meant to survive it, and cleanup() has to end it
    // if a check below fails.
    m_strays.append(pid);
    const QString failure = failureOf(engine->disconnect());
    const QString sentence = QStringLiteral("The core did not stop: process %1 is still running. End it in Task "
                                            "Manager, then connect again.")
                                 .arg(pid);
    // The sentence reaches the caller through the failed task and stays readable in lastError();
    // both must name the same process.
    QCOMPARE(failure, sentence);
    QCOMPARE(engine->lastError(), std::optional<QString>(sentence));
    QCOMPARE(engine->state(), VpnState::error);
    QVERIFY(korvtest::processAlive(int(pid)));
    // The pid file stays for the next start's sweep.
    QCOMPARE(korvtest::corePid(), std::optional<qint64>(pid));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Waits for the real end, so this core does not run on into the next row.
    QTRY_VERIFY(!korvtest::processAlive(int(pid)));
}

void TestDesktopEngine::newerConnectSupersedes()
{
    auto engine = makeEngine();
    cue(R"({"listen_delay_ms": 1500})");
    const VpnEngineOptions options = proxyOptions();
    // Started but not awaited, so the second connect arrives while this one is waiting for the
    // core's late ports.
    QCoro::Task<> first = engine->connect(trojanServer(), options);
    QTRY_COMPARE(m_states, QList<VpnState>{VpnState::connecting});
    // Meant for the second core, which should listen at once.
    cue("{}");
    korvtest::runTask(engine->connect(trojanServer(), options), 60s);
    // The replaced connect must end without an exception, since runTask() would pass one on and
    // fail the test.
    korvtest::runTask(std::move(first));
    QCOMPARE(engine->state(), VpnState::connected);
    // The first attempt closes with disconnected before the second begins, so a listener hears two
    // separate runs.
    QTRY_COMPARE(
        m_states,
        (QList<VpnState>{VpnState::connecting, VpnState::disconnected, VpnState::connecting, VpnState::connected}));
    korvtest::runTask(engine->disconnect());
}

void TestDesktopEngine::disconnectDuringConnect()
{
    auto engine = makeEngine();
    cue(R"({"listen_delay_ms": 3000})");
    QCoro::Task<> connecting = engine->connect(trojanServer(), proxyOptions());
    QTRY_COMPARE(m_states, QList<VpnState>{VpnState::connecting});
    korvtest::runTask(engine->disconnect(), 30s);
    // The interrupted connect ends quietly: being called off by the user is not a failure, which
    // is also why lastError() stays empty below.
    korvtest::runTask(std::move(connecting));
    QCOMPARE(engine->state(), VpnState::disconnected);
    QCOMPARE(engine->lastError(), std::nullopt);
    QTRY_COMPARE(m_states, (QList<VpnState>{VpnState::connecting, VpnState::disconnected}));
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
}

void TestDesktopEngine::callOrder_data()
{
    // c<name>: connect to that location; d: disconnect; s: shutdown; k: the running core is killed (SIGKILL).
    // u<name> first: the tunnel to that location is up before the rest follow; otherwise the first connect is in
    // its late listen when the others follow back to back. Every core opens its ports late and outlives a
    // terminate request. Trouble: "slow reg" (every reg call takes a second, so a kill lands while a stop
    // restores the proxy), "stubborn" (taskkill fails too, so a core outlives every stop).
    // Expected: the end state; the core ("last": the one of the last location, "none", "stray": the first one,
    // still running and in its pid file); the Windows proxy ("tunnel" or "user"); the start of the last error
    // and of the last call's failure; the states heard once the calls begin.
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<VpnState>("state");
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QList<VpnState>>("heard");
    using enum VpnState;
    // The sentence goes on with a pid known only at run time, so the table holds its beginning;
    // callOrder() builds the whole one.
    const QString didNotStop = QStringLiteral("The core did not stop: process ");
    // The connect to Rome is overtaken by the disconnect before it begins, so it adds no
    // connecting of its own to the states heard.
    QTest::newRow("connect, connect, disconnect") << "cOslo cRome d"
                                                  << "" << disconnected << "none"
                                                  << "user"
                                                  << "" << QList{connecting, disconnected};
    QTest::newRow("connect, disconnect, connect") << "cOslo d cRome"
                                                  << "" << connected << "last"
                                                  << "tunnel"
                                                  << "" << QList{connecting, disconnected, connecting, connected};
    QTest::newRow("connect, disconnect, disconnect") << "cOslo d d"
                                                     << "" << disconnected << "none"
                                                     << "user"
                                                     << "" << QList{connecting, disconnected};
    // Three picks but two runs: Rome gives way to Lima while waiting, so connecting is heard
    // twice, not three times.
    QTest::newRow("three location picks") << "cOslo cRome cLima"
                                          << "" << connected << "last"
                                          << "tunnel"
                                          << "" << QList{connecting, disconnected, connecting, connected};
    QTest::newRow("disconnect during a late listen") << "cOslo d"
                                                     << "" << disconnected << "none"
                                                     << "user"
                                                     << "" << QList{connecting, disconnected};
    // A shutdown is silent: what its attempt did meanwhile is not heard.
    QTest::newRow("shutdown, then connect, disconnect") << "cOslo s cRome d"
                                                        << "" << disconnected << "none"
                                                        << "user"
                                                        << "" << QList{connecting};
    // No disconnected is heard between the two connecting states, because the shutdown ended the
    // first run silently and the disconnect after it found nothing to end.
    QTest::newRow("shutdown, then disconnect, connect") << "cOslo s d cRome"
                                                        << "" << connected << "last"
                                                        << "tunnel"
                                                        << "" << QList{connecting, connecting, connected};
    QTest::newRow("shutdown, then disconnect, disconnect") << "cOslo s d d"
                                                           << "" << disconnected << "none"
                                                           << "user"
                                                           << "" << QList{connecting};
    QTest::newRow("shutdown between location picks") << "cOslo s cRome cLima"
                                                     << "" << connected << "last"
                                                     << "tunnel"
                                                     << "" << QList{connecting, connecting, connected};
    QTest::newRow("shutdown during a late listen, then disconnect") << "cOslo s d"
                                                                    << "" << disconnected << "none"
                                                                    << "user"
                                                                    << "" << QList{connecting};
    // The dead core's end belongs to its own run: the later call ends as asked.
    QTest::newRow("core killed while a later connect waits") << "uOslo cRome k"
                                                             << "slow reg" << connected << "last"
                                                             << "tunnel"
                                                             << "" << QList{error, connecting, connected};
    QTest::newRow("core killed while two later connects wait")
        << "uOslo cRome cLima k"
        << "slow reg" << connected << "last"
        << "tunnel"
        << "" << QList{error, disconnected, connecting, connected};
    QTest::newRow("core killed while a disconnect waits") << "uOslo cRome d k"
                                                          << "slow reg" << disconnected << "none"
                                                          << "user"
                                                          << "" << QList{error, disconnected};
    // A core that outlives every stop fails the call that asked for its end.
    QTest::newRow("stubborn core, disconnect during connecting")
        << "cOslo d"
        << "stubborn" << error << "stray"
        << "user" << didNotStop << QList{connecting, disconnecting, error};
    QTest::newRow("stubborn core, second connect during connecting")
        << "cOslo cRome"
        << "stubborn" << error << "stray"
        << "user" << didNotStop << QList{connecting, error};
}

void TestDesktopEngine::callOrder()
{
    QFETCH(QString, calls);
    QFETCH(QString, trouble);
    QFETCH(VpnState, state);
    QFETCH(QString, core);
    QFETCH(QString, proxy);
    QFETCH(QString, error);
    QFETCH(QList<VpnState>, heard);
    DesktopEngineSettings settings = korvtest::quickSettings();
    settings.guard.terminateWait = 500ms;
    // A core that outlives the row keeps its statistics port; no later row may meet it there.
    settings.statsPort = korvtest::freePort();
    auto engine = makeEngine(settings);
    const VpnEngineOptions options = proxyOptions();
    QStringList steps = calls.split(QLatin1Char(' '));
    const bool fromUp = steps.first().startsWith(QLatin1Char('u'));
    if (fromUp) {
        // takeFirst() removes the step, so the loop below begins with the calls that follow it;
        // mid(1) turns "uOslo" into "Oslo".
        korvtest::runTask(engine->connect(location(steps.takeFirst().mid(1)), options), 60s);
        QTRY_COMPARE(m_states.last(), VpnState::connected);
        m_states.clear();
    }
    // Set after the tunnel of a u row is up, so that first connect is not slowed by the late
    // listen.
    cue(R"({"listen_delay_ms": 1500, "ignore_sigterm": true})");
    if (trouble == "slow reg") {
        CommandRunner::setCommandFolder(commandFolderWith("sleep 1", {}));
    } else if (trouble == "stubborn") {
        CommandRunner::setCommandFolder(commandFolderWith({}, "exit 1"));
    }
    // The calls are started back to back and their tasks kept, so they overlap inside the engine;
    // they are awaited after the loop.
    std::vector<QCoro::Task<>> tasks;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        if (step.startsWith(QLatin1Char('c'))) {
            tasks.push_back(engine->connect(location(step.mid(1)), options));
        } else if (step == QLatin1String("d")) {
            tasks.push_back(engine->disconnect());
        } else if (step == QLatin1String("k")) {
            // The dying core's pid is taken from the pid file at this moment, while the later
            // calls are already waiting.
            QVERIFY(korvtest::corePid());
            ::kill(static_cast<pid_t>(*korvtest::corePid()), SIGKILL);
        } else {
            tasks.push_back(engine->shutdown());
        }
        // Only the first call is waited on. Stopped any earlier, the core could still end on the
        // terminate request, and the row would not reach the order it is about.
        if (i == 0 && !fromUp) {
            // The core runs and ignores terminate requests; it listens late.
            QTRY_VERIFY(korvtest::corePid() && korvtest::ignoresTerminate(*korvtest::corePid()));
            QCOMPARE(m_states, QList<VpnState>{VpnState::connecting});
        }
    }
    // Overwritten by each task in turn, so what remains is the outcome of the last call, the one
    // the error column speaks of.
    QString lastFailure;
    for (QCoro::Task<>& task : tasks) {
        lastFailure = failureOf(std::move(task));
    }
    // Read once the tasks are done: a pid here means a core is still on record.
    const std::optional<qint64> pid = korvtest::corePid();
    if (core == "stray" && pid) {
        m_strays.append(*pid);
    }
    // Whatever the engine still has queued (a dead core's stop) runs before the end is read.
    QTRY_VERIFY_WITH_TIMEOUT(!engine->busy(), 30000);
    QCOMPARE(engine->state(), state);
    QTRY_COMPARE(m_states, heard);
    // For "cOslo cRome cLima" this gives Lima. A u step was taken off the list before, and each
    // row keeps at least one c step, so last() has something to return.
    const QString lastLocation = steps.filter(QRegularExpression("^c")).last().mid(1);
    // Each connect clears the log, so a single mode line shows that the waiting connects in
    // between started no core of their own.
    const QStringList started = engine->log().filter(QStringLiteral("[app] Proxy mode · "));
    if (core == "last") {
        // The core runs for the last location asked for, and no other started after it.
        QCOMPARE(started, QStringList{QStringLiteral("[app] Proxy mode · ") + lastLocation});
        QVERIFY(pid && korvtest::processAlive(int(*pid)));
    } else if (core == "stray") {
        // No core started beside the one that would not stop, and its pid stays for the next start's sweep.
        QCOMPARE(started, QStringList{QStringLiteral("[app] Proxy mode · ") + steps.first().mid(1)});
        QVERIFY(pid && korvtest::processAlive(int(*pid)));
    } else {
        QVERIFY(!pid);
    }
    const QString tunnelProxy = QStringLiteral("on 127.0.0.1:%1").arg(options.httpPort);
    QCOMPARE(korvtest::windowsProxy(), proxy == "tunnel" ? tunnelProxy : "on " + corporateProxy);
    if (error.isEmpty()) {
        QCOMPARE(engine->lastError(), std::nullopt);
        QCOMPARE(lastFailure, QString());
    } else {
        // The full sentence with the surviving core's pid; the last call's failure and lastError()
        // must both match it.
        const QString sentence = EngineMessages::didNotStop(pid.value_or(0));
        QCOMPARE(engine->lastError(), std::optional(sentence));
        QCOMPARE(lastFailure, sentence);
    }
    // Rows that end connected take their core down here, so it does not run on into the next row.
    if (state == VpnState::connected) {
        korvtest::runTask(engine->disconnect(), 30s);
    }
}

void TestDesktopEngine::statsPort_data()
{
    QTest::addColumn<int>("socks");
    QTest::addColumn<int>("http");
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<int>("statsPort");
    // 19090 is the port tried first. The next row gives both local ports 19090 and 19091, so 19092
    // is expected; in the last row a foreign program has 19090 and the choice moves one up.
    QTest::newRow("defaults") << 10808 << 10809 << false << 19090;
    QTest::newRow("past both local ports") << 19090 << 19091 << false << 19092;
    QTest::newRow("past a foreign listener") << 10808 << 10809 << true << 19091;
}

void TestDesktopEngine::statsPort()
{
    QFETCH(int, socks);
    QFETCH(int, http);
    QFETCH(bool, foreign);
    QFETCH(int, statsPort);
    QTcpServer listener;
    if (foreign) {
        // Stays open until the test returns, so the port is still taken when the engine looks for
        // one.
        QVERIFY(listener.listen(QHostAddress::LocalHost, 19090));
    }
    auto engine = makeEngine();
    VpnEngineOptions options = proxyOptions();
    options.socksPort = socks;
    options.httpPort = http;
    // The ports are what matters here, so the Windows proxy is left out of it.
    options.systemProxy = false;
    korvtest::runTask(engine->connect(trojanServer(), options), 60s);
    QFile file(engine->configPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Json document = *JsonText::parse(file.readAll());
    // The choice is read from the configuration written for the core, which is where it takes
    // effect.
    QCOMPARE(JsonText::fromStd(document["experimental"]["clash_api"]["external_controller"].get<std::string>()),
             QStringLiteral("127.0.0.1:%1").arg(statsPort));
    korvtest::runTask(engine->disconnect());
}

void TestDesktopEngine::measureDelay_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("reached");
    // -1 stands for a port opened by the test itself, since a listener made in this function would
    // be closed again before the row runs.
    QTest::newRow("listening") << "127.0.0.1" << -1 << true;
    QTest::newRow("closed") << "127.0.0.1" << int(korvtest::freePort()) << false;
    QTest::newRow("empty address") << "" << 443 << false;
    QTest::newRow("port zero") << "127.0.0.1" << 0 << false;
    // One above the highest valid port, to pin the upper edge of the range.
    QTest::newRow("port too high") << "127.0.0.1" << 65536 << false;
}

void TestDesktopEngine::measureDelay()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, reached);
    QTcpServer listener;
    if (port == -1) {
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        port = listener.serverPort();
    }
    ServerConfig::Fields fields = trojanServer().fields();
    fields.address = address;
    fields.port = port;
    auto engine = makeEngine();
    const int delay = korvtest::runTask(engine->measureDelay(ServerConfig(std::move(fields))));
    // A delay of 0 counts as reached, as a local answer may take less than a millisecond. A
    // failure has to be exactly -1.
    QCOMPARE(delay >= 0, reached);
    if (!reached) {
        QCOMPARE(delay, -1);
    }
}

void TestDesktopEngine::sweepOrphans_data()
{
    QTest::addColumn<bool>("same");
    QTest::addColumn<bool>("killed");
    QTest::newRow("the recorded core") << true << true;
    // The pid matches but the recorded start time does not, as when the system has given the
    // number to another program. That process must be left running.
    QTest::newRow("a reused pid") << false << false;
}

void TestDesktopEngine::sweepOrphans()
{
    QFETCH(bool, same);
    QFETCH(bool, killed);
    // A core a crashed run left behind, with its pid file and an open session marker.
    qint64 pid = 0;
    // Detached, so the process belongs to no QProcess object, much like one whose parent has
    // crashed.
    QVERIFY(QProcess::startDetached(m_core, {QStringLiteral("linger")}, {}, &pid));
    m_strays.append(pid);
    // The identity may not be readable right after the start, and the pid file below is built from
    // it.
    QTRY_VERIFY(win32::processIdentity(pid).has_value());
    const win32::ProcessIdentity identity = *win32::processIdentity(pid);
    // One unit off is enough: the start time must match exactly for the process to count as the
    // recorded one.
    const quint64 startTime = same ? identity.startTime : identity.startTime + 1;
    QDir().mkpath(AppPaths::supportDir());
    QFile pidFile(ProcessGuard::pidFilePath("sing-box"));
    QVERIFY(pidFile.open(QIODevice::WriteOnly));
    // Three lines: pid, start time, executable path. For example 4242, then 987654, then the full
    // path of the core, each ended by a line break.
    pidFile.write(QByteArray::number(pid) + '\n' + QByteArray::number(startTime) + '\n'
                  + QString::fromStdU16String(identity.executable).toUtf8() + '\n');
    pidFile.close();
    ProcessGuard::markSessionOpen();
    // Completes the picture of a crash: the Windows proxy still points at a tunnel that is gone,
    // with the user's own in the backup.
    korvtest::runTask(SystemProxy::enable(10809));
    QCOMPARE(korvtest::windowsProxy(), "on 127.0.0.1:10809");

    // Called without an engine object, as this cleaning up comes before a tunnel exists.
    korvtest::runTask(DesktopVpnEngine::sweepOrphans(), 30s);
    if (killed) {
        QTRY_VERIFY(!korvtest::processAlive(int(pid)));
    } else {
        QVERIFY(korvtest::processAlive(int(pid)));
    }
    // Both rows end the same way here: whether or not the process was killed, the stale files go
    // and the user's proxy comes back.
    QVERIFY(!QFile::exists(ProcessGuard::pidFilePath("sing-box")));
    QVERIFY(!QFile::exists(ProcessGuard::sessionMarkerPath()));
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
}

void TestDesktopEngine::shutdownThenConnectWatchesAgain()
{
    auto engine = makeEngine();
    const VpnEngineOptions options = proxyOptions();
    korvtest::runTask(engine->connect(trojanServer(), options), 60s);
    // Both states must have arrived before the list is cleared, or a late one would turn up in the
    // comparison at the end.
    QTRY_COMPARE(m_states.size(), 2);
    m_states.clear();
    korvtest::runTask(engine->shutdown(), 30s);
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
    QVERIFY(!QFile::exists(ProcessGuard::pidFilePath("sing-box")));
    // The program ran on (elevation declined): the next tunnel's core death is seen again.
    korvtest::runTask(engine->connect(trojanServer(), options), 60s);
    ::kill(static_cast<pid_t>(*korvtest::corePid()), SIGKILL);
    QTRY_COMPARE(engine->state(), VpnState::error);
    // Nothing from the shutdown appears in front, so it was silent, while the second tunnel is
    // reported in full, including its core's death.
    QTRY_COMPARE(m_states, (QList<VpnState>{VpnState::connecting, VpnState::connected, VpnState::error}));
    korvtest::runTask(engine->disconnect());
}

void TestDesktopEngine::disposeThenDelete()
{
    DesktopEngineSettings settings = korvtest::quickSettings();
    settings.guard.terminateWait = 300ms;
    auto engine = makeEngine(settings);
    cue(R"({"ignore_sigterm": true})");
    korvtest::runTask(engine->connect(trojanServer(), proxyOptions()), 60s);
    const qint64 pid = *korvtest::corePid();
    // Cleared so that the last check can show that nothing was heard from dispose() onwards.
    m_states.clear();
    // Starts the stop without a task to wait for. The engine is destroyed right after it, so the
    // stop cannot rely on the object any more.
    engine->dispose();
    engine.reset();
    // The stop goes on without the engine: proxy restored, core ended, files gone.
    QTRY_VERIFY_WITH_TIMEOUT(!korvtest::processAlive(int(pid)), 15000);
    // Waited for separately, because the files may go a little later than the process.
    QTRY_VERIFY(!QFile::exists(ProcessGuard::sessionMarkerPath()));
    QCOMPARE(korvtest::windowsProxy(), "on " + corporateProxy);
    QVERIFY(m_states.isEmpty());
}

void TestDesktopEngine::coreVersion_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("version");
    QTest::newRow("the custom core") << "core"
                                     << "sing-box version 1.13.18";
    QTest::newRow("no core anywhere") << "missing"
                                      << "";
}

void TestDesktopEngine::coreVersion()
{
    QFETCH(QString, path);
    QFETCH(QString, version);
    // The "nowhere" folder is not created by any test, so that path names no file.
    const QString customPath = path == "core" ? m_core : m_dir.filePath("nowhere/sing-box");
    // Asked of the class, without an engine; the row with the core expects the version line the
    // executable reports.
    QCOMPARE(korvtest::runTask(DesktopVpnEngine::coreVersion(customPath), 30s), version);
}

// Registers the suite under its name while the program is being loaded, so no list elsewhere has
// to call it. The moc include after it is needed because a class with Q_OBJECT is defined in a
// .cpp file.
const korvtest::SuiteRegistration testDesktopEngineSuite{"test_desktop_engine", korvtest::run<TestDesktopEngine>};

#include "test_desktop_engine.moc"
