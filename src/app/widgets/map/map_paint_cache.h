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
    struct ArcKey
    {
        QPointF home;
        QPointF node;
        bool operator==(const ArcKey&) const = default;
    };
    // A whole arc that no longer changes: drawn into the world layer, beneath every moving part as before.
    struct StillArc
    {
        ArcKey ends;
        ArcState state = ArcState::none;
        bool operator==(const StillArc&) const = default;
    };
    struct WorldKey
    {
        ImageKey image;
        QTransform transform;
        qreal intro = 1;
        bool reducedMotion = false;
        std::optional<StillArc> arc{};
        bool operator==(const WorldKey&) const = default;
    };
    struct SpriteKey
    {
        qreal dpr = 1;
        Brightness brightness = Brightness::dark;
        bool operator==(const SpriteKey&) const = default;
    };
    // All that places the nodes and their labels on the screen.
    struct NodesKey
    {
        QSizeF size;
        NaturalEarth projection;
        qreal zoom = 1;
        QPointF pan;
        QList<MapNode> nodes;
        std::optional<int> selectedId;
        std::optional<QPointF> home;
        bool showLabels = false;
        QList<QRectF> labelCover;
        bool operator==(const NodesKey& other) const
        {
            return size == other.size && projection == other.projection && zoom == other.zoom && pan == other.pan
                && selectedId == other.selectedId && home == other.home && showLabels == other.showLabels
                && labelCover == other.labelCover && samePaintedNodes(nodes, other.nodes);
        }
    };
    struct StillKey
    {
        ImageKey image;
        NodesKey nodes;
        std::optional<int> hoveredId;
        bool operator==(const StillKey&) const = default;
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
    std::optional<NodesKey> nodesKey;
    // Each node's screen position (NaN where its point is not finite), the selected node's index (-1: none)
    // and the labels placed.
    QList<QPointF> positions;
    qsizetype selectedIndex = -1;
    QList<MapLabel> placedLabels;
    // The nodes' glows and dots in order with their labels over transparency: a frame blits it over the moving
    // parts, so only pulses, the ring, the home marker and the arc are drawn per frame.
    std::optional<StillKey> stillKey;
    QImage still;
    // The still parts the last frame asked for: the layer is built when a second frame asks for the same.
    std::optional<StillKey> stillWanted;
    std::optional<TooltipKey> tooltipKey;
    QImage tooltip;
    QSizeF tooltipCard;
    // Node and pulse pictures for one look (pixel ratio and brightness), by kind.
    std::optional<SpriteKey> nodeLook;
    QHash<quint32, MapSprite> nodes;
    // Label pictures (glyphs over their halo) by text, colours and pixel ratio; cost in KiB.
    QCache<QString, MapSprite> labels{16 * 1024};
    // A label's shown text and width by the city it names, for placing labels without making the text or laying
    // it out again.
    struct LabelText
    {
        QString text;
        qreal width = 0;
    };
    QHash<QString, LabelText> labelTexts;
};
