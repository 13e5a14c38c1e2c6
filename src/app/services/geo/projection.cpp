#include "services/geo/projection.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "services/geo/world_atlas.h"

namespace {

constexpr qreal degToRad = 0.017453292519943295;
constexpr qreal radToDeg = 57.29577951308232;
// Below this sin δ the arc's direction is lost in rounding (sin π is 1.2e-16, not 0).
constexpr qreal degenerateSine = 1e-9;

struct RawWorld
{
    QList<QPolygonF> rings;
    QList<QPainterPath> paths;
    QRectF bounds;
};

const RawWorld& rawWorld()
{
    static const RawWorld world = [] {
        RawWorld built;
        qreal minX = std::numeric_limits<qreal>::infinity();
        qreal minY = std::numeric_limits<qreal>::infinity();
        qreal maxX = -std::numeric_limits<qreal>::infinity();
        qreal maxY = -std::numeric_limits<qreal>::infinity();
        const QList<GeoRing>& rings = worldRings();
        built.rings.reserve(rings.size());
        built.paths.reserve(rings.size());
        for (const GeoRing& ring : rings) {
            QPolygonF polygon;
            polygon.reserve(ring.size());
            for (const QPointF& point : ring) {
                const QPointF raw = NaturalEarth::raw(point.x(), point.y());
                minX = std::min(minX, raw.x());
                maxX = std::max(maxX, raw.x());
                minY = std::min(minY, raw.y());
                maxY = std::max(maxY, raw.y());
                polygon.append(raw);
            }
            QPainterPath path;
            path.addPolygon(polygon);
            path.closeSubpath();
            built.paths.append(path);
            built.rings.append(std::move(polygon));
        }
        built.bounds = QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
        return built;
    }();
    return world;
}

} // namespace

QPointF NaturalEarth::raw(qreal lon, qreal lat)
{
    const qreal lambda = lon * std::numbers::pi / 180;
    const qreal phi = lat * std::numbers::pi / 180;
    const qreal u = phi * phi;
    const qreal v = u * u;
    const qreal x = lambda * (0.8707 - 0.131979 * u + v * (-0.013791 + v * (0.003971 * u - 0.001529 * v)));
    const qreal y = phi * (1.007226 + u * (0.015085 + v * (-0.044475 + 0.028874 * u - 0.005916 * v)));
    return {x, y};
}

QPointF NaturalEarth::project(qreal lon, qreal lat) const
{
    const QPointF r = raw(lon, lat);
    return {r.x() * m_scale + m_translate.x(), -r.y() * m_scale + m_translate.y()};
}

QTransform NaturalEarth::rawToScreen() const
{
    return QTransform(m_scale, 0, 0, -m_scale, m_translate.x(), m_translate.y());
}

QRectF NaturalEarth::screenBounds() const
{
    const QRectF& b = worldBounds();
    const QPointF first(b.left() * m_scale + m_translate.x(), -b.bottom() * m_scale + m_translate.y());
    const QPointF second(b.right() * m_scale + m_translate.x(), -b.top() * m_scale + m_translate.y());
    return QRectF(first, second).normalized();
}

NaturalEarth NaturalEarth::fit(const QSizeF& size, const QMarginsF& insets, qreal slack, bool cover)
{
    const qreal w = size.width() - insets.left() - insets.right();
    const qreal h = size.height() - insets.top() - insets.bottom();
    if (w <= 0 || h <= 0) {
        return {};
    }
    const QRectF& b = worldBounds();
    const qreal sx = w / (b.right() - b.left());
    const qreal sy = h / (b.bottom() - b.top());
    const qreal containScale = std::min(sx, sy);
    const qreal coverScale = std::max(sx, sy);
    qreal scale = coverScale;
    if (!cover) {
        scale = std::min(containScale / (1 - std::clamp<qreal>(slack, 0, 0.9)), coverScale);
    }
    const qreal cx = (b.left() + b.right()) / 2;
    const qreal cy = (b.top() + b.bottom()) / 2;
    return {scale, QPointF(insets.left() + w / 2 - cx * scale, insets.top() + h / 2 + cy * scale)};
}

NaturalEarth NaturalEarth::fitPoints(const QSizeF& size, const QList<QPointF>& points, const QMarginsF& insets)
{
    const NaturalEarth base = fit(size, insets, 0.35);
    const qreal w = size.width() - insets.left() - insets.right();
    const qreal h = size.height() - insets.top() - insets.bottom();
    if (points.isEmpty() || w <= 0 || h <= 0) {
        return base;
    }
    qreal minX = std::numeric_limits<qreal>::infinity();
    qreal minY = std::numeric_limits<qreal>::infinity();
    qreal maxX = -std::numeric_limits<qreal>::infinity();
    qreal maxY = -std::numeric_limits<qreal>::infinity();
    for (const QPointF& point : points) {
        const QPointF r = raw(point.x(), point.y());
        minX = std::min(minX, r.x());
        maxX = std::max(maxX, r.x());
        minY = std::min(minY, r.y());
        maxY = std::max(maxY, r.y());
    }
    const qreal spanX = std::max(maxX - minX, 0.6);
    const qreal spanY = std::max(maxY - minY, 0.42);
    const qreal wanted = std::min(w * 0.76 / spanX, h * 0.76 / spanY);
    const qreal scale = std::clamp(wanted, base.scale(), 7 * base.scale());

    const QRectF& b = worldBounds();
    qreal tx = 0;
    const qreal worldWidth = (b.right() - b.left()) * scale;
    const qreal east = b.left() * scale;
    if (worldWidth > w) {
        tx = insets.left() + w / 2 - (minX + maxX) / 2 * scale;
        tx = std::clamp(tx, insets.left() + w - (worldWidth + east), insets.left() - east);
    } else {
        tx = insets.left() + (w - worldWidth) / 2 - east;
    }
    qreal ty = 0;
    const qreal north = -b.bottom() * scale;
    const qreal worldHeight = -b.top() * scale - north;
    if (worldHeight > h) {
        ty = insets.top() + h / 2 + (minY + maxY) / 2 * scale;
        ty = std::clamp(ty, insets.top() + h - (worldHeight + north), insets.top() - north);
    } else {
        ty = insets.top() + (h - worldHeight) / 2 - north;
    }
    return {scale, QPointF(tx, ty)};
}

const QList<QPolygonF>& NaturalEarth::rawRings()
{
    return rawWorld().rings;
}

const QList<QPainterPath>& NaturalEarth::rawRingPaths()
{
    return rawWorld().paths;
}

const QRectF& NaturalEarth::worldBounds()
{
    return rawWorld().bounds;
}

QList<QPointF> greatCircle(const QPointF& a, const QPointF& b)
{
    const qreal phi1 = a.y() * degToRad;
    const qreal lambda1 = a.x() * degToRad;
    const qreal phi2 = b.y() * degToRad;
    const qreal lambda2 = b.x() * degToRad;
    const qreal sinHalfPhi = std::sin((phi2 - phi1) / 2);
    const qreal sinHalfLambda = std::sin((lambda2 - lambda1) / 2);
    const qreal delta = 2
        * std::asin(std::sqrt(sinHalfPhi * sinHalfPhi
                              + std::cos(phi1) * std::cos(phi2) * sinHalfLambda * sinHalfLambda));
    const qreal sinDelta = std::sin(delta);
    if (delta == 0 || std::abs(sinDelta) < degenerateSine) {
        return {a, b};
    }
    const qreal x1 = std::cos(phi1) * std::cos(lambda1);
    const qreal y1 = std::cos(phi1) * std::sin(lambda1);
    const qreal z1 = std::sin(phi1);
    const qreal x2 = std::cos(phi2) * std::cos(lambda2);
    const qreal y2 = std::cos(phi2) * std::sin(lambda2);
    const qreal z2 = std::sin(phi2);
    QList<QPointF> points;
    points.reserve(97);
    for (int i = 0; i <= 96; ++i) {
        const qreal t = i / 96.0;
        const qreal wa = std::sin((1 - t) * delta) / sinDelta;
        const qreal wb = std::sin(t * delta) / sinDelta;
        const qreal x = wa * x1 + wb * x2;
        const qreal y = wa * y1 + wb * y2;
        const qreal z = wa * z1 + wb * z2;
        points.append(QPointF(std::atan2(y, x) * radToDeg, std::atan2(z, std::sqrt(x * x + y * y)) * radToDeg));
    }
    return points;
}

QList<QList<QPointF>> graticule()
{
    QList<QList<QPointF>> lines;
    lines.reserve(28);
    for (int lon = -180; lon <= 180; lon += 20) {
        QList<QPointF> meridian;
        meridian.reserve(57);
        for (int lat = -84; lat <= 84; lat += 3) {
            meridian.append(QPointF(lon, lat));
        }
        lines.append(std::move(meridian));
    }
    for (int lat = -80; lat <= 80; lat += 20) {
        QList<QPointF> parallel;
        parallel.reserve(121);
        for (int lon = -180; lon <= 180; lon += 3) {
            parallel.append(QPointF(lon, lat));
        }
        lines.append(std::move(parallel));
    }
    return lines;
}

QList<QPointF> sphereOutline()
{
    QList<QPointF> points;
    points.reserve(412);
    for (int lat = -84; lat <= 84; lat += 2) {
        points.append(QPointF(-180, lat));
    }
    for (int lon = -180; lon <= 180; lon += 3) {
        points.append(QPointF(lon, 84));
    }
    for (int lat = 84; lat >= -84; lat -= 2) {
        points.append(QPointF(180, lat));
    }
    for (int lon = 180; lon >= -180; lon -= 3) {
        points.append(QPointF(lon, -84));
    }
    return points;
}

int distanceKm(const QPointF& a, const QPointF& b)
{
    const qreal phiA = a.y() * degToRad;
    const qreal phiB = b.y() * degToRad;
    const qreal sinHalfPhi = std::sin((phiB - phiA) / 2);
    const qreal sinHalfLambda = std::sin((b.x() - a.x()) * degToRad / 2);
    const qreal h = std::clamp<qreal>(
        sinHalfPhi * sinHalfPhi + std::cos(phiA) * std::cos(phiB) * sinHalfLambda * sinHalfLambda, 0, 1);
    return static_cast<int>(std::round(std::asin(std::sqrt(h)) * 12742));
}
