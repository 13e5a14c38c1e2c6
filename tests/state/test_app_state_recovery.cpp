// The kill-switch recovery through the real application state: a connected core killed, retries that start the
// stand-in core and fail on cue, the network up or down at the probe host, and the Windows proxy's hold read by
// `reg query` throughout.
#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "app_state_fixture.h"
#include "give_up_sentences.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::AppStateFixture;
using korvtest::connectWait;

namespace {

const QByteArray failingCore = R"({"fail_line": "FATAL[0000] start service: cue", "fail_code": 1})";

// The attempts on counted ticks 1, 2, 3, 6, …, 21, 27, …, 111 of a recovery that always finds the network.
QList<int> allFailingAttempts()
{
    QList<int> ticks{1, 2};
    for (int tick = 3; tick <= 21; tick += 3) {
        ticks << tick;
    }
    for (int tick = 27; tick <= 111; tick += 6) {
        ticks << tick;
    }
    return ticks;
}

} // namespace

class TestAppStateRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void schedule_data();
    void schedule();
    void giveUpWithoutAHold();
    void retryNowDuringTheBlockKeepsTheRecovery();
    void releaseEndsTheBlock_data();
    void releaseEndsTheBlock();
    void aTunnelThatNeverConnectedIsNotRecovered();

private:
    AppState& state() { return m_fixture->state(); }
    void makeFixture(AppStateFixture::Options options = {});
    // Connects, then kills the core: the block engages; later starts of the core fail.
    void engage();
    // One recovery tick with the network up or down, run to its end.
    void tick(bool online);
    // Lets the engine's queued state events arrive.
    static void settle() { QCoreApplication::processEvents(); }
    QString heldProxy() const { return QStringLiteral("on 127.0.0.1:%1").arg(m_fixture->httpPort()); }
    QString userProxy() const { return QStringLiteral("on ") + AppStateFixture::userProxy(); }

    std::unique_ptr<AppStateFixture> m_fixture;
    int m_tick = 0; // recovery ticks fired
    bool m_inTick = false;
    bool m_wasConnecting = false;
    QList<int> m_attempts; // the fired tick of each attempt
};

void TestAppStateRecovery::init()
{
    makeFixture();
}

void TestAppStateRecovery::cleanup()
{
    m_fixture.reset();
}

void TestAppStateRecovery::makeFixture(AppStateFixture::Options options)
{
    m_fixture.reset();
    m_fixture = std::make_unique<AppStateFixture>(std::move(options));
    m_tick = 0;
    m_inTick = false;
    m_wasConnecting = false;
    m_attempts.clear();
    // Through the state itself: a fixture being replaced still notifies while its pointer is already gone.
    AppState* const watched = &state();
    QObject::connect(watched, &AppState::changed, watched, [this, watched] {
        if (m_inTick && watched->connecting() && !m_wasConnecting) {
            m_attempts.append(m_tick);
        }
        m_wasConnecting = watched->connecting();
    });
}

void TestAppStateRecovery::engage()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    m_fixture->run(state().connect());
    QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, connectWait);
    m_fixture->cueCore(failingCore);
    QVERIFY(AppStateFixture::killCore());
    QTRY_VERIFY_WITH_TIMEOUT(state().killSwitchEngaged(), connectWait);
    settle();
    QVERIFY(m_fixture->timers.running(TimerKind::recovery));
    QCOMPARE(m_fixture->timers.interval(TimerKind::recovery), 5s);
}

void TestAppStateRecovery::tick(bool online)
{
    m_fixture->setOnline(online);
    ++m_tick;
    m_inTick = true;
    m_fixture->run(m_fixture->timers.fire(TimerKind::recovery), 60s);
    m_inTick = false;
    settle();
}

void TestAppStateRecovery::schedule_data()
{
    // One letter a step: u a tick online, d a tick offline, p a tick whose attempt is still running when a
    // second tick comes (two ticks fired), s a tick whose attempt brings the tunnel back (and the core dies
    // again at once), r the user's retry. Attempts fail unless the step says otherwise.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("attempts"); // fired ticks
    QTest::addColumn<int>("giveUp"); // the fired tick that gives up, 0 for none

    QTest::newRow("all failing online") << QString(117, u'u') << allFailingAttempts() << 117;
    QTest::newRow("an offline tick counts and attempts nothing") << "dduuuuuu" << QList<int>{3, 4, 5, 8} << 0;
    QTest::newRow("a tick during an attempt does not count") << "uupuuu" << QList<int>{1, 2, 3, 7} << 0;
    QTest::newRow("retry now starts again") << "uuuruuuuuu" << QList<int>{1, 2, 3, 4, 5, 6, 9} << 0;
    QTest::newRow("dying again waits for the due tick left") << "uusuuuu" << QList<int>{1, 2, 3, 6, 7} << 0;
}

void TestAppStateRecovery::schedule()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, attempts);
    QFETCH(int, giveUp);
    engage();
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(m_fixture->windowsProxy(), heldProxy());
    const KillSwitchTexts reconnecting = state().killSwitchTexts();
    QCOMPARE(reconnecting.bannerTitle, QStringLiteral("Kill switch active — proxy traffic blocked"));
    QCOMPARE(reconnecting.bannerBody,
             QStringLiteral("Programs that use the system proxy stay blocked. The tunnel dropped. Reconnecting…"));

    for (const QChar step : steps) {
        if (step == u'u' || step == u'd') {
            tick(step == u'u');
            QCOMPARE(state().offline(), step == u'd');
        } else if (step == u'p') {
            m_fixture->setOnline(true);
            ++m_tick;
            m_inTick = true;
            QCoro::Task<> first = m_fixture->timers.fire(TimerKind::recovery);
            QCoro::Task<> second = m_fixture->timers.fire(TimerKind::recovery);
            QVERIFY(second.isReady());
            m_fixture->run(std::move(first), 60s);
            m_inTick = false;
            ++m_tick; // the second tick, which found the attempt running
            settle();
        } else if (step == u's') {
            m_fixture->cueCore("{}");
            tick(true);
            QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, connectWait);
            QVERIFY(!state().killSwitchEngaged());
            QVERIFY(!m_fixture->timers.running(TimerKind::recovery));
            m_fixture->cueCore(failingCore);
            QVERIFY(AppStateFixture::killCore());
            QTRY_VERIFY_WITH_TIMEOUT(state().killSwitchEngaged(), connectWait);
            settle();
        } else if (step == u'r') {
            m_fixture->run(state().retryNow(), 60s);
            settle();
            // The retry failed while the block stood: the recovery runs again, "Reconnecting…" stays.
            QVERIFY(state().killSwitchEngaged());
            QVERIFY(m_fixture->timers.running(TimerKind::recovery));
        }
        if (m_tick == giveUp) {
            break;
        }
    }
    QCOMPARE(m_attempts, attempts);
    // Every failed retry kept the hold.
    QCOMPARE(m_fixture->windowsProxy(), heldProxy());
    QVERIFY(state().proxyHeld());
    QVERIFY(state().killSwitchEngaged());
    QVERIFY(state().wantConnected());
    QCOMPARE(state().recoveryGaveUp(), giveUp != 0);
    if (giveUp) {
        QVERIFY(!m_fixture->timers.running(TimerKind::recovery));
        QCOMPARE(state().connectionError(), std::optional(heldGiveUp));
        QCOMPARE(state().killSwitchTexts().bannerBody, heldGiveUp);
    } else {
        QVERIFY(m_fixture->timers.running(TimerKind::recovery));
    }
}

void TestAppStateRecovery::giveUpWithoutAHold()
{
    // Proxy mode without the system proxy: nothing is held while the tunnel is down.
    makeFixture({.systemProxy = false});
    engage();
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(!state().proxyHeld());
    QCOMPARE(m_fixture->windowsProxy(), userProxy());
    QCOMPARE(state().killSwitchTexts().bannerTitle, QStringLiteral("Tunnel dropped — traffic is not protected"));
    tick(false);
    QCOMPARE(state().killSwitchTexts().bannerBody,
             QStringLiteral("Programs connect directly until the tunnel is back. Waiting for the internet to come "
                            "back. Reconnecting…"));
    while (m_fixture->timers.running(TimerKind::recovery)) {
        tick(true);
    }
    QCOMPARE(m_attempts.size(), 24);
    QVERIFY(state().recoveryGaveUp());
    QCOMPARE(state().connectionError(), std::optional(unheldGiveUp));
    QCOMPARE(state().killSwitchTexts().bannerBody, unheldGiveUp);
    QCOMPARE(state().killSwitchTexts().chip, QStringLiteral("Engaged — traffic not held"));

    // The next connect clears the give-up.
    m_fixture->cueCore("{}");
    m_fixture->run(state().connect());
    QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, connectWait);
    QVERIFY(!state().recoveryGaveUp());
    QVERIFY(!state().killSwitchEngaged());
    QVERIFY(state().killSwitchTexts().bannerTitle.isEmpty());
}

void TestAppStateRecovery::retryNowDuringTheBlockKeepsTheRecovery()
{
    engage();
    if (QTest::currentTestFailed()) {
        return;
    }
    tick(true);
    QCOMPARE(m_attempts.size(), 1);
    // The user's retry fails: the recovery goes on, and its count starts again.
    m_fixture->run(state().retryNow(), 60s);
    settle();
    QVERIFY(state().killSwitchEngaged());
    QVERIFY(m_fixture->timers.running(TimerKind::recovery));
    QVERIFY(state().connectionError());
    QCOMPARE(m_fixture->windowsProxy(), heldProxy());
    // It succeeds: the block ends and the hold is lifted by the connect.
    m_fixture->cueCore("{}");
    m_fixture->run(state().retryNow(), 60s);
    QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, connectWait);
    QVERIFY(!state().killSwitchEngaged());
    QVERIFY(!m_fixture->timers.running(TimerKind::recovery));
    QVERIFY(!state().proxyHeld());
}

void TestAppStateRecovery::releaseEndsTheBlock_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("release") << "release";
    QTest::newRow("kill switch off") << "off";
    QTest::newRow("disconnect") << "disconnect";
}

void TestAppStateRecovery::releaseEndsTheBlock()
{
    QFETCH(QString, how);
    engage();
    if (QTest::currentTestFailed()) {
        return;
    }
    tick(false);
    QVERIFY(state().offline());
    if (how == "release") {
        m_fixture->run(state().releaseKillSwitch(), 60s);
    } else if (how == "off") {
        m_fixture->run(state().setKillSwitch(false), 60s);
        QVERIFY(!state().engine().killSwitch());
    } else {
        m_fixture->run(state().disconnect(), 60s);
    }
    QVERIFY(!state().killSwitchEngaged());
    QVERIFY(!state().wantConnected());
    QVERIFY(!state().reachedConnected());
    QVERIFY(!state().offline());
    QVERIFY(!state().connecting());
    QVERIFY(!m_fixture->timers.running(TimerKind::recovery));
    QVERIFY(!state().proxyHeld());
    QCOMPARE(m_fixture->windowsProxy(), userProxy());
    QVERIFY(state().killSwitchTexts().bannerTitle.isEmpty());
}

void TestAppStateRecovery::aTunnelThatNeverConnectedIsNotRecovered()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    m_fixture->cueCore(failingCore);
    QSignalSpy failed(&state(), &AppState::desktopFailed);
    QSignalSpy disconnected(&state(), &AppState::desktopDisconnected);
    m_fixture->run(state().connect());
    QVERIFY(state().connectionError());
    QVERIFY(!state().connectionError()->startsWith(QStringLiteral("Exception: ")));
    QTRY_COMPARE(state().vpnState(), VpnState::error);
    // Never announced as connected: the notice is the failure's, not a drop's.
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), state().engine().lastError().value_or(QString()));
    QCOMPARE(disconnected.size(), 0);
    QVERIFY(!state().killSwitchEngaged());
    QVERIFY(!m_fixture->timers.running(TimerKind::recovery));
    QCOMPARE(m_fixture->windowsProxy(), userProxy());
}

const korvtest::SuiteRegistration testAppStateRecoverySuite{"test_app_state_recovery",
                                                            korvtest::run<TestAppStateRecovery>};

#include "test_app_state_recovery.moc"
