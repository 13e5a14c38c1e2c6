#include <chrono>
#include <stdexcept>

#include <qcoro/qcorotimer.h>

#include <QTest>

#include "run_task.h"
#include "services/vpn/mutex.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;

namespace {

// Records its start, waits, records its end; fails when told to.
QCoro::Task<> step(QStringList* trace, QString name, std::chrono::milliseconds wait, bool fail)
{
    trace->append(name + " start");
    co_await QCoro::sleepFor(wait);
    trace->append(name + " end");
    if (fail) {
        throw std::runtime_error(name.toStdString());
    }
}

QCoro::Task<QString> outcome(Mutex* mutex, QStringList* trace, QString name, std::chrono::milliseconds wait, bool fail)
{
    Mutex::Action action = [trace, name, wait, fail] { return step(trace, name, wait, fail); };
    try {
        QCoro::Task<> queued = mutex->run(std::move(action));
        co_await std::move(queued);
    } catch (const std::runtime_error& error) {
        co_return QStringLiteral("failed: ") + QString::fromUtf8(error.what());
    }
    co_return QStringLiteral("done");
}

QCoro::Task<QStringList> all(Mutex* mutex, QStringList* trace)
{
    // All three are queued before the first is awaited; the slowest goes first.
    QCoro::Task<QString> first = outcome(mutex, trace, "a", 60ms, false);
    QCoro::Task<QString> second = outcome(mutex, trace, "b", 0ms, true);
    QCoro::Task<QString> third = outcome(mutex, trace, "c", 10ms, false);
    QStringList results;
    results.append(co_await std::move(first));
    results.append(co_await std::move(second));
    results.append(co_await std::move(third));
    co_return results;
}

} // namespace

class TestMutex : public QObject
{
    Q_OBJECT

private slots:
    void runsInCallOrderAndAFailureBlocksNothing()
    {
        Mutex mutex;
        QStringList trace;
        const QStringList results = korvtest::runTask(all(&mutex, &trace));
        QCOMPARE(results, (QStringList{"done", "failed: b", "done"}));
        QCOMPARE(trace, (QStringList{"a start", "a end", "b start", "b end", "c start", "c end"}));
        QTRY_VERIFY(!mutex.busy());
    }
};

const korvtest::SuiteRegistration testMutexSuite{"test_mutex", korvtest::run<TestMutex>};

#include "test_mutex.moc"
