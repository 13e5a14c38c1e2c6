#pragma once

// How long the event loop stood still, as the benches measure it: the gaps between the ticks of a 1 ms timer on
// the calling thread. On a shared machine a gap also holds time other programs took from the core, so each figure
// comes with the thread's own CPU time.

#include <algorithm>
#include <ctime>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace korvbench {

// CPU time of the calling thread: on a machine shared with other work, what the thread itself spent.
inline qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Ticks from when it is made until `end` or its end.
class LoopGap
{
public:
    LoopGap()
    {
        m_clock.start();
        m_lastCpu = threadCpuNs();
        m_ticks.setInterval(1);
        QObject::connect(&m_ticks, &QTimer::timeout, &m_ticks, [this] { tick(); });
        m_ticks.start();
    }
    // Counts the time since the last tick as a gap too, and stops.
    void end()
    {
        tick();
        m_ticks.stop();
    }
    // The longest gap, and the thread's CPU time inside it.
    double ms() const { return double(m_longest) / 1e6; }
    double cpuMs() const { return double(m_longestCpu) / 1e6; }
    // The most CPU time the thread spent between two ticks: the longest work that ran on the loop in one go.
    double busiestMs() const { return double(m_busiest) / 1e6; }
    double elapsedMs() const { return double(m_clock.nsecsElapsed()) / 1e6; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (now - m_last > m_longest) {
            m_longest = now - m_last;
            m_longestCpu = cpu - m_lastCpu;
        }
        m_busiest = std::max(m_busiest, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
    }

    QElapsedTimer m_clock;
    QTimer m_ticks;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
    qint64 m_busiest = 0;
};

} // namespace korvbench
