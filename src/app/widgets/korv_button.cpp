#include "widgets/korv_button.h"

#include <algorithm>
#include <utility>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/korv_spinner.h"

KorvButton::KorvButton(Options options, QWidget* parent)
    : QAbstractButton(parent)
    , m_options(std::move(options))
{
    setText(m_options.text);
    setAccessibleName(m_options.text);
    setFont(KorvText::ui(m_options.fontSize, {.weight = m_options.weight}).font);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    if (m_options.wide) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(qRound(m_options.height));
    }
    if (m_options.look == Look::outlined) {
        // The outline's box lights under the pointer.
        setAttribute(Qt::WA_Hover);
    }
    if (m_options.spinner > 0) {
        m_spinner = new KorvSpinner(m_options.spinner, ink(), 2, this);
        m_spinner->hide();
    }
    FocusRing::drawOutside(*this, [this] {
        const qreal inset = m_options.inset;
        const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        return FocusRing::Outline{box, std::min(m_options.radius, std::min(box.width(), box.height()) / 2)};
    });
}

void KorvButton::setFill(Colour fill)
{
    m_options.fill = std::move(fill);
    update();
}

void KorvButton::setIcon(char32_t icon, Colour iconInk)
{
    m_options.icon = icon;
    m_options.iconInk = std::move(iconInk);
    update();
}

void KorvButton::setBusy(bool busy)
{
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    setEnabled(!busy);
    if (m_spinner) {
        m_spinner->setVisible(busy);
    }
    update();
}

QSize KorvButton::sizeHint() const
{
    const qreal label = QFontMetricsF(font()).horizontalAdvance(text());
    const qreal icon = m_options.icon ? m_options.iconSize + (text().isEmpty() ? 0 : m_options.iconGap) : 0;
    const int width = m_options.wide ? 320 : qRound(icon + label + 2 * m_options.padding);
    return {width, qRound(m_options.height)};
}

QColor KorvButton::fillColour() const
{
    if (m_options.look == Look::outlined) {
        if (isDown() || underMouse()) {
            return m_options.fill ? KorvColors::elev() : KorvColors::tint(0.06);
        }
        return m_options.fill ? m_options.fill() : QColor(Qt::transparent);
    }
    if (m_options.fill) {
        return isDown() ? m_options.fill().darker(115) : m_options.fill();
    }
    if (!isEnabled() && !m_busy) {
        return KorvColors::surface2();
    }
    if (m_options.danger) {
        return isDown() ? KorvColors::danger().darker(115) : KorvColors::danger();
    }
    if (isDown()) {
        return KorvColors::accentLo();
    }
    return m_busy ? withAlpha(KorvColors::accent(), 0.7) : KorvColors::accent();
}

QColor KorvButton::ink() const
{
    if (m_options.ink) {
        return m_options.ink();
    }
    switch (m_options.look) {
    case Look::filled:
        if (!isEnabled() && !m_busy) {
            return KorvColors::muted();
        }
        return m_options.danger ? QColor(Qt::white) : KorvColors::onAccent();
    case Look::outlined:
        return m_options.danger ? KorvColors::danger() : KorvColors::text();
    case Look::text:
        break;
    }
    return m_options.danger ? KorvColors::danger() : KorvColors::muted();
}

void KorvButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = m_options.inset;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const qreal radius = m_options.radius;
    if (m_options.look == Look::outlined && !isEnabled()) {
        painter.setOpacity(0.4);
    }
    QColor colour = ink();
    switch (m_options.look) {
    case Look::filled:
        painter.setPen(Qt::NoPen);
        painter.setBrush(fillColour());
        painter.drawRoundedRect(box, radius, radius);
        break;
    case Look::outlined:
        painter.setPen(QPen(KorvColors::border(), 1));
        painter.setBrush(fillColour());
        painter.drawRoundedRect(box, radius, radius);
        break;
    case Look::text:
        if (m_options.tinted) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(colour, isDown() ? 0.2 : 0.12));
            painter.drawRoundedRect(box, radius, radius);
        } else if (isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(KorvColors::tint(0.08));
            painter.drawRoundedRect(box, radius, radius);
        }
        if (!isEnabled()) {
            colour.setAlphaF(colour.alphaF() * 0.38);
        }
        break;
    }
    if (m_spinner) {
        m_spinner->setColour(colour);
    }
    if (m_busy && m_spinner) {
        return;
    }
    const QFontMetricsF metrics(font());
    painter.setFont(font());
    painter.setPen(colour);
    if (!m_options.icon) {
        painter.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    const qreal lead = m_options.iconSize + (text().isEmpty() ? 0 : m_options.iconGap);
    const qreal left = m_options.wide ? (width() - lead - metrics.horizontalAdvance(text())) / 2 : m_options.padding;
    KorvIcons::paint(painter, QPointF(left + m_options.iconSize / 2, height() / 2.0), m_options.icon,
                     m_options.iconSize, m_options.iconInk ? m_options.iconInk() : colour);
    painter.drawText(QPointF(left + lead, (height() - metrics.height()) / 2 + metrics.ascent()), text());
}

void KorvButton::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, event)) {
        QAbstractButton::keyPressEvent(event);
    }
}

void KorvButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_tap.press();
    setDown(true);
}

void KorvButton::mouseMoveEvent(QMouseEvent* event)
{
    if (m_tap.isPressed()) {
        setDown(rect().contains(event->position().toPoint()));
    }
}

void KorvButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setDown(false);
    if (m_tap.release(rect().contains(event->position().toPoint()))) {
        click();
    }
}

void KorvButton::hideEvent(QHideEvent* event)
{
    m_tap.cancel();
    setDown(false);
    QAbstractButton::hideEvent(event);
}

void KorvButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        Clickable::showCursor(*this, isEnabled());
    }
    QAbstractButton::changeEvent(event);
}

void KorvButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    if (m_spinner) {
        m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    }
}
