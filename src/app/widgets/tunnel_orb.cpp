#include "widgets/tunnel_orb.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QRadialGradient>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/soft_shadow.h"

namespace {

constexpr int orbitMs = 22000;
constexpr int orbitRevMs = 32000;
constexpr int rippleMs = 2600;
constexpr int glowLegMs = 2400;
constexpr qreal margin = 40; // the square is size + 80

qreal phaseOf(int ms, int period)
{
    return static_cast<qreal>(ms % period) / period;
}

qreal glowOf(int ms)
{
    const int at = ms % (2 * glowLegMs);
    return at < glowLegMs ? static_cast<qreal>(at) / glowLegMs : 2 - static_cast<qreal>(at) / glowLegMs;
}

bool isTransitional(VpnState state)
{
    return state == VpnState::connecting || state == VpnState::disconnecting;
}

QColor ringColour(VpnState state)
{
    switch (state) {
    case VpnState::connected:
        return KorvColors::accent();
    case VpnState::connecting:
    case VpnState::disconnecting:
        return KorvColors::warn();
    case VpnState::error:
        return KorvColors::danger();
    case VpnState::disconnected:
        break;
    }
    return KorvColors::orbIdleRing();
}

// Dashes along a circle, as one path: angles run clockwise in radians from the positive x axis, so they are
// negated into Qt's counter-clockwise degrees.
void strokeDashedRing(QPainter& painter, QPointF centre, qreal radius, qreal phase, qreal dash, qreal gap,
                      const QColor& colour)
{
    const int n = TunnelOrb::dashCount(radius, dash, gap);
    if (n <= 0) {
        return;
    }
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    const qreal toDegrees = 180 / M_PI;
    QPainterPath path;
    for (int i = 0; i < n; ++i) {
        const qreal start = phase + i * (dash + gap) / radius;
        path.arcMoveTo(box, -start * toDegrees);
        path.arcTo(box, -start * toDegrees, -(dash / radius) * toDegrees);
    }
    painter.setPen(QPen(colour, 1, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

// Within this radius the opaque sphere, painted last, covers every pixel.
qreal hiddenRadius(qreal size)
{
    return size / 2 - 1;
}

// Each ripple is a thin ring filled as an annulus in a colour carrying its opacity: the pixels of a wide
// stroke under setOpacity, without the stroker. Rings still under the sphere are skipped.
void paintRipples(QPainter& painter, QPointF centre, qreal size, int ms)
{
    const qreal t = phaseOf(ms, rippleMs);
    const QColor accent = KorvColors::accent();
    painter.setPen(Qt::NoPen);
    for (int k = 0; k < 3; ++k) {
        const qreal m = std::fmod(t + k / 3.0, 1.0);
        const qreal scale = 0.85 + 0.75 * m;
        const qreal opacity = std::clamp((1 - m) * 0.75, 0.0, 1.0);
        const qreal radius = size / 2 * scale;
        if (radius <= hiddenRadius(size)) {
            continue;
        }
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addEllipse(centre, radius, radius);
        ring.addEllipse(centre, radius - scale, radius - scale);
        painter.setBrush(withAlpha(accent, 0.35 * opacity));
        painter.drawPath(ring);
    }
}

void paintGlow(QPainter& painter, QPointF centre, VpnState state, qreal size, qreal g)
{
    const qreal radius = size / 2;
    if (state == VpnState::connected) {
        SoftShadow::paintCircle(painter, centre, radius + 2, 70 + 25 * g,
                                withAlpha(KorvColors::accent(), 0.3 + 0.2 * g), hiddenRadius(size));
    } else if (isTransitional(state)) {
        SoftShadow::paintCircle(painter, centre, radius, 60, withAlpha(KorvColors::warn(), 0.35), hiddenRadius(size));
    } else {
        SoftShadow::paintCircle(painter, centre, radius, 30, KorvColors::shadow(0.4), hiddenRadius(size));
    }
}

void paintSphere(QPainter& painter, QPointF centre, VpnState state, qreal size)
{
    QRadialGradient fill(QPointF(centre.x() - 0.15 * size, centre.y() - 0.2 * size), 0.95 * size);
    if (state == VpnState::connected) {
        fill.setColorAt(0, KorvColors::accent());
        fill.setColorAt(0.7, KorvColors::accentLo());
        fill.setColorAt(1, KorvColors::accentDeep());
    } else if (isTransitional(state)) {
        fill.setColorAt(0, KorvColors::warn());
        fill.setColorAt(1, KorvColors::warnDeep());
    } else {
        fill.setColorAt(0, KorvColors::orbIdleFrom());
        fill.setColorAt(1, KorvColors::orbIdleTo());
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(centre, size / 2, size / 2);

    painter.setBrush(KorvColors::tint(0.18));
    const qreal top = centre.y() - size / 2 + 0.08 * size;
    painter.drawEllipse(QRectF(centre.x() - 0.3 * size, top, 0.6 * size, 0.3 * size));
}

void paintGlyph(QPainter& painter, QPointF centre, VpnState state, qreal size)
{
    const qreal px = 0.32 * size;
    switch (state) {
    case VpnState::disconnected: {
        // The filled shield's outline, stroked: an outlined shield.
        const QPainterPath outline = KorvIcons::outline(centre, KorvIcons::shield, px);
        painter.setPen(QPen(KorvColors::onIdle(), px / 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
        break;
    }
    case VpnState::connecting:
    case VpnState::disconnecting:
        KorvIcons::paint(painter, centre, KorvIcons::shieldMoon, px, KorvColors::onWarn());
        break;
    case VpnState::connected:
        KorvIcons::paint(painter, centre, KorvIcons::gppGood, px, KorvColors::onAccent());
        break;
    case VpnState::error:
        KorvIcons::paint(painter, centre, KorvIcons::gppBad, px, KorvColors::onIdle());
        break;
    }
}

void paintBodyDirect(QPainter& painter, QPointF centre, VpnState state, qreal size)
{
    paintSphere(painter, centre, state, size);
    paintGlyph(painter, centre, state, size);
}

// Sphere, highlight and glyph stand still in every state: rendered once per look, size, scale and half-pixel
// offset, and blended from the cache after that.
void paintBody(QPainter& painter, QPointF centre, VpnState state, qreal size)
{
    const QTransform device = painter.deviceTransform();
    const qreal scale = device.m11();
    // The cached picture's top-left sits on a whole device pixel; the centre's fraction is drawn into it.
    const qreal half = size / 2 * scale;
    const QPointF deviceCentre = device.map(centre);
    const QPoint origin(static_cast<int>(std::floor(deviceCentre.x() - half)) - 1,
                        static_cast<int>(std::floor(deviceCentre.y() - half)) - 1);
    const QPointF within = deviceCentre - QPointF(origin);
    const int fx = qRound((within.x() - std::floor(within.x())) * 256);
    const int fy = qRound((within.y() - std::floor(within.y())) * 256);
    // Text outlines shift by other sub-pixel fractions when moved: such frames, and turned ones, paint directly.
    const auto onHalfPixel = [](int fraction) { return fraction % 128 == 0; };
    const bool scaledOnly = device.type() <= QTransform::TxScale && scale == device.m22() && scale > 0;
    if (!scaledOnly || !onHalfPixel(fx) || !onHalfPixel(fy)) {
        paintBodyDirect(painter, centre, state, size);
        return;
    }
    const QString key = QStringLiteral("korv-orb-body:%1:%2:%3:%4:%5:%6")
                            .arg(static_cast<int>(state))
                            .arg(static_cast<int>(KorvTheme::brightness()))
                            .arg(size)
                            .arg(scale)
                            .arg(fx)
                            .arg(fy);
    QPixmap body;
    if (!QPixmapCache::find(key, &body)) {
        const int edge = static_cast<int>(std::ceil(2 * half)) + 3;
        QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter inner(&image);
            inner.setRenderHint(QPainter::Antialiasing);
            inner.scale(scale, scale);
            paintBodyDirect(inner, within / scale, state, size);
        }
        body = QPixmap::fromImage(std::move(image));
        QPixmapCache::insert(key, body);
    }
    painter.save();
    painter.setTransform(device.inverted(), true);
    painter.drawPixmap(origin, body);
    painter.restore();
}

} // namespace

// Paints the whole frame, glow and ripples past the widget included; the widget itself draws nothing.
class TunnelOrbEffect : public QGraphicsEffect
{
public:
    explicit TunnelOrbEffect(TunnelOrb* orb)
        : QGraphicsEffect(orb)
        , m_orb(orb)
    { }

    QRectF boundingRectFor(const QRectF& rect) const override
    {
        const qreal reach = std::ceil(TunnelOrb::overflow(m_orb->orbSize()));
        return rect.adjusted(-reach, -reach, reach, reach);
    }

protected:
    void draw(QPainter* painter) override
    {
        const QRectF square = sourceBoundingRect(Qt::LogicalCoordinates);
        TunnelOrb::paintFrame(*painter, square.center(), m_orb->state(), m_orb->orbSize(), m_orb->frameMs());
    }

private:
    TunnelOrb* m_orb;
};

TunnelOrb::TunnelOrb(VpnState state, qreal size, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_size(std::max<qreal>(0, size))
    , m_clock(new FrameClock(this, [this] { return isMoving(); }))
{
    const int edge = static_cast<int>(std::ceil(m_size + 2 * margin));
    setFixedSize(edge, edge);
    setGraphicsEffect(new TunnelOrbEffect(this));
    connect(m_clock, &FrameClock::ticked, this, qOverload<>(&QWidget::update));
    setOnTap(std::move(onTap));
}

TunnelOrb::~TunnelOrb()
{
    // The effect reads this orb while it goes.
    setGraphicsEffect(nullptr);
}

void TunnelOrb::setState(VpnState state)
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    // Leaving connected stops the clock; the next paint is the still frame.
    m_clock->reconsider();
    update();
}

void TunnelOrb::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

bool TunnelOrb::isMoving() const
{
    return m_state == VpnState::connected && !m_clock->motionReduced();
}

int TunnelOrb::frameMs() const
{
    return isMoving() ? m_clock->elapsed() : 0;
}

int TunnelOrb::dashCount(qreal radius, qreal dash, qreal gap)
{
    return radius > 0 ? static_cast<int>(std::floor(2 * M_PI * radius / (dash + gap))) : 0;
}

qreal TunnelOrb::overflow(qreal size)
{
    const qreal glow = size / 2 + 2 + SoftShadow::reach(95);
    const qreal ripple = 0.8 * size + 1;
    return std::max<qreal>(0, std::max(glow, ripple) - (size / 2 + margin));
}

void TunnelOrb::setOrbSize(qreal size)
{
    size = std::isfinite(size) ? std::max<qreal>(0, size) : 0;
    if (size == m_size) {
        return;
    }
    m_size = size;
    const int edge = static_cast<int>(std::ceil(m_size + 2 * margin));
    setFixedSize(edge, edge);
    update();
}

QSize TunnelOrb::sizeHint() const
{
    return size();
}

void TunnelOrb::paintFrame(QPainter& painter, QPointF centre, VpnState state, qreal size, int ms)
{
    if (!(size > 0)) {
        return;
    }
    const bool connected = state == VpnState::connected;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (connected) {
        paintRipples(painter, centre, size, ms);
    }
    const QColor ring = ringColour(state);
    const qreal inner = connected ? 2 * M_PI * phaseOf(ms, orbitMs) : 0;
    const qreal outer = connected ? -2 * M_PI * phaseOf(ms, orbitRevMs) : 0;
    strokeDashedRing(painter, centre, 12 + size / 2, inner, 2, 7, withAlpha(ring, 0.18));
    strokeDashedRing(painter, centre, size / 2 + 30, outer, 1, 12, withAlpha(ring, 0.1));
    paintGlow(painter, centre, state, size, connected ? glowOf(ms) : 0);
    paintBody(painter, centre, state, size);
    painter.restore();
}

void TunnelOrb::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton && m_onTap;
}

void TunnelOrb::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tap && m_onTap) {
        m_onTap();
    }
}

void TunnelOrb::hideEvent(QHideEvent* event)
{
    m_pressed = false;
    QWidget::hideEvent(event);
}
