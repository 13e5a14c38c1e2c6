#include "widgets/icons.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>

namespace {

const QString iconFamily = QStringLiteral("Material Icons");

QFont iconFont(qreal px)
{
    QFont font(iconFamily);
    // Points at 96 dpi, as the text styles, keep fractional sizes.
    font.setPointSizeF(px * 0.75);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// Where the glyph's baseline starts so that its em square (ascent over descent) is centred on `centre`.
std::optional<QPointF> origin(const QFont& font, QPointF centre, char32_t glyph, qreal px)
{
    if (QFontInfo(font).family() != iconFamily) {
        return std::nullopt;
    }
    const QFontMetricsF metrics(font);
    if (!metrics.inFontUcs4(glyph)) {
        return std::nullopt;
    }
    const qreal em = metrics.ascent() + metrics.descent();
    const qreal scale = em > 0 ? px / em : 1;
    return QPointF(centre.x() - px / 2, centre.y() - px / 2 + metrics.ascent() * scale);
}

QString textOf(char32_t glyph)
{
    return QString::fromUcs4(&glyph, 1);
}

} // namespace

void KorvIcons::paint(QPainter& painter, QPointF centre, char32_t glyph, qreal px, const QColor& colour)
{
    if (px <= 0) {
        return;
    }
    const QFont font = iconFont(px);
    const auto at = origin(font, centre, glyph, px);
    if (!at) {
        return;
    }
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(*at, textOf(glyph));
    painter.restore();
}

QPainterPath KorvIcons::outline(QPointF centre, char32_t glyph, qreal px)
{
    QPainterPath path;
    if (px <= 0) {
        return path;
    }
    const QFont font = iconFont(px);
    if (const auto at = origin(font, centre, glyph, px)) {
        path.addText(*at, font, textOf(glyph));
    }
    return path;
}
