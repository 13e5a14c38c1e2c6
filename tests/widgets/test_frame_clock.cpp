#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "suite_registry.h"
#include "test_main.h"
#include "widgets/frame_clock.h"
#include "widgets/motion.h"

class TestFrameClock : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { setReducedMotionOverride(std::nullopt); }

    void motionIsOnWithoutThePlatformSwitch()
    {
        QVERIFY(!reducedMotion());
        setReducedMotionOverride(true);
        QVERIFY(reducedMotion());
        setReducedMotionOverride(false);
        QVERIFY(!reducedMotion());
    }

    void runsOnlyWhileShownAndRestartsFromZero()
    {
        QWidget window;
        auto* view = new QWidget(&window);
        FrameClock clock(view);
        QCOMPARE(clock.state(), QAbstractAnimation::Stopped);

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(clock.state(), QAbstractAnimation::Running);
        QTRY_VERIFY(clock.elapsed() > 30);

        view->hide();
        QCOMPARE(clock.state(), QAbstractAnimation::Stopped);
        view->show();
        QCOMPARE(clock.state(), QAbstractAnimation::Running);
        QVERIFY(clock.elapsed() < 30);
    }

    void stopsWhileTheWindowIsMinimisedOrHidden()
    {
        QWidget window;
        auto* view = new QWidget(&window);
        FrameClock clock(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(clock.state(), QAbstractAnimation::Running);

        window.setWindowState(Qt::WindowMinimized);
        QTRY_COMPARE(clock.state(), QAbstractAnimation::Stopped);
        window.setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(clock.state(), QAbstractAnimation::Running);

        window.hide(); // hiding to the tray
        QCOMPARE(clock.state(), QAbstractAnimation::Stopped);
    }

    void aStillPictureCostsNoFrames()
    {
        QWidget view;
        bool moves = false;
        FrameClock clock(&view, [&] { return moves; });
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(clock.state(), QAbstractAnimation::Stopped);

        moves = true;
        clock.reconsider();
        QCOMPARE(clock.state(), QAbstractAnimation::Running);
        moves = false;
        clock.reconsider();
        QCOMPARE(clock.state(), QAbstractAnimation::Stopped);
    }

    void readsReducedMotionWhenItStarts()
    {
        QWidget view;
        FrameClock clock(&view, [&] { return !clock.motionReduced(); });
        setReducedMotionOverride(true);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(clock.motionReduced());
        QCOMPARE(clock.state(), QAbstractAnimation::Stopped);

        view.hide();
        setReducedMotionOverride(false);
        view.show();
        QVERIFY(!clock.motionReduced());
        QCOMPARE(clock.state(), QAbstractAnimation::Running);
    }

    void aChosenFramePaintsWithoutRunning()
    {
        QWidget view;
        FrameClock clock(&view);
        QSignalSpy ticks(&clock, &FrameClock::ticked);
        clock.setCurrentTime(1300);
        QCOMPARE(clock.elapsed(), 1300);
        QCOMPARE(ticks.count(), 1);
        QCOMPARE(clock.state(), QAbstractAnimation::Stopped);
    }

    void viewsShareAManualTimeLine()
    {
        QWidget first;
        QWidget second;
        FrameClock a(&first);
        FrameClock b(&second);
        ManualFrameClock line;
        a.follow(&line);
        b.follow(&line);
        QSignalSpy ticksA(&a, &FrameClock::ticked);
        QSignalSpy ticksB(&b, &FrameClock::ticked);

        line.advance(250);
        line.advance(250);
        QCOMPARE(a.elapsed(), 500);
        QCOMPARE(b.elapsed(), 500);
        QCOMPARE(ticksA.count(), 2);
        QCOMPARE(ticksB.count(), 2);
    }
};

const korvtest::SuiteRegistration testFrameClockSuite{"test_frame_clock",
                                                      korvtest::run<TestFrameClock, korvtest::AppKind::widgets>};

#include "test_frame_clock.moc"
