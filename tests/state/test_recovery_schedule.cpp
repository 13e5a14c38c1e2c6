/*
 * Steps a RecoverySchedule by hand, with no timer involved. countTick advances the tick counter
 * and tells whether an attempt is due; beginAttempt then uses up one attempt, or returns false
 * once none are left. The tests follow a whole recovery up to giving up, check the gaps between
 * attempts, and compare the three ways of starting over, which differ in what they keep.
 */
#include <QList>
#include <QTest>

#include "state/recovery_schedule.h"
#include "suite_registry.h"
#include "test_main.h"

class TestRecoverySchedule : public QObject
{
    Q_OBJECT

private slots:
    void attemptsAndGiveUp();
    void spacing_data();
    void spacing();
    void retryNowIsDueAtOnce();
    void returningTunnelWaitsForTheTickItLeft();
    void resetStartsOver();
};

// Every tick online and every attempt failing: the counted ticks that attempt, and the one that gives up.
void TestRecoverySchedule::attemptsAndGiveUp()
{
    RecoverySchedule schedule;
    QList<int> attempted;
    int gaveUpOn = 0;
    // The bound of 200 ends the loop if the schedule never gives up; gaveUpOn then stays 0 and the
    // last comparison fails.
    for (int tick = 1; tick <= 200 && gaveUpOn == 0; ++tick) {
        if (!schedule.countTick()) {
            continue;
        }
        if (schedule.beginAttempt()) {
            attempted.append(schedule.ticks());
        } else {
            gaveUpOn = schedule.ticks();
        }
    }
    // Two quick attempts, seven at steps of 3 (3 to 21) and fifteen at steps of 6 (27 to 111) make
    // 24. The tick due after the last one is 111 + 6 = 117, where beginAttempt refuses.
    QList<int> expected{1, 2};
    for (int tick = 3; tick <= 21; tick += 3) {
        expected.append(tick);
    }
    for (int tick = 27; tick <= 111; tick += 6) {
        expected.append(tick);
    }
    QCOMPARE(expected.size(), RecoverySchedule::maxAttempts);
    QCOMPARE(attempted, expected);
    QCOMPARE(gaveUpOn, 117);
}

void TestRecoverySchedule::spacing_data()
{
    // The value is the wait after the given attempt: attempt 8 falls on tick 18 and attempt 9 on
    // 18 + 3 = 21, from where the gap is 6.
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("ticks");
    QTest::newRow("first") << 1 << 1;
    QTest::newRow("second") << 2 << 1;
    QTest::newRow("third") << 3 << 3;
    QTest::newRow("eighth") << 8 << 3;
    QTest::newRow("ninth") << 9 << 6;
    QTest::newRow("last") << 24 << 6;
}

void TestRecoverySchedule::spacing()
{
    QFETCH(int, attempts);
    QFETCH(int, ticks);
    QCOMPARE(RecoverySchedule::spacing(attempts), ticks);
}

// An offline due tick counts without an attempt, so the next tick is due again; retryNow makes the next tick due.
void TestRecoverySchedule::retryNowIsDueAtOnce()
{
    RecoverySchedule schedule;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(schedule.countTick());
        QVERIFY(schedule.beginAttempt());
    }
    // The third attempt ran on tick 3 and spacing(3) is 3.
    QCOMPARE(schedule.nextDue(), 6);
    QVERIFY(!schedule.countTick()); // tick 4
    QVERIFY(!schedule.countTick()); // tick 5
    QVERIFY(schedule.countTick()); // tick 6, offline: no attempt
    QVERIFY(schedule.countTick()); // tick 7 is still due
    QCOMPARE(schedule.attempts(), 3);
    schedule.retryNow();
    QCOMPARE(schedule.attempts(), 0);
    // A due tick of 0 is already behind any counted tick, so the very next one qualifies.
    QCOMPARE(schedule.nextDue(), 0);
    QVERIFY(schedule.countTick());
}

void TestRecoverySchedule::returningTunnelWaitsForTheTickItLeft()
{
    RecoverySchedule schedule;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(schedule.countTick());
        QVERIFY(schedule.beginAttempt());
    }
    // The third attempt brought the tunnel back; it drops again and the recovery starts anew.
    schedule.restartAttempts();
    QCOMPARE(schedule.attempts(), 0);
    // Restarting clears the attempts but keeps the tick count of 3 and the due tick of 6, so ticks
    // 4 and 5 pass without an attempt.
    QVERIFY(!schedule.countTick());
    QVERIFY(!schedule.countTick());
    QVERIFY(schedule.countTick());
    QCOMPARE(schedule.ticks(), 6);
    QVERIFY(schedule.beginAttempt());
    // The attempt on tick 6 counts as the first again, so the next is due one tick later.
    QCOMPARE(schedule.nextDue(), 7);
}

void TestRecoverySchedule::resetStartsOver()
{
    RecoverySchedule schedule;
    for (int i = 0; i < 5; ++i) {
        schedule.countTick();
        schedule.beginAttempt();
    }
    schedule.reset();
    QCOMPARE(schedule.attempts(), 0);
    // Unlike restartAttempts, reset also clears the tick count and the due tick.
    QCOMPARE(schedule.ticks(), 0);
    QCOMPARE(schedule.nextDue(), 0);
    QVERIFY(schedule.countTick());
}

const korvtest::SuiteRegistration testRecoveryScheduleSuite{"test_recovery_schedule",
                                                            korvtest::run<TestRecoverySchedule>};

#include "test_recovery_schedule.moc"
