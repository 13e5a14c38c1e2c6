#pragma once

#include <chrono>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "state/timer_source.h"

namespace korvtest {

// Timers that tick only when the test fires them; one per kind, as the application state runs them.
class ManualTimers : public TimerSource
{
public:
    std::unique_ptr<Handle> start(TimerKind kind, std::chrono::milliseconds interval, Tick tick) override;

    // Runs one tick of the running timer of that kind and answers its task; throws std::logic_error when no
    // timer of that kind runs.
    QCoro::Task<> fire(TimerKind kind);

    bool running(TimerKind kind) const;
    // The running timer's interval (zero when none runs).
    std::chrono::milliseconds interval(TimerKind kind) const;
    // How often a timer of that kind was started.
    int starts(TimerKind kind) const;

private:
    struct Entry
    {
        quint64 id = 0;
        std::chrono::milliseconds interval{};
        Tick tick;
    };
    struct Table
    {
        std::map<TimerKind, Entry> running;
        std::map<TimerKind, int> starts;
        quint64 lastId = 0;
    };
    class ManualHandle;

    std::shared_ptr<Table> m_table = std::make_shared<Table>();
};

} // namespace korvtest
