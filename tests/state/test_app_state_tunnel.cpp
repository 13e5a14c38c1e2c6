// Connecting and disconnecting through the application state over the real engine, the stand-in core, the
// stand-in `reg` and loopback servers: refusals, the local proxy per state, the engine's events, the leak watch,
// latency, the heartbeat's and a logout's take-down, and shutdown.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <utility>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "app_state_fixture.h"
#include "engine_support.h"
#include "process_alive.h"
#include "services/command_runner.h"
#include "services/vpn/engine_messages.h"
#include "services/vpn/local_proxy.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::AppStateFixture;
using korvtest::connectWait;

// Drives an AppState built by a fixture through whole connection cycles and compares what it
// reports with what happens around it: the core's process id, the Windows proxy, the local proxy,
// the timers and the desktop notices. A test prepares servers, preferences and core behaviour
// first, then runs a call's coroutine to its end through the fixture. The engine's events are
// queued and can arrive after that end, so tests usually poll the VPN state before reading the
// rest. QtTest calls init() and cleanup() around each test and each data row, so rows share no
// fixture, and m_strays carries process ids from a test to its cleanup.
class TestAppStateTunnel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusals_data();
    void refusals();
    void localProxyPerState_data();
    void localProxyPerState();
    void aCoreThatWillNotStop();
    void slowHint();
    void mistypedPreferencesConnectWithTheirDefaults();
    void settingsChangedWhileConnectingKeepTheTunnelsPort();
    void aFailedStartKeepsItsText();
    void deathWithoutKillSwitch();
    void selectServerMovesTheTunnel();
    void callOrder_data();
    void callOrder();
    void bindingChangeRestartsTheCore();
    void autoConnectAtStartUp();
    void heartbeatTakesTheTunnelDown();
    void losingTheTunnelsServerTakesItDown_data();
    void losingTheTunnelsServerTakesItDown();
    void logoutDuringAHoldRestoresTheProxy();
    void shutdownThenConnectWatchesAgain();
    void leakCheckAskedForDuringACheckRunsAfterIt();
    void leakCheckEndingAfterADisconnectIsDropped();
    void pingAllRunsOnceAndKeepsListedServers();

private:
    // Looked up through the fixture on each use, because makeFixture() and the fixture's restart()
    // put another AppState in place; a reference kept across either would refer to the old one.
    AppState& state() { return m_fixture->state(); }
    void makeFixture(AppStateFixture::Options options = {});
    // Connects (the given server, else the selected one) and waits for `connected`.
    void connectNow(std::optional<ServerConfig> server = std::nullopt);
    QString heldProxy() const { return QStringLiteral("on 127.0.0.1:%1").arg(m_fixture->httpPort()); }
    // The text for the proxy the user had before any connect, which must be back whenever the
    // tunnel no longer holds the setting.
    QString userProxy() const { return QStringLiteral("on ") + AppStateFixture::userProxy(); }

    std::unique_ptr<AppStateFixture> m_fixture;
    QList<qint64> m_strays; // cores that outlived every stop, ended after the test
};

void TestAppStateTunnel::init()
{
    // Builds the default fixture even for tests that need other options; those call makeFixture()
    // again and replace it before doing anything else.
    makeFixture();
}

void TestAppStateTunnel::cleanup()
{
    // The exchange empties the list while handing it over, so a later cleanup cannot signal an old
    // process id that the system has since given to another process. QtTest runs cleanup() after a
    // failed test too, so a failed check leaves no stray behind.
    for (const qint64 pid : std::exchange(m_strays, {})) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // Goes last, after the strays are ended, and before the next init() builds a new fixture.
    m_fixture.reset();
}

void TestAppStateTunnel::makeFixture(AppStateFixture::Options options)
{
    // The old fixture must be gone before the new one is built. With the assignment alone,
    // make_unique would construct the second while the first still existed.
    m_fixture.reset();
    m_fixture = std::make_unique<AppStateFixture>(std::move(options));
}

void TestAppStateTunnel::connectNow(std::optional<ServerConfig> server)
{
    // An empty `server` leaves the choice to the state. The run ends with the call itself, which
    // can be before the engine's `connected` event arrives, hence the polling below.
    m_fixture->run(state().connect(std::move(server)));
    // A refusal is caught here with its text, instead of showing up as a bare timeout in the next
    // check. A failing check returns from this helper only; the calling test is marked as failed
    // but goes on.
    QVERIFY2(!state().connectionError(), qPrintable(state().connectionError().value_or(QString())));
    QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, connectWait);
}

void TestAppStateTunnel::refusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("error");
    // This row needs no setup in the test: a fresh fixture has no servers, so the connect is
    // refused at once.
    QTest::newRow("no server") << "none"
                               << "No servers are available on your account yet.";
    QTest::newRow("account not active") << "inactive"
                                        << "Your account is not active.";
    QTest::newRow("account blocked") << "blocked"
                                     << "Your plan has ended.";
    QTest::newRow("VPN mode without administrator rights") << "vpn"
                                                           << "VPN mode needs administrator rights.";
}

void TestAppStateTunnel::refusals()
{
    QFETCH(QString, situation);
    QFETCH(QString, error);
    // The two account rows differ only in the panel's answer. "inactive" sends no reason, so the
    // expected sentence is the application's own; "blocked" sends the expected text itself, which
    // must come through unchanged.
    if (situation == "inactive" || situation == "blocked") {
        m_fixture->panel.addAccount("alice", "secret");
        // Set before signing in, so that the state learns of the refusal with the sign-in and no
        // heartbeat is needed.
        m_fixture->panel.setCanConnect("alice", false,
                                       situation == "blocked" ? std::optional(error) : std::optional<QString>());
        QVERIFY(m_fixture->signIn());
    }
    if (situation == "vpn") {
        // A server has to be there, or the row would end in the "no server" refusal and never
        // reach the check for administrator rights.
        m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
        m_fixture->run(m_fixture->storage().setVpnMode(true));
        QVERIFY(state().needsElevation());
    }
    // Created after the setup, whose own changes would otherwise satisfy the check that the
    // refusal was announced.
    QSignalSpy changes(&state(), &AppState::changed);
    m_fixture->run(state().connect());
    QCOMPARE(state().connectionError(), std::optional(error));
    QVERIFY(!changes.isEmpty());
    // A refused connect must leave no wish to be connected and no call in progress.
    QVERIFY(!state().wantConnected());
    QVERIFY(!state().connecting());
    QCOMPARE(state().vpnState(), VpnState::disconnected);
    // Dismissing the error is a separate step for the user; nothing else in this test clears it.
    state().clearConnectionError();
    QVERIFY(!state().connectionError());
}

void TestAppStateTunnel::localProxyPerState_data()
{
    QTest::addColumn<bool>("vpnMode");
    QTest::addColumn<bool>("systemProxy");
    QTest::newRow("proxy mode, system proxy") << false << true;
    QTest::newRow("proxy mode, no system proxy") << false << false;
    QTest::newRow("VPN mode") << true << false;
}

void TestAppStateTunnel::localProxyPerState()
{
    QFETCH(bool, vpnMode);
    QFETCH(bool, systemProxy);
    // Replaces the fixture init() made, so state() refers to a new object from here on and every
    // connection to signals has to come after this line.
    makeFixture({.vpnMode = vpnMode, .systemProxy = systemProxy});
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    QList<QString> connectedNames;
    QList<QPair<QString, QString>> disconnectedNotices;
    const QObject watcher; // ends the connections before the lists die
    QObject::connect(&state(), &AppState::desktopConnected, &watcher,
                     [&connectedNames](const QString& name) { connectedNames.append(name); });
    QObject::connect(&state(), &AppState::desktopDisconnected, &watcher,
                     [&disconnectedNotices](const QString& reason, const QString& name) {
                         disconnectedNotices.append({reason, name});
                     });

    QCOMPARE(LocalProxy::active(), std::nullopt);
    // Starts to count before the connect, so a sample sent right after the tunnel comes up is not
    // missed.
    QSignalSpy samples(&state().engine(), &DesktopVpnEngine::statsChanged);
    connectNow();
    QVERIFY(state().reachedConnected());
    QVERIFY(state().wantConnected());
    QVERIFY(!state().tunnelBusy());
    QCOMPARE(state().activeServer()->displayName(), QStringLiteral("Oslo"));
    // VPN mode opens no local proxy. Both proxy mode rows do, whether or not Windows is pointed at
    // it.
    const std::optional<QString> expected =
        vpnMode ? std::nullopt : std::optional(QStringLiteral("127.0.0.1:%1").arg(m_fixture->httpPort()));
    QCOMPARE(LocalProxy::active(), expected);
    // Only the first row changes the Windows setting: false/true gives the held proxy, while
    // false/false and true/false leave the user's own.
    QCOMPARE(m_fixture->windowsProxy(), !vpnMode && systemProxy ? heldProxy() : userProxy());
    QCOMPARE(connectedNames, QList<QString>{QStringLiteral("Oslo")});
    // Traffic samples fill the histories, which never grow past 40.
    QTRY_VERIFY_WITH_TIMEOUT(!samples.isEmpty(), 10'000);
    QCOMPARE(state().downHistory().size(), 40);
    QCOMPARE(state().upHistory().size(), 40);
    // Waits for the leak check to finish, so that the report compared after the disconnect really
    // was reset from a result.
    QTRY_VERIFY(state().leakReport().timezone != GuardState::checking);

    // The tunnel is wanted at this point, so the toggle takes the disconnecting side.
    m_fixture->run(state().toggleConnection());
    QTRY_COMPARE(state().vpnState(), VpnState::disconnected);
    QCOMPARE(LocalProxy::active(), std::nullopt);
    QCOMPARE(m_fixture->windowsProxy(), userProxy());
    QVERIFY(!state().wantConnected());
    QCOMPARE(state().leakReport(), LeakReport::allOff());
    QCOMPARE(state().stats(), VpnStats::zero);
    // A reset history is 40 zeros and not an empty list; its length stays the same whether or not
    // a tunnel is up.
    QCOMPARE(state().downHistory(), QList<double>(40, 0.0));
    // The user ended it: no reason.
    QCOMPARE(disconnectedNotices, (QList<QPair<QString, QString>>{{QString(), QStringLiteral("Oslo")}}));
}

void TestAppStateTunnel::aCoreThatWillNotStop()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    // The cue has to be set before the core starts, since it describes how that core will behave.
    m_fixture->cueCore(R"({"ignore_sigterm": true})");
    connectNow();
    // Read while the core runs, because after a stop there is no id left to ask for, and the check
    // that the process is gone needs it.
    const std::optional<qint64> pid = AppStateFixture::corePid();
    QVERIFY(pid);
    m_fixture->run(state().disconnect());
    QTRY_COMPARE(state().vpnState(), VpnState::disconnected);
    // Having to use force on the core is not an error for the user as long as the core ends.
    QVERIFY(!state().connectionError());
    QTRY_VERIFY(!korvtest::processAlive(int(*pid)));
    QCOMPARE(m_fixture->windowsProxy(), userProxy());
}

void TestAppStateTunnel::slowHint()
{
    // The boundary (400 ms none, 401 ms the hint) is the formatter's table; here the real probe's two answers.
    m_fixture->importLinks({m_fixture->linkToListener("Oslo"), m_fixture->linkToClosedPort("Rome")});
    const ServerConfig oslo = state().servers().at(0);
    const ServerConfig rome = state().servers().at(1);
    // Connecting to Rome succeeds although nothing listens on its port: `connected` here depends
    // on the core, and only the probe finds the server out of reach.
    connectNow(rome);
    // A failed probe is stored as -1. The fallback for a missing entry is 0, so the check keeps
    // waiting until the probe has really answered.
    QTRY_COMPARE(state().pings().value(rome.id(), 0), -1);
    QCOMPARE(state().slowHint(), std::nullopt);
    connectNow(oslo);
    // The fallback is turned round here: a missing entry reads as -1 and fails the check, so only
    // a measured delay of 0 ms or more ends the wait.
    QTRY_VERIFY(state().pings().value(oslo.id(), -1) >= 0);
    QCOMPARE(state().slowHint(), std::nullopt);
}

void TestAppStateTunnel::mistypedPreferencesConnectWithTheirDefaults()
{
    // Each value has a wrong type or an unknown word: a number for the server list, "sideways" for
    // the mode and plain text for the rules.
    makeFixture({.rawPreferences = R"({"dns_servers": 5, "split_mode": "sideways", "bypass_rules": "x"})"});
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    // Must come before the connect that reads the preferences. QtTest also fails the test if an
    // announced message never arrives, so these three lines check that each warning is given.
    QTest::ignoreMessage(QtWarningMsg, "preference unreadable: dns_servers");
    QTest::ignoreMessage(QtWarningMsg, "preference unreadable: split_mode");
    QTest::ignoreMessage(QtWarningMsg, "preference unreadable: bypass_rules");
    m_fixture->run(state().connect());
    QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, connectWait);
    QCOMPARE(state().connectionError(), std::nullopt);
    const VpnEngineOptions options = state().engineOptions();
    // The number 5 is not turned into a list; the two default servers take its place.
    QCOMPARE(options.dnsServers, (QStringList{QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")}));
    QCOMPARE(options.splitMode, SplitMode::all);
    // The port is readable in the same preferences, so it keeps its value: one bad entry does not
    // reset the others.
    QCOMPARE(options.httpPort, int(m_fixture->httpPort()));
}

void TestAppStateTunnel::settingsChangedWhileConnectingKeepTheTunnelsPort()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    // A QCoro task starts running when it is created and not when it is awaited, so the connect is
    // already under way on the next line and the two settings change in the middle of it.
    QCoro::Task<> connecting = state().connect();
    QVERIFY(state().connecting());
    m_fixture->run(m_fixture->storage().setHttpPort(m_fixture->closedPort()));
    // VPN mode would mean no local proxy at all, so the final check fails if either of the two
    // changes reaches the tunnel being started.
    m_fixture->run(m_fixture->storage().setVpnMode(true));
    m_fixture->run(std::move(connecting));
    QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, connectWait);
    QCOMPARE(LocalProxy::active(), std::optional(QStringLiteral("127.0.0.1:%1").arg(m_fixture->httpPort())));
}

void TestAppStateTunnel::aFailedStartKeepsItsText()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    // The core prints this line and exits with code 1, so the start fails while connect() is still
    // running and the error is there when the call returns.
    m_fixture->cueCore(R"({"fail_line": "FATAL start service: bad config", "fail_code": 1})");
    m_fixture->run(state().connect());
    QCOMPARE(state().vpnState(), VpnState::error);
    // Taken as a copy, so the later comparison is with the text shown before the extra event.
    const std::optional<QString> shown = state().connectionError();
    QVERIFY(shown);
    QVERIFY2(shown->contains(QLatin1String("FATAL start service: bad config")), qPrintable(*shown));
    // The engine's events are queued, so under load its error event comes after the connect has ended: it
    // neither replaces the text nor brings a dismissed one back.
    emit state().engine().stateChanged(VpnState::error, state().engine().latestCall());
    QCOMPARE(state().connectionError(), shown);
    // The second half of the case: after the user has dismissed the text, the same late event must
    // leave the error empty.
    state().clearConnectionError();
    emit state().engine().stateChanged(VpnState::error, state().engine().latestCall());
    QCOMPARE(state().connectionError(), std::nullopt);
}

void TestAppStateTunnel::deathWithoutKillSwitch()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    // With the kill switch off, a dead core must end in a plain error.
    // logoutDuringAHoldRestoresTheProxy() shows the other case, where the proxy is held and
    // recovery is scheduled.
    m_fixture->run(state().setKillSwitch(false));
    QList<QString> reasons;
    // Declared after the list its handler writes to, so it is destroyed first and the handler can
    // never reach a dead list.
    const QObject watcher;
    QObject::connect(&state(), &AppState::desktopDisconnected, &watcher,
                     [&reasons](const QString& reason, const QString&) { reasons.append(reason); });
    connectNow();
    QVERIFY(AppStateFixture::killCore());
    QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::error, connectWait);
    QVERIFY(state().connectionError());
    // The user sees the engine's own sentence, the same one the notice carries.
    QCOMPARE(state().connectionError(), state().engine().lastError());
    QVERIFY(!state().killSwitchEngaged());
    QVERIFY(!m_fixture->timers.running(TimerKind::recovery));
    QCOMPARE(LocalProxy::active(), std::nullopt);
    // Nothing is held, so the user's proxy is back even though nobody asked for a disconnect.
    QCOMPARE(m_fixture->windowsProxy(), userProxy());
    // The tunnel dropped while wanted: the notice gives the engine's reason.
    QCOMPARE(reasons, QList<QString>{*state().engine().lastError()});
}

void TestAppStateTunnel::selectServerMovesTheTunnel()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo"), m_fixture->linkToListener("Rome")});
    // Without a choice the tunnel goes to Oslo, the first server, so the checks on Rome can pass
    // only if the pick moved it.
    connectNow();
    const ServerConfig rome = state().servers().at(1);
    // A pick while connected includes a stop and a new start, so it gets more time than a plain
    // call.
    m_fixture->run(state().selectServer(rome), 60s);
    QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, connectWait);
    QCOMPARE(state().activeServer()->uid(), rome.uid());
    // The pick is also stored, so it outlasts this run of the application.
    QCOMPARE(m_fixture->storage().lastServerId(), std::optional(rome.id()));
}

namespace {

// Awaits `first`, then starts `next` inside its completion, before any event queued meanwhile is handled.
QCoro::Task<> thenAtOnce(QCoro::Task<> first, std::function<QCoro::Task<>()> next)
{
    co_await std::move(first);
    QCoro::Task<> second = next();
    co_await std::move(second);
}

} // namespace

void TestAppStateTunnel::callOrder_data()
{
    // c<name>: connect to that location; p<name>: pick it (selectServer); d: disconnect; s: shutdown; k: the
    // running core is killed (SIGKILL); +d: disconnect as the call before it completes, before the engine's
    // events of its end arrive. "p" rows start connected to Oslo; in the others the first connect is in its
    // late listen when the rest follow. Every core opens its ports late and outlives a terminate request.
    // Trouble: "slow reg" (every reg call takes a second, so a kill lands while a stop restores the proxy),
    // "stubborn" (taskkill fails too, so a core outlives every stop).
    // Expected: the end state; the core ("last": the one of the last location, "none", "stray": the first one,
    // still running); the Windows proxy ("tunnel" or "user"); the error shown ("" or "did not stop"); the desktop
    // notices of the whole row.
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<VpnState>("end");
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("notices");
    using enum VpnState;
    // A placeholder: the real sentence contains the core's process id, which is unknown until the
    // row runs. callOrder() puts the full sentence in its place.
    const QString stop = QStringLiteral("did not stop");
    const QStringList none;
    // The last call decides. Neither location reaches `connected`, so there is no notice of a
    // connection or of its end.
    QTest::newRow("connect, connect, disconnect") << "cOslo cRome d"
                                                  << "" << disconnected << "none"
                                                  << "user"
                                                  << "" << none;
    QTest::newRow("connect, disconnect, connect") << "cOslo d cRome"
                                                  << "" << connected << "last"
                                                  << "tunnel"
                                                  << "" << QStringList{"connected Rome"};
    QTest::newRow("connect, disconnect, disconnect") << "cOslo d d"
                                                     << "" << disconnected << "none"
                                                     << "user"
                                                     << "" << none;
    // Rome and Lima are overtaken while they wait, so only the tunnel that stood before and the
    // last pick are announced.
    QTest::newRow("three location picks") << "pRome pLima pKyiv"
                                          << "" << connected << "last"
                                          << "tunnel"
                                          << "" << QStringList{"connected Oslo", "connected Kyiv"};
    QTest::newRow("disconnect during a late listen") << "cOslo d"
                                                     << "" << disconnected << "none"
                                                     << "user"
                                                     << "" << none;
    QTest::newRow("shutdown, then connect, disconnect") << "cOslo s cRome d"
                                                        << "" << disconnected << "none"
                                                        << "user"
                                                        << "" << none;
    // A shutdown does not close the state for good: the connect after it starts a core as usual.
    QTest::newRow("shutdown, then disconnect, connect") << "cOslo s d cRome"
                                                        << "" << connected << "last"
                                                        << "tunnel"
                                                        << "" << QStringList{"connected Rome"};
    QTest::newRow("shutdown, then disconnect, disconnect") << "cOslo s d d"
                                                           << "" << disconnected << "none"
                                                           << "user"
                                                           << "" << none;
    QTest::newRow("shutdown between location picks") << "pRome s cLima pKyiv"
                                                     << "" << connected << "last"
                                                     << "tunnel"
                                                     << "" << QStringList{"connected Oslo", "connected Kyiv"};
    QTest::newRow("shutdown during a late listen, then disconnect") << "cOslo s d"
                                                                    << "" << disconnected << "none"
                                                                    << "user"
                                                                    << "" << none;
    // The dead core's end belongs to the location the user has left: no block, no recovery, no notice.
    QTest::newRow("core killed while a later connect waits") << "pRome k"
                                                             << "slow reg" << connected << "last"
                                                             << "tunnel"
                                                             << "" << QStringList{"connected Oslo", "connected Rome"};
    QTest::newRow("core killed while two later connects wait") << "pRome pLima k"
                                                               << "slow reg" << connected << "last"
                                                               << "tunnel"
                                                               << "" << QStringList{"connected Oslo", "connected Lima"};
    // The user's disconnect came before the kill, so the notice names Oslo and gives no reason, as
    // for any disconnect the user asked for.
    QTest::newRow("core killed while a disconnect waits") << "pRome d k"
                                                          << "slow reg" << disconnected << "none"
                                                          << "user"
                                                          << "" << QStringList{"connected Oslo", "disconnected Oslo"};
    QTest::newRow("stubborn core, disconnect during connecting") << "cOslo d"
                                                                 << "stubborn" << error << "stray"
                                                                 << "user" << stop << QStringList{"failed: " + stop};
    // Rome's core must not start beside one that is still running, so the second connect ends in
    // the same error as a disconnect would.
    QTest::newRow("stubborn core, second connect during connecting")
        << "cOslo cRome"
        << "stubborn" << error << "stray"
        << "user" << stop << QStringList{"failed: " + stop};
    // The tunnel was up for a moment only: the disconnect came before its event.
    QTest::newRow("disconnect before the connected event arrives") << "cOslo +d"
                                                                   << "" << disconnected << "none"
                                                                   << "user"
                                                                   << "" << none;
}

void TestAppStateTunnel::callOrder()
{
    QFETCH(QString, calls);
    QFETCH(QString, trouble);
    QFETCH(VpnState, end);
    QFETCH(QString, core);
    QFETCH(QString, proxy);
    QFETCH(QString, error);
    QFETCH(QStringList, notices);
    const QStringList names{QStringLiteral("Oslo"), QStringLiteral("Rome"), QStringLiteral("Lima"),
                            QStringLiteral("Kyiv")};
    QStringList links;
    for (const QString& name : names) {
        links << m_fixture->linkToListener(name);
    }
    m_fixture->importLinks(links);
    // Looks a location up by name in the current list. It returns a copy, since the iterator
    // points into a local list that ends with the lambda. An unknown name gives an empty optional.
    const auto server = [this](const QString& name) {
        const QList<ServerConfig> listed = state().servers();
        const auto found = std::find_if(listed.cbegin(), listed.cend(),
                                        [&name](const ServerConfig& one) { return one.displayName() == name; });
        return found != listed.cend() ? std::optional(*found) : std::nullopt;
    };
    QStringList posted;
    // The connections end with this function, before the fixture goes.
    QObject listener;
    QObject::connect(&state(), &AppState::desktopConnected, &listener,
                     [&posted](const QString& name) { posted.append("connected " + name); });
    QObject::connect(&state(), &AppState::desktopDisconnected, &listener,
                     [&posted](const QString& reason, const QString& name) {
                         posted.append("disconnected " + name + (reason.isEmpty() ? QString() : ": " + reason));
                     });
    QObject::connect(&state(), &AppState::desktopFailed, &listener,
                     [&posted](const QString& text) { posted.append("failed: " + text); });
    const QStringList steps = calls.split(QLatin1Char(' '));
    // The first step decides for the whole row whether a tunnel to Oslo is needed before the calls
    // begin.
    const bool picks = steps.first().startsWith(QLatin1Char('p'));
    if (picks) {
        connectNow(server(QStringLiteral("Oslo")));
    }
    // Set after a pick row's Oslo tunnel is up, so that start is not slowed. A core started under
    // this cue listens after 1.5 s, long enough for the remaining calls to arrive first.
    m_fixture->cueCore(R"({"listen_delay_ms": 1500, "ignore_sigterm": true})");
    // Also held back until Oslo is connected, so the setup runs with the ordinary commands and
    // only the calls under test meet the trouble.
    if (trouble == "slow reg") {
        CommandRunner::setCommandFolder(korvtest::commandFolderWith(m_fixture->folder(), "sleep 1"));
    } else if (trouble == "stubborn") {
        // The empty second argument gives `reg` no extra behaviour; the third makes taskkill fail.
        CommandRunner::setCommandFolder(korvtest::commandFolderWith(m_fixture->folder(), {}, "exit 1"));
    }
    QList<VpnState> seen;
    QObject::connect(&state(), &AppState::changed, &listener, [this, &seen] {
        // Keeps a state only when it differs from the one before, because `changed` is also sent
        // for other things. The list is therefore the sequence of states passed through.
        if (seen.isEmpty() || seen.last() != state().vpnState()) {
            seen.append(state().vpnState());
        }
    });
    // Holds the calls without waiting for them. Each has already begun when it is added, and that
    // is what makes them overlap.
    std::vector<QCoro::Task<>> tasks;
    qsizetype seenBeforeLast = 0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        // Marks where the last call begins. If `seen` is [connecting] at this point and later
        // [connecting, disconnected], the part from index 1 is [disconnected], which is what the
        // last call brought about.
        if (i == steps.size() - 1) {
            seenBeforeLast = seen.size();
        }
        if (step.startsWith(QLatin1Char('c'))) {
            tasks.push_back(state().connect(server(step.mid(1))));
        } else if (step.startsWith(QLatin1Char('p'))) {
            tasks.push_back(state().selectServer(server(step.mid(1)).value()));
        } else if (step == QLatin1String("d")) {
            tasks.push_back(state().disconnect());
        } else if (step == QLatin1String("+d")) {
            // Adds no new task but wraps the one before. The old task is moved into the wrapper,
            // which then takes its place, so the disconnect runs as soon as that call completes.
            tasks.back() = thenAtOnce(std::move(tasks.back()), [this] { return state().disconnect(); });
        } else if (step == QLatin1String("k")) {
            // Killing the core is no call on the state, so it leaves no task to wait for.
            QVERIFY(AppStateFixture::killCore());
        } else {
            // Every step not matched above counts as a shutdown, so a new kind of step needs its
            // own branch before this one.
            tasks.push_back(state().shutdown());
        }
        // Only the first connect of a row without picks is waited for. Its core must already
        // ignore terminate requests, or the next call could stop it the easy way and the row would
        // test something else.
        if (i == 0 && !picks) {
            // The core runs and ignores terminate requests; it listens late.
            QTRY_VERIFY_WITH_TIMEOUT(
                AppStateFixture::corePid() && korvtest::ignoresTerminate(*AppStateFixture::corePid()), connectWait);
            QCOMPARE(state().vpnState(), VpnState::connecting);
        }
    }
    // Waits for the calls in the order they were made. An overtaken one may have ended long before
    // its turn.
    for (QCoro::Task<>& task : tasks) {
        m_fixture->run(std::move(task), 60s);
    }
    const std::optional<qint64> pid = AppStateFixture::corePid();
    // Noted before the first check below, since a failing check leaves the function at once and
    // cleanup() would then not know about the core.
    if (core == "stray" && pid) {
        m_strays.append(*pid);
    }
    // Whatever the engine still has queued (a dead core's stop) runs, and its events arrive, before the end is read.
    QTRY_VERIFY_WITH_TIMEOUT(!state().engine().busy() && state().vpnState() == state().engine().state(), connectWait);
    QCOMPARE(state().vpnState(), end);
    QVERIFY(!state().tunnelBusy());
    // Keeps the steps that name a location and takes the last: "cOslo s d cRome" gives cOslo and
    // cRome, so `last` is "cRome" and mid(1) is "Rome".
    const QString last = steps.filter(QRegularExpression(QStringLiteral("^[cp]"))).last();
    // The engine logs one such line for a start. After "pRome pLima pKyiv" only Kyiv's may be
    // found, although Oslo's core ran earlier, so lines of former tunnels must be gone from the
    // log.
    const QStringList started = state().engine().log().filter(QStringLiteral("[app] Proxy mode · "));
    if (core == "last") {
        QCOMPARE(state().activeServer()->displayName(), last.mid(1));
        QCOMPARE(state().selectedServer()->displayName(), last.mid(1));
        QVERIFY(state().wantConnected());
        // The one core that runs is the last location's.
        QCOMPARE(started, QStringList{QStringLiteral("[app] Proxy mode · ") + last.mid(1)});
        QVERIFY(pid && korvtest::processAlive(int(*pid)));
    } else if (core == "stray") {
        // No core started beside the one that would not stop; its pid stays for the next start's sweep.
        QCOMPARE(started, QStringList{QStringLiteral("[app] Proxy mode · ") + steps.first().mid(1)});
        QVERIFY(pid && korvtest::processAlive(int(*pid)));
    } else {
        QVERIFY(!state().wantConnected());
        QVERIFY(!pid);
        // From the last call on, the state may not pass through `connected` again. The "+d" row is
        // left out because its last step covers the end of the connect itself, where `connected`
        // is a proper state.
        if (steps.last() != QLatin1String("+d")) {
            QVERIFY(!seen.mid(seenBeforeLast).contains(VpnState::connected));
        }
    }
    QCOMPARE(m_fixture->windowsProxy(), proxy == "tunnel" ? heldProxy() : userProxy());
    // Built from the id read above. The fallback 0 matters only in rows without an error, where
    // the sentence is not used.
    const QString sentence = EngineMessages::didNotStop(pid.value_or(0));
    QCOMPARE(state().connectionError(), error.isEmpty() ? std::nullopt : std::optional(sentence));
    // Replaces the placeholder inside the row's own copy of the notices, so "failed: did not stop"
    // becomes "failed: " and the full sentence. The comparison also checks the order and that
    // nothing else was posted.
    QCOMPARE(posted, notices.replaceInStrings(QStringLiteral("did not stop"), sentence));
    QVERIFY(!state().killSwitchEngaged());
    QVERIFY(!m_fixture->timers.running(TimerKind::recovery));
    // Ends the tunnel while the fixture is still whole. The core ignores terminate requests and
    // `reg` may take a second per call, hence the long limit.
    if (end == VpnState::connected) {
        m_fixture->run(state().disconnect(), 60s);
    }
}

void TestAppStateTunnel::bindingChangeRestartsTheCore()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo"), m_fixture->linkToListener("Rome")});
    connectNow();
    // The old core's id is the only sign of a restart, as the state reads `connected` both before
    // and after it.
    const std::optional<qint64> before = AppStateFixture::corePid();
    QVERIFY(before);
    const ServerConfig rome = state().servers().at(1);
    // Binds a program to Rome while the tunnel goes to Oslo, so the core needs a route it was not
    // started with.
    m_fixture->run(state().addBinding(QStringLiteral("chat.exe"), rome, QString()), 60s);
    QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, connectWait);
    // Polled, because the state can still read `connected` from the old core when the line above
    // passes.
    QTRY_VERIFY(AppStateFixture::corePid() && AppStateFixture::corePid() != before);
    // The binding adds a route for one program; it does not move the tunnel to the bound server.
    QCOMPARE(state().activeServer()->displayName(), QStringLiteral("Oslo"));
    QCOMPARE(state().engineOptions().appRoutes.size(), 1);
}

void TestAppStateTunnel::autoConnectAtStartUp()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    // Stored before the restart, because the new state finds the setting in the storage when it
    // starts.
    m_fixture->run(m_fixture->storage().setAutoConnect(true));
    // Replaces the AppState, so the checks use the reference returned here.
    AppState& fresh = m_fixture->restart();
    // No connect call follows: starting up alone has to bring the tunnel up.
    m_fixture->bootstrap();
    QTRY_COMPARE_WITH_TIMEOUT(fresh.vpnState(), VpnState::connected, connectWait);
    QCOMPARE(fresh.activeServer()->displayName(), QStringLiteral("Oslo"));
}

void TestAppStateTunnel::heartbeatTakesTheTunnelDown()
{
    QVERIFY(m_fixture->signIn());
    connectNow();
    // The account is blocked only after the connect, which would otherwise be refused from the
    // start.
    m_fixture->panel.setCanConnect("alice", false, QStringLiteral("Your plan has ended."));
    // Fires the timer by hand instead of waiting for its interval, and waits for all the work it
    // starts, the take-down included.
    m_fixture->run(m_fixture->timers.fire(TimerKind::heartbeat), 60s);
    // The state is `disconnected` and not `error`: the panel's text is shown, but the engine
    // itself did not fail.
    QTRY_COMPARE(state().vpnState(), VpnState::disconnected);
    QCOMPARE(state().connectionError(), std::optional(QStringLiteral("Your plan has ended.")));
    QCOMPARE(m_fixture->windowsProxy(), userProxy());
}

void TestAppStateTunnel::losingTheTunnelsServerTakesItDown_data()
{
    QTest::addColumn<bool>("remove");
    QTest::newRow("source removed") << true;
    QTest::newRow("source disabled") << false;
}

void TestAppStateTunnel::losingTheTunnelsServerTakesItDown()
{
    QFETCH(bool, remove);
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    // The second source keeps the list from becoming empty, which is why the state is still logged
    // in at the end and has Rome to select.
    QCOMPARE(m_fixture->addSubscription("/sub", {m_fixture->linkToListener("Rome")}), std::nullopt);
    connectNow();
    QCOMPARE(state().activeServer()->displayName(), QStringLiteral("Oslo"));
    // Read before the source goes, because afterwards there is no active server to ask.
    const QString source = state().activeServer()->sourceId();
    QList<QStringList> notices;
    const QObject watcher; // ends the connection before the list dies
    QObject::connect(&state(), &AppState::desktopDisconnected, &watcher,
                     [&notices](const QString& reason, const QString& name) {
                         notices.append({reason, name});
                     });

    // The conditional operator evaluates only the chosen side, so one call is made and the other
    // never starts.
    QCoro::Task<> losing = remove ? state().removeSources({source}) : state().setSourceEnabled(source, false);
    m_fixture->run(std::move(losing), 60s);
    QTRY_COMPARE(state().vpnState(), VpnState::disconnected);
    // Taken down as by the user: a notice without a reason, naming the server it had, and no recovery.
    QTRY_COMPARE(notices, QList<QStringList>{(QStringList{QString(), QStringLiteral("Oslo")})});
    QVERIFY(!state().activeServer());
    QVERIFY(!state().wantConnected());
    QVERIFY(!state().killSwitchEngaged());
    QVERIFY(!m_fixture->timers.running(TimerKind::recovery));
    QCOMPARE(LocalProxy::active(), std::nullopt);
    QCOMPARE(m_fixture->windowsProxy(), userProxy());
    QCOMPARE(state().stage(), AuthStage::loggedIn);
    // The selection moves to a server that is still listed, but no connect to it follows.
    QCOMPARE(state().selectedServer()->displayName(), QStringLiteral("Rome"));
}

void TestAppStateTunnel::logoutDuringAHoldRestoresTheProxy()
{
    QVERIFY(m_fixture->signIn());
    connectNow();
    // The kill switch is not touched in this test, so this relies on its being on by default.
    QVERIFY(AppStateFixture::killCore());
    QTRY_VERIFY_WITH_TIMEOUT(state().killSwitchEngaged(), connectWait);
    QVERIFY(state().proxyHeld());
    // Windows still points at the local port although the core behind it is dead, so programs that
    // use the proxy fail instead of going out directly.
    QCOMPARE(m_fixture->windowsProxy(), heldProxy());
    QVERIFY(m_fixture->timers.running(TimerKind::recovery));

    // A logout has to undo the hold as well as the sign-in; otherwise the user would be left with
    // a proxy setting that leads nowhere.
    m_fixture->run(state().logout(), 60s);
    QCOMPARE(state().stage(), AuthStage::loggedOut);
    QVERIFY(!state().activeServer());
    QVERIFY(!state().wantConnected());
    QVERIFY(!state().killSwitchEngaged());
    QVERIFY(!state().proxyHeld());
    // A recovery still waiting would reconnect a user who has signed out.
    QVERIFY(!m_fixture->timers.running(TimerKind::recovery));
    QCOMPARE(m_fixture->windowsProxy(), userProxy());
}

void TestAppStateTunnel::shutdownThenConnectWatchesAgain()
{
    QVERIFY(m_fixture->signIn());
    connectNow();
    // Created after the connect and read right after the shutdown, so it covers the shutdown
    // alone, which must be silent.
    QSignalSpy disconnectedNotices(&state(), &AppState::desktopDisconnected);
    m_fixture->run(state().shutdown(), 60s);
    QCOMPARE(disconnectedNotices.size(), 0);
    QCOMPARE(state().vpnState(), VpnState::disconnected);
    QVERIFY(!state().wantConnected());
    QCOMPARE(LocalProxy::active(), std::nullopt);
    QCOMPARE(state().leakReport(), LeakReport::allOff());
    QVERIFY(!m_fixture->timers.running(TimerKind::heartbeat));
    QVERIFY(!m_fixture->timers.running(TimerKind::leakWatch));
    QCOMPARE(m_fixture->windowsProxy(), userProxy());

    // The program ran on (a declined elevation): a connect works and its core is watched again.
    connectNow();
    // The second kill shows that the state again reacts to the core's end after a shutdown: the
    // block engages and recovery starts as they would in a first session.
    QVERIFY(AppStateFixture::killCore());
    QTRY_VERIFY_WITH_TIMEOUT(state().killSwitchEngaged(), connectWait);
    QVERIFY(m_fixture->timers.running(TimerKind::recovery));
    QCOMPARE(m_fixture->windowsProxy(), heldProxy());
}

void TestAppStateTunnel::leakCheckAskedForDuringACheckRunsAfterIt()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    m_fixture->run(m_fixture->storage().setDnsGuard(true));
    // Set before the connect, so the lookups of the very first leak check are caught and the check
    // stays unfinished for as long as the test needs.
    m_fixture->holdLookups(true);
    connectNow();
    QTRY_VERIFY(m_fixture->heldLookups() > 0);
    QCOMPARE(state().leakReport().dns, GuardState::checking);

    // A guard change while the check waits: the check it asks for is not lost.
    m_fixture->run(state().setGuard({.dns = true}));
    // Lets the first check finish while new lookups are still held. A count above 0 after this can
    // come only from a further check, which proves that the request was kept.
    m_fixture->releaseLookups();
    QTRY_VERIFY(m_fixture->heldLookups() > 0);
    // Holding is switched off before the waiting lookups are let go, so a later one cannot get
    // stuck.
    m_fixture->holdLookups(false);
    m_fixture->releaseLookups();
    QTRY_VERIFY(state().leakReport().dns != GuardState::checking);
    // Either verdict will do; what counts is that the check ended with one and the guard was not
    // left out.
    QVERIFY(state().leakReport().dns != GuardState::off);
}

void TestAppStateTunnel::leakCheckEndingAfterADisconnectIsDropped()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    m_fixture->run(m_fixture->storage().setDnsGuard(true));
    m_fixture->holdLookups(true);
    connectNow();
    QTRY_VERIFY(m_fixture->heldLookups() > 0);
    // The disconnect must not wait for the held lookup, which is let go only afterwards.
    m_fixture->run(state().disconnect());
    QTRY_COMPARE(state().vpnState(), VpnState::disconnected);
    m_fixture->releaseLookups();
    // The late answer belongs to a tunnel that is gone, so it must not replace the cleared report.
    QCOMPARE(state().leakReport(), LeakReport::allOff());
    // A guard change while disconnected runs no check.
    m_fixture->run(state().setGuard({.dns = false, .timezone = false}));
    QCOMPARE(m_fixture->heldLookups(), 0);
    QCOMPARE(state().leakReport(), LeakReport::allOff());
    // The choice is stored even though no check ran, so it will hold for the next connect.
    QVERIFY(!m_fixture->storage().timezoneGuard());
}

void TestAppStateTunnel::pingAllRunsOnceAndKeepsListedServers()
{
    QStringList kept;
    QStringList leaving;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("Kept %1").arg(i);
        // One kept server has a closed port, so the run has both a failure and measured delays to
        // report.
        kept << (i == 0 ? m_fixture->linkToClosedPort(name) : m_fixture->linkToListener(name));
        leaving << m_fixture->linkToListener(QStringLiteral("Leaving %1").arg(i));
    }
    m_fixture->importLinks(kept);
    QCOMPARE(m_fixture->addSubscription("/leaving", leaving), std::nullopt);
    // Index 1, because the imported links make the first source and the subscription the second.
    const QString leavingSource = state().registry().sources().at(1).id();
    QList<qint64> keptIds;
    QList<qint64> leavingIds;
    for (const ServerConfig& server : state().servers()) {
        (server.sourceId() == leavingSource ? leavingIds : keptIds).append(server.id());
    }
    // Guards the loops below, which would pass without checking anything if the lists were empty.
    QCOMPARE(keptIds.size(), 6);

    QList<bool> pinging;
    const QObject watcher;
    QObject::connect(&state(), &AppState::changed, &watcher, [this, &pinging] {
        // Notes only changes of the flag, so exactly {true, false} means that a single run began
        // and ended and that the second call caused no run of its own.
        if (pinging.isEmpty() || pinging.last() != state().pingingAll()) {
            pinging.append(state().pingingAll());
        }
    });
    // The task runs up to its first wait as soon as it is created, so the flag is set before the
    // next line.
    QCoro::Task<> run = state().pingAll();
    QVERIFY(state().pingingAll());
    QCoro::Task<> second = state().pingAll();
    QVERIFY(second.isReady()); // a call during a run returns at once
    // The second source leaves during the run: its delays are never kept.
    m_fixture->run(state().removeSources({leavingSource}));
    // Awaited after the source was removed, so results for removed servers can still come in
    // during this wait and have to be dropped.
    m_fixture->run(std::move(run), 60s);
    QVERIFY(!state().pingingAll());
    QCOMPARE(pinging, (QList<bool>{true, false}));
    for (const qint64 id : keptIds) {
        QVERIFY(state().pings().contains(id));
    }
    for (const qint64 id : leavingIds) {
        QVERIFY(!state().pings().contains(id));
    }
    // The closed port belongs to the first link, so its server is the first of the kept ones: -1
    // for a failed probe, while its neighbour has a real delay.
    QCOMPARE(state().pings().value(keptIds[0]), -1);
    // A missing entry would read as 0 and pass here, but the loop above has already shown that
    // every kept server has one.
    QVERIFY(state().pings().value(keptIds[1]) >= 0);
}

// Built during static initialisation, before main() runs, so the suite is known by name without a
// list elsewhere in this file.
const korvtest::SuiteRegistration testAppStateTunnelSuite{"test_app_state_tunnel", korvtest::run<TestAppStateTunnel>};

#include "test_app_state_tunnel.moc"
