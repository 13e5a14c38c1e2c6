#include "widgets/korv_spinner.h"

#include <QPainter>

#include "widgets/frame_clock.h"

namespace {

constexpr int turnMs = 1000;

} // namespace

void paintSpinner(QPainter& painter, QPointF centre, qreal size, int ms, const QColor& colour, qreal strokeWidth)
{
    const qreal side = std::max<qreal>(0, size - strokeWidth);
    if (side <= 0) {
        return;
    }
    const QRectF box(centre.x() - side / 2, centre.y() - side / 2, side, side);
    const int start = -static_cast<int>(360.0 * (ms % turnMs) / turnMs * 16);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, strokeWidth, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(box, start, 270 * 16);
    painter.restore();
}

KorvSpinner::KorvSpinner(qreal size, const QColor& colour, qreal strokeWidth, QWidget* parent)
    : QWidget(parent)
    , m_size(std::max<qreal>(0, size))
    , m_colour(colour)
    , m_strokeWidth(strokeWidth)
    , m_clock(new FrameClock(this))
{
    setObjectName(QStringLiteral("korvSpinner"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    connect(m_clock, &FrameClock::ticked, this, qOverload<>(&QWidget::update));
}

void KorvSpinner::setColour(const QColor& colour)
{
    if (colour != m_colour) {
        m_colour = colour;
        update();
    }
}

QSize KorvSpinner::sizeHint() const
{
    const int side = qCeil(m_size);
    return {side, side};
}

void KorvSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSpinner(painter, QRectF(rect()).center(), m_size, m_clock->elapsed(), m_colour, m_strokeWidth);
}
