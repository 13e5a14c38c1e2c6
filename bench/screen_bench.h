#pragma once

// What the benches of pages over the real state share: a window as the shell holds a page, the time of paint
// events, percentiles, the process's resident memory, and the end of a fixture's work before it goes.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QWheelEvent>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app_state_fixture.h"
#include "loop_gap.h"
#include "widgets/map/map_canvas.h"

namespace korvbench {

// One clock for every time a bench records.
inline qint64 nowNs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed();
}

// Handles the paint events of the widgets it watches itself, so it knows what each cost and when the last ended.
class PaintClock : public QObject
{
public:
    void watch(QWidget* widget) { widget->installEventFilter(this); }
    void watchTree(QWidget* root)
    {
        watch(root);
        for (QWidget* child : root->findChildren<QWidget*>()) {
            watch(child);
        }
    }
    void reset()
    {
        paints = 0;
        paintNs = 0;
    }

    int paints = 0;
    qint64 paintNs = 0;
    qint64 lastEndNs = 0;
    qint64 lastEndCpuNs = 0;
    qint64 lastPaintNs = 0;
    // Runs after each paint.
    std::function<void(QObject* painted)> afterPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        const qint64 start = nowNs();
        // QObject::event is public; the call reaches the widget's own handler.
        static_cast<QObject*>(watched)->event(event);
        lastEndNs = nowNs();
        lastEndCpuNs = threadCpuNs();
        lastPaintNs = lastEndNs - start;
        paintNs += lastPaintNs;
        ++paints;
        if (afterPaint) {
            afterPaint(watched);
        }
        return true;
    }
};

// When the state first notified since `at` was last set to -1, and the UI thread's CPU clock then.
class FirstNotice
{
public:
    explicit FirstNotice(AppState& state)
    {
        QObject::connect(&state, &AppState::changed, &m_context, [this] {
            if (at < 0) {
                at = nowNs();
                cpuAt = threadCpuNs();
            }
        });
    }

    qint64 at = -1;
    qint64 cpuAt = 0;

private:
    QObject m_context;
};

// A shown top-level widget of `size` that a page fills, as the shell's content area does.
inline std::unique_ptr<QWidget> window(QSize size)
{
    auto host = std::make_unique<QWidget>();
    host->resize(size);
    host->show();
    QApplication::processEvents();
    return host;
}

// A map just shown fades its land in, repainting its whole world every frame, and a slow frame stretches the fade:
// a figure taken then counts those frames as its own. Turns the loop until the land is in.
inline void pastMapIntro(const MapCanvas& map)
{
    QElapsedTimer waited;
    waited.start();
    while (!map.introDone() && waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    QApplication::processEvents();
}

// The port of the `i`th of many servers. A server's id comes from its address and port, so each gets its own: the
// first is `listener`, the others ports nothing listens on, whose probes fail at once.
inline quint16 serverPort(int i, quint16 listener)
{
    return i == 0 ? listener : quint16(20000 + i);
}

// Turns of the loop until `done`, at most `limitMs`; false when it never came.
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 30000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// One wheel step on `target`, at its centre.
inline void wheel(QWidget* target, int delta)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(fraction * double(values.size()))));
}

// Resident memory of the process in KiB.
inline double residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4 : 0;
}

// Runs a task the bench started to its end on later turns of the loop; `done` tells when it has.
class Pending
{
public:
    explicit Pending(QCoro::Task<> task)
        : m_done(std::make_shared<bool>(false))
    {
        drive(std::move(task), m_done);
    }
    bool done() const { return *m_done; }

private:
    static QCoro::Task<> drive(QCoro::Task<> task, std::shared_ptr<bool> done)
    {
        co_await std::move(task);
        *done = true;
    }

    std::shared_ptr<bool> m_done;
};

// Child processes of this process not yet reaped.
inline bool childrenRunning()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty()) {
            return true;
        }
    }
    return false;
}

// What the state still runs ends before its store goes: its shutdown, its child processes and their writes.
inline void settle(korvtest::AppStateFixture& fixture)
{
    fixture.run(fixture.state().shutdown());
    spinUntil([] { return !childrenRunning(); }, 20000);
    for (int round = 0; round < 3; ++round) {
        QApplication::processEvents();
        fixture.run(fixture.storage().flush());
    }
    QApplication::processEvents();
}

} // namespace korvbench
