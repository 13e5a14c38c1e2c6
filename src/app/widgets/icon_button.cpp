#include "widgets/icon_button.h"

#include <cmath>

#include <QKeyEvent>
#include <QPainter>

#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/common.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"

KorvIconButton::KorvIconButton(Options options, QWidget* parent)
    : QAbstractButton(parent)
    , m_options(std::move(options))
{
    const int side = static_cast<int>(std::ceil(m_options.size));
    setFixedSize(side, side);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_options.tooltip);
    // Read by screen readers and by tests; the glyph alone says nothing.
    setAccessibleName(m_options.tooltip);
    FocusRing::drawOutside(*this, 10);
}

void KorvIconButton::setGlyph(char32_t icon)
{
    if (icon != m_options.icon) {
        m_options.icon = icon;
        update();
    }
}

void KorvIconButton::setColour(std::function<QColor()> colour)
{
    m_options.colour = std::move(colour);
    update();
}

QColor KorvIconButton::glyphColour() const
{
    if (!isEnabled()) {
        return KorvColors::muted();
    }
    return m_options.colour ? m_options.colour() : KorvColors::text2();
}

QSize KorvIconButton::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(m_options.size));
    return {side, side};
}

void KorvIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::min<qreal>(10, box.height() / 2);
    qreal wash = m_options.boxed ? 0.05 : 0;
    if (isEnabled() && isDown()) {
        wash += 0.09;
    } else if (isEnabled() && m_hovered) {
        wash += 0.05;
    }
    painter.setPen(Qt::NoPen);
    if (wash > 0) {
        painter.setBrush(KorvColors::tint(wash));
        painter.drawRoundedRect(box, radius, radius);
    }
    if (m_options.icon) {
        KorvIcons::paint(painter, box.center(), m_options.icon, m_options.glyph, glyphColour());
    }
}

void KorvIconButton::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, event)) {
        QAbstractButton::keyPressEvent(event);
    }
}

void KorvIconButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KorvIconButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void KorvIconButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        Clickable::showCursor(*this, isEnabled());
    }
    QAbstractButton::changeEvent(event);
}
