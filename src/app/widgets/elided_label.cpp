#include "widgets/elided_label.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>

#include "widgets/flag_text.h"

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, const QColor& colour, int maxLines, qreal lineHeight,
                         QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_font(font)
    , m_colour(colour)
    , m_maxLines(std::max(1, maxLines))
    , m_lineHeight(lineHeight)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text.source()) {
        return;
    }
    m_text.setText(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColour(const QColor& colour)
{
    if (colour != m_colour) {
        m_colour = colour;
        update();
    }
}

void ElidedLabel::setMaxLines(int maxLines)
{
    maxLines = std::max(1, maxLines);
    if (maxLines != m_maxLines) {
        m_maxLines = maxLines;
        updateGeometry();
        update();
    }
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QStringList ElidedLabel::shownLines() const
{
    return m_text.fitted(m_font, width(), m_maxLines);
}

qreal ElidedLabel::lineStep() const
{
    const QFontMetricsF metrics(m_font);
    return m_lineHeight > 0 ? m_font.pointSizeF() / 0.75 * m_lineHeight : metrics.lineSpacing();
}

int ElidedLabel::heightForWidth(int width) const
{
    const qsizetype lines = m_text.fitted(m_font, std::max(1, width), m_maxLines).size();
    return static_cast<int>(std::ceil(lines * lineStep()));
}

QSize ElidedLabel::sizeHint() const
{
    const int width = std::max(1, this->width() > 1 ? this->width() : 240);
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, heightForWidth(std::max(1, width()))};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    // The minimum height is the one at the present width: a layout that cached it at another width (the label
    // was hidden or not yet placed) measures again, or a scroll view keeps room for lines no longer shown.
    const int before = event->oldSize().width();
    if (before != width() && heightForWidth(std::max(1, before)) != heightForWidth(std::max(1, width()))) {
        updateGeometry();
    }
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(m_font);
    painter.setPen(m_colour);
    const qreal step = lineStep();
    qreal y = 0;
    for (const QString& line : m_text.fitted(m_font, width(), m_maxLines)) {
        drawTextWithFlags(painter, QRectF(0, y, width(), step), static_cast<int>(m_alignment | Qt::AlignVCenter), line);
        y += step;
    }
}
