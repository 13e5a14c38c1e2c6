/*
 * Checks how much of a map canvas is repainted per frame, and that the small repaints still leave
 * the right picture. An event filter records the region of the paint events the canvas receives,
 * while a hand-driven clock decides when time passes. The tests share one order: build the canvas,
 * step past the intro, clear the recorded regions, step again, then judge what was recorded. Two
 * of them also compare the window's pixels with a fresh full render. Window, clock, recorder and
 * reduced-motion flag are members of the fixture, reset around every test row.
 */
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include "map_pictures.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/frame_clock.h"

// QTest::addColumn accepts only types known to the meta-type system, so this must stand before the
// data tables that use ArcState.
Q_DECLARE_METATYPE(ArcState)

using namespace mappics;

namespace {

// The regions of the paint events a widget receives.
class PaintRegions : public QObject
{
public:
    QList<QRegion> regions;

protected:
    // Returning false lets the event go on to the canvas, so recording doesn't stop the painting.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            regions.append(static_cast<QPaintEvent*>(event)->region());
        }
        return false;
    }
};

// Labelled nodes around the table's cities, a few on one spot's neighbourhood, some busy, some dimmed.
QList<MapNode> cityNodes(int count)
{
    QList<MapNode> nodes;
    for (int i = 0; i < count; ++i) {
        const PlaceEntry& place = cityCoords[static_cast<size_t>(i) % cityCoords.size()];
        // The integer division keeps the first 62 nodes exactly on their table points and moves
        // every further block of 62 by (1.5, -1.0). Node 130 gives 130 / 62 = 2, a shift of (3.0,
        // -2.0). Nodes 0, 5, 10 and so on get 80 instead of 30, and the flag is set for 7, 20, 33
        // and so on.
        MapNode n = node(i, place.point + QPointF((i / 62) * 1.5, (i / 62) * -1.0), i % 5 == 0 ? 80 : 30, i % 13 == 7,
                         QString(place.key));
        nodes.append(n);
    }
    return nodes;
}

} // namespace

class TestMapFrames : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<ManualFrameClock> m_line;
    // Owned by m_window as its child widget, so it dangles once the window is reset.
    MapCanvas* m_canvas = nullptr;
    PaintRegions m_paints;
    bool m_reduced = false;

    // A shown canvas filling its window, on a hand-driven clock, its first frame painted.
    void makeCanvas(MapCanvas::Params params, QSize size = frameSize)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
        // The canvas holds a bare pointer to the clock, so the clock must outlive it. The lambda
        // reads m_reduced when called, so a test sets the flag before building the canvas.
        m_canvas =
            new MapCanvas(m_window.get(), {.timeLine = m_line.get(), .reducedMotion = [this] { return m_reduced; }});
        m_canvas->resize(size);
        params.showZoomControls = false;
        m_canvas->setParams(std::move(params));
        m_canvas->installEventFilter(&m_paints);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        frame(0);
    }

    // update() merely schedules a paint, so the events are processed here; otherwise the recorded
    // regions would lag behind the clock when a test reads them.
    void frame(int ms)
    {
        m_line->advance(ms);
        QCoreApplication::processEvents();
    }

    // What the window shows now: its backing store, built up by the partial frames.
    QImage shown() const
    {
        return m_window->screen()->grabWindow(m_window->winId()).toImage().copy(m_canvas->geometry());
    }

    // Subtracting instead of comparing rectangles lets a region of several pieces count as whole
    // if together they cover the canvas. On an 800 x 600 canvas, a region of 800 x 599 leaves one
    // row over and is not whole.
    bool whole(const QRegion& region) const { return (QRegion(m_canvas->rect()) - region).isEmpty(); }

    void hoverOver(const MapNode& n)
    {
        // Map position to widget position: projected, scaled by the zoom, then shifted by the pan.
        // sendEvent delivers at once, so hoveredId() can be read right after.
        const QPointF at = m_canvas->projection().projectPoint(n.lonLat) * m_canvas->zoom() + m_canvas->pan();
        QMouseEvent move(QEvent::MouseMove, at, m_canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(m_canvas, &move);
    }

private slots:
    void initTestCase() { registerFonts(); }

    void init()
    {
        m_line = std::make_unique<ManualFrameClock>();
        m_reduced = false;
        m_paints.regions.clear();
    }

    void cleanup()
    {
        // Deletes the canvas while its clock still exists; init() replaces the clock only
        // afterwards.
        m_window.reset();
        m_canvas = nullptr;
        // Brightness is global state, so a light row would otherwise leak into the next one.
        KorvTheme::setBrightness(Brightness::dark);
    }

    void partialFramesAddUpToAWholeRepaint_data()
    {
        QTest::addColumn<ArcState>("arc");
        QTest::addColumn<bool>("hover");
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("connected, hovered, dark") << ArcState::connected << true << Brightness::dark;
        QTest::newRow("connecting, light") << ArcState::connecting << false << Brightness::light;
        QTest::newRow("selected, arc drawing") << ArcState::selected << false << Brightness::dark;
    }

    // Frames repaint only what moved, yet the window ends as a whole repaint of the last frame would paint it.
    void partialFramesAddUpToAWholeRepaint()
    {
        QFETCH(ArcState, arc);
        QFETCH(bool, hover);
        QFETCH(Brightness, brightness);
        KorvTheme::setBrightness(brightness);
        const QList<MapNode> nodes = cityNodes(150);
        // New York from Germany: a long arc over the Atlantic.
        makeCanvas({.nodes = nodes,
                    .home = countryCentroid(QStringLiteral("DE")),
                    .selectedId = 9,
                    .arcState = arc,
                    .flyOnSelect = false,
                    .cornerRadius = 16});
        if (hover) {
            // Hovering comes before the clear below because it costs a whole frame of its own.
            hoverOver(nodes.at(3));
            QCOMPARE(m_canvas->hoveredId(), std::optional<int>(3));
        }
        // Past the intro, which fades the land in with whole frames.
        frame(800);
        m_paints.regions.clear();
        for (int i = 0; i < 200; ++i) {
            frame(16);
        }
        const qsizetype wholes = std::count_if(m_paints.regions.cbegin(), m_paints.regions.cend(),
                                               [&](const QRegion& r) { return whole(r); });
        QVERIFY2(wholes == 0, qPrintable(QStringLiteral("%1 whole frames").arg(wholes)));
        // Without this, a canvas that never painted would pass the check for zero whole frames.
        QVERIFY(m_paints.regions.size() > 150);

        // grab() renders the canvas anew and sends it a paint event the filter also records, so
        // the regions are counted before it.
        const auto [difference, at] = largestDifference(shown(), m_canvas->grab().toImage());
        QVERIFY2(difference <= 2,
                 qPrintable(QStringLiteral("%1 per channel at %2, %3").arg(difference).arg(at.x()).arg(at.y())));
    }

    void aFrameRepaintsOnlyWhatMoved_data()
    {
        QTest::addColumn<bool>("node");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("home");
        QTest::newRow("a pulsing node") << true << false << false;
        QTest::newRow("the selection ring") << true << true << false;
        QTest::newRow("the home pulse") << false << false << true;
    }

    void aFrameRepaintsOnlyWhatMoved()
    {
        QFETCH(bool, node);
        QFETCH(bool, selected);
        QFETCH(bool, home);
        const QPointF spot(-30, 30);
        MapCanvas::Params params{.showLabels = false};
        if (node) {
            params.nodes = {mappics::node(1, spot)};
        }
        if (selected) {
            params.selectedId = 1;
        }
        if (home) {
            params.home = spot;
        }
        makeCanvas(params);
        // Past the intro: the land is still from here on.
        frame(1000);
        const QPointF at = m_canvas->projection().projectPoint(spot);
        // The projected point is used without zoom or pan, so the box fits only a view at zoom 1
        // and pan 0. Aligning rounds outwards: a centre at (100.5, 200) gives x from 76 to 125 and
        // y from 176 to 224.
        const QRect near = QRectF(at - QPointF(24, 24), QSizeF(48, 48)).toAlignedRect();
        m_paints.regions.clear();
        // 300 ms: every moving part changes within it.
        for (int i = 0; i < 20; ++i) {
            frame(16);
        }
        // The loop below would pass on an empty list.
        QVERIFY(!m_paints.regions.isEmpty());
        for (const QRegion& region : std::as_const(m_paints.regions)) {
            // Tiles of 16 px around what moved.
            QVERIFY2(near.adjusted(-16, -16, 16, 16).contains(region.boundingRect()),
                     qPrintable(QStringLiteral("%1 %2 %3 %4")
                                    .arg(region.boundingRect().x())
                                    .arg(region.boundingRect().y())
                                    .arg(region.boundingRect().width())
                                    .arg(region.boundingRect().height())));
        }
    }

    void aChangeRepaintsTheWholeCanvas_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change : {"hover", "view", "selection", "size", "brightness"}) {
            QTest::newRow(change) << QString::fromLatin1(change);
        }
    }

    void aChangeRepaintsTheWholeCanvas()
    {
        QFETCH(QString, change);
        const QList<MapNode> nodes = cityNodes(40);
        MapCanvas::Params params{
            .nodes = nodes, .home = QPointF(10, 50), .selectedId = 2, .showZoomControls = false, .flyOnSelect = false};
        makeCanvas(params, QSize(800, 600));
        frame(1000);
        // Clears first, so only paints delivered during this one frame count, including an update
        // the change has scheduled.
        const auto framePaintedWhole = [&] {
            m_paints.regions.clear();
            frame(16);
            return std::any_of(m_paints.regions.cbegin(), m_paints.regions.cend(),
                               [&](const QRegion& region) { return whole(region); });
        };
        // The baseline: without a change, a frame stays partial.
        QVERIFY(!framePaintedWhole());
        if (change == u"hover") {
            hoverOver(nodes.at(5));
        } else if (change == u"view") {
            m_canvas->setView(QPointF(-300, -200), 2);
        } else if (change == u"selection") {
            params.selectedId = 5;
            m_canvas->setParams(params);
        } else if (change == u"size") {
            // whole() reads the canvas's current rectangle, so the new 700 px width is what must
            // be covered.
            m_canvas->resize(700, 600);
        } else {
            // Takes every name not matched above, so a new row in the table needs its own branch.
            KorvTheme::setBrightness(Brightness::light);
        }
        QVERIFY(framePaintedWhole());
        // A change costs one whole frame, after which repaints are partial again.
        QVERIFY(!framePaintedWhole());
    }

    void aNewLatencyRepaintsOnlyForTheHoverCard_data()
    {
        QTest::addColumn<bool>("hover");
        QTest::newRow("nothing hovered") << false;
        QTest::newRow("its card shown") << true;
    }

    // A latency is shown only by the hover card: with no card up the next frame repaints only what moves, with
    // the card up the canvas repaints, and either way the window ends as a whole repaint would paint it.
    void aNewLatencyRepaintsOnlyForTheHoverCard()
    {
        QFETCH(bool, hover);
        MapCanvas::Params params{.nodes = cityNodes(40),
                                 .home = QPointF(10, 50),
                                 .selectedId = 2,
                                 .showZoomControls = false,
                                 .flyOnSelect = false};
        makeCanvas(params, QSize(800, 600));
        if (hover) {
            hoverOver(params.nodes.at(5));
            QCOMPARE(m_canvas->hoveredId(), std::optional<int>(5));
        }
        frame(1000);
        m_paints.regions.clear();
        // params stayed here as the test's own copy, so the second setParams() differs from the
        // first in the ping alone.
        for (MapNode& n : params.nodes) {
            n.ping = 42;
        }
        m_canvas->setParams(params);
        frame(16);
        const bool repaintedWhole = std::any_of(m_paints.regions.cbegin(), m_paints.regions.cend(),
                                                [&](const QRegion& region) { return whole(region); });
        // Equality checks both directions: a whole repaint is required with the card up and
        // forbidden without it.
        QCOMPARE(repaintedWhole, hover);
        const auto [difference, at] = largestDifference(shown(), m_canvas->grab().toImage());
        QVERIFY2(difference <= 2,
                 qPrintable(QStringLiteral("%1 per channel at %2, %3").arg(difference).arg(at.x()).arg(at.y())));
    }

    // Under reduced motion nothing moves once the land is in: frames paint nothing.
    void aStillMapPaintsNoFrames()
    {
        // Set before the canvas exists, so even its first frame sees reduced motion; init() turns
        // it off again.
        m_reduced = true;
        makeCanvas({.nodes = cityNodes(40), .home = QPointF(10, 50), .selectedId = 2, .arcState = ArcState::connected});
        frame(1000);
        m_paints.regions.clear();
        for (int i = 0; i < 30; ++i) {
            frame(16);
        }
        // Stricter than the other tests: even a one-tile paint in these 480 ms fails.
        QCOMPARE(m_paints.regions.size(), 0);
    }
};

// Constructed during static initialisation, so the suite is registered before main() starts and
// nothing has to call it by name.
const korvtest::SuiteRegistration testMapFramesSuite{"test_map_frames",
                                                     korvtest::run<TestMapFrames, korvtest::AppKind::widgets>};

#include "test_map_frames.moc"
