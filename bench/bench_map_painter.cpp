/*
 * Times painting the map into an offscreen QImage, and a hit test over its nodes, on a scene that
 * comes out the same for the same arguments. The frame loops differ in what changes between
 * frames: the zoom, the clock alone, the clip or the cache. A cache made before the loop carries
 * over from frame to frame, while one made inside it starts empty. main has to create the
 * application and register the fonts before a benchmark draws text.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include <QGuiApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include "run_benchmarks.h"
#include "services/assets.h"
#include "widgets/map/map_canvas.h"

namespace {

// Ids equal list positions, which paintFrame relies on. The int products for the coordinates hold
// for indexes up to 20505; the largest list here has 10,000 nodes.
QList<MapNode> labelledNodes(int count)
{
    const QStringList cities = {u"Frankfurt"_qs, u"Tokyo"_qs,  u"New York"_qs, u"Sao Paulo"_qs, u"Zurich"_qs,
                                u"Singapore"_qs, u"Sydney"_qs, u"Toronto"_qs,  u"Amsterdam"_qs, u"Seoul"_qs};
    QList<MapNode> nodes;
    nodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        MapNode node;
        node.id = i;
        // Multiplying by a prime and taking the remainder scatters neighbours without a random
        // source. Longitudes run from -170 to 169.99 and latitudes from -55 to 69.99; node 1 gets
        // 2729 / 100 - 170 = -142.71 and 79.19 - 55 = 24.19.
        node.lonLat = QPointF(-170 + (i * 104729 % 34000) / 100.0, -55 + (i * 7919 % 12500) / 100.0);
        node.city = cities[i % cities.size()];
        node.title = QStringLiteral("%1 %2").arg(node.city).arg(i);
        node.country = QStringLiteral("DE");
        node.load = i % 7 == 0 ? 90 : 30;
        node.ping = 20 + i % 200;
        node.address = QStringLiteral("node%1.example").arg(i);
        // stillFrame overwrites this choice when it is given a percentage.
        node.dimmed = i % 11 == 0;
        nodes.append(node);
    }
    return nodes;
}

// Needs at least three nodes, since ids 1 and 2 are selected and hovered.
MapPainter busyMap(QSize size, int nodes)
{
    MapPainter map;
    map.projection = NaturalEarth::fit(QSizeF(size), {}, 0);
    map.nodes = labelledNodes(nodes);
    map.home = QPointF(13.4, 52.5);
    map.selectedId = 1;
    map.hoveredId = 2;
    map.arcState = ArcState::connected;
    map.arcProgress = 1;
    map.showLabels = true;
    map.clockMs = 700; // the travelling dot is out
    return map;
}

// One frame as the canvas paints it: the map, then the hover card.
void paintFrame(const MapPainter& map, QImage& target, MapPaintCache& cache)
{
    QPainter painter(&target);
    // The painter works in logical units, so the pixel size is divided back: 2040 x 1400 at ratio
    // 2 is painted as 1020 x 700.
    const QSizeF size = QSizeF(target.size()) / target.devicePixelRatio();
    map.paint(painter, size, cache);
    // Uses the hovered id as an index, and needs hoveredId to be set.
    const MapNode& hovered = map.nodes.at(*map.hoveredId);
    MapTooltip::paint(painter, hovered, map.toScreen(hovered.lonLat), size.width(), cache);
}

QImage target(QSize size, qreal dpr)
{
    QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Without the ratio a painter would take the larger buffer for a larger canvas, not a sharper
    // one.
    image.setDevicePixelRatio(dpr);
    return image;
}

// Every frame moves the view, so the world layer is drawn again (a flight, a drag).
void frameWithWorld(benchmark::State& state, QSize size, qreal dpr, int nodes)
{
    MapPainter map = busyMap(size, nodes);
    QImage image = target(size, dpr);
    MapPaintCache cache;
    int frame = 0;
    for (auto _ : state) {
        // Alternates between 1.2 and 1.21, so each frame differs from the last while the amount of
        // work stays about the same.
        map.zoom = 1.2 + (frame % 2) * 0.01;
        // The counter steps here, after the zoom has used it; the clock cycles through 700 to 749.
        map.clockMs = 700 + (frame++ % 50);
        paintFrame(map, image, cache);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// A still view: only the clock moves.
void stillFrame(benchmark::State& state, QSize size, qreal dpr, int nodes, int dimmedPercent = -1)
{
    MapPainter map = busyMap(size, nodes);
    // The default of -1 keeps the dimming from labelledNodes. With 95, ids ending in 00 to 94 are
    // dimmed, which leaves 500 of 10,000 nodes lit.
    if (dimmedPercent >= 0) {
        for (MapNode& node : map.nodes) {
            node.dimmed = node.id % 100 < dimmedPercent;
        }
    }
    QImage image = target(size, dpr);
    MapPaintCache cache;
    int frame = 0;
    for (auto _ : state) {
        map.clockMs = 700 + (frame++ % 50);
        paintFrame(map, image, cache);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_FrameWithWorld1020(benchmark::State& state)
{
    frameWithWorld(state, QSize(1020, 700), 1, 300);
}
void BM_FrameWithWorld1920(benchmark::State& state)
{
    frameWithWorld(state, QSize(1920, 1080), 1, 300);
}
void BM_StillFrame1020(benchmark::State& state)
{
    stillFrame(state, QSize(1020, 700), 1, 300);
}
// Same logical view as BM_StillFrame1020 with four times the pixels: 2,856,000 against 714,000.
void BM_StillFrame1020Ratio2(benchmark::State& state)
{
    stillFrame(state, QSize(1020, 700), 2, 300);
}
void BM_FrameWithWorld1020Ratio2(benchmark::State& state)
{
    frameWithWorld(state, QSize(1020, 700), 2, 300);
}
void BM_StillFrame5000Nodes(benchmark::State& state)
{
    stillFrame(state, QSize(1020, 700), 1, 5000);
}
void BM_StillFrame10000Nodes(benchmark::State& state)
{
    stillFrame(state, QSize(1020, 700), 1, 10000);
}
// A filter that leaves one server in twenty lit.
void BM_StillFrame10000Dimmed95(benchmark::State& state)
{
    stillFrame(state, QSize(1020, 700), 1, 10000, 95);
}

// The canvas's frame: where the last 16 ms changed things, then the map painted under that clip. `area` is the
// share of the canvas repainted.
void partialFrame(benchmark::State& state, int nodes)
{
    MapPainter map = busyMap(QSize(1020, 700), nodes);
    QImage image = target(QSize(1020, 700), 1);
    MapPaintCache cache;
    // A full frame first, so the image and the cache are filled before partial repaints begin.
    paintFrame(map, image, cache);
    double area = 0;
    for (auto _ : state) {
        // Has to be copied before the clock moves, or changedSince would compare two equal states.
        const MapPainter before = map;
        // Wraps the clock at 72,000: 71,996 + 16 gives 12.
        map.clockMs = std::fmod(map.clockMs + 16, 72000);
        const QRegion changed = map.changedSince(before, QSizeF(1020, 700), cache);
        // As a widget's paint event: the region is the engine's system clip, which the painter's own clip
        // cannot widen.
        image.paintEngine()->setSystemClip(changed);
        QPainter painter(&image);
        map.paint(painter, QSizeF(1020, 700), cache, changed);
        // Ended by hand so that painting is over before the system clip is lifted.
        painter.end();
        // The image keeps its paint engine between iterations, so a clip left here would still be
        // set in the next one.
        image.paintEngine()->setSystemClip({});
        benchmark::DoNotOptimize(image.constBits());
        qint64 pixels = 0;
        // The rectangles of a QRegion do not overlap, so their areas add up without counting a
        // pixel twice.
        for (const QRect& rect : changed) {
            pixels += qint64(rect.width()) * rect.height();
        }
        area += double(pixels) / (1020 * 700);
    }
    // Each iteration added its own share, so dividing gives the mean share per frame.
    state.counters["area"] = area / double(state.iterations());
}

void BM_PartialFrame300(benchmark::State& state)
{
    partialFrame(state, 300);
}
void BM_PartialFrame10000(benchmark::State& state)
{
    partialFrame(state, 10000);
}

// Another view's repaint over a still map (a panel's update): the map under a 380 x 160 box, nothing moved.
void BM_RepaintUnderPanel10000(benchmark::State& state)
{
    MapPainter map = busyMap(QSize(1020, 700), 10000);
    map.reducedMotion = true;
    QImage image = target(QSize(1020, 700), 1);
    MapPaintCache cache;
    paintFrame(map, image, cache);
    for (auto _ : state) {
        QPainter painter(&image);
        // Here the painter's own clip limits the drawing, not the system clip: 60,800 of 714,000
        // pixels, about 8.5 %.
        painter.setClipRect(QRect(620, 520, 380, 160));
        map.paint(painter, QSizeF(1020, 700), cache);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

// A fresh cache every frame: the first frame a canvas paints.
void BM_ColdFrame1020(benchmark::State& state)
{
    const MapPainter map = busyMap(QSize(1020, 700), 300);
    QImage image = target(QSize(1020, 700), 1);
    for (auto _ : state) {
        // Made inside the loop, so building and destroying the cache is part of the measured time.
        MapPaintCache cache;
        paintFrame(map, image, cache);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_HitTest300(benchmark::State& state)
{
    const MapPainter map = busyMap(QSize(1020, 700), 300);
    int i = 0;
    for (auto _ : state) {
        // Steps across the canvas so that the test does not keep asking about one spot; point 28
        // wraps to (16, 84). The pattern repeats after 35,700 points.
        const QPointF at((i * 37) % 1020, (i * 53) % 700);
        ++i;
        benchmark::DoNotOptimize(MapCanvas::hitTest(map.nodes, map, at));
    }
}

BENCHMARK(BM_FrameWithWorld1020)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWithWorld1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillFrame1020)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillFrame1020Ratio2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWithWorld1020Ratio2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillFrame5000Nodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillFrame10000Nodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillFrame10000Dimmed95)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialFrame300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialFrame10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintUnderPanel10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdFrame1020)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HitTest300)->Unit(benchmark::kMicrosecond);

} // namespace

// Text needs a GUI application with the bundle's fonts.
int main(int argc, char** argv)
{
    // Qt reads this attribute when the application is created, so it has to be set first. It keeps
    // text the same size whatever DPI the screen reports.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QGuiApplication app(argc, argv);
    // The folder comes first, because registerFonts is given no path of its own.
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    return runBenchmarks(argc, argv);
}
