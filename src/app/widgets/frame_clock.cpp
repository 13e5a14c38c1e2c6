#include "widgets/frame_clock.h"

#include <QEvent>
#include <QWidget>

#include "widgets/motion.h"

ManualFrameClock::ManualFrameClock(QObject* parent)
    : QObject(parent)
{ }

void ManualFrameClock::setTime(int ms)
{
    m_time = ms;
    emit timeChanged(ms);
}

FrameClock::FrameClock(QWidget* view, std::function<bool()> moves)
    : QAbstractAnimation(view)
    , m_view(view)
    , m_moves(std::move(moves))
    , m_shown(view->isVisible())
    , m_motionReduced(reducedMotion())
{
    // Show and hide events reach every child when its window is minimised, restored or hidden, while
    // isVisible() stays true for a minimised window: the events are the reliable signal.
    view->installEventFilter(this);
}

int FrameClock::elapsed() const
{
    return m_timeLine ? m_timeLine->time() : currentTime();
}

void FrameClock::reconsider()
{
    m_motionReduced = reducedMotion();
    const bool run = m_shown && (!m_moves || m_moves());
    if (run && state() != Running) {
        start();
    } else if (!run && state() != Stopped) {
        stop();
    }
}

void FrameClock::follow(ManualFrameClock* timeLine)
{
    if (m_timeLine) {
        disconnect(m_timeLine, nullptr, this, nullptr);
    }
    m_timeLine = timeLine;
    if (timeLine) {
        connect(timeLine, &ManualFrameClock::timeChanged, this, [this] { emit ticked(); });
    }
    emit ticked();
}

void FrameClock::updateCurrentTime(int)
{
    if (!m_timeLine) {
        emit ticked();
    }
}

bool FrameClock::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view) {
        if (event->type() == QEvent::Show) {
            m_shown = true;
            reconsider();
        } else if (event->type() == QEvent::Hide) {
            m_shown = false;
            reconsider();
        }
    }
    return QAbstractAnimation::eventFilter(watched, event);
}
