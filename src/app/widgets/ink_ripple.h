#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class FrameClock;
class QPainter;
class QWidget;

// The touch feedback of tappable boxes: a tint(0.1) circle growing from the press over 250 ms and fading out
// over 150 ms after the release. It needs frames only while it shows.
class InkRipple
{
public:
    explicit InkRipple(QWidget* view);

    // `area` bounds the growth and the repaint (one row of a long list); empty means the whole view.
    void press(QPointF at, const QRectF& area = {});
    void release();
    bool isActive() const { return m_active; }

    // Paints the ripple inside `clip` (the view's rounded box), in the view's coordinates.
    void paint(QPainter& painter, const QPainterPath& clip);

private:
    QRectF bounds() const;
    void repaint();

    QWidget* m_view;
    FrameClock* m_clock;
    QPointF m_centre;
    QRectF m_area;
    bool m_active = false;
    bool m_held = false;
    int m_releasedAt = 0;
};
