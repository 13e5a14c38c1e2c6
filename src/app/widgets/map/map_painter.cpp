#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include "base/colour_mix.h"
#include "services/geo/world_atlas.h"
#include "widgets/map/map_canvas.h"
#include "widgets/map/map_labels.h"
#include "widgets/map/map_paint_cache.h"
#include "widgets/soft_shadow.h"

namespace {

constexpr qreal twoPi = 2 * M_PI;
// Pulse pictures per 3 s cycle: a step moves the ring by under 0.15 px.
constexpr int pulseSteps = 128;

qreal easeOut(qreal t)
{
    static const QEasingCurve curve(QEasingCurve::OutCubic);
    return curve.valueForProgress(t);
}

qreal easeInOut(qreal t)
{
    static const QEasingCurve curve(QEasingCurve::InOutCubic);
    return curve.valueForProgress(t);
}

QPainterPath rawPath(const QList<QPointF>& points, bool closed)
{
    QPainterPath path;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QPointF raw = NaturalEarth::raw(points[i].x(), points[i].y());
        if (i == 0) {
            path.moveTo(raw);
        } else {
            path.lineTo(raw);
        }
    }
    if (closed) {
        path.closeSubpath();
    }
    return path;
}

// Splits a great circle where it crosses the antimeridian: each piece ends at the map's edge and the next one
// starts at the opposite edge, both at the interpolated latitude.
QList<QList<QPointF>> splitAtEdge(const QList<QPointF>& points)
{
    QList<QList<QPointF>> pieces{{points.first()}};
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF a = points[i - 1];
        const QPointF b = points[i];
        if (std::abs(b.x() - a.x()) > 180) {
            const qreal edge = a.x() > 0 ? 180 : -180;
            const qreal unwrapped = b.x() + (a.x() > 0 ? 360 : -360);
            // Points on the edge itself (±180) have no span between them.
            const qreal span = unwrapped - a.x();
            const qreal f = span != 0 ? (edge - a.x()) / span : 0;
            const qreal lat = a.y() + (b.y() - a.y()) * f;
            pieces.last().append(QPointF(edge, lat));
            pieces.append({QPointF(-edge, lat)});
        }
        pieces.last().append(b);
    }
    return pieces;
}

// A land ring that crosses the antimeridian twice or more, as the pieces on either side, each closed along the
// map's edge; a ring crossing once wraps a pole and stays whole.
QList<QList<QPointF>> splitRingAtEdge(const QList<QPointF>& ring)
{
    const qsizetype n = ring.size();
    qsizetype first = -1;
    int crossings = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (std::abs(ring[(i + 1) % n].x() - ring[i].x()) > 180) {
            first = first < 0 ? i : first;
            ++crossings;
        }
    }
    if (crossings < 2 || crossings % 2 != 0) {
        return {ring};
    }
    // Walk the closed ring from just after a crossing back to that point, then join the last piece (the same
    // side as the first) onto the first.
    QList<QPointF> walk;
    walk.reserve(n + 1);
    for (qsizetype i = 1; i <= n; ++i) {
        walk.append(ring[(first + i) % n]);
    }
    walk.append(ring[(first + 1) % n]);
    QList<QList<QPointF>> pieces = splitAtEdge(walk);
    QList<QPointF> last = pieces.takeLast();
    last.removeLast();
    pieces.first() = last + pieces.first();
    return pieces;
}

// The land rings in the raw plane, each as its pieces (several where it crosses the map's edge).
const QList<QList<QPolygonF>>& rawLandPieces()
{
    static const QList<QList<QPolygonF>> rings = [] {
        QList<QList<QPolygonF>> all;
        for (const GeoRing& ring : worldRings()) {
            QList<QPolygonF> pieces;
            for (const QList<QPointF>& piece : splitRingAtEdge(ring)) {
                QPolygonF raw;
                raw.reserve(piece.size() + 1);
                for (const QPointF& point : piece) {
                    raw.append(NaturalEarth::raw(point.x(), point.y()));
                }
                raw.append(raw.first());
                pieces.append(raw);
            }
            all.append(pieces);
        }
        return all;
    }();
    return rings;
}

const QList<QPainterPath>& rawLand()
{
    static const QList<QPainterPath> paths = [] {
        QList<QPainterPath> all;
        for (const QList<QPolygonF>& ring : rawLandPieces()) {
            QPainterPath path;
            for (const QPolygonF& piece : ring) {
                path.addPolygon(piece);
                path.closeSubpath();
            }
            all.append(path);
        }
        return all;
    }();
    return paths;
}

// Every land piece with its bounds in the raw plane: a zoomed view maps, fills and strokes only those it shows.
struct LandPiece
{
    QPolygonF raw;
    QRectF bounds;
};

const std::vector<LandPiece>& rawLandBounded()
{
    static const std::vector<LandPiece> pieces = [] {
        std::vector<LandPiece> all;
        for (const QList<QPolygonF>& ring : rawLandPieces()) {
            for (const QPolygonF& piece : ring) {
                all.push_back({piece, piece.boundingRect()});
            }
        }
        return all;
    }();
    return pieces;
}

const QPainterPath& rawGraticule()
{
    static const QPainterPath path = [] {
        QPainterPath all;
        for (const QList<QPointF>& line : graticule()) {
            all.addPath(rawPath(line, false));
        }
        return all;
    }();
    return path;
}

const QPainterPath& rawOutline()
{
    static const QPainterPath path = rawPath(sphereOutline(), true);
    return path;
}

qreal devicePixelRatio(const QPainter& painter)
{
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

QImage newImage(QSizeF size, qreal dpr, QImage::Format format)
{
    QImage image((size * dpr).toSize(), format);
    image.setDevicePixelRatio(dpr);
    return image;
}

// The old picture's memory when it fits and nothing else holds it: a fresh canvas-sized image costs more in page
// faults than its paint on a zoom step.
QImage reusedImage(QImage old, QSizeF size, qreal dpr, QImage::Format format)
{
    if (old.size() != (size * dpr).toSize() || old.format() != format || !old.isDetached()) {
        return newImage(size, dpr, format);
    }
    old.setDevicePixelRatio(dpr);
    return old;
}

// The drawn share of screen polylines and where a point at a distance lies, skipping zero-length segments.
class Polyline
{
public:
    explicit Polyline(QList<QPolygonF> pieces)
        : m_pieces(std::move(pieces))
    {
        for (const QPolygonF& piece : m_pieces) {
            for (qsizetype i = 1; i < piece.size(); ++i) {
                m_length += QLineF(piece[i - 1], piece[i]).length();
            }
        }
    }

    qreal length() const { return m_length; }
    QPointF first() const { return m_pieces.first().first(); }

    // Boxes around runs of a few segments: a long diagonal arc changes far less than its bounding box.
    QList<QRectF> boxes() const
    {
        constexpr qsizetype run = 8;
        QList<QRectF> all;
        for (const QPolygonF& piece : m_pieces) {
            for (qsizetype from = 0; from + 1 < piece.size(); from += run) {
                const qsizetype count = std::min(run + 1, piece.size() - from);
                all.append(QPolygonF(piece.mid(from, count)).boundingRect());
            }
        }
        return all;
    }
    QPointF last() const { return m_pieces.last().last(); }

    QPainterPath share(qreal distance) const
    {
        QPainterPath path;
        qreal left = distance;
        for (const QPolygonF& piece : m_pieces) {
            if (left <= 0) {
                break;
            }
            path.moveTo(piece.first());
            for (qsizetype i = 1; i < piece.size() && left > 0; ++i) {
                const QLineF segment(piece[i - 1], piece[i]);
                const qreal length = segment.length();
                if (length <= 0) {
                    continue;
                }
                path.lineTo(length <= left ? segment.p2() : segment.pointAt(left / length));
                left -= length;
            }
        }
        return path;
    }

    std::optional<QPointF> pointAt(qreal distance) const
    {
        qreal left = distance;
        for (const QPolygonF& piece : m_pieces) {
            for (qsizetype i = 1; i < piece.size(); ++i) {
                const QLineF segment(piece[i - 1], piece[i]);
                const qreal length = segment.length();
                if (length <= 0) {
                    continue;
                }
                if (left <= length) {
                    return segment.pointAt(left / length);
                }
                left -= length;
            }
        }
        return std::nullopt;
    }

private:
    QList<QPolygonF> m_pieces;
    qreal m_length = 0;
};

using Data = MapPaintCache::Data;

QTransform transformOf(const MapPainter& map)
{
    return map.projection.rawToScreen() * QTransform(map.zoom, 0, 0, map.zoom, map.pan.x(), map.pan.y());
}

std::optional<QPointF> finiteHome(const MapPainter& map)
{
    if (map.home && isFinitePoint(*map.home)) {
        return map.home;
    }
    return std::nullopt;
}

// Where the nodes and their labels sit, placed again only when the view, the nodes, the selection or the home
// point moved.
Data& placedNodes(const MapPainter& map, QSizeF size, Data& cache)
{
    Data::NodesKey key{size,           map.projection,  map.zoom,       map.pan,       map.nodes,
                       map.selectedId, finiteHome(map), map.showLabels, map.labelCover};
    if (cache.nodesKey != key) {
        cache.positions.clear();
        cache.positions.reserve(map.nodes.size());
        cache.selectedIndex = -1;
        constexpr qreal nowhere = std::numeric_limits<qreal>::quiet_NaN();
        for (qsizetype n = 0; n < map.nodes.size(); ++n) {
            const MapNode& node = map.nodes[n];
            const bool finite = isFinitePoint(node.lonLat);
            cache.positions.append(finite ? map.toScreen(node.lonLat) : QPointF(nowhere, nowhere));
            if (cache.selectedIndex < 0 && map.selectedId == node.id && finite) {
                cache.selectedIndex = n;
            }
        }
        const std::optional<QPointF> home = finiteHome(map);
        cache.placedLabels = placeMapLabels(map, size, cache.positions, cache.selectedIndex,
                                            home ? std::optional(map.toScreen(*home)) : std::nullopt, cache);
    }
    // Kept even when equal, so the next frame compares shared lists at once rather than node by node.
    cache.nodesKey = std::move(key);
    return cache;
}

// The pulse picture of node `n` at a clock time: one of pulseSteps per 3 s cycle, none once the ring has gone
// (after 70 % of the cycle).
std::optional<int> pulseStep(qsizetype n, qreal clockMs)
{
    // Not std::fmod: its exact remainder is most of a pulse's cost at 10,000 nodes (three calls a node a frame).
    const qreal t = static_cast<qreal>(n) * 370 + clockMs;
    const qreal phase = std::clamp<qreal>(t / 3000 - std::floor(t / 3000), 0, 1);
    if (phase >= 0.7) {
        return std::nullopt;
    }
    return static_cast<int>(phase * pulseSteps);
}

qreal pulseRadius(qreal phase, qreal scale)
{
    return (easeOut(phase) * 2.9 + 0.5) * scale;
}

qreal pulseAlpha(qreal phase)
{
    return std::clamp<qreal>((1 - phase / 0.7) * 0.65, 0, 1);
}

qreal homePhase(qreal clockMs)
{
    return std::fmod(clockMs, 3400) / 3400;
}

qreal selectionTurn(const MapPainter& map)
{
    return map.reducedMotion ? 0 : std::fmod(map.clockMs, 9000) / 9000 * twoPi;
}

const QList<QPolygonF>& rawArc(Data& cache, QPointF from, QPointF to)
{
    const Data::ArcKey key{from, to};
    if (cache.arcKey != key) {
        cache.arc.clear();
        const QList<QPointF> points = greatCircle(from, to);
        for (const QList<QPointF>& piece : splitAtEdge(points)) {
            QPolygonF raw;
            raw.reserve(piece.size());
            for (const QPointF& point : piece) {
                raw.append(NaturalEarth::raw(point.x(), point.y()));
            }
            cache.arc.append(raw);
        }
        cache.arcKey = key;
    }
    return cache.arc;
}

// The arc on the screen, when one is drawn: a home point, a selected node and a state other than none, and
// a path of measurable length. Needs the nodes placed.
std::optional<Polyline> screenArc(const MapPainter& map, const QTransform& transform, Data& cache)
{
    const std::optional<QPointF> from = finiteHome(map);
    if (!from || cache.selectedIndex < 0 || map.arcState == ArcState::none) {
        return std::nullopt;
    }
    QList<QPolygonF> pieces;
    for (const QPolygonF& raw : rawArc(cache, *from, map.nodes[cache.selectedIndex].lonLat)) {
        pieces.append(transform.map(raw));
    }
    Polyline arc(std::move(pieces));
    if (arc.length() <= 1e-9) {
        return std::nullopt;
    }
    return arc;
}

qreal arcShare(const MapPainter& map)
{
    return map.reducedMotion ? 1 : std::clamp<qreal>(map.arcProgress, 0, 1);
}

qreal arcStrength(const MapPainter& map)
{
    return map.arcState == ArcState::connecting && !map.reducedMotion
        ? (std::sin(map.clockMs / 1000 * M_PI) * 0.5 + 0.5) * 0.45 + 0.55
        : 1.0;
}

// Where the travelling dot is: only on a whole connected arc, for 1.5 s of every 2.4 s.
std::optional<QPointF> travellingDot(const MapPainter& map, const Polyline& arc)
{
    if (map.arcState != ArcState::connected || map.reducedMotion || arcShare(map) < 1) {
        return std::nullopt;
    }
    const qreal q = std::fmod(map.clockMs, 2400) / 2400;
    if (q > 0.625) {
        return std::nullopt;
    }
    return arc.pointAt(arc.length() * easeInOut(std::clamp<qreal>(q / 0.625, 0, 1)));
}

// Half the side of the travelling dot's glow picture: radius 5 under a blur of sigma 4.
constexpr qreal dotRadius = 5;
constexpr qreal dotBlur = 8;
qreal dotGlowHalf()
{
    return std::ceil(dotRadius + SoftShadow::reach(dotBlur)) + 1;
}

QRectF around(QPointF centre, qreal reach)
{
    return QRectF(centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach));
}

// The canvas in square tiles, marked where a frame changed, read back as few non-overlapping bands: a region
// built by adding thousands of pulse boxes one by one costs more than the paint it saves.
class DirtyTiles
{
public:
    explicit DirtyTiles(QSizeF size)
        : m_size(size)
        , m_columns(static_cast<int>(std::ceil(size.width() / tile)))
        , m_rows(static_cast<int>(std::ceil(size.height() / tile)))
        , m_marked(static_cast<qsizetype>(m_columns) * m_rows, false)
    { }

    void add(const QRectF& box)
    {
        anyTile(box, [this](qsizetype index) {
            bool& marked = m_marked[index];
            m_count += marked ? 0 : 1;
            marked = true;
            return false;
        });
    }

    // Whether any tile under `box` is marked.
    bool touches(const QRectF& box) const
    {
        return anyTile(box, [this](qsizetype index) { return m_marked[index]; });
    }

    // Whole rows of marked tiles joined into runs, equal rows into one band; the whole canvas once most of it
    // changed.
    QRegion region() const
    {
        const QRect canvas = QRectF(QPointF(), m_size).toAlignedRect();
        if (m_count == 0) {
            return {};
        }
        if (m_count * 2 > m_marked.size()) {
            return QRegion(canvas);
        }
        QList<QRect> rects;
        // The runs of the band being built, and its first rectangle.
        QList<std::pair<int, int>> band;
        qsizetype bandFirst = 0;
        for (int row = 0; row < m_rows; ++row) {
            QList<std::pair<int, int>> runs;
            for (int column = 0; column < m_columns; ++column) {
                if (!m_marked[static_cast<qsizetype>(row) * m_columns + column]) {
                    continue;
                }
                if (!runs.isEmpty() && runs.last().second == column) {
                    runs.last().second = column + 1;
                } else {
                    runs.append({column, column + 1});
                }
            }
            const int bottom = std::min(canvas.bottom(), (row + 1) * tile - 1);
            if (!runs.isEmpty() && runs == band) {
                for (qsizetype i = bandFirst; i < rects.size(); ++i) {
                    rects[i].setBottom(bottom);
                }
                continue;
            }
            bandFirst = rects.size();
            for (const auto& [from, to] : runs) {
                rects.append(
                    QRect(QPoint(from * tile, row * tile), QPoint(std::min(canvas.right(), to * tile - 1), bottom)));
            }
            band = std::move(runs);
        }
        QRegion region;
        region.setRects(rects.constData(), static_cast<int>(rects.size()));
        return region;
    }

private:
    // Calls `visit` with each tile under `box` (its index) until one call returns true; whether one did.
    template<typename Visit>
    bool anyTile(const QRectF& box, Visit visit) const
    {
        const QRectF inside = box & QRectF(QPointF(), m_size);
        if (inside.isEmpty()) {
            return false;
        }
        const int left = static_cast<int>(inside.left() / tile);
        const int right = std::min(m_columns - 1, static_cast<int>(inside.right() / tile));
        const int top = static_cast<int>(inside.top() / tile);
        const int bottom = std::min(m_rows - 1, static_cast<int>(inside.bottom() / tile));
        for (int row = top; row <= bottom; ++row) {
            for (int column = left; column <= right; ++column) {
                if (visit(static_cast<qsizetype>(row) * m_columns + column)) {
                    return true;
                }
            }
        }
        return false;
    }

    static constexpr int tile = 16;
    QSizeF m_size;
    int m_columns;
    int m_rows;
    QList<bool> m_marked;
    qsizetype m_count = 0;
};

class Frame
{
public:
    Frame(const MapPainter& map, QPainter& painter, QSizeF size, Data& cache, const QRegion& area)
        : m_map(map)
        , m_painter(painter)
        , m_size(size)
        , m_cache(cache)
        , m_dpr(devicePixelRatio(painter))
        , m_transform(transformOf(map))
    {
        // A frame's region of many bands clips every blit at a cost even where nothing shows: the pulses wholly
        // outside it are left out instead.
        if (area.rectCount() > 1) {
            m_reach.emplace(size);
            for (const QRect& rect : area) {
                m_reach->add(rect);
            }
            // At a fractional ratio a band's clip and the region's may round apart, leaving a seam unpainted.
            if (m_dpr == std::round(m_dpr)) {
                m_bands.assign(area.begin(), area.end());
            }
        } else if (!area.isEmpty()) {
            m_reachRect = area.boundingRect();
        }
    }

    // World, arc, home marker, pulses and the selection ring, then the still nodes and labels over them: the
    // moving parts pass beneath every dot, so a frame needs only them and two blits.
    void paint()
    {
        m_painter.setRenderHint(QPainter::Antialiasing);
        placedNodes(m_map, m_size, m_cache);
        const std::optional<Polyline> arc = screenArc(m_map, m_transform, m_cache);
        const bool arcInWorld = paintWorld(arc);
        paintArc(arc, arcInWorld);
        paintHome();
        paintPulses();
        Data::StillKey key{imageKey(), *m_cache.nodesKey, m_map.hoveredId};
        if (m_cache.stillKey == key || m_cache.stillWanted == key) {
            blitLayer(stillLayer(key));
        } else {
            // A view that moves on every frame (a flight, a drag) would build a layer per frame for one blit:
            // the nodes are drawn straight, in the same order, until the view holds for a second paint.
            paintStill(m_painter);
        }
        m_cache.stillWanted = std::move(key);
    }

private:
    Data::ImageKey imageKey() const { return {m_size, m_dpr, KorvTheme::brightness()}; }

    bool reaches(const QRectF& box) const
    {
        if (!box.intersects(QRectF(QPointF(), m_size))) {
            return false;
        }
        if (m_reach) {
            return m_reach->touches(box);
        }
        return !m_reachRect || m_reachRect->intersects(box);
    }

    const QImage& background()
    {
        const Data::ImageKey key = imageKey();
        if (m_cache.backgroundKey != key) {
            QImage image = newImage(m_size, m_dpr, QImage::Format_RGB32);
            QPainter p(&image);
            const QRectF rect(QPointF(), m_size);
            p.fillRect(rect, KorvColors::bg());
            QRadialGradient glow(QPointF(m_size.width() / 2, m_size.height() * 0.18),
                                 0.9 * std::min(m_size.width(), m_size.height()));
            glow.setColorAt(0, KorvColors::tint(0.028));
            glow.setColorAt(1, KorvColors::tint(0));
            p.fillRect(rect, glow);
            p.end();
            m_cache.background = std::move(image);
            m_cache.backgroundKey = key;
        }
        return m_cache.background;
    }

    // Whether the arc went into the world layer: stroked on every frame, a long arc costs a partial frame more
    // than its blits do, though a still one's pixels never change.
    bool paintWorld(const std::optional<Polyline>& arc)
    {
        const qreal intro = std::clamp<qreal>(m_map.introProgress, 0, 1);
        std::optional<Data::StillArc> stillArc;
        if (arc && arcShare(m_map) >= 1 && arcStrength(m_map) == 1) {
            stillArc = Data::StillArc{*m_cache.arcKey, m_map.arcState};
        }
        const Data::WorldKey key{imageKey(), m_transform, intro, m_map.reducedMotion, stillArc};
        if (m_cache.worldKey != key) {
            const QImage& plain = background();
            QImage image = reusedImage(std::move(m_cache.world), m_size, m_dpr, plain.format());
            QPainter p(&image);
            // The background is opaque: drawn over, it replaces the old world.
            p.drawImage(QPointF(), plain);
            p.setRenderHint(QPainter::Antialiasing);
            const QPainterPath outline = m_transform.map(rawOutline());
            // Graticule and land lie within the outline by construction (every point is a longitude within
            // ±180 and a latitude within ±90, land split at the edge), so they need no clip, which would make
            // every stroke a masked one, dear at pixel ratio 2.
            p.setPen(QPen(KorvColors::tint(0.035), 0.5));
            p.setBrush(Qt::NoBrush);
            p.drawPath(m_transform.map(rawGraticule()));
            paintLand(p, intro);
            p.setPen(QPen(KorvColors::tint(0.07), 0.8));
            p.setBrush(Qt::NoBrush);
            p.drawPath(outline);
            if (stillArc) {
                strokeArc(p, *arc);
            }
            p.end();
            m_cache.world = std::move(image);
            m_cache.worldKey = key;
        }
        blitLayer(m_cache.world);
        return stillArc.has_value();
    }

    // A canvas-sized layer. Clipped to a region of many bands Qt blends it span by span, splitting every batch
    // over its thread pool and waiting for it; clipped to one band at a time it is one plain blit each.
    void blitLayer(const QImage& layer)
    {
        if (m_bands.empty()) {
            m_painter.drawImage(QPointF(), layer);
            return;
        }
        for (const QRect& band : m_bands) {
            m_painter.setClipRect(band);
            m_painter.drawImage(QPointF(), layer);
        }
        m_painter.setClipRect(QRectF(QPointF(), m_size));
    }

    void paintLand(QPainter& p, qreal intro) const
    {
        const QColor land = KorvColors::land();
        const QColor stroke = KorvColors::landStroke();
        if (intro >= 1) {
            // Every ring fully shown: the rings do not overlap, so filling them all, then stroking them all,
            // paints what ring by ring would. Small fills rasterise faster than one map-wide path. A piece whose
            // bounds (and stroke) miss the view adds no pixel, so it is not mapped or drawn at all.
            const QRectF view(QPointF(), m_size);
            QPainterPath outlines;
            p.setPen(Qt::NoPen);
            p.setBrush(land);
            for (const LandPiece& piece : rawLandBounded()) {
                // Grown past the stroke's reach, so a piece of no width or height still counts.
                if (!m_transform.mapRect(piece.bounds).adjusted(-2, -2, 2, 2).intersects(view)) {
                    continue;
                }
                const QPolygonF shown = m_transform.map(piece.raw);
                p.drawPolygon(shown);
                outlines.addPolygon(shown);
                outlines.closeSubpath();
            }
            p.setPen(QPen(stroke, 0.5));
            p.setBrush(Qt::NoBrush);
            p.drawPath(outlines);
            return;
        }
        const QList<QPainterPath>& rings = rawLand();
        for (qsizetype i = 0; i < rings.size(); ++i) {
            const qreal delay = m_map.reducedMotion ? 0 : static_cast<qreal>(i % 22) * 22 / 800;
            const qreal span = std::clamp<qreal>(1 - delay, 0.01, 1);
            const qreal t = std::clamp<qreal>((intro - delay) / span, 0, 1);
            if (t <= 0) {
                continue;
            }
            p.setPen(QPen(withAlpha(stroke, stroke.alphaF() * t), 0.5));
            p.setBrush(withAlpha(land, land.alphaF() * t));
            p.drawPath(m_transform.map(rings[i]));
        }
    }

    void paintArc(const std::optional<Polyline>& arc, bool inWorld)
    {
        if (!arc) {
            return;
        }
        if (!inWorld) {
            strokeArc(m_painter, *arc);
        }
        const std::optional<QPointF> at = travellingDot(m_map, *arc);
        if (!at) {
            return;
        }
        const QImage& glow = dotGlow();
        m_painter.drawImage(*at - QPointF(glow.width(), glow.height()) / (2 * m_dpr), glow);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(KorvColors::accentHi());
        m_painter.drawEllipse(*at, 2.6, 2.6);
    }

    void strokeArc(QPainter& painter, const Polyline& arc) const
    {
        const qreal p = arcShare(m_map);
        const qreal b = arcStrength(m_map);
        qreal left = std::min(arc.first().x(), arc.last().x());
        qreal right = std::max(arc.first().x(), arc.last().x());
        if (right - left < 1) {
            // A zero-width gradient paints only its first stop.
            const qreal middle = (left + right) / 2;
            left = middle - 0.5;
            right = middle + 0.5;
        }
        QLinearGradient gradient(QPointF(left, 0), QPointF(right, 0));
        if (m_map.arcState == ArcState::connecting) {
            gradient.setColorAt(0, withAlpha(KorvColors::warn(), 0.25 * b));
            gradient.setColorAt(1, withAlpha(KorvColors::warn(), b));
        } else {
            gradient.setColorAt(0, withAlpha(KorvColors::upload(), 0.25));
            gradient.setColorAt(0.45, KorvColors::accent());
            gradient.setColorAt(1, KorvColors::accentHi());
        }
        if (p > 0) {
            painter.strokePath(arc.share(arc.length() * p),
                               QPen(QBrush(gradient), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
    }

    const QImage& dotGlow()
    {
        const Data::SpriteKey key{m_dpr, KorvTheme::brightness()};
        if (m_cache.dotKey != key) {
            const qreal half = dotGlowHalf();
            QImage image = newImage(QSizeF(2 * half, 2 * half), m_dpr, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            SoftShadow::paintCircle(p, QPointF(half, half), dotRadius, dotBlur, withAlpha(KorvColors::accent(), 0.35));
            p.end();
            m_cache.dotGlow = std::move(image);
            m_cache.dotKey = key;
        }
        return m_cache.dotGlow;
    }

    static void dot(QPainter& p, QPointF centre, qreal radius, const QColor& colour, qreal rim, qreal k)
    {
        p.setPen(QPen(withAlpha(KorvColors::bg(), k), rim));
        p.setBrush(withAlpha(colour, k));
        p.drawEllipse(centre, radius, radius);
    }

    enum class NodePart : quint32 { plain, hovered, selectedGlow, selectedCore, pulse };

    // How far a part's paint reaches from its centre, half its pen and antialiasing included.
    static qreal partReach(NodePart part, int step)
    {
        switch (part) {
        case NodePart::plain:
            return 7 + 1;
        case NodePart::hovered:
            return 9 + 1;
        case NodePart::selectedGlow:
            return 12 + 1;
        case NodePart::selectedCore:
            return 5 + 0.6 + 1;
        case NodePart::pulse:
            break;
        }
        return pulseRadius(static_cast<qreal>(step) / pulseSteps, 4) + 0.55 + 1;
    }

    // Node pictures, drawn once per look: with hundreds of nodes, blitting beats rasterising circles.
    const MapSprite& nodeSprite(NodePart part, bool busy, bool dimmed, int step = 0)
    {
        const Data::SpriteKey look{m_dpr, KorvTheme::brightness()};
        if (m_cache.nodeLook != look) {
            m_cache.nodes.clear();
            m_cache.nodeLook = look;
        }
        const quint32 key =
            static_cast<quint32>(part) | (busy ? 0x10U : 0) | (dimmed ? 0x20U : 0) | (static_cast<quint32>(step) << 8);
        const auto found = m_cache.nodes.constFind(key);
        if (found != m_cache.nodes.cend()) {
            return *found;
        }
        // As small as the part: at 10,000 nodes the blits' area is most of a frame's cost.
        const qreal half = std::ceil(partReach(part, step)) + 1;
        QImage image = newImage(QSizeF(2 * half, 2 * half), m_dpr, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(half, half);
        const qreal k = dimmed ? 0.25 : 1;
        const QColor halo = busy ? KorvColors::warn() : KorvColors::accent();
        const QColor core = busy ? KorvColors::warn() : KorvColors::accentHi();
        const auto glow = [&](qreal radius, qreal alpha) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(halo, alpha * k));
            p.drawEllipse(centre, radius, radius);
        };
        switch (part) {
        case NodePart::plain:
            glow(7, 0.14);
            dot(p, centre, 3.2, core, 1.2, k);
            break;
        case NodePart::hovered:
            glow(9, 0.3);
            dot(p, centre, 3.2, core, 1.2, k);
            break;
        case NodePart::selectedGlow:
            glow(12, 0.28);
            break;
        case NodePart::selectedCore:
            dot(p, centre, 5, core, 1.2, k);
            break;
        case NodePart::pulse: {
            const qreal phase = static_cast<qreal>(step) / pulseSteps;
            const qreal radius = pulseRadius(phase, 4);
            p.setPen(QPen(withAlpha(halo, pulseAlpha(phase) * k), 1.1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(centre, radius, radius);
            break;
        }
        }
        p.end();
        return *m_cache.nodes.insert(key, MapSprite{std::move(image), centre});
    }

    static void blit(QPainter& p, QPointF at, const MapSprite& sprite)
    {
        p.drawImage(at - sprite.origin, sprite.image);
    }

    void paintHome()
    {
        const std::optional<QPointF> from = finiteHome(m_map);
        if (!from) {
            return;
        }
        const QPointF at = m_map.toScreen(*from);
        if (!m_map.reducedMotion) {
            const qreal phase = homePhase(m_map.clockMs);
            const qreal alpha = pulseAlpha(phase);
            if (alpha > 0) {
                const qreal radius = pulseRadius(phase, 5);
                m_painter.setPen(QPen(withAlpha(KorvColors::upload(), alpha), 1.0));
                m_painter.setBrush(Qt::NoBrush);
                m_painter.drawEllipse(at, radius, radius);
            }
        }
        dot(m_painter, at, 3.4, KorvColors::upload(), 1.2, 1);
        for (const MapLabel& placed : std::as_const(m_cache.placedLabels)) {
            if (placed.kind == MapLabel::Kind::home) {
                label(m_painter, placed, KorvColors::upload());
            }
        }
    }

    // The nodes' pulses and the selection ring, the parts of the nodes that move.
    void paintPulses()
    {
        const QList<QPointF>& positions = m_cache.positions;
        if (!m_map.reducedMotion) {
            for (qsizetype n = 0; n < m_map.nodes.size(); ++n) {
                const MapNode& node = m_map.nodes[n];
                if (node.dimmed || n == m_cache.selectedIndex || !isFinitePoint(positions[n])) {
                    continue;
                }
                const std::optional<int> step = pulseStep(n, m_map.clockMs);
                // The box changedSince marks for this pulse.
                if (step && reaches(around(positions[n], pulseRadius(qreal(*step) / pulseSteps, 4) + 4))) {
                    blit(m_painter, positions[n], nodeSprite(NodePart::pulse, node.load >= 76, false, *step));
                }
            }
        }
        if (m_cache.selectedIndex >= 0) {
            const bool busy = m_map.nodes[m_cache.selectedIndex].load >= 76;
            paintSelectionRing(positions[m_cache.selectedIndex], busy ? KorvColors::warn() : KorvColors::accent());
        }
    }

    void paintSelectionRing(QPointF at, const QColor& colour)
    {
        const qreal turn = selectionTurn(m_map);
        const QRectF circle(at - QPointF(16, 16), QSizeF(32, 32));
        QPainterPath dashes;
        // Screen angles run clockwise; Qt's run counter-clockwise.
        for (int i = 0; i * 0.5 < twoPi; ++i) {
            const qreal start = -qRadiansToDegrees(i * 0.5 + turn);
            dashes.arcMoveTo(circle, start);
            dashes.arcTo(circle, start, -qRadiansToDegrees(0.1875));
        }
        m_painter.strokePath(dashes, QPen(colour, 1.4, Qt::SolidLine, Qt::FlatCap));
    }

    // Glows and dots in node order (the selected node's ring lies beneath, clear of its glow), then the labels
    // over every node.
    void paintStill(QPainter& p)
    {
        for (qsizetype n = 0; n < m_map.nodes.size(); ++n) {
            const MapNode& node = m_map.nodes[n];
            const QPointF at = m_cache.positions[n];
            if (!isFinitePoint(at)) {
                continue;
            }
            // Zoomed in, most nodes lie off the canvas. (Not the repaint's reach: the still layer is kept.)
            if (!around(at, partReach(NodePart::selectedGlow, 0)).intersects(QRectF(QPointF(), m_size))) {
                continue;
            }
            const bool busy = node.load >= 76;
            if (n == m_cache.selectedIndex) {
                blit(p, at, nodeSprite(NodePart::selectedGlow, busy, node.dimmed));
                blit(p, at, nodeSprite(NodePart::selectedCore, busy, node.dimmed));
            } else {
                const bool hovered = m_map.hoveredId == node.id;
                blit(p, at, nodeSprite(hovered ? NodePart::hovered : NodePart::plain, busy, node.dimmed));
            }
        }
        for (const MapLabel& placed : std::as_const(m_cache.placedLabels)) {
            if (placed.kind != MapLabel::Kind::home) {
                label(p, placed,
                      placed.kind == MapLabel::Kind::selected ? KorvColors::accentHi() : KorvColors::text2());
            }
        }
    }

    const QImage& stillLayer(const Data::StillKey& key)
    {
        if (m_cache.stillKey != key) {
            QImage image = reusedImage(std::move(m_cache.still), m_size, m_dpr, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            paintStill(p);
            p.end();
            m_cache.still = std::move(image);
            m_cache.stillKey = key;
        }
        return m_cache.still;
    }

    const MapSprite& labelSprite(const QString& text, const QColor& colour)
    {
        const QColor halo = KorvColors::bg();
        const QString key = QStringLiteral("%1|%2|%3|%4").arg(text).arg(colour.rgba()).arg(halo.rgba()).arg(m_dpr);
        if (const MapSprite* sprite = m_cache.labels.object(key)) {
            return *sprite;
        }
        const QFont& font = mapLabelFont();
        const QFontMetricsF metrics(font);
        QPainterPath glyphs;
        glyphs.addText(QPointF(0, metrics.ascent()), font, text);
        QPainterPathStroker stroker;
        stroker.setWidth(3);
        stroker.setJoinStyle(Qt::RoundJoin);
        const QPainterPath outline = stroker.createStroke(glyphs);
        // The halo reaches 1.5 px past the glyphs.
        constexpr qreal pad = 2;
        const QSizeF size(metrics.horizontalAdvance(text) + 2 * pad, metrics.height() + 2 * pad);
        QImage image = newImage(size, m_dpr, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(pad, pad);
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawPath(outline);
        p.setBrush(colour);
        p.drawPath(glyphs);
        p.end();
        // The label's bottom centre sits on its anchor.
        const QPointF origin(size.width() / 2, size.height() - pad);
        const int cost = std::max<int>(1, static_cast<int>(image.sizeInBytes() / 1024));
        auto sprite = std::make_unique<MapSprite>(MapSprite{std::move(image), origin});
        if (cost > m_cache.labels.maxCost()) {
            m_spare = std::move(sprite);
            return *m_spare;
        }
        const MapSprite& kept = *sprite;
        m_cache.labels.insert(key, sprite.release(), cost);
        return kept;
    }

    void label(QPainter& p, const MapLabel& placed, const QColor& colour)
    {
        blit(p, placed.anchor, labelSprite(placed.text, colour));
    }

    const MapPainter& m_map;
    QPainter& m_painter;
    QSizeF m_size;
    Data& m_cache;
    qreal m_dpr;
    QTransform m_transform;
    // The part being repainted, as tiles when it is many rectangles; neither: all of it.
    std::optional<DirtyTiles> m_reach;
    std::optional<QRectF> m_reachRect;
    // The region's bands, blitted one by one; empty: one blit through the painter's clip.
    std::vector<QRect> m_bands;
    std::unique_ptr<MapSprite> m_spare;
};

} // namespace

MapPaintCache::MapPaintCache()
    : m_data(std::make_unique<Data>())
{ }

MapPaintCache::~MapPaintCache() = default;

int MapPaintCache::labelCount() const
{
    return static_cast<int>(m_data->labels.count());
}

QPointF MapPainter::toScreen(QPointF lonLat) const
{
    return projection.projectPoint(lonLat) * zoom + pan;
}

void MapPainter::paint(QPainter& painter, QSizeF size, MapPaintCache& cache, const QRegion& area) const
{
    if (size.isEmpty()) {
        return;
    }
    painter.save();
    painter.setClipRect(QRectF(QPointF(), size));
    Frame(*this, painter, size, cache.data(), area).paint();
    painter.restore();
}

QList<MapLabel> MapPainter::labels(QSizeF size, MapPaintCache& cache) const
{
    return placedNodes(*this, size, cache.data()).placedLabels;
}

bool MapPainter::sameStillParts(const MapPainter& other) const
{
    return projection == other.projection && zoom == other.zoom && pan == other.pan
        && samePaintedNodes(nodes, other.nodes) && home == other.home && selectedId == other.selectedId
        && hoveredId == other.hoveredId && arcState == other.arcState && showLabels == other.showLabels
        && introProgress == other.introProgress && reducedMotion == other.reducedMotion
        && labelCover == other.labelCover;
}

QRegion MapPainter::changedSince(const MapPainter& before, QSizeF size, MapPaintCache& cache) const
{
    const QRect canvas = QRectF(QPointF(), size).toAlignedRect();
    if (size.isEmpty()) {
        return {};
    }
    if (!sameStillParts(before)) {
        return QRegion(canvas);
    }
    Data& data = placedNodes(*this, size, cache.data());
    DirtyTiles dirty(size);
    // Reaches past each moving part's centre: its size, half its pen and a pixel of antialiasing.
    if (!reducedMotion && clockMs != before.clockMs) {
        for (qsizetype n = 0; n < nodes.size(); ++n) {
            if (nodes[n].dimmed || n == data.selectedIndex || !isFinitePoint(data.positions[n])) {
                continue;
            }
            const std::optional<int> was = pulseStep(n, before.clockMs);
            const std::optional<int> is = pulseStep(n, clockMs);
            if (was != is) {
                const qreal radius =
                    pulseRadius(static_cast<qreal>(std::max(was.value_or(0), is.value_or(0))) / pulseSteps, 4);
                dirty.add(around(data.positions[n], radius + 4));
            }
        }
        if (data.selectedIndex >= 0) {
            dirty.add(around(data.positions[data.selectedIndex], 16 + 3));
        }
        if (const std::optional<QPointF> at = finiteHome(*this)) {
            const qreal was = homePhase(before.clockMs);
            const qreal is = homePhase(clockMs);
            if (pulseAlpha(was) > 0 || pulseAlpha(is) > 0) {
                dirty.add(around(toScreen(*at), std::max(pulseRadius(was, 5), pulseRadius(is, 5)) + 3));
            }
        }
    }
    if (const std::optional<Polyline> arc = screenArc(*this, transformOf(*this), data)) {
        if (arcShare(*this) != arcShare(before) || arcStrength(*this) != arcStrength(before)) {
            for (const QRectF& box : arc->boxes()) {
                dirty.add(box.adjusted(-3, -3, 3, 3));
            }
        }
        const std::optional<QPointF> was = travellingDot(before, *arc);
        const std::optional<QPointF> is = travellingDot(*this, *arc);
        if (was != is) {
            for (const std::optional<QPointF>& at : {was, is}) {
                if (at) {
                    dirty.add(around(*at, dotGlowHalf() + 1));
                }
            }
        }
    }
    return dirty.region();
}

bool samePaintedNodes(const QList<MapNode>& a, const QList<MapNode>& b)
{
    if (a.isSharedWith(b)) {
        return true;
    }
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const MapNode& x, const MapNode& y) {
        return x.id == y.id && x.lonLat == y.lonLat && x.load == y.load && x.dimmed == y.dimmed && x.city == y.city;
    });
}

bool isFinitePoint(QPointF point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

QString mapOneLine(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

QString mapLabelText(const QString& text)
{
    constexpr qsizetype cut = 64;
    if (text.size() <= cut) {
        return mapOneLine(text);
    }
    // Never split a surrogate pair.
    const qsizetype keep = text.at(cut - 1).isHighSurrogate() ? cut - 1 : cut;
    return mapOneLine(text.left(keep)) + QChar(0x2026);
}
