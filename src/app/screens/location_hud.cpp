#include "screens/location_hud.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

#include "base/colour_mix.h"
#include "widgets/map/map_canvas.h"
#include "widgets/soft_shadow.h"

namespace {

constexpr qreal padX = 13;
constexpr qreal padY = 8;
constexpr qreal dotSize = 7;
constexpr qreal dotGap = 9;
constexpr qreal maxText = 150;
constexpr qreal gap = 8;
constexpr qreal radius = 11;

const QFont& labelFont()
{
    static const QFont font = KorvText::ui(9.5, {.letterSpacing = 1.4, .weight = 600}).font;
    return font;
}

const QFont& valueFont()
{
    static const QFont font = KorvText::mono(11.5, {.weight = 600}).font;
    return font;
}

qreal labelHeight()
{
    return QFontMetricsF(labelFont()).height();
}

qreal valueHeight()
{
    return QFontMetricsF(valueFont()).height();
}

} // namespace

LocationHud::LocationHud(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("locationHud"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void LocationHud::setCards(QList<LocationHudCard> cards, int maxWidth)
{
    const QFontMetricsF labels(labelFont());
    const QFontMetricsF values(valueFont());
    QList<QRectF> rects;
    QList<QString> shown;
    const qreal height = 2 * padY + labelHeight() + 2 + valueHeight();
    qreal x = 0;
    qreal y = 0;
    qreal right = 0;
    for (const LocationHudCard& card : cards) {
        const QString value = values.elidedText(mapOneLine(card.value.left(256)), Qt::ElideRight, maxText);
        const qreal text = std::min(
            maxText, std::max(labels.horizontalAdvance(card.label.toUpper()), values.horizontalAdvance(value)));
        const qreal width = 2 * padX + (card.dot ? dotSize + dotGap : 0) + std::ceil(text);
        if (x > 0 && x + width > maxWidth) {
            x = 0;
            y += height + gap;
        }
        rects.append(QRectF(x, y, width, height));
        shown.append(value);
        right = std::max(right, x + width);
        x += width + gap;
    }
    m_cards = std::move(cards);
    m_rects = std::move(rects);
    m_values = std::move(shown);
    const QSize size = m_rects.isEmpty() ? QSize() : QSize(qCeil(right) + 1, qCeil(y + height) + 1);
    setVisible(!m_rects.isEmpty());
    if (size != this->size()) {
        resize(size);
    }
    update();
}

QStringList LocationHud::shownTexts() const
{
    QStringList texts;
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        texts << m_cards[i].label.toUpper() << m_values[i];
    }
    return texts;
}

void LocationHud::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_picture.paint(painter, *this, m_cards, [this](QPainter& into) { paintCards(into); });
}

void LocationHud::paintCards(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        const LocationHudCard& card = m_cards[i];
        const QRectF box = m_rects[i];
        painter.setPen(QPen(KorvColors::border(), 1));
        painter.setBrush(withAlpha(KorvColors::surface(), 0.82));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        qreal left = box.left() + padX;
        if (card.dot) {
            const QPointF centre(left + dotSize / 2, box.center().y());
            SoftShadow::paintCircle(painter, centre, dotSize / 2, 9, withAlpha(KorvColors::upload(), 0.8));
            painter.setPen(Qt::NoPen);
            painter.setBrush(KorvColors::upload());
            painter.drawEllipse(centre, dotSize / 2, dotSize / 2);
            left += dotSize + dotGap;
        }
        const qreal width = box.right() - padX - left;
        painter.setFont(labelFont());
        painter.setPen(KorvColors::muted());
        painter.drawText(QRectF(left, box.top() + padY, width, labelHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(labelFont()).elidedText(card.label.toUpper(), Qt::ElideRight, width));
        painter.setFont(valueFont());
        painter.setPen(KorvColors::text());
        painter.drawText(QRectF(left, box.top() + padY + labelHeight() + 2, width, valueHeight()),
                         Qt::AlignLeft | Qt::AlignVCenter, m_values[i]);
    }
}
