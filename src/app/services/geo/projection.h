#pragma once

#include <QList>
#include <QMarginsF>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

// The Natural Earth I projection of the world map. Geographic points are QPointF(longitude, latitude) in
// degrees; the raw plane is the projection before scaling, y north-positive; screen points are logical pixels,
// y downwards. Zoom and pan belong to the canvas, not to this value.
class NaturalEarth
{
public:
    constexpr NaturalEarth() = default;
    constexpr NaturalEarth(qreal scale, QPointF translate)
        : m_scale(scale)
        , m_translate(translate)
    { }

    qreal scale() const { return m_scale; }
    QPointF translate() const { return m_translate; }

    static QPointF raw(qreal lon, qreal lat);
    QPointF project(qreal lon, qreal lat) const;
    QPointF projectPoint(const QPointF& lonLat) const { return project(lonLat.x(), lonLat.y()); }
    // Maps the raw plane to the screen: the cached ring paths drawn through it equal `project` of their points.
    QTransform rawToScreen() const;
    // The world's raw bounds on the screen under this projection.
    QRectF screenBounds() const;

    // The whole world in the free part of the view. Slack (0 … 0.9) lets the scale grow past containing the
    // world, up to covering the view; `cover` covers it outright. A view without room gets the identity.
    static NaturalEarth fit(const QSizeF& size, const QMarginsF& insets, qreal slack, bool cover = false);
    // Frames the given geographic points, keeping the world over the whole free part of the view.
    static NaturalEarth fitPoints(const QSizeF& size, const QList<QPointF>& points, const QMarginsF& insets);

    // The atlas rings in the raw plane, their paths and their bounds (left = west, top = south), built once.
    static const QList<QPolygonF>& rawRings();
    static const QList<QPainterPath>& rawRingPaths();
    static const QRectF& worldBounds();

    bool operator==(const NaturalEarth&) const = default;

private:
    qreal m_scale = 1.0;
    QPointF m_translate;
};

// The great-circle arc from a to b: 97 points, or just [a, b] when the arc is degenerate (the same point, or
// antipodes, whose arc has no one direction).
QList<QPointF> greatCircle(const QPointF& a, const QPointF& b);
// 19 meridians (57 points each) then 9 parallels (121 points each).
QList<QList<QPointF>> graticule();
// The map's edge, 412 points clockwise on the screen from the south-west corner.
QList<QPointF> sphereOutline();
// Haversine distance in whole kilometres, halves rounded away from zero.
int distanceKm(const QPointF& a, const QPointF& b);
