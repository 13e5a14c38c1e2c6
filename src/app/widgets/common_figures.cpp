#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/icons.h"

namespace {

qreal finiteOrZero(qreal value)
{
    return std::isfinite(value) ? value : 0;
}

} // namespace

QuotaBar::QuotaBar(qreal percent, qreal height, QWidget* parent)
    : QWidget(parent)
    , m_percent(percent)
    , m_height(height)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::ceil(height)));
}

void QuotaBar::setPercent(qreal percent)
{
    if (percent == m_percent || (std::isnan(percent) && std::isnan(m_percent))) {
        return;
    }
    m_percent = percent;
    update();
}

qreal QuotaBar::fill() const
{
    // NaN is empty; infinities clamp like any other value out of range.
    return std::isnan(m_percent) ? 0 : std::clamp<qreal>(m_percent / 100, 0, 1);
}

QColor QuotaBar::fillColour() const
{
    if (m_percent >= 90) {
        return KorvColors::danger();
    }
    return m_percent >= 75 ? KorvColors::warn() : KorvColors::accent();
}

QSize QuotaBar::sizeHint() const
{
    return {200, static_cast<int>(std::ceil(m_height))};
}

void QuotaBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), m_height);
    QPainterPath shape;
    shape.addRoundedRect(track, m_height, m_height);
    painter.fillPath(shape, KorvColors::tint(0.07));
    QPainterPath filled;
    filled.addRect(QRectF(0, 0, track.width() * fill(), m_height));
    painter.fillPath(shape.intersected(filled), fillColour());
}

void paintSpark(QPainter& painter, const QRectF& rect, const QList<qreal>& values, const QColor& colour,
                qreal strokeWidth, bool fill, const QList<qreal>& dashes)
{
    const qsizetype n = values.size();
    if (n < 2 || rect.width() <= 0) {
        return;
    }
    qreal scale = 0;
    for (const qreal value : values) {
        scale = std::max(scale, finiteOrZero(value));
    }
    if (scale <= 0) {
        scale = 1;
    }
    QPainterPath line;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF point(rect.left() + rect.width() / (n - 1) * i,
                            rect.top() + rect.height() - finiteOrZero(values[i]) / scale * (rect.height() - strokeWidth)
                                - strokeWidth / 2);
        if (i == 0) {
            line.moveTo(point);
        } else {
            line.lineTo(point);
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill) {
        QPainterPath area = line;
        area.lineTo(rect.bottomRight());
        area.lineTo(rect.bottomLeft());
        area.closeSubpath();
        QLinearGradient wash(rect.topLeft(), rect.bottomLeft());
        wash.setColorAt(0, withAlpha(colour, 0.25));
        wash.setColorAt(1, withAlpha(colour, 0));
        painter.fillPath(area, wash);
    }
    QPen pen(colour, strokeWidth, Qt::SolidLine, dashes.isEmpty() ? Qt::RoundCap : Qt::FlatCap, Qt::RoundJoin);
    if (!dashes.isEmpty()) {
        pen.setDashPattern(dashes);
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    painter.restore();
}

MiniSpark::MiniSpark(const QList<qreal>& values, const QColor& color, qreal height, qreal strokeWidth, bool fill,
                     QWidget* parent)
    : QWidget(parent)
    , m_values(values)
    , m_color(color)
    , m_height(height)
    , m_strokeWidth(strokeWidth)
    , m_fill(fill)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::ceil(height)));
}

void MiniSpark::setValues(const QList<qreal>& values)
{
    m_values = values;
    update();
}

QSize MiniSpark::sizeHint() const
{
    return {120, static_cast<int>(std::ceil(m_height))};
}

void MiniSpark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSpark(painter, QRectF(0, 0, width(), m_height), m_values, m_color, m_strokeWidth, m_fill);
}

namespace {

constexpr qreal tilePadH = 12;
constexpr qreal tilePadV = 10;

QFont tileLabelFont()
{
    return KorvText::ui(11.5, {.weight = 500}).font;
}
QFont tileValueFont()
{
    return KorvText::display(18, 600).font;
}
QFont tileUnitFont()
{
    return KorvText::ui(11, {.weight = 500}).font;
}

struct TileGeometry
{
    qreal labelBaseline;
    qreal valueBaseline;
    qreal sparkTop;
    qreal height;
};

TileGeometry tileGeometry()
{
    const QFontMetricsF label(tileLabelFont());
    const QFontMetricsF value(tileValueFont());
    const QFontMetricsF unit(tileUnitFont());
    const qreal labelRow = std::max<qreal>(13, label.height());
    const qreal valueTop = tilePadV + labelRow + 6;
    const qreal ascent = std::max(value.ascent(), unit.ascent());
    const qreal descent = std::max(value.descent(), unit.descent());
    const qreal sparkTop = valueTop + ascent + descent + 4;
    return {tilePadV + (labelRow - label.height()) / 2 + label.ascent(), valueTop + ascent, sparkTop,
            sparkTop + 18 + tilePadV};
}

} // namespace

SpeedTile::SpeedTile(Options options, QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setOptions(std::move(options));
}

void SpeedTile::setOptions(Options options)
{
    m_options = std::move(options);
    m_label.setText(m_options.label);
    m_value.setText(m_options.value);
    setFixedHeight(static_cast<int>(std::ceil(tileGeometry().height)));
    update();
}

QString SpeedTile::text() const
{
    const qreal unitWidth = QFontMetricsF(tileUnitFont()).horizontalAdvance(m_options.unit);
    return m_value.fitted(tileValueFont(), std::max<qreal>(0, width() - 2 * tilePadH - 4 - unitWidth));
}

QSize SpeedTile::sizeHint() const
{
    return {160, static_cast<int>(std::ceil(tileGeometry().height))};
}

void SpeedTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    KorvCard::paintBox(painter, rect(), 12);
    const TileGeometry geometry = tileGeometry();
    const qreal inner = width() - 2 * tilePadH;

    const QFontMetricsF labelMetrics(tileLabelFont());
    KorvIcons::paint(painter, QPointF(tilePadH + 6.5, geometry.labelBaseline - labelMetrics.ascent() / 2 + 1),
                     m_options.icon, 13, m_options.color);
    painter.setFont(tileLabelFont());
    painter.setPen(KorvColors::muted());
    painter.drawText(QPointF(tilePadH + 13 + 7, geometry.labelBaseline),
                     m_label.fitted(tileLabelFont(), std::max<qreal>(0, inner - 20)));

    const QString value = text();
    painter.setFont(tileValueFont());
    painter.setPen(KorvColors::text());
    painter.drawText(QPointF(tilePadH, geometry.valueBaseline), value);
    const qreal unitX = tilePadH + QFontMetricsF(tileValueFont()).horizontalAdvance(value) + 4;
    painter.setFont(tileUnitFont());
    painter.setPen(KorvColors::muted());
    painter.drawText(QPointF(unitX, geometry.valueBaseline), m_options.unit);

    paintSpark(painter, QRectF(tilePadH, geometry.sparkTop, inner, 18), m_options.history, m_options.color, 1.4,
               m_options.fill);
}

SignalBars::SignalBars(std::optional<int> ms, QWidget* parent)
    : QWidget(parent)
    , m_ms(ms)
{
    setFixedSize(sizeHint());
}

void SignalBars::setMs(std::optional<int> ms)
{
    m_ms = ms;
    update();
}

int SignalBars::litBars(std::optional<int> ms)
{
    if (!ms || *ms < 0) {
        return 0;
    }
    if (*ms < 20) {
        return 4;
    }
    if (*ms < 32) {
        return 3;
    }
    return *ms < 55 ? 2 : 1;
}

void SignalBars::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_ms);
}

void SignalBars::paint(QPainter& painter, QPointF topLeft, std::optional<int> ms)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int lit = litBars(ms);
    const QColor on = pingColour(ms);
    const QColor off = withAlpha(KorvColors::muted(), 0.45);
    constexpr qreal heights[] = {4, 7, 9, 11};
    for (int i = 0; i < 4; ++i) {
        painter.setBrush(i < lit ? on : off);
        painter.drawRoundedRect(QRectF(topLeft.x() + i * 4.0, topLeft.y() + 11 - heights[i], 2.5, heights[i]), 1, 1);
    }
    painter.restore();
}

namespace {

QFont chipFont()
{
    return KorvText::mono(10, {.letterSpacing = 0.4, .weight = 500}).font;
}

} // namespace

ProtoChip::ProtoChip(const QString& protocol, const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_protocol(protocol)
    , m_label(label)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize ProtoChip::sizeHint() const
{
    const QFontMetricsF metrics(chipFont());
    return {static_cast<int>(std::ceil(7 + metrics.horizontalAdvance(m_label.source()) + 7)),
            static_cast<int>(std::ceil(3 + metrics.height() + 3))};
}

void ProtoChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = KorvColors::protoColor(m_protocol);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(colour, 0.15));
    painter.drawRoundedRect(rect(), 5, 5);
    const QFont font = chipFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(7, (height() - metrics.height()) / 2 + metrics.ascent()),
                     m_label.fitted(font, std::max(0, width() - 14)));
}
