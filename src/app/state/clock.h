#pragma once

#include <chrono>

#include <QDateTime>

// Where the application state reads time: a monotonic count for the engine's durations and the wall clock for
// what it records. Tests pass one they advance by hand.
class Clock
{
public:
    virtual ~Clock() = default;

    // Monotonic; only differences mean anything.
    virtual std::chrono::milliseconds steady() const = 0;
    // The local date and time.
    virtual QDateTime now() const = 0;

    // The machine's clocks.
    static const Clock& system();
};
