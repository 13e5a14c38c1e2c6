#include "widgets/ink_ripple.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QWidget>

#include "theme.h"
#include "widgets/frame_clock.h"

namespace {

constexpr int growMs = 250;
constexpr int fadeMs = 150;

qreal farthestCorner(QPointF from, const QRectF& rect)
{
    qreal farthest = 0;
    for (const QPointF corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
        farthest = std::max(farthest, std::hypot(corner.x() - from.x(), corner.y() - from.y()));
    }
    return farthest;
}

} // namespace

InkRipple::InkRipple(QWidget* view)
    : m_view(view)
    , m_clock(new FrameClock(view, [this] { return m_active; }))
{
    QObject::connect(m_clock, &FrameClock::ticked, view, [this] { repaint(); });
}

QRectF InkRipple::bounds() const
{
    return m_area.isEmpty() ? QRectF(m_view->rect()) : m_area;
}

void InkRipple::repaint()
{
    m_view->update(bounds().toAlignedRect());
}

void InkRipple::press(QPointF at, const QRectF& area)
{
    m_centre = at;
    m_area = area;
    m_active = true;
    m_held = true;
    m_clock->stop();
    m_clock->reconsider();
    repaint();
}

void InkRipple::release()
{
    if (!m_held) {
        return;
    }
    m_held = false;
    m_releasedAt = std::max(m_clock->elapsed(), growMs);
    repaint();
}

void InkRipple::paint(QPainter& painter, const QPainterPath& clip)
{
    if (!m_active) {
        return;
    }
    const int ms = m_clock->elapsed();
    qreal opacity = 1;
    if (!m_held) {
        opacity = 1 - std::clamp(static_cast<qreal>(ms - m_releasedAt) / fadeMs, 0.0, 1.0);
        if (opacity <= 0) {
            m_active = false;
            m_clock->reconsider();
            return;
        }
    }
    const qreal grown = std::clamp(static_cast<qreal>(ms) / growMs, 0.0, 1.0);
    const qreal radius = farthestCorner(m_centre, bounds()) * (1 - std::pow(1 - grown, 3));
    QColor colour = KorvColors::tint(0.1);
    colour.setAlphaF(colour.alphaF() * opacity);
    // Clipping is not anti-aliased in Qt; the intersection of the two shapes is.
    QPainterPath circle;
    circle.addEllipse(m_centre, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(circle.intersected(clip));
    painter.restore();
}
