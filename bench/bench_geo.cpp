/*
 * Times the steps of the map's geometry one by one, from decoding the packed atlas to fitting
 * points into a view. Two cases bring the same kind of outline to the screen in different ways:
 * one maps ready raw paths through a single transform, the other projects each geographic point
 * and builds the paths anew. Cases that work on rings or paths fetch them before their loop, so a
 * first call's work stays out of the figures. Results pass through DoNotOptimize so that the
 * compiler cannot drop the work.
 */
#include <benchmark/benchmark.h>

#include <limits>

#include <QPainterPath>

#include "services/geo/projection.h"
#include "services/geo/world_atlas.h"

namespace {

void decodeWorldAtlas(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeAtlas(packedWorldAtlas()));
    }
}

void boundsFromRawRings(benchmark::State& state)
{
    const QList<QPolygonF>& rings = NaturalEarth::rawRings();
    for (auto _ : state) {
        // Starts from an inside-out box, so the first ring's bounds replace all four values.
        qreal minX = std::numeric_limits<qreal>::infinity();
        qreal maxX = -minX;
        qreal minY = minX;
        qreal maxY = -minX;
        for (const QPolygonF& ring : rings) {
            const QRectF box = ring.boundingRect();
            minX = std::min(minX, box.left());
            maxX = std::max(maxX, box.right());
            minY = std::min(minY, box.top());
            maxY = std::max(maxY, box.bottom());
        }
        benchmark::DoNotOptimize(QRectF(QPointF(minX, minY), QPointF(maxX, maxY)));
    }
}

void projectEveryAtlasPoint(benchmark::State& state)
{
    const QList<GeoRing>& rings = worldRings();
    const NaturalEarth projection(180, QPointF(510, 350));
    for (auto _ : state) {
        for (const GeoRing& ring : rings) {
            for (const QPointF& point : ring) {
                benchmark::DoNotOptimize(projection.projectPoint(point));
            }
        }
    }
}

void mapCachedRingPaths(benchmark::State& state)
{
    const QList<QPainterPath>& paths = NaturalEarth::rawRingPaths();
    // Qt applies the left transform first: raw to screen, then the enlargement, which also scales
    // the offset. A point that lands on (510, 350) ends at (765, 525).
    const QTransform transform = NaturalEarth(180, QPointF(510, 350)).rawToScreen() * QTransform::fromScale(1.5, 1.5);
    for (auto _ : state) {
        for (const QPainterPath& path : paths) {
            benchmark::DoNotOptimize(transform.map(path));
        }
    }
}

void buildPathsFromGeographicPoints(benchmark::State& state)
{
    const QList<GeoRing>& rings = worldRings();
    const NaturalEarth projection(180, QPointF(510, 350));
    for (auto _ : state) {
        for (const GeoRing& ring : rings) {
            QPainterPath path;
            // Takes the first point unchecked, so a ring must not be empty.
            path.moveTo(projection.projectPoint(ring.first()));
            for (qsizetype i = 1; i < ring.size(); ++i) {
                path.lineTo(projection.projectPoint(ring[i]));
            }
            path.closeSubpath();
            benchmark::DoNotOptimize(path);
        }
    }
}

void graticuleAndOutline(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(graticule());
        benchmark::DoNotOptimize(sphereOutline());
    }
}

void greatCircleArc(benchmark::State& state)
{
    for (auto _ : state) {
        // Points are longitude first, then latitude.
        benchmark::DoNotOptimize(greatCircle(QPointF(-0.13, 51.51), QPointF(139.69, 35.69)));
    }
}

void fitFivethousandPoints(benchmark::State& state)
{
    QList<QPointF> points;
    for (int i = 0; i < 5000; ++i) {
        // Longitudes run from -180 to 179 and latitudes from -80 to 79; i = 10 gives (-170, 30).
        // The pairs repeat after 1440 points.
        points.append(QPointF((i * 37) % 360 - 180, (i * 11) % 160 - 80));
    }
    // Called ahead of the loop so that anything it computes only once is not charged to the fit.
    NaturalEarth::worldBounds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(NaturalEarth::fitPoints(QSizeF(1020, 700), points, QMarginsF(20, 20, 20, 120)));
    }
}

} // namespace

BENCHMARK(decodeWorldAtlas)->Unit(benchmark::kMicrosecond);
BENCHMARK(boundsFromRawRings)->Unit(benchmark::kMicrosecond);
BENCHMARK(projectEveryAtlasPoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(mapCachedRingPaths)->Unit(benchmark::kMicrosecond);
BENCHMARK(buildPathsFromGeographicPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(graticuleAndOutline)->Unit(benchmark::kMicrosecond);
BENCHMARK(greatCircleArc)->Unit(benchmark::kMicrosecond);
BENCHMARK(fitFivethousandPoints)->Unit(benchmark::kMicrosecond);
