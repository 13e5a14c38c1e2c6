#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>

#include "widgets/elided_line.h"
#include "widgets/map/map_canvas.h"
#include "widgets/map/map_paint_cache.h"
#include "widgets/soft_shadow.h"

namespace {

constexpr qreal padX = 11;
constexpr qreal padY = 8;
constexpr qreal lineGap = 2;
constexpr qreal radius = 9;
constexpr qreal shadowDrop = 14;
constexpr qreal shadowBlur = 34;

QFont headingFont()
{
    return KorvText::ui(12.5, {.weight = 600}).font;
}

QFont detailFont()
{
    return KorvText::mono(10.5).font;
}

} // namespace

std::pair<QString, QString> MapTooltip::texts(const MapNode& node)
{
    const QString title = node.title.isEmpty() ? node.city : node.title;
    QString heading = title;
    if (!node.country.isEmpty()) {
        heading += QStringLiteral(" · ") + node.country;
    }
    QStringList items;
    if (!node.city.isEmpty() && node.city != title) {
        items.append(node.city);
    }
    if (node.ping && *node.ping >= 0) {
        items.append(QStringLiteral("%1 ms").arg(*node.ping));
    }
    if (node.load > 0) {
        items.append(QStringLiteral("%1% load").arg(node.load));
    }
    if (!node.address.isEmpty()) {
        items.append(node.address);
    }
    return {mapOneLine(heading), mapOneLine(items.join(QStringLiteral("  ·  ")))};
}

void MapTooltip::paint(QPainter& painter, const MapNode& node, QPointF position, qreal canvasWidth,
                       MapPaintCache& cache)
{
    MapPaintCache::Data& data = cache.data();
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const auto [heading, detail] = texts(node);
    const qreal budget = std::max<qreal>(0, canvasWidth - 2 * padX);
    const MapPaintCache::Data::TooltipKey key{heading, detail, budget, {dpr, KorvTheme::brightness()}};
    const qreal reach = SoftShadow::reach(shadowBlur);
    if (data.tooltipKey != key) {
        const QFont top = headingFont();
        const QFont bottom = detailFont();
        const QFontMetricsF topMetrics(top);
        const QFontMetricsF bottomMetrics(bottom);
        const QString topLine = ElidedLine(heading).fitted(top, budget);
        const QString bottomLine = detail.isEmpty() ? QString() : ElidedLine(detail).fitted(bottom, budget);
        const qreal width = std::max(topMetrics.horizontalAdvance(topLine),
                                     bottomLine.isEmpty() ? 0 : bottomMetrics.horizontalAdvance(bottomLine));
        const qreal height =
            topMetrics.height() + (bottomLine.isEmpty() ? 0 : lineGap + bottomMetrics.height()) + 2 * padY;
        const QSizeF card(width + 2 * padX, height);

        const QSizeF imageSize(card.width() + 2 * reach, card.height() + 2 * reach + shadowDrop);
        QImage image((imageSize * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF cardRect(QPointF(reach, reach), card);
        SoftShadow::paintRoundedRect(p, cardRect.translated(0, shadowDrop), radius, shadowBlur,
                                     KorvColors::shadow(0.55));
        p.setPen(QPen(KorvColors::border(), 1));
        p.setBrush(KorvColors::elev());
        p.drawRoundedRect(cardRect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        p.setFont(top);
        p.setPen(KorvColors::text());
        p.drawText(QPointF(reach + padX, reach + padY + topMetrics.ascent()), topLine);
        if (!bottomLine.isEmpty()) {
            p.setFont(bottom);
            p.setPen(KorvColors::muted());
            p.drawText(QPointF(reach + padX, reach + padY + topMetrics.height() + lineGap + bottomMetrics.ascent()),
                       bottomLine);
        }
        p.end();
        data.tooltip = std::move(image);
        data.tooltipCard = card;
        data.tooltipKey = key;
    }
    const QSizeF card = data.tooltipCard;
    const QPointF topLeft = position - QPointF(card.width() / 2, card.height() * 1.2);
    painter.drawImage(topLeft - QPointF(reach, reach), data.tooltip);
}
