/*
 * Runs the whole chain from connecting a tunnel to the notification call arriving on a D-Bus
 * server, and checks the title and body that arrive. init builds it from the far end: server,
 * plug-in, notifier, then the application state with one server named Berlin, which the notifier
 * follows. The tests then change the tunnel through the state or by killing the core process.
 * Notices arrive asynchronously, so the checks wait for the number of received calls.
 */
#include <csignal>
#include <memory>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTest>

#include "app_state_fixture.h"
#include "notification_server.h"
#include "notifications_plugin.h"
#include "services/desktop_notifier.h"
#include "suite_registry.h"
#include "test_main.h"

using korvtest::AppStateFixture;
using korvtest::NotificationServer;
using namespace std::chrono_literals;

// The notices of a real tunnel: the application state over the stand-in core, followed by the notifier, posted
// through the real plug-in to our notification server on a private bus.
class TestDesktopNotices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectedThenUserDisconnect();
    void droppedWhileWanted();
    void sourceRemovedWhileConnected();

private:
    // Title and body of the notification at `index`.
    QStringList posted(qsizetype index) const;
    // Connects the one server and waits until the tunnel is up.
    bool connectTunnel();

    korvtest::PrivateBus m_bus;
    std::unique_ptr<NotificationServer> m_server;
    std::unique_ptr<DbusNotifications> m_plugin;
    std::unique_ptr<AppStateFixture> m_fixture;
    // Part of the bus connection names, so each test connects under fresh ones: server-1 and
    // client-1 in the first, server-2 and client-2 in the second.
    int m_round = 0;
};

void TestDesktopNotices::initTestCase()
{
    const auto failure = m_bus.start();
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
}

void TestDesktopNotices::init()
{
    ++m_round;
    m_server = std::make_unique<NotificationServer>();
    // The service has to be on the bus before the notifier is initialized below, since setup fails
    // when none answers.
    m_server->serve(m_bus.address(), QStringLiteral("server-%1").arg(m_round));
    m_plugin = std::make_unique<DbusNotifications>(
        QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("client-%1").arg(m_round)),
        DbusNotifications::Options{});
    korvtest::runTask(DesktopNotifier::initialize(m_plugin.get()));
    QVERIFY(DesktopNotifier::initialized());

    m_fixture = std::make_unique<AppStateFixture>();
    const ImportOutcome imported = m_fixture->importLinks({m_fixture->linkToListener(QStringLiteral("Berlin"))});
    QCOMPARE(m_fixture->state().servers().size(), 1);
    QVERIFY(!imported.error);
    // Following starts after the import, with the state still disconnected, so the first notice
    // expected is the one for connecting.
    DesktopNotifier::follow(m_fixture->state());
}

void TestDesktopNotices::cleanup()
{
    // Null when init stopped at its check of the notifier, before the fixture was made.
    if (m_fixture) {
        m_fixture->settleWrites();
    }
    // Teardown goes against the direction of use: the followed state first, then the notifier,
    // then the plug-in it was given by raw pointer, and last the connections and the server.
    m_fixture.reset();
    DesktopNotifier::reset();
    m_plugin.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("server-%1").arg(m_round));
    QDBusConnection::disconnectFromBus(QStringLiteral("client-%1").arg(m_round));
    m_server.reset();
}

QStringList TestDesktopNotices::posted(qsizetype index) const
{
    // An index past the end gives an empty list, and with it an empty result, so a missing notice
    // fails the comparison instead of reading out of range.
    const QVariantList call = m_server->notified.value(index);
    // In the arguments of the desktop Notify call, position 3 is the summary and position 4 the
    // body.
    return call.size() < 5 ? QStringList() : QStringList{call[3].toString(), call[4].toString()};
}

bool TestDesktopNotices::connectTunnel()
{
    AppState& state = m_fixture->state();
    m_fixture->run(state.connect());
    // Waits on the state itself, up to 30 seconds. On a timeout the connection error is printed,
    // because the caller's QVERIFY would show only false.
    if (!QTest::qWaitFor([&] { return state.vpnState() == VpnState::connected; }, 30000)) {
        qWarning("not connected: %s", qPrintable(state.connectionError().value_or(QStringLiteral("no error"))));
        return false;
    }
    return true;
}

void TestDesktopNotices::connectedThenUserDisconnect()
{
    QVERIFY(connectTunnel());
    QTRY_COMPARE(m_server->notified.size(), 1);
    QCOMPARE(posted(0), (QStringList{"Connected", "Traffic is going through Berlin."}));

    m_fixture->run(m_fixture->state().disconnect());
    QTRY_COMPARE(m_server->notified.size(), 2);
    QCOMPARE(posted(1), (QStringList{"Disconnected", "Your traffic is no longer going through Berlin."}));
}

void TestDesktopNotices::droppedWhileWanted()
{
    QVERIFY(connectTunnel());
    QTRY_COMPARE(m_server->notified.size(), 1);
    QCOMPARE(posted(0).value(0), QStringLiteral("Connected"));

    // Killed once connected: a timed exit on cue may come before a loaded machine finishes connecting.
    const std::optional<qint64> pid = AppStateFixture::corePid();
    QVERIFY(pid);
    ::kill(pid_t(*pid), SIGKILL);
    // Nothing here asked for a disconnect, so the second notice must come from the state noticing
    // that the process died.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->notified.size(), 2, 20000);
    const std::optional<QString> reason = m_fixture->state().engine().lastError();
    // Only the beginning is fixed, as the exit code follows it. The notice is then compared with
    // the complete reason.
    QVERIFY(reason && reason->startsWith(QLatin1String("The tunnel stopped unexpectedly (exit code ")));
    QCOMPARE(posted(1), (QStringList{"Tunnel dropped", *reason}));
    // Losing the tunnel does not cancel the user's wish to be connected, unlike a disconnect the
    // user asked for.
    QVERIFY(m_fixture->state().wantConnected());
}

void TestDesktopNotices::sourceRemovedWhileConnected()
{
    QVERIFY(connectTunnel());
    QTRY_COMPARE(m_server->notified.size(), 1);

    // The tunnel's state events arrive after the server has gone from the state: the notice still names it.
    AppState& state = m_fixture->state();
    // The source id is read from the active server while it still exists; afterwards
    // activeServer() is empty, as checked at the end.
    m_fixture->run(state.removeSources({state.activeServer()->sourceId()}));
    QTRY_COMPARE(m_server->notified.size(), 2);
    QCOMPARE(posted(1), (QStringList{"Disconnected", "Your traffic is no longer going through Berlin."}));
    QVERIFY(!state.activeServer());
}

const korvtest::SuiteRegistration testDesktopNoticesSuite{"test_desktop_notices", korvtest::run<TestDesktopNotices>};

#include "test_desktop_notices.moc"
