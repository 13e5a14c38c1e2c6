#pragma once

#include <chrono>

#include <QDateTime>

#include "state/clock.h"

namespace korvtest {

// A clock that moves only when the test says so.
class ManualClock : public Clock
{
public:
    // Starts at the present second, so texts built from real dates elsewhere still agree with it.
    ManualClock()
        : m_start(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()))
    { }
    explicit ManualClock(QDateTime start)
        : m_start(std::move(start))
    { }

    std::chrono::milliseconds steady() const override { return m_steadyBase + m_elapsed; }
    QDateTime now() const override { return m_start.addMSecs(m_elapsed.count()); }

    void advance(std::chrono::milliseconds by) { m_elapsed += by; }

private:
    QDateTime m_start;
    std::chrono::milliseconds m_steadyBase{std::chrono::hours(1)};
    std::chrono::milliseconds m_elapsed{};
};

} // namespace korvtest
