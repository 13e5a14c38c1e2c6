#pragma once

#include <functional>

#include <QAbstractAnimation>
#include <QPointer>

class QWidget;

// A time line advanced by hand: tests and tools drive several views on one shared time with it.
class ManualFrameClock : public QObject
{
    Q_OBJECT
public:
    explicit ManualFrameClock(QObject* parent = nullptr);

    int time() const { return m_time; }
    void setTime(int ms);
    void advance(int ms) { setTime(m_time + ms); }

signals:
    void timeChanged(int ms);

private:
    int m_time = 0;
};

// A view's animation clock: milliseconds since it last started, ticking with Qt's animation timer (the frame
// clock). It runs only while its view is shown and its picture moves: hiding the view, minimising or hiding
// its window stops it, and the next show restarts it from 0. A view that never moves costs no frames.
class FrameClock : public QAbstractAnimation
{
    Q_OBJECT
public:
    // `moves` says whether the view's picture changes with time now; empty means always. It is asked again
    // at every show and at reconsider(), after the platform's reduced-motion switch was read.
    explicit FrameClock(QWidget* view, std::function<bool()> moves = {});

    int duration() const override { return -1; }

    // Milliseconds of the picture to paint: the running time, the frame set with setCurrentTime(), or the
    // followed time line's.
    int elapsed() const;

    // Whether the platform asked for still pictures, as read at the last start or reconsider().
    bool motionReduced() const { return m_motionReduced; }

    // Starts or stops the clock after the view's fields changed what moves.
    void reconsider();

    // From now on time comes from `timeLine`; the clock still starts and stops as above.
    void follow(ManualFrameClock* timeLine);

signals:
    // A new frame is due: the view repaints.
    void ticked();

protected:
    void updateCurrentTime(int ms) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_view;
    std::function<bool()> m_moves;
    QPointer<ManualFrameClock> m_timeLine;
    bool m_shown = false;
    bool m_motionReduced = false;
};
