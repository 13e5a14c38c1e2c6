#pragma once

#include <QtGlobal>

// A number easing from what was shown to a new target over a fixed time, read against a view's FrameClock.
// When the clock restarts from 0 (the view was hidden) the owner settles its transitions.
class Transition
{
public:
    enum class Easing { linear, easeOut };

    Transition(qreal value, int durationMs, Easing easing = Easing::easeOut)
        : m_from(value)
        , m_to(value)
        , m_duration(durationMs)
        , m_easing(easing)
    { }

    // Retargets from the value shown at `nowMs`; true when the target changed.
    bool setTarget(qreal target, int nowMs)
    {
        if (target == m_to) {
            return false;
        }
        m_from = value(nowMs);
        m_to = target;
        m_start = nowMs;
        return true;
    }
    qreal value(int nowMs) const { return m_from + (m_to - m_from) * progress(nowMs); }
    qreal target() const { return m_to; }
    bool isRunning(int nowMs) const { return m_from != m_to && nowMs - m_start < m_duration; }
    void settle() { m_from = m_to; }

private:
    qreal progress(int nowMs) const
    {
        if (m_duration <= 0) {
            return 1;
        }
        qreal t = static_cast<qreal>(nowMs - m_start) / m_duration;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        if (m_easing == Easing::easeOut) {
            const qreal rest = 1 - t;
            return 1 - rest * rest * rest;
        }
        return t;
    }

    qreal m_from;
    qreal m_to;
    int m_duration;
    Easing m_easing;
    int m_start = 0;
};
