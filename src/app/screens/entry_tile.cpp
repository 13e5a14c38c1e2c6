#include "screens/entry_tile.h"

#include <QKeyEvent>
#include <QPainter>

#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"

namespace {

constexpr int tileHeight = 74;
constexpr qreal glyphSize = 20;
constexpr qreal sidePadding = 10;

QFont labelFont()
{
    return KorvText::ui(12.5, {.weight = 600}).font;
}

} // namespace

EntryTile::EntryTile(char32_t glyph, const QString& label, QWidget* parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_label(label)
{
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(tileHeight);
    FocusRing::drawOutside(*this, 14);
}

QString EntryTile::shownText() const
{
    return m_label.fitted(labelFont(), std::max<qreal>(0, width() - 2 * sidePadding));
}

QSize EntryTile::sizeHint() const
{
    return {150, tileHeight};
}

QSize EntryTile::minimumSizeHint() const
{
    return {60, tileHeight};
}

void EntryTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    qreal wash = 0;
    if (isDown()) {
        wash = 0.08;
    } else if (m_hovered) {
        wash = 0.04;
    }
    const qreal corner = 14;
    painter.setBrush(KorvColors::surface());
    painter.setPen(QPen(KorvColors::border(), 1));
    painter.drawRoundedRect(box, corner, corner);
    if (wash > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(KorvColors::tint(wash));
        painter.drawRoundedRect(box, corner, corner);
    }
    KorvIcons::paint(painter, QPointF(box.center().x(), box.top() + 26), m_glyph, glyphSize, KorvColors::accent());
    painter.setFont(labelFont());
    painter.setPen(KorvColors::text());
    painter.drawText(QRectF(box.left() + sidePadding, box.top() + 42, box.width() - 2 * sidePadding, 22),
                     Qt::AlignHCenter | Qt::AlignVCenter, shownText());
}

void EntryTile::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, event)) {
        QAbstractButton::keyPressEvent(event);
    }
}

void EntryTile::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void EntryTile::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
