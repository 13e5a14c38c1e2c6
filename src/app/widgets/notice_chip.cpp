#include "widgets/notice_chip.h"

#include <QKeyEvent>
#include <QPainter>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"

namespace {

constexpr qreal glyphSize = 12;

QFont chipFont()
{
    return KorvText::ui(11, {.weight = 600}).font;
}

} // namespace

QString chipObjectName(const QString& label)
{
    QString name;
    bool upper = false;
    for (const QChar c : label) {
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            name += name.isEmpty() ? c.toLower() : (upper ? c.toUpper() : c);
            upper = false;
        } else {
            upper = !name.isEmpty();
        }
    }
    return name + QStringLiteral("Button");
}

NoticeChip::NoticeChip(const QString& label, char32_t glyph, Look look, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_glyph(glyph)
    , m_look(look)
    , m_onTap(std::move(onTap))
{
    setObjectName(chipObjectName(label));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    FocusRing::drawOutside(*this, 8);
}

void NoticeChip::setLook(Look look)
{
    m_look = look;
    update();
}

QSize NoticeChip::sizeHint() const
{
    const qreal text = QFontMetricsF(chipFont()).horizontalAdvance(m_label.source());
    return {qCeil(9 + glyphSize + 5 + text + 9), 5 + 16 + 5};
}

void NoticeChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal corner = 8;
    painter.setPen(QPen(withAlpha(m_look.colour, m_look.outline), 1));
    painter.setBrush(withAlpha(m_look.colour, m_pressed ? m_look.fill * 2 : m_look.fill));
    painter.drawRoundedRect(box, corner, corner);
    const qreal cy = height() / 2.0;
    KorvIcons::paint(painter, QPointF(9 + glyphSize / 2, cy), m_glyph, glyphSize, m_look.colour);
    const QFont font = chipFont();
    painter.setFont(font);
    painter.setPen(m_look.colour);
    const qreal left = 9 + glyphSize + 5;
    painter.drawText(QRectF(left, 0, width() - left - 9, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     m_label.fitted(font, width() - left - 8));
}

void NoticeChip::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    update();
}

void NoticeChip::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tap = m_pressed && rect().contains(event->position().toPoint());
    m_pressed = false;
    update();
    if (tap && m_onTap) {
        m_onTap();
    }
}

void NoticeChip::keyPressEvent(QKeyEvent* event)
{
    if (isPress(event) && !event->isAutoRepeat()) {
        if (m_onTap) {
            m_onTap();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void NoticeChip::focusInEvent(QFocusEvent*)
{
    update();
}

void NoticeChip::focusOutEvent(QFocusEvent*)
{
    update();
}

void NoticeChip::hideEvent(QHideEvent*)
{
    m_pressed = false;
}

NoticeDismiss::NoticeDismiss(const QString& toolTip, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("dismissButton"));
    setToolTip(toolTip);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(15, 15);
}

void NoticeDismiss::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (FocusRing::shows(*this)) {
        FocusRing::paintWithin(painter, rect(), 5);
    }
    KorvIcons::paint(painter, QRectF(rect()).center(), KorvIcons::close, 15, KorvColors::muted());
}

void NoticeDismiss::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
}

void NoticeDismiss::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tap = m_pressed && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tap && m_onTap) {
        m_onTap();
    }
}

void NoticeDismiss::keyPressEvent(QKeyEvent* event)
{
    if (isPress(event)) {
        if (m_onTap) {
            m_onTap();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}
