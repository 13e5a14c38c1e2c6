#include <cmath>
#include <limits>

#include <QAbstractButton>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "map_pictures.h"
#include "paint_counter.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/frame_clock.h"

Q_DECLARE_METATYPE(std::optional<int>)

using korvtest::PaintCounter;
using namespace mappics;

namespace {

using mappics::notANumber;

// The geographic point `dx` screen pixels east of `lonLat` (x is linear in longitude along a parallel).
QPointF eastOf(const NaturalEarth& projection, QPointF lonLat, qreal dx)
{
    const qreal perDegree = projection.projectPoint(lonLat + QPointF(1, 0)).x() - projection.projectPoint(lonLat).x();
    return lonLat + QPointF(dx / perDegree, 0);
}

// What the map shows under a canvas point: stays put while zooming about that point.
QPointF mapPointUnder(const MapCanvas& canvas, QPointF at)
{
    return (at - canvas.pan()) / canvas.zoom();
}

bool close(qreal a, qreal b, qreal tolerance = 1e-9)
{
    return std::abs(a - b) <= tolerance;
}

bool close(QPointF a, QPointF b, qreal tolerance = 1e-6)
{
    return close(a.x(), b.x(), tolerance) && close(a.y(), b.y(), tolerance);
}

} // namespace

class TestMapCanvas : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<ManualFrameClock> m_line;
    MapCanvas* m_canvas = nullptr;
    bool m_reduced = false;
    QList<int> m_selected;
    QList<int> m_selectedTaps;
    std::unique_ptr<QPointingDevice> m_touch;

    // A shown 800 × 600 canvas on a hand-driven clock, its first frame taken.
    void makeCanvas(MapCanvas::Params params = {}, QSize size = QSize(800, 600))
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
        m_canvas =
            new MapCanvas(m_window.get(), {.timeLine = m_line.get(), .reducedMotion = [this] { return m_reduced; }});
        m_canvas->resize(size);
        m_canvas->setParams(withCallbacks(std::move(params)));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_line->advance(0);
    }

    MapCanvas::Params withCallbacks(MapCanvas::Params params)
    {
        if (!params.onSelect) {
            params.onSelect = [this](int id) { m_selected.append(id); };
        }
        return params;
    }

    void rebuild(MapCanvas::Params params) { m_canvas->setParams(withCallbacks(std::move(params))); }

    QAbstractButton* button(const char* name) { return m_canvas->findChild<QAbstractButton*>(QLatin1String(name)); }

    QPointF screenOf(QPointF lonLat) const
    {
        return m_canvas->projection().projectPoint(lonLat) * m_canvas->zoom() + m_canvas->pan();
    }

    // A click at a fractional point (QTest rounds to whole pixels).
    void tap(QPointF at)
    {
        QMouseEvent press(QEvent::MouseButtonPress, at, m_canvas->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(m_canvas, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, m_canvas->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(m_canvas, &release);
    }

    void wheel(QPoint angle, QPointF at)
    {
        QWheelEvent event(at, m_canvas->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_canvas, &event);
    }

private slots:
    void initTestCase()
    {
        registerFonts();
        m_touch.reset(QTest::createTouchDevice());
    }

    void init()
    {
        m_line = std::make_unique<ManualFrameClock>();
        m_reduced = false;
        m_selected.clear();
        m_selectedTaps.clear();
    }

    void cleanup()
    {
        m_window.reset();
        m_canvas = nullptr;
    }

    void zoomButtonsStepAndClamp()
    {
        makeCanvas();
        QAbstractButton* zoomIn = button("zoomInButton");
        QAbstractButton* zoomOut = button("zoomOutButton");
        QAbstractButton* fit = button("fitWorldButton");
        QVERIFY(zoomIn && zoomOut && fit);
        QVERIFY(zoomIn->isVisible());
        QCOMPARE(zoomIn->toolTip(), QStringLiteral("Zoom in"));
        QVERIFY(!zoomOut->isEnabled() && !fit->isEnabled());
        for (const qreal expected : {1.5, 2.25, 3.375, 5.0625, 7.0}) {
            QVERIFY(zoomIn->isEnabled());
            QTest::mouseClick(zoomIn, Qt::LeftButton);
            QVERIFY2(close(m_canvas->zoom(), expected), qPrintable(QString::number(m_canvas->zoom())));
        }
        QVERIFY(!zoomIn->isEnabled());
        for (const qreal expected : {4.6666666667, 3.1111111111, 2.0740740741, 1.3827160494, 1.0}) {
            QVERIFY(zoomOut->isEnabled() && fit->isEnabled());
            QTest::mouseClick(zoomOut, Qt::LeftButton);
            QVERIFY2(close(m_canvas->zoom(), expected, 1e-9), qPrintable(QString::number(m_canvas->zoom(), 'g', 12)));
        }
        QVERIFY(!zoomOut->isEnabled() && !fit->isEnabled() && zoomIn->isEnabled());
    }

    void zoomButtonsNeedAnInteractiveCanvas()
    {
        makeCanvas({.interactive = false});
        QVERIFY(!m_canvas->findChild<QWidget*>(QStringLiteral("zoomStack"))->isVisible());
    }

    void wheel_data()
    {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<qreal>("factor");
        QTest::newRow("turned away") << QPoint(0, 120) << 1.18;
        QTest::newRow("turned toward") << QPoint(0, -120) << 1 / 1.18;
        QTest::newRow("sideways") << QPoint(120, 0) << 1 / 1.18;
    }

    void wheel()
    {
        QFETCH(QPoint, angle);
        QFETCH(qreal, factor);
        makeCanvas();
        m_canvas->setView(QPointF(-800, -600), 3);
        const QPointF at(330, 270);
        const QPointF under = mapPointUnder(*m_canvas, at);
        wheel(angle, at);
        QVERIFY(close(m_canvas->zoom(), 3 * factor));
        QVERIFY(close(mapPointUnder(*m_canvas, at), under));
    }

    void wheelOverAStillMapScrollsThePage()
    {
        makeCanvas({.interactive = false});
        QWheelEvent event(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_canvas, &event);
        QVERIFY(!event.isAccepted());
        QCOMPARE(m_canvas->zoom(), 1.0);
    }

    void wheelFloodStepsOnceEachAndPaintsOnce()
    {
        makeCanvas();
        PaintCounter counter;
        m_canvas->installEventFilter(&counter);
        QCoreApplication::processEvents();
        counter.paints = 0;
        for (int i = 0; i < 5; ++i) {
            wheel(QPoint(0, 120), QPointF(400, 300));
        }
        QVERIFY(close(m_canvas->zoom(), std::pow(1.18, 5)));
        for (int i = 0; i < 200; ++i) {
            wheel(QPoint(0, 120), QPointF(400, 300));
        }
        QCOMPARE(m_canvas->zoom(), 7.0);
        QTRY_COMPARE(counter.paints, 1);
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 1);
    }

    void clampPanToRegion_data()
    {
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<QRectF>("region");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<QPointF>("expected");
        const QRectF region(10, 20, 400, 300);
        QTest::newRow("smaller world is centred")
            << QPointF(999, -999) << region << QRectF(0, 0, 200, 100) << 1.0 << QPointF(110, 120);
        QTest::newRow("inside the range")
            << QPointF(-50, -40) << region << QRectF(0, 0, 200, 100) << 4.0 << QPointF(-50, -40);
        QTest::newRow("left edge held") << QPointF(500, 0) << region << QRectF(0, 0, 200, 100) << 4.0 << QPointF(10, 0);
        QTest::newRow("right edge held") << QPointF(-5000, 0) << region << QRectF(0, 0, 200, 100) << 4.0
                                         << QPointF(410 - 800, 0);
        QTest::newRow("bounds offset") << QPointF(0, 0) << region << QRectF(50, 10, 200, 100) << 4.0
                                       << QPointF(10 - 200, 20 - 40);
    }

    void clampPanToRegion()
    {
        QFETCH(QPointF, pan);
        QFETCH(QRectF, region);
        QFETCH(QRectF, bounds);
        QFETCH(qreal, zoom);
        QFETCH(QPointF, expected);
        QVERIFY(close(::clampPanToRegion(pan, region, bounds, zoom), expected));
    }

    void aSmallWorldStaysCentred()
    {
        makeCanvas({.fitSlack = 0});
        const QPointF centred = m_canvas->pan();
        m_canvas->setView(QPointF(300, -200), 1);
        QVERIFY(close(m_canvas->pan(), centred));
        QTest::mousePress(m_canvas, Qt::LeftButton, {}, QPoint(400, 300));
        QTest::mouseMove(m_canvas, QPoint(470, 350));
        QTest::mouseRelease(m_canvas, Qt::LeftButton, {}, QPoint(470, 350));
        QVERIFY(close(m_canvas->pan(), centred));
    }

    void setViewRefusesNonFiniteValues()
    {
        makeCanvas();
        m_canvas->setView(QPointF(-500, -400), 3);
        const QPointF pan = m_canvas->pan();
        m_canvas->setView(QPointF(notANumber, 0), 2);
        m_canvas->setView(QPointF(0, 0), std::numeric_limits<qreal>::infinity());
        m_canvas->setView(QPointF(0, 0), notANumber);
        QCOMPARE(m_canvas->zoom(), 3.0);
        QCOMPARE(m_canvas->pan(), pan);
    }

    void taps_data()
    {
        QTest::addColumn<QList<qreal>>("offsets");
        QTest::addColumn<QList<bool>>("dimmed");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("selectedTapHandler");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<int>("selects");
        QTest::addColumn<int>("selectedTap");
        using Offsets = QList<qreal>;
        using Flags = QList<bool>;
        QTest::newRow("17 px away") << Offsets{17} << Flags{false} << -1 << false << true << 0 << -1;
        QTest::newRow("18 px away") << Offsets{18 + 1e-9} << Flags{false} << -1 << false << true << -1 << -1;
        QTest::newRow("nearer of 12 and 10 px")
            << Offsets{-12, 10} << Flags{false, false} << -1 << false << true << 1 << -1;
        QTest::newRow("equal distance, earlier")
            << Offsets{-10, 10} << Flags{false, false} << -1 << false << true << 0 << -1;
        QTest::newRow("dimmed under the pointer")
            << Offsets{0, 15} << Flags{true, false} << -1 << false << true << 1 << -1;
        QTest::newRow("selected, no handler") << Offsets{0} << Flags{false} << 0 << false << true << -1 << -1;
        QTest::newRow("selected, handler") << Offsets{0} << Flags{false} << 0 << true << true << -1 << 0;
        QTest::newRow("still map") << Offsets{5} << Flags{false} << -1 << false << false << 0 << -1;
    }

    void taps()
    {
        QFETCH(QList<qreal>, offsets);
        QFETCH(QList<bool>, dimmed);
        QFETCH(int, selected);
        QFETCH(bool, selectedTapHandler);
        QFETCH(bool, interactive);
        QFETCH(int, selects);
        QFETCH(int, selectedTap);
        makeCanvas();
        const QPointF origin(10, 20);
        MapCanvas::Params params{.interactive = interactive, .flyOnSelect = false};
        for (qsizetype i = 0; i < offsets.size(); ++i) {
            params.nodes.append(node(100 + int(i), eastOf(m_canvas->projection(), origin, offsets[i]), 0, dimmed[i]));
        }
        if (selected >= 0) {
            params.selectedId = 100 + selected;
        }
        if (selectedTapHandler) {
            params.onSelectedTap = [this](int id) { m_selectedTaps.append(id); };
        }
        rebuild(params);
        tap(screenOf(origin));
        QCOMPARE(m_selected, selects < 0 ? QList<int>{} : QList<int>{100 + selects});
        QCOMPARE(m_selectedTaps, selectedTap < 0 ? QList<int>{} : QList<int>{100 + selectedTap});
    }

    void hitTestsInZoomedScreenSpace()
    {
        makeCanvas();
        const QPointF spot(10, 45);
        const QPointF unzoomed = screenOf(spot);
        rebuild({.nodes = {node(7, spot)}});
        m_canvas->setView(QPointF(-1000, -500), 3);
        QTest::mouseClick(m_canvas, Qt::LeftButton, {}, unzoomed.toPoint());
        QVERIFY(m_selected.isEmpty());
        QTest::mouseClick(m_canvas, Qt::LeftButton, {}, screenOf(spot).toPoint());
        QCOMPARE(m_selected, QList<int>{7});
    }

    void aTapEndsWithinTheDragDistance()
    {
        makeCanvas();
        const QPointF spot(10, 45);
        rebuild({.nodes = {node(7, spot)}});
        const QPoint at = screenOf(spot).toPoint();
        QTest::mousePress(m_canvas, Qt::LeftButton, {}, at);
        QTest::mouseMove(m_canvas, at + QPoint(QApplication::startDragDistance() + 4, 0));
        QTest::mouseRelease(m_canvas, Qt::LeftButton, {}, at);
        QVERIFY(m_selected.isEmpty());
    }

    void flight_data()
    {
        QTest::addColumn<qreal>("apart");
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<qreal>("zoom");
        QTest::newRow("100 px apart") << 100.0 << false << 2.6;
        QTest::newRow("300 px apart") << 300.0 << false << 1.24;
        QTest::newRow("within a pixel") << 0.5 << false << 2.4;
        QTest::newRow("reduced motion jumps") << 300.0 << true << 1.24;
    }

    void flight()
    {
        QFETCH(qreal, apart);
        QFETCH(bool, reduced);
        QFETCH(qreal, zoom);
        m_reduced = reduced;
        const QPointF home(-60, 5);
        const QPointF there = eastOf(NaturalEarth::fit(QSizeF(800, 600), {}, 0), home, apart);
        MapCanvas::Params params{.nodes = {node(1, there), node(2, QPointF(50, 50))},
                                 .home = home,
                                 .selectedId = 2,
                                 .arcState = ArcState::selected};
        makeCanvas(params);
        QCOMPARE(m_canvas->zoom(), 1.0);
        params.selectedId = 1;
        rebuild(params);
        QCOMPARE(m_canvas->viewAnimating(), !reduced);
        if (!reduced) {
            m_line->advance(350);
            QVERIFY(m_canvas->zoom() > 1 && m_canvas->zoom() < zoom);
            QVERIFY(m_canvas->viewAnimating());
            m_line->advance(350);
        }
        QVERIFY(!m_canvas->viewAnimating());
        QVERIFY2(close(m_canvas->zoom(), zoom), qPrintable(QString::number(m_canvas->zoom())));
        // The midpoint lands at the centre (vertically the pan clamp may centre the world instead).
        const QPointF middle =
            (m_canvas->projection().projectPoint(home) + m_canvas->projection().projectPoint(there)) / 2;
        QVERIFY(close(middle.x() * m_canvas->zoom() + m_canvas->pan().x(), 400.0, 1e-6));
    }

    void noFlightWithoutFlyOnSelect()
    {
        makeCanvas();
        MapCanvas::Params params{.nodes = {node(1, QPointF(20, 10)), node(2, QPointF(-40, 10))},
                                 .home = QPointF(0, 0),
                                 .selectedId = 1,
                                 .flyOnSelect = false};
        rebuild(params);
        params.selectedId = 2;
        rebuild(params);
        QVERIFY(!m_canvas->viewAnimating());
        QCOMPARE(m_canvas->zoom(), 1.0);
    }

    void dragStopsAFlightAndMovesFromWhereItIs()
    {
        MapCanvas::Params params{
            .nodes = {node(1, QPointF(20, 10)), node(2, QPointF(30, 12))}, .home = QPointF(10, 5), .selectedId = 1};
        makeCanvas(params);
        params.selectedId = 2;
        rebuild(params);
        m_line->advance(300);
        QVERIFY(m_canvas->viewAnimating());
        const qreal zoom = m_canvas->zoom();
        const QPointF pan = m_canvas->pan();
        QTest::mousePress(m_canvas, Qt::LeftButton, {}, QPoint(400, 300));
        QTest::mouseMove(m_canvas, QPoint(420, 300));
        QVERIFY(!m_canvas->viewAnimating());
        QTest::mouseMove(m_canvas, QPoint(440, 300));
        QTest::mouseRelease(m_canvas, Qt::LeftButton, {}, QPoint(440, 300));
        m_line->advance(700);
        QCOMPARE(m_canvas->zoom(), zoom);
        // Only across: mid-flight the view may stand outside the vertical clamp, which the drag applies.
        QVERIFY(close(m_canvas->pan().x(), pan.x() + 40));

        // Fit world after the flight animates back.
        QTest::mouseClick(button("fitWorldButton"), Qt::LeftButton);
        QVERIFY(m_canvas->viewAnimating());
        m_line->advance(700);
        QVERIFY(!m_canvas->viewAnimating());
        QCOMPARE(m_canvas->zoom(), 1.0);
    }

    void fitWorldJumpsUnderReducedMotion()
    {
        m_reduced = true;
        makeCanvas();
        m_canvas->setView(QPointF(-900, -700), 4);
        QTest::mouseClick(button("fitWorldButton"), Qt::LeftButton);
        QVERIFY(!m_canvas->viewAnimating());
        QCOMPARE(m_canvas->zoom(), 1.0);
    }

    void pinch_data()
    {
        QTest::addColumn<qreal>("startSpan");
        QTest::addColumn<qreal>("endSpan");
        QTest::addColumn<qreal>("zoom");
        QTest::newRow("spread to twice") << 40.0 << 80.0 << 2.0;
        QTest::newRow("spread past the top") << 20.0 << 390.0 << 7.0;
        QTest::newRow("two points on one spot") << 0.0 << 60.0 << 1.0;
    }

    void pinch()
    {
        QFETCH(qreal, startSpan);
        QFETCH(qreal, endSpan);
        QFETCH(qreal, zoom);
        makeCanvas();
        const QPoint centre(400, 300);
        const QPoint from(static_cast<int>(startSpan), 0);
        const QPoint to(static_cast<int>(endSpan), 0);
        const QPointF under = mapPointUnder(*m_canvas, centre);
        QTest::touchEvent(m_window.get(), m_touch.get())
            .press(0, centre - from, m_canvas)
            .press(1, centre + from, m_canvas);
        QTest::touchEvent(m_window.get(), m_touch.get()).move(0, centre - to, m_canvas).move(1, centre + to, m_canvas);
        QVERIFY2(close(m_canvas->zoom(), zoom), qPrintable(QString::number(m_canvas->zoom())));
        QVERIFY(std::isfinite(m_canvas->pan().x()) && std::isfinite(m_canvas->pan().y()));
        if (zoom > 1 && zoom < 7) {
            QVERIFY(close(mapPointUnder(*m_canvas, centre), under, 1e-6));
        }
        QTest::touchEvent(m_window.get(), m_touch.get())
            .release(0, centre - to, m_canvas)
            .release(1, centre + to, m_canvas);
        QVERIFY(m_selected.isEmpty());
    }

    void aThirdFingerRestartsThePinch()
    {
        makeCanvas();
        const QPoint centre(400, 300);
        QTest::touchEvent(m_window.get(), m_touch.get())
            .press(0, centre - QPoint(40, 0), m_canvas)
            .press(1, centre + QPoint(40, 0), m_canvas);
        QTest::touchEvent(m_window.get(), m_touch.get())
            .move(0, centre - QPoint(80, 0), m_canvas)
            .move(1, centre + QPoint(80, 0), m_canvas);
        QVERIFY(close(m_canvas->zoom(), 2));
        QTest::touchEvent(m_window.get(), m_touch.get())
            .move(0, centre - QPoint(80, 0), m_canvas)
            .move(1, centre + QPoint(80, 0), m_canvas)
            .press(2, centre + QPoint(0, 100), m_canvas);
        QVERIFY(close(m_canvas->zoom(), 2));
        QTest::touchEvent(m_window.get(), m_touch.get())
            .move(0, centre - QPoint(80, 0), m_canvas)
            .move(1, centre + QPoint(80, 0), m_canvas)
            .move(2, centre + QPoint(0, 101), m_canvas);
        QVERIFY(std::abs(m_canvas->zoom() - 2) < 0.05);
    }

    void aTouchTapSelects()
    {
        makeCanvas();
        const QPointF spot(10, 45);
        rebuild({.nodes = {node(7, spot)}});
        const QPoint at = screenOf(spot).toPoint();
        QTest::touchEvent(m_window.get(), m_touch.get()).press(0, at, m_canvas);
        QTest::touchEvent(m_window.get(), m_touch.get()).release(0, at, m_canvas);
        QCOMPARE(m_selected, QList<int>{7});
    }

    void nativeZoomGesture()
    {
        makeCanvas();
        QNativeGestureEvent event(Qt::ZoomNativeGesture, m_touch.get(), 2, QPointF(400, 300), QPointF(400, 300),
                                  m_canvas->mapToGlobal(QPointF(400, 300)), 0.5, QPointF());
        QApplication::sendEvent(m_canvas, &event);
        QVERIFY(close(m_canvas->zoom(), 1.5));
    }

    void hover()
    {
        makeCanvas();
        const QPointF spot(10, 45);
        rebuild({.nodes = {node(7, spot)}});
        QCOMPARE(m_canvas->cursor().shape(), Qt::OpenHandCursor);
        QTest::mouseMove(m_canvas, screenOf(spot).toPoint() + QPoint(3, 0));
        QCOMPARE(m_canvas->hoveredId(), std::optional<int>(7));
        QCOMPARE(m_canvas->cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(m_canvas, &leave);
        QCOMPARE(m_canvas->hoveredId(), std::nullopt);
        QCOMPARE(m_canvas->cursor().shape(), Qt::OpenHandCursor);

        rebuild({.nodes = {node(7, spot)}, .interactive = false, .hoverTooltips = false});
        QTest::mouseMove(m_canvas, screenOf(spot).toPoint());
        QCOMPARE(m_canvas->hoveredId(), std::nullopt);
        QVERIFY(!m_canvas->testAttribute(Qt::WA_SetCursor));
    }

    void tooltipTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("country");
        QTest::addColumn<std::optional<int>>("ping");
        QTest::addColumn<int>("load");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("detail");
        QTest::newRow("everything") << "Tokyo 2"
                                    << "Tokyo"
                                    << "JP" << std::optional<int>(42) << 31 << "jp2.example"
                                    << "Tokyo 2 · JP"
                                    << "Tokyo  ·  42 ms  ·  31% load  ·  jp2.example";
        QTest::newRow("city as title") << ""
                                       << "Paris"
                                       << "FR" << std::optional<int>() << 0 << ""
                                       << "Paris · FR"
                                       << "";
        QTest::newRow("title equals city") << "Oslo"
                                           << "Oslo"
                                           << "" << std::optional<int>(0) << 0 << ""
                                           << "Oslo"
                                           << "0 ms";
        QTest::newRow("failed ping") << "A"
                                     << ""
                                     << "" << std::optional<int>(-1) << 0 << "h"
                                     << "A"
                                     << "h";
        QTest::newRow("line breaks") << "Two\nlines"
                                     << ""
                                     << "DE" << std::optional<int>() << 0 << "a\tb"
                                     << "Two lines · DE"
                                     << "a b";
    }

    void tooltipTexts()
    {
        QFETCH(QString, title);
        QFETCH(QString, city);
        QFETCH(QString, country);
        QFETCH(std::optional<int>, ping);
        QFETCH(int, load);
        QFETCH(QString, address);
        QFETCH(QString, heading);
        QFETCH(QString, detail);
        MapNode n = node(1, QPointF(), load, false, city);
        n.title = title;
        n.country = country;
        n.ping = ping;
        n.address = address;
        const auto [top, bottom] = MapTooltip::texts(n);
        QCOMPARE(top, heading);
        QCOMPARE(bottom, detail);
    }

    void tooltipIsPaintedOverTheMap()
    {
        makeCanvas();
        const QPointF spot(-30, 30);
        MapNode n = node(7, spot, 20, false, QStringLiteral("Azores"));
        n.title = QString(5000, QLatin1Char('W'));
        rebuild({.nodes = {n}});
        const QImage before = m_canvas->grab().toImage();
        QTest::mouseMove(m_canvas, screenOf(spot).toPoint());
        QCOMPARE(m_canvas->hoveredId(), std::optional<int>(7));
        const QImage after = m_canvas->grab().toImage();
        const QPointF above = screenOf(spot) - QPointF(0, 30);
        QVERIFY(changedIn(after, before, QRectF(above - QPointF(40, 5), QSizeF(80, 10))));
        // The over-long heading is cut to the canvas width: the card, centred on the node, ends well before
        // the right edge.
        QVERIFY(changedIn(after, before, QRectF(screenOf(spot).x() - 300, above.y() - 5, 10, 10)));
        QVERIFY(!changedIn(after, before, QRectF(790, above.y() - 5, 8, 10)));
    }

    void visibility_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("hidden") << "hide";
        QTest::newRow("minimised") << "minimise";
        QTest::newRow("another page") << "page";
        QTest::newRow("no size") << "size";
        QTest::newRow("window hidden") << "window";
    }

    void visibility()
    {
        QFETCH(QString, how);
        QStackedWidget stack;
        stack.resize(600, 400);
        auto* page = new QWidget;
        auto* other = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* canvas = new MapCanvas(nullptr, {.timeLine = m_line.get()});
        layout->addWidget(canvas);
        stack.addWidget(page);
        stack.addWidget(other);
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        auto* clock = canvas->findChild<FrameClock*>();
        QVERIFY(clock);
        PaintCounter counter;
        canvas->installEventFilter(&counter);
        const auto framesPaint = [&] {
            QCoreApplication::processEvents();
            counter.paints = 0;
            for (int i = 0; i < 3; ++i) {
                m_line->advance(16);
                QCoreApplication::processEvents();
            }
            return counter.paints;
        };
        QVERIFY(framesPaint() > 0);
        QCOMPARE(clock->state(), QAbstractAnimation::Running);

        const auto away = [&] {
            if (how == u"hide") {
                canvas->hide();
            } else if (how == u"minimise") {
                stack.showMinimized();
            } else if (how == u"page") {
                stack.setCurrentWidget(other);
            } else if (how == u"size") {
                layout->removeWidget(canvas);
                canvas->resize(0, 300);
            } else {
                stack.hide();
            }
        };
        const auto back = [&] {
            if (how == u"hide") {
                canvas->show();
            } else if (how == u"minimise") {
                stack.showNormal();
            } else if (how == u"page") {
                stack.setCurrentWidget(page);
            } else if (how == u"size") {
                canvas->resize(300, 300);
            } else {
                stack.show();
            }
        };
        away();
        QTRY_COMPARE(clock->state(), QAbstractAnimation::Stopped);
        QCOMPARE(framesPaint(), 0);
        back();
        QTRY_COMPARE(clock->state(), QAbstractAnimation::Running);
        QTRY_VERIFY(framesPaint() > 0);
    }

    void theRealClockStopsWhileHidden()
    {
        QWidget window;
        window.resize(300, 200);
        auto* canvas = new MapCanvas(&window);
        canvas->resize(300, 200);
        auto* clock = canvas->findChild<FrameClock*>();
        QCOMPARE(clock->state(), QAbstractAnimation::Stopped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(clock->state(), QAbstractAnimation::Running);
        PaintCounter counter;
        canvas->installEventFilter(&counter);
        QTRY_VERIFY(counter.paints > 2);
        window.hide();
        QCOMPARE(clock->state(), QAbstractAnimation::Stopped);
    }

    // Canvas time moves only on frames: an intro begun while hidden plays once the map shows.
    void introBegunWhileHiddenPlaysOnAppearing()
    {
        QWidget window;
        window.resize(QSize(frameSize));
        auto* canvas = new MapCanvas(&window, {.timeLine = m_line.get()});
        canvas->resize(QSize(frameSize));
        canvas->setParams({.showZoomControls = false});
        m_line->advance(5000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        m_line->advance(0);
        const QPointF sahara = canvas->projection().projectPoint(QPointF(10, 25));
        QVERIFY(!korvtest::near(pixel(canvas->grab().toImage(), sahara), KorvColors::land()));
        m_line->advance(800);
        QVERIFY(korvtest::near(pixel(canvas->grab().toImage(), sahara), KorvColors::land()));
    }

    void equalParametersChangeNothing()
    {
        MapCanvas::Params params{.nodes = {node(1, QPointF(20, 10)), node(2, QPointF(60, 30))},
                                 .home = QPointF(0, 0),
                                 .selectedId = 1,
                                 .arcState = ArcState::connected};
        makeCanvas(params);
        params.selectedId = 2;
        rebuild(params);
        m_line->advance(300);
        const qreal zoom = m_canvas->zoom();
        rebuild(params);
        QVERIFY(m_canvas->viewAnimating());
        QCOMPARE(m_canvas->zoom(), zoom);
        m_line->advance(400);
        QVERIFY(!m_canvas->viewAnimating());
    }

    void manySelectionsLeaveNoObjectsBehind()
    {
        makeCanvas();
        MapCanvas::Params params{.home = QPointF(0, 0)};
        for (int i = 0; i < 20; ++i) {
            params.nodes.append(node(i, QPointF(-150 + i * 15, -40 + i * 4)));
        }
        rebuild(params);
        const qsizetype objects = m_canvas->findChildren<QObject*>().size();
        for (int i = 0; i < 1000; ++i) {
            params.selectedId = i % 20;
            rebuild(params);
            m_line->advance(i % 3 == 0 ? 800 : 100);
        }
        QCOMPARE(m_canvas->findChildren<QObject*>().size(), objects);
    }

    void nonFiniteInputIsLeftOut()
    {
        makeCanvas();
        const QPointF spot(10, 45);
        const NaturalEarth reference = [&] {
            m_canvas->setParams({.fitPoints = {QPointF(0, 0), QPointF(20, 30)}});
            return m_canvas->projection();
        }();
        rebuild({.nodes = {node(1, QPointF(notANumber, notANumber)), node(2, spot)},
                 .home = QPointF(notANumber, 0),
                 .fitPoints = {QPointF(0, 0), QPointF(notANumber, 5), QPointF(20, 30)}});
        QCOMPARE(m_canvas->projection(), reference);
        QTest::mouseClick(m_canvas, Qt::LeftButton, {}, screenOf(spot).toPoint());
        QCOMPARE(m_selected, QList<int>{2});
        MapCanvas::Params params = m_canvas->params();
        params.selectedId = 2;
        rebuild(params);
        QVERIFY(!m_canvas->viewAnimating());
    }

    void resizingRefitsButKeepsTheView()
    {
        makeCanvas();
        m_canvas->setView(QPointF(-700, -500), 3);
        const NaturalEarth before = m_canvas->projection();
        const QPointF pan = m_canvas->pan();
        m_canvas->resize(900, 650);
        QVERIFY(!(m_canvas->projection() == before));
        QCOMPARE(m_canvas->zoom(), 3.0);
        QCOMPARE(m_canvas->pan(), pan);
    }
};

const korvtest::SuiteRegistration testMapCanvasSuite{"test_map_canvas",
                                                     korvtest::run<TestMapCanvas, korvtest::AppKind::widgets>};

#include "test_map_canvas.moc"
