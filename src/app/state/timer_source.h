#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// The periodic timers of the application state, one of each kind at a time.
enum class TimerKind {
    heartbeat,
    refresh,
    recovery,
    leakWatch,
};

// Starts periodic timers; tests pass one whose ticks they fire by hand.
class TimerSource
{
public:
    // Starts the work of one tick and answers its task; the work catches its own failures.
    using Tick = std::function<QCoro::Task<>()>;

    // A running timer; it stops when destroyed.
    class Handle
    {
    public:
        virtual ~Handle() = default;
    };

    virtual ~TimerSource() = default;

    // Calls `tick` every `interval` until the handle is destroyed; the first call comes one interval from now.
    virtual std::unique_ptr<Handle> start(TimerKind kind, std::chrono::milliseconds interval, Tick tick) = 0;

    // QTimer on the calling thread's event loop.
    static TimerSource& system();
};
