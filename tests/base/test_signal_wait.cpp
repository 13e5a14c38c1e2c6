/*
 * Exercises nextSignal through two small coroutines, one waiting without a limit and one with.
 * Each test starts a wait, emits or withholds the signal, then drives the task to its end with
 * runTask. Events are processed afterwards so that late deliveries to a finished wait would show
 * up.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <tuple>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTest>

#include "base/signal_wait.h"
#include "run_task.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;

namespace {

class Emitter : public QObject
{
    Q_OBJECT

signals:
    void finished(quint64 generation, const QString& error);
    void ticked();
};

QCoro::Task<std::tuple<quint64, QString>> firstFinish(Emitter* emitter)
{
    co_return co_await nextSignal(emitter, &Emitter::finished);
}

QCoro::Task<bool> tickedWithin(Emitter* emitter, std::chrono::milliseconds limit)
{
    // The signal carries no arguments, so an arrival gives an empty tuple. Whether the optional is
    // filled is the only information here.
    const std::optional<std::tuple<>> ticked = co_await nextSignal(emitter, &Emitter::ticked, limit);
    co_return ticked.has_value();
}

} // namespace

class TestSignalWait : public QObject
{
    Q_OBJECT

private slots:
    void resumesOnceWhenEmittedAgainBeforeDelivery();
    void waitEndsAtItsLimit();
    void waitWithLimitTakesTheSignal();
    void senderAlreadyGone();
};

// Both emissions queue a resumption before the first is delivered; the second must find the wait over (ASan
// reports the waiter's memory otherwise).
void TestSignalWait::resumesOnceWhenEmittedAgainBeforeDelivery()
{
    Emitter emitter;
    // A QCoro task runs at once up to its first suspension, so the wait is already listening when
    // the emits below happen.
    QCoro::Task<std::tuple<quint64, QString>> waiting = firstFinish(&emitter);
    emit emitter.finished(1, QString());
    emit emitter.finished(2, QStringLiteral("disk full"));
    const auto [generation, error] = korvtest::runTask(std::move(waiting));
    // The arguments must be those of the first emission: generation 1 with an empty error, not 2
    // with "disk full".
    QCOMPARE(generation, quint64(1));
    QVERIFY(error.isEmpty());
    // Deliver the second queued call after the waiter is gone.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void TestSignalWait::waitEndsAtItsLimit()
{
    Emitter emitter;
    QVERIFY(!korvtest::runTask(tickedWithin(&emitter, 20ms)));
    // A signal after the limit reaches nobody.
    emit emitter.ticked();
    QCoreApplication::processEvents();
}

void TestSignalWait::waitWithLimitTakesTheSignal()
{
    Emitter emitter;
    // The 5s is only a ceiling; the signal emitted below should end the wait long before it.
    QCoro::Task<bool> waiting = tickedWithin(&emitter, 5s);
    emit emitter.ticked();
    emit emitter.ticked();
    QVERIFY(korvtest::runTask(std::move(waiting)));
    QCoreApplication::processEvents();
}

void TestSignalWait::senderAlreadyGone()
{
    auto emitter = std::make_unique<Emitter>();
    // QPointer turns null when its object is destroyed, so after the reset gone.data() passes a
    // null sender. The wait must then report no signal.
    QPointer<Emitter> gone = emitter.get();
    emitter.reset();
    QVERIFY(!korvtest::runTask(tickedWithin(gone.data(), 5s)));
}

const korvtest::SuiteRegistration testSignalWaitSuite{"test_signal_wait", korvtest::run<TestSignalWait>};

#include "test_signal_wait.moc"
