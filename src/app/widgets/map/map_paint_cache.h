#pragma once

#include <optional>

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QSizeF>
#include <QTransform>

#include "theme.h"
#include "widgets/map/map_canvas.h"

// A small picture drawn with its `origin` (logical pixels inside it) on the anchor point.
struct MapSprite
{
    QImage image;
    QPointF origin;
};

struct MapPaintCache::Data
{
    struct ImageKey
    {
        QSizeF size;
        qreal dpr = 1;
        Brightness brightness = Brightness::dark;
        bool operator==(const ImageKey&) const = default;
    };
    struct WorldKey
    {
        ImageKey image;
        QTransform transform;
        qreal intro = 1;
        bool reducedMotion = false;
        bool operator==(const WorldKey&) const = default;
    };
    struct ArcKey
    {
        QPointF home;
        QPointF node;
        bool operator==(const ArcKey&) const = default;
    };
    struct SpriteKey
    {
        qreal dpr = 1;
        Brightness brightness = Brightness::dark;
        bool operator==(const SpriteKey&) const = default;
    };
    struct TooltipKey
    {
        QString heading;
        QString detail;
        qreal width = 0;
        SpriteKey look;
        bool operator==(const TooltipKey&) const = default;
    };

    std::optional<ImageKey> backgroundKey;
    QImage background;
    std::optional<WorldKey> worldKey;
    QImage world;
    std::optional<ArcKey> arcKey;
    // The great circle in the raw plane, split where it crosses the map's east-west edge.
    QList<QPolygonF> arc;
    std::optional<SpriteKey> dotKey;
    QImage dotGlow;
    std::optional<TooltipKey> tooltipKey;
    QImage tooltip;
    QSizeF tooltipCard;
    // Node and pulse pictures for one look (pixel ratio and brightness), by kind.
    std::optional<SpriteKey> nodeLook;
    QHash<quint32, MapSprite> nodes;
    // Label pictures (glyphs over their halo) by text, colours and pixel ratio; cost in KiB.
    QCache<QString, MapSprite> labels{16 * 1024};
    // Label widths by text, for placing labels without laying them out again.
    QHash<QString, qreal> labelWidths;
};
