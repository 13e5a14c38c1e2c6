#include "state/timer_source.h"

#include <QTimer>

namespace {

class QtTimerHandle final : public TimerSource::Handle
{
public:
    QtTimerHandle(std::chrono::milliseconds interval, TimerSource::Tick tick)
    {
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [tick = std::move(tick)] {
            // A tick may stop its own timer, which destroys this lambda: call a copy.
            const TimerSource::Tick current = tick;
            // Detached on purpose: nobody awaits a tick, and a slow one must not hold up the next timeout (the
            // state's own flags keep two runs of one kind apart).
            QCoro::Task<> running = current();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

class SystemTimers final : public TimerSource
{
public:
    std::unique_ptr<Handle> start(TimerKind, std::chrono::milliseconds interval, Tick tick) override
    {
        return std::make_unique<QtTimerHandle>(interval, std::move(tick));
    }
};

} // namespace

TimerSource& TimerSource::system()
{
    static SystemTimers timers;
    return timers;
}
