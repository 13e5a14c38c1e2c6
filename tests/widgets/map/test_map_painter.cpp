/*
 * Renders map frames into images and checks single pixels against colours computed from the
 * palette, or against a second frame that differs in just the setting under test. The helpers at
 * the top work out expected backgrounds, arc points, ring interiors and label rules; the test
 * slots set the fields of a MapPainter and compare. Label tests mostly skip the pixels and examine
 * the boxes that the painter's labels() returns. The brightness is global state that any slot may
 * switch, so it is put back after each run. Some tests share one MapPaintCache between frames on
 * purpose, to prove that a reused cache gives the same picture or stays bounded.
 */
#include <cmath>
#include <limits>

#include <QTest>

#include "map_pictures.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/map/server_nodes.h"

using namespace mappics;

namespace {

using mappics::notANumber;

// Open sea, away from graticule lines (every 20°) and coasts.
const QPointF atlantic(-30, 30);
const QPointF pacific(-150, -10);
const QPointF indian(75, -30);

// The background under its glow, where nothing else is drawn.
QColor seaColour(QPointF at, QSizeF size = frameSize)
{
    // The glow is centred at half the width and 18% of the height. On a 1020 x 700 frame that is
    // (510, 126), and the glow fades out at 0.9 * 700 = 630 px from there.
    const qreal d = QLineF(at, QPointF(size.width() / 2, size.height() * 0.18)).length();
    // Alpha falls in a straight line from 0.028 at the centre: 315 px away on a 1020 x 700 frame
    // it is 0.014. Beyond the radius the term turns negative, so it is clamped to 0 and leaves the
    // plain background.
    const qreal alpha = std::max<qreal>(0, 0.028 * (1 - d / (0.9 * std::min(size.width(), size.height()))));
    return korvtest::over(KorvColors::tint(alpha), KorvColors::bg());
}

// Asks only which of two colours is nearer, so pixels slightly tinted by a coast or an edge still
// count as land. Use an exact land() comparison where the pixel must be untouched.
bool looksLikeLand(QColor colour, QPointF at)
{
    return distance(colour, KorvColors::land()) < distance(colour, seaColour(at));
}

// Works on a by-value copy, so the palette colour passed in keeps its own alpha.
QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

// The polyline's point at `share` of its length.
QPointF along(const QList<QPointF>& points, qreal share)
{
    // The first pass measures the whole line, the second walks it again until the wanted length is
    // used up. With segments of 3 and 4 px and a share of 0.5, 3.5 px are wanted: the first
    // segment leaves 0.5, and the point lies an eighth of the way along the second.
    qreal total = 0;
    for (qsizetype i = 1; i < points.size(); ++i) {
        total += QLineF(points[i - 1], points[i]).length();
    }
    qreal left = total * share;
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QLineF segment(points[i - 1], points[i]);
        if (left <= segment.length()) {
            return segment.pointAt(left / segment.length());
        }
        left -= segment.length();
    }
    // Reached when rounding leaves a tiny rest after the last segment, or when there is a single
    // point. The list must not be empty.
    return points.last();
}

// Follows the map's current zoom and pan, so take the arc after setting them. The points form one
// unbroken line even where the painter would split an arc at the map's east-west edge, so this
// suits only arcs that stay clear of that edge.
QList<QPointF> screenArc(const MapPainter& map, QPointF from, QPointF to)
{
    QList<QPointF> points;
    for (const QPointF& point : greatCircle(from, to)) {
        points.append(map.toScreen(point));
    }
    return points;
}

// A pixel of ring `ring` alone (rings may overlap) whose neighbourhood is all land in a finished frame.
std::optional<QPointF> insideRing(const MapPainter& map, const QImage& finished, qsizetype ring)
{
    // QTransform products apply the left factor first: raw coordinates go to the screen, then are
    // scaled by the zoom, then shifted by the pan. At zoom 3 and pan (-1200, -300), the unzoomed
    // point (500, 200) ends at (300, 300).
    const QTransform transform =
        map.projection.rawToScreen() * QTransform(map.zoom, 0, 0, map.zoom, map.pan.x(), map.pan.y());
    const QList<QPainterPath>& rings = NaturalEarth::rawRingPaths();
    const QPainterPath path = transform.map(rings.at(ring));
    // Where two rings overlap, a half-faded frame blends land twice and the pixel no longer shows
    // the opacity of one ring. Such pixels must not serve as samples.
    const auto alone = [&](QPointF at) {
        for (qsizetype other = 0; other < rings.size(); ++other) {
            if (other != ring && transform.map(rings.at(other)).contains(at)) {
                return false;
            }
        }
        return true;
    };
    const QRect box = path.boundingRect().toAlignedRect();
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            // Half a pixel is added because path coordinates run along pixel corners, while the
            // sample has to stand at the pixel's centre.
            const QPointF at(x + 0.5, y + 0.5);
            bool inside = true;
            // The point and four neighbours 2 px off diagonally must all be inside, which keeps
            // the sample away from the softened coast.
            for (const QPointF step : {QPointF(-2, -2), QPointF(2, -2), QPointF(-2, 2), QPointF(2, 2), QPointF()}) {
                inside = inside && path.contains(at + step);
            }
            // Exact equality also rejects land with anything drawn over it. The overlap check
            // comes last because it maps every other ring again for each pixel it is asked about.
            if (inside && distance(pixel(finished, at), KorvColors::land()) == 0 && alone(at)) {
                return at;
            }
        }
    }
    return std::nullopt;
}

// The first ring with `index mod 22 == phase` that shows an interior pixel.
std::pair<qsizetype, QPointF> ringWithPhase(const MapPainter& map, const QImage& finished, qsizetype phase)
{
    // Tries rings phase, phase + 22, phase + 44 and so on, since a small ring may have no pixel
    // far enough from its coast. If none has one the index is -1, which the caller must check
    // before using the point.
    for (qsizetype ring = phase; ring < NaturalEarth::rawRingPaths().size(); ring += 22) {
        if (const auto at = insideRing(map, finished, ring)) {
            return {ring, *at};
        }
    }
    return {-1, {}};
}

// The ink of a label's box, halo included: its capitals from their height down to the baseline.
QRectF inkOf(const QRectF& box)
{
    // The baseline is taken to lie one ascent below the box's top, and 1.5 px is left for the halo
    // on either side of the capitals. With ascent 10, capital height 7 and descent 3, a box from 0
    // to 13 gives ink from 1.5 to 11.5. The font here has to match the one the labels are drawn
    // with, or every distance below is off.
    const QFontMetricsF metrics(KorvText::mono(9.5, {.weight = 600}).font);
    return box.adjusted(0, metrics.ascent() - metrics.capHeight() - 1.5, 0, -(metrics.descent() - 1.5));
}

// Distance from the point to the nearest part of the box, and 0 inside it. For a box from (10, 10)
// to (20, 20) and the point (23, 24) the sides are 3 and 4, so the gap is 5.
qreal gap(const QRectF& box, QPointF point)
{
    const qreal dx = std::max({box.left() - point.x(), 0.0, point.x() - box.right()});
    const qreal dy = std::max({box.top() - point.y(), 0.0, point.y() - box.bottom()});
    return std::hypot(dx, dy);
}

// The first rule the drawn labels break, in words: each lies inside the canvas, overlaps no other (the selected
// node's label and "YOU" only each other), keeps its ink off the selected node's ring; a node's label also lies
// near a node of its city, nearer to it than to any node of another city, and hides no lit node's dot nor the
// home marker.
QString brokenLabelRule(const MapPainter& map, QSizeF size, const QList<MapLabel>& labels)
{
    const QRectF canvas(QPointF(), size);
    const auto always = [](const MapLabel& l) {
        return l.kind == MapLabel::Kind::selected || l.kind == MapLabel::Kind::home;
    };
    // City names are upper-cased here because the labels carry them that way, and the rules below
    // match nodes to labels by text. Dimmed nodes are left out, so a label may cover their dots.
    QList<std::pair<QPointF, QString>> lit;
    std::optional<QPointF> selected;
    for (const MapNode& n : map.nodes) {
        const QPointF point = map.toScreen(n.lonLat);
        if (!n.dimmed) {
            lit.append({point, n.city.toUpper()});
        }
        // Taken apart from the lit check, so a selected node keeps its ring clear of ink even when
        // it is dimmed.
        if (n.id == map.selectedId) {
            selected = point;
        }
    }
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const MapLabel& l = labels[i];
        const QRectF ink = inkOf(l.box);
        if (!canvas.contains(l.box)) {
            return l.text + QStringLiteral(" leaves the canvas");
        }
        // Starting at i + 1 looks at each pair once. QRectF::intersects is false for boxes that
        // merely touch, so labels may stand edge to edge.
        for (qsizetype j = i + 1; j < labels.size(); ++j) {
            if (l.box.intersects(labels[j].box) && !(always(l) && always(labels[j]))) {
                return l.text + QStringLiteral(" overlaps ") + labels[j].text;
            }
        }
        // The selection ring has a radius of 16 px, so 16.7 px keeps the ink just outside it. This
        // stands before the kind check, so it binds the selected node's own label and "YOU" too.
        if (selected && gap(ink, *selected) < 16.7) {
            return l.text + QStringLiteral(" covers the selected node");
        }
        if (l.kind != MapLabel::Kind::node) {
            continue;
        }
        // Stays infinite when no lit node bears the label's text, so a label for a dimmed or
        // unknown city is reported by the 24 px rule below.
        qreal own = std::numeric_limits<qreal>::infinity();
        // Several nodes may share one city name, as on the ring of one city. The label belongs to
        // whichever of them is nearest.
        for (const auto& [point, city] : lit) {
            if (city == l.text) {
                own = std::min(own, gap(ink, point));
            }
        }
        if (own > 24) {
            return l.text + QStringLiteral(" lies far from its node");
        }
        for (const auto& [point, city] : lit) {
            const qreal d = gap(ink, point);
            // The comparison is strict: a label exactly as near to another city's node as to its
            // own passes.
            if (city != l.text && d < own) {
                return l.text + QStringLiteral(" lies nearer to ") + city;
            }
            if (d < 5 && (city != l.text || d < own)) {
                return l.text + QStringLiteral(" hides the dot of ") + city;
            }
        }
        if (map.home && gap(ink, map.toScreen(*map.home)) < 5) {
            return l.text + QStringLiteral(" hides the home marker");
        }
    }
    // A null string means every rule holds, so callers test isEmpty() and print the text
    // otherwise.
    return {};
}

// Servers of the demo panel, Europe dense among the rest of the world.
QList<MapNode> demoNodes()
{
    // The order matters: the cluster tests select index 0 and centre the zoomed view on the same
    // coordinates, so Frankfurt has to stay first.
    const QList<std::pair<QString, QPointF>> cities{
        {u"Frankfurt"_qs, {8.68, 50.11}}, {u"Amsterdam"_qs, {4.90, 52.37}},  {u"London"_qs, {-0.13, 51.51}},
        {u"Paris"_qs, {2.35, 48.86}},     {u"Stockholm"_qs, {18.07, 59.33}}, {u"Warsaw"_qs, {21.01, 52.23}},
        {u"Madrid"_qs, {-3.70, 40.42}},   {u"Milan"_qs, {9.19, 45.46}},      {u"Zurich"_qs, {8.54, 47.38}},
        {u"Helsinki"_qs, {24.94, 60.17}}, {u"Istanbul"_qs, {28.98, 41.01}},  {u"New York"_qs, {-74.01, 40.71}},
        {u"Toronto"_qs, {-79.38, 43.65}}, {u"Tokyo"_qs, {139.69, 35.68}},    {u"Singapore"_qs, {103.82, 1.35}},
    };
    QList<MapNode> nodes;
    for (const auto& [city, at] : cities) {
        // Ids follow the list from 1, so the node at index i has id i + 1.
        nodes.append(node(static_cast<int>(nodes.size()) + 1, at, 0, false, city));
    }
    return nodes;
}

// Six servers spread on one ring around Frankfurt, named after the city or each after its own.
QList<MapNode> ringNodes(bool oneName)
{
    QList<MapNode> nodes;
    for (int k = 0; k < 6; ++k) {
        const qreal angle = 2 * M_PI * k / 6;
        // A degree of longitude is shorter than one of latitude by the cosine of the latitude, so
        // the longitude radius is stretched to match. At 50.11° the cosine is about 0.64 and 2.2°
        // becomes about 3.43°, which puts the first node near (12.11, 50.11).
        const QPointF at(8.68 + 2.2 / std::cos(50.11 * M_PI / 180) * std::cos(angle), 50.11 + 2.2 * std::sin(angle));
        // With one name all six compete for a single label; otherwise they are "Frankfurt 0" to
        // "Frankfurt 5" and each wants its own.
        nodes.append(node(k + 1, at, 0, false, oneName ? u"Frankfurt"_qs : QStringLiteral("Frankfurt %1").arg(k)));
    }
    return nodes;
}

} // namespace

// Qt Test runs each private slot as a test, once per row when a slot of the same name ending in
// _data supplies rows, and the QFETCH names must match the column names there. QVERIFY and
// QCOMPARE return from the slot on failure, so a check placed first guards the lines after it. The
// meta-object code for this class comes from the .moc include at the end, which has to stay below
// the class.
class TestMapPainter : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the fonts are registered before any label is measured or
    // drawn.
    void initTestCase() { registerFonts(); }
    // Runs after each test and each data row, also when a check has failed and returned early.
    // Without it a light row would leave the light palette in place for whatever runs next.
    void cleanup() { KorvTheme::setBrightness(Brightness::dark); }

    void worldColours_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<qreal>("dpr");
        QTest::newRow("dark") << Brightness::dark << 1.0;
        QTest::newRow("light") << Brightness::light << 1.0;
        QTest::newRow("dark, pixel ratio 2") << Brightness::dark << 2.0;
        QTest::newRow("light, pixel ratio 2") << Brightness::light << 2.0;
    }

    void worldColours()
    {
        QFETCH(Brightness, brightness);
        QFETCH(qreal, dpr);
        KorvTheme::setBrightness(brightness);
        const MapPainter map = stillMap();
        const QImage image = render(map, dpr);
        // The image grows with the pixel ratio, from 1020 x 700 to 2040 x 1400 at ratio 2, while
        // the positions sampled below stay in the map's own units in both cases.
        QCOMPARE(image.size(), frameSize * dpr);

        // Sahara, Kazakhstan, Brazil, Australia, the American prairies.
        for (const QPointF land :
             {QPointF(10, 25), QPointF(70, 48), QPointF(-55, -10), QPointF(135, -25), QPointF(-110, 45)}) {
            const QPointF at = map.toScreen(land);
            QVERIFY2(korvtest::near(pixel(image, at), KorvColors::land()), qPrintable(QString::number(land.x())));
        }
        // Also on the latitudes where Fiji and Russia's far east cross the map's east-west edge: no band of land
        // joins their two halves across the map.
        for (const QPointF sea : {atlantic, pacific, indian, QPointF(-30, -16.5), QPointF(-5, 67)}) {
            const QPointF at = map.toScreen(sea);
            // The expected colour is worked out anew for each point because the glow makes the
            // background vary over the frame.
            QVERIFY(korvtest::near(pixel(image, at), seaColour(at)));
        }
        // Past the map's rounded edge only the background shows.
        for (const QPointF corner : {QPointF(3, 3), QPointF(1016, 3), QPointF(3, 696), QPointF(1016, 696)}) {
            QVERIFY(korvtest::near(pixel(image, corner), seaColour(corner)));
        }
    }

    void nodeCores_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<int>("load");
        QTest::addColumn<bool>("dimmed");
        QTest::addColumn<bool>("busy");
        for (const Brightness b : {Brightness::dark, Brightness::light}) {
            const char* name = b == Brightness::dark ? "dark" : "light";
            // Loads 75 and 76 stand on either side of the limit: 75 still paints the normal
            // colours, 76 the warning ones. The dimmed rows show that dimming changes the strength
            // and not the choice of colour.
            QTest::addRow("%s, load 75", name) << b << 75 << false << false;
            QTest::addRow("%s, load 76", name) << b << 76 << false << true;
            QTest::addRow("%s, dimmed, load 76", name) << b << 76 << true << true;
            QTest::addRow("%s, dimmed, no load", name) << b << 0 << true << false;
        }
    }

    void nodeCores()
    {
        QFETCH(Brightness, brightness);
        QFETCH(int, load);
        QFETCH(bool, dimmed);
        QFETCH(bool, busy);
        KorvTheme::setBrightness(brightness);
        MapPainter map = stillMap();
        const QImage bare = render(map);
        map.nodes = {node(1, atlantic, load, dimmed)};
        const QImage image = render(map);

        const QPointF at = map.toScreen(atlantic);
        // Dimming scales the alpha of both discs to a quarter: the halo goes from 0.14 to 0.035
        // and the core from 1 to 0.25.
        const qreal k = dimmed ? 0.25 : 1;
        const QColor halo = busy ? KorvColors::warn() : KorvColors::accent();
        const QColor core = busy ? KorvColors::warn() : KorvColors::accentHi();
        // Blended in painting order: halo over the bare map, then core over both. An undimmed core
        // is opaque and hides the halo at this pixel, so only the dimmed rows test the halo's
        // share of the centre colour.
        const QColor expected =
            korvtest::over(withAlpha(core, k), korvtest::over(withAlpha(halo, 0.14 * k), pixel(bare, at)));
        QVERIFY(korvtest::near(pixel(image, at), expected, 3));
        // The glow disc reaches 7 px.
        QVERIFY(changedIn(image, bare, QRectF(at + QPointF(5, -0.5), QSizeF(1, 1)), 0));
        // Tolerance 0 on both sides of the rim: the pixel 5 to 6 px out must differ somehow, the
        // one 9 to 10 px out must not differ at all.
        QVERIFY(!changedIn(image, bare, QRectF(at + QPointF(9, -0.5), QSizeF(1, 1)), 0));
    }

    void homeDot()
    {
        MapPainter map = stillMap();
        map.home = atlantic;
        const QImage image = render(map);
        QVERIFY(korvtest::near(pixel(image, map.toScreen(atlantic)), KorvColors::upload()));
    }

    // The ring's first dash runs clockwise on the screen from the positive x axis: below the axis next to it,
    // while just above the axis the ring is dashed a little further round.
    void selectionRingDashes_data()
    {
        QTest::addColumn<qreal>("dpr");
        QTest::newRow("pixel ratio 1") << 1.0;
        QTest::newRow("pixel ratio 2") << 2.0;
    }

    void selectionRingDashes()
    {
        QFETCH(qreal, dpr);
        MapPainter map = stillMap();
        map.nodes = {node(1, atlantic)};
        // The node is already in the bare frame, so the two frames differ just by what the
        // selection adds.
        const QImage bare = render(map, dpr);
        map.selectedId = 1;
        const QImage image = render(map, dpr);
        const QPointF centre = map.toScreen(atlantic);
        // Screen y grows downwards, so positive angles lie below the axis and run clockwise. The
        // radius is 16 px.
        const auto onRing = [&](qreal angle) { return centre + 16 * QPointF(std::cos(angle), std::sin(angle)); };
        const QColor ring = KorvColors::accent();
        // Dash edges are softened, so a point counts as dash when it is nearer to the ring's
        // colour than to the same point without the ring.
        const auto dashAt = [&](qreal angle) {
            const QColor c = pixel(image, onRing(angle));
            return distance(c, ring) < distance(c, pixel(bare, onRing(angle)));
        };
        QVERIFY(dashAt(0.094)); // first dash, below the axis
        QVERIFY(!dashAt(0.27)); // first gap, below
        QVERIFY(!dashAt(0.34));
        // Negative angles wrap by a full turn: -0.19 is about 6.093, inside the last dash, and
        // -0.4 is about 5.883, just before that dash begins.
        QVERIFY(dashAt(-0.19)); // the last dash (6.0 … 6.1875), above
        QVERIFY(!dashAt(-0.4)); // the gap before it, above
        QVERIFY(dashAt(3.094)); // opposite side
    }

    void arcProgress_data()
    {
        QTest::addColumn<qreal>("progress");
        QTest::addColumn<bool>("nearHome");
        QTest::addColumn<bool>("nearServer");
        // The arc grows from home towards the server, so at one half the quarter mark is covered
        // and the three-quarter mark is not.
        QTest::newRow("0") << 0.0 << false << false;
        QTest::newRow("0.5") << 0.5 << true << false;
        QTest::newRow("1") << 1.0 << true << true;
    }

    void arcProgress()
    {
        QFETCH(qreal, progress);
        QFETCH(bool, nearHome);
        QFETCH(bool, nearServer);
        MapPainter map = stillMap();
        map.reducedMotion = false;
        map.clockMs = 2000; // no travelling dot
        map.home = QPointF(-60, 30);
        map.nodes = {node(1, QPointF(-15, 50))};
        map.selectedId = 1;
        // The baseline is the selected state, not an empty map. The row for progress 0 expects
        // both samples to match it, so any change measured here comes from the part the progress
        // has covered.
        map.arcState = ArcState::selected;
        const QImage bare = render(map);
        map.arcState = ArcState::connected;
        map.arcProgress = progress;
        const QImage image = render(map);
        const QList<QPointF> arc = screenArc(map, *map.home, QPointF(-15, 50));
        // Two pixels square around the point, so a thin line is still met when rounding moves it
        // slightly to one side.
        const auto box = [](QPointF at) { return QRectF(at - QPointF(1, 1), QSizeF(2, 2)); };
        QCOMPARE(changedIn(image, bare, box(along(arc, 0.25))), nearHome);
        QCOMPARE(changedIn(image, bare, box(along(arc, 0.75))), nearServer);
    }

    void travellingDot_data()
    {
        QTest::addColumn<qreal>("clockMs");
        QTest::addColumn<int>("arcState");
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<bool>("dot");
        // The state travels through the table as an int and is cast back in the test. Each later
        // row changes one condition of this first one, and any single change is enough to remove
        // the dot.
        QTest::newRow("half way at 750 ms") << 750.0 << int(ArcState::connected) << false << true;
        QTest::newRow("pausing at 2000 ms") << 2000.0 << int(ArcState::connected) << false << false;
        QTest::newRow("connecting") << 750.0 << int(ArcState::connecting) << false << false;
        QTest::newRow("selected") << 750.0 << int(ArcState::selected) << false << false;
        QTest::newRow("reduced motion") << 750.0 << int(ArcState::connected) << true << false;
    }

    void travellingDot()
    {
        QFETCH(qreal, clockMs);
        QFETCH(int, arcState);
        QFETCH(bool, reduced);
        QFETCH(bool, dot);
        MapPainter map = stillMap();
        map.reducedMotion = reduced;
        map.clockMs = clockMs;
        map.home = QPointF(-60, 30);
        map.nodes = {node(1, QPointF(-15, 50))};
        map.selectedId = 1;
        map.arcState = static_cast<ArcState>(arcState);
        map.arcProgress = 1;
        const QImage image = render(map);
        // The middle is measured by length on the screen, which is where the dot has to be at 750
        // ms.
        const QPointF middle = along(screenArc(map, *map.home, QPointF(-15, 50)), 0.5);
        // Comparing the match with the flag checks both directions: the highlight colour must be
        // there when a dot is expected and must be missing when it is not.
        QCOMPARE(korvtest::near(pixel(image, middle), KorvColors::accentHi(), 3), dot);
    }

    void connectingArcPulses()
    {
        MapPainter map = stillMap();
        map.reducedMotion = false;
        map.home = QPointF(-60, 30);
        map.nodes = {node(1, QPointF(-15, 50))};
        map.selectedId = 1;
        map.arcState = ArcState::connecting;
        map.arcProgress = 1;
        const QPointF at = along(screenArc(map, *map.home, QPointF(-15, 50)), 0.7);
        // Measures how strongly the arc shows at one point, as the colour distance to a frame with
        // the same clock and no arc. Each call works on copies, so no setting carries over to the
        // next.
        const auto strength = [&](qreal clockMs, bool reduced) {
            MapPainter frame = map;
            frame.clockMs = clockMs;
            frame.reducedMotion = reduced;
            MapPainter bare = frame;
            bare.arcState = ArcState::none;
            return distance(pixel(render(frame), at), pixel(render(bare), at));
        };
        const int strong = strength(500, false);
        const int faint = strength(1500, false);
        // The pulse has to be clearly visible: with a strength of 100 at 500 ms, the arc must fall
        // below 75 at 1500 ms.
        QVERIFY2(faint < strong * 0.75, qPrintable(QStringLiteral("%1 vs %2").arg(faint).arg(strong)));
        // With reduced motion the arc stays at full strength at the very moment when the pulse
        // would be faintest.
        QVERIFY(std::abs(strength(1500, true) - strong) <= 3);
    }

    void labels()
    {
        MapPainter map = stillMap();
        map.home = indian;
        map.nodes = {node(1, atlantic, 0, false, QStringLiteral("Lisbon")),
                     node(2, pacific, 0, true, QStringLiteral("Hidden"))};
        const QImage bare = render(map);
        map.showLabels = true;
        const QImage image = render(map);
        // The box is 24 px wide and 8 px high, ending 1 px above the lifted anchor. For a lift of
        // 15 it spans from 24 to 16 px above the point, clear of the node's own dot.
        const auto above = [&](QPointF lonLat, qreal lift) {
            const QPointF anchor = map.toScreen(lonLat) - QPointF(0, lift);
            return QRectF(anchor.x() - 12, anchor.y() - 9, 24, 8);
        };
        QVERIFY(changedIn(image, bare, above(atlantic, 15)));
        QVERIFY(changedIn(image, bare, above(indian, 13)));
        // Tolerance 0: the label of a dimmed node may not alter one pixel here.
        QVERIFY(!changedIn(image, bare, above(pacific, 15), 0));
        // "YOU" is drawn in the home colour over its halo.
        bool homeColoured = false;
        const QRect box = above(indian, 13).toAlignedRect();
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                // Small glyph strokes are blended with their surroundings, so one pixel fairly
                // near the home colour is enough.
                homeColoured = homeColoured || distance(image.pixelColor(x, y), KorvColors::upload()) < 60;
            }
        }
        QVERIFY(homeColoured);
    }

    void denseLabelsNeverOverlap()
    {
        // Thirty European cities on the whole world at 1020 x 700 sit a few pixels apart.
        MapPainter map = stillMap();
        map.showLabels = true;
        map.home = QPointF(10.5, 51.2);
        int id = 1;
        for (const PlaceEntry& city : cityCoords) {
            if (city.point.x() > -10 && city.point.x() < 40 && city.point.y() > 35 && map.nodes.size() < 30) {
                // The id advances only when a city is taken, so ids run from 1 without holes.
                map.nodes.append(node(id++, city.point, 0, false, QString(city.key)));
            }
        }
        // Fails at once if the city table no longer yields thirty matches. The index 17 used next
        // and the crowding checks depend on that number.
        QCOMPARE(map.nodes.size(), 30);
        map.selectedId = map.nodes[17].id;
        // One cache serves all the views below, so what it keeps from one zoom must not disturb
        // the placement at another.
        MapPaintCache cache;
        const QList<MapLabel> labels = map.labels(frameSize, cache);
        // Every label but the two always drawn (the selected node's and "YOU") keeps clear of every other.
        const auto overlapping = [](const QList<MapLabel>& placed) -> QString {
            const auto always = [](const MapLabel& l) {
                return l.kind == MapLabel::Kind::selected || l.kind == MapLabel::Kind::home;
            };
            for (qsizetype i = 0; i < placed.size(); ++i) {
                for (qsizetype j = i + 1; j < placed.size(); ++j) {
                    if (placed[i].box.intersects(placed[j].box) && !(always(placed[i]) && always(placed[j]))) {
                        return placed[i].text + QStringLiteral(" / ") + placed[j].text;
                    }
                }
            }
            return {};
        };
        const QRectF canvas(QPointF(), frameSize);
        const auto outside = [&](const QList<MapLabel>& placed) -> QString {
            for (const MapLabel& l : placed) {
                if (!canvas.contains(l.box)) {
                    return l.text;
                }
            }
            return {};
        };
        QVERIFY(labels.size() > 1);
        // Thirty nodes and "YOU" make 31 candidates, so fewer than 30 labels proves that some were
        // left out.
        QVERIFY2(labels.size() < 30, "the cities are dense enough to crowd");
        QVERIFY2(overlapping(labels).isEmpty(), qPrintable(overlapping(labels)));
        QVERIFY2(brokenLabelRule(map, frameSize, labels).isEmpty(),
                 qPrintable(brokenLabelRule(map, frameSize, labels)));
        // The selected node's label comes first in the list.
        QVERIFY(labels.first().kind == MapLabel::Kind::selected);
        QCOMPARE(labels.first().text, map.nodes[17].city.toUpper());
        // brokenLabelRule() measures the distance to the node only for ordinary labels, so the
        // selected one is checked here against the same 24 px.
        QVERIFY(gap(inkOf(labels.first().box), map.toScreen(map.nodes[17].lonLat)) <= 24);
        // "YOU" sits among the crowd and is drawn all the same.
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const MapLabel& l) {
            return l.kind == MapLabel::Kind::home && l.text == QStringLiteral("YOU");
        }));

        // Zoomed in on Europe there is room for more.
        map.zoom = 5;
        // A point lands at its projected position times the zoom plus the pan. Solving for the pan
        // puts (12, 48) at (510, 350), the middle of the frame.
        map.pan = -map.projection.projectPoint(QPointF(12, 48)) * 5 + QPointF(510, 350);
        const QList<MapLabel> zoomed = map.labels(frameSize, cache);
        QVERIFY(zoomed.size() > labels.size() + 5);
        QVERIFY2(brokenLabelRule(map, frameSize, zoomed).isEmpty(),
                 qPrintable(brokenLabelRule(map, frameSize, zoomed)));
        // Crowded across the left edge: boxes move in along it, none is cut by it.
        map.zoom = 2;
        map.pan = -map.projection.projectPoint(QPointF(12, 48)) * 2 + QPointF(0, 350);
        const QList<MapLabel> atEdge = map.labels(frameSize, cache);
        // At least one box must sit exactly on the left edge, which shows that boxes are moved
        // inwards and not just dropped.
        QVERIFY(std::any_of(atEdge.cbegin(), atEdge.cend(), [](const MapLabel& l) { return l.box.left() == 0; }));
        QVERIFY2(outside(atEdge).isEmpty(), qPrintable(outside(atEdge)));
        QVERIFY2(overlapping(atEdge).isEmpty(), qPrintable(overlapping(atEdge)));
        QVERIFY2(brokenLabelRule(map, frameSize, atEdge).isEmpty(),
                 qPrintable(brokenLabelRule(map, frameSize, atEdge)));
        map.showLabels = false;
        // Switching labels off must win even though the cache is still filled from the views
        // before.
        QVERIFY(map.labels(frameSize, cache).isEmpty());
    }

    // Over clusters of nodes: each label keeps the rules, the selected node's and "YOU" are drawn, a node far from
    // every other always gets its label, and the cluster shows between `fewest` and `most` labels in all.
    void clusterLabelsStayNearTheirNodes_data()
    {
        QTest::addColumn<QString>("cluster");
        QTest::addColumn<int>("selected"); // index, -1 for none
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("zoom"); // centred on Frankfurt
        QTest::addColumn<int>("fewest");
        QTest::addColumn<int>("most");
        const QSize narrow(600, 700);
        // The demo list has fifteen nodes, so with "YOU" there are sixteen candidates. The bounds
        // leave some room for crowding in Europe while still demanding the far cities.
        QTest::newRow("demo servers at world zoom, Frankfurt selected") << "demo" << 0 << frameSize << 1.0 << 9 << 12;
        QTest::newRow("demo servers, narrow") << "demo" << 0 << narrow << 1.0 << 8 << 12;
        QTest::newRow("demo servers, none selected") << "demo" << -1 << frameSize << 1.0 << 9 << 12;
        QTest::newRow("demo servers zoomed on Europe") << "demo" << 0 << frameSize << 5.0 << 12 << 12;
        // Both rows of one city expect exactly two labels: one for the shared name and "YOU". A
        // selected node supplies the name itself, and its five namesakes add none.
        QTest::newRow("one city's servers on a ring") << "ring" << -1 << frameSize << 1.0 << 2 << 2;
        QTest::newRow("one city's ring, one selected") << "ring" << 3 << frameSize << 1.0 << 2 << 2;
        QTest::newRow("six names on one ring") << "named ring" << -1 << frameSize << 1.0 << 2 << 5;
        // At zoom 6 there is room for everything, so the count is exact: six names and "YOU".
        QTest::newRow("six names on one ring, zoomed") << "named ring" << 2 << frameSize << 6.0 << 7 << 7;
    }

    void clusterLabelsStayNearTheirNodes()
    {
        QFETCH(QString, cluster);
        QFETCH(int, selected);
        QFETCH(QSize, size);
        QFETCH(qreal, zoom);
        QFETCH(int, fewest);
        QFETCH(int, most);
        MapPainter map = stillMap(size);
        map.showLabels = true;
        map.home = QPointF(10.5, 51.2);
        // Only "ring" gives all six nodes the same name; "named ring" also builds the ring but
        // numbers them.
        map.nodes = cluster == u"demo"_qs ? demoNodes() : ringNodes(cluster == u"ring"_qs);
        if (selected >= 0) {
            map.selectedId = map.nodes[selected].id;
        }
        if (zoom > 1) {
            map.zoom = zoom;
            map.pan =
                -map.projection.projectPoint(QPointF(8.68, 50.11)) * zoom + QPointF(size.width(), size.height()) / 2;
        }
        MapPaintCache cache;
        const QList<MapLabel> labels = map.labels(size, cache);
        QVERIFY2(brokenLabelRule(map, size, labels).isEmpty(), qPrintable(brokenLabelRule(map, size, labels)));
        const auto drawn = [&](MapLabel::Kind kind, const QString& text) {
            return std::any_of(labels.cbegin(), labels.cend(),
                               [&](const MapLabel& l) { return l.kind == kind && l.text == text; });
        };
        QVERIFY(drawn(MapLabel::Kind::home, u"YOU"_qs));
        if (selected >= 0) {
            QVERIFY(drawn(MapLabel::Kind::selected, map.nodes[selected].city.toUpper()));
        }
        // Nodes within 60 px of the sides or 40 px of the top and bottom are excused, since the
        // canvas edge may leave their label no place.
        const QRectF inside = QRectF(QPointF(), QSizeF(size)).adjusted(60, 40, -60, -40);
        for (const MapNode& n : std::as_const(map.nodes)) {
            const QPointF point = map.toScreen(n.lonLat);
            // Alone means no other node within 100 px on the screen, so the same node may count as
            // alone at one zoom and not at another. The node itself is skipped by its id.
            const bool alone = std::none_of(map.nodes.cbegin(), map.nodes.cend(), [&](const MapNode& other) {
                return other.id != n.id && QLineF(point, map.toScreen(other.lonLat)).length() < 100;
            });
            // "YOU" is drawn whatever else is there, so a node close to home can lose its label
            // just as it can beside another node.
            if (alone && inside.contains(point) && QLineF(point, map.toScreen(*map.home)).length() >= 100) {
                QVERIFY2(
                    drawn(n.id == map.selectedId ? MapLabel::Kind::selected : MapLabel::Kind::node, n.city.toUpper()),
                    qPrintable(n.city));
            }
        }
        QVERIFY2(labels.size() >= fewest && labels.size() <= most, qPrintable(QString::number(labels.size())));
    }

    // A label keeps out from under the views laid over the map, below its point when above is covered, and
    // out of the canvas's top edge; the selected node's label and "YOU" show even over each other.
    void labelsKeepClearOfCoverAndEdges()
    {
        MapPainter map = stillMap();
        map.showLabels = true;
        const QPointF tokyo(139.69, 35.68);
        map.nodes = {node(1, tokyo, 0, false, QStringLiteral("Tokyo west"))};
        MapPaintCache cache;
        // The view puts Tokyo 4 px from the right edge and 6 px under the top.
        map.pan = QPointF(frameSize.width() - 4, 6) - map.projection.projectPoint(tokyo);
        QList<MapLabel> labels = map.labels(frameSize, cache);
        QCOMPARE(labels.size(), 1);
        const QRectF canvas(QPointF(), frameSize);
        QVERIFY(canvas.contains(labels[0].box));
        // Centred over a point 4 px from the edge, the text would run past the canvas. The box is
        // pushed left until its right side meets the edge exactly.
        QCOMPARE(labels[0].box.right(), frameSize.width());
        QVERIFY2(labels[0].box.top() > 6, "cut by the top edge, the label goes below its point");

        // A card over the label's place above the point sends it below; covered both ways, it is left out.
        map.pan = QPointF(500, 300) - map.projection.projectPoint(tokyo);
        // The point now lies at (500, 300) and the cover ends at 295, so it takes the place above
        // the point and leaves the one below free.
        map.labelCover = {QRectF(0, 0, frameSize.width(), 295)};
        labels = map.labels(frameSize, cache);
        QCOMPARE(labels.size(), 1);
        QVERIFY(labels[0].box.top() > 300);
        // The two covers together reach from 0 to 395, which closes the places on both sides of
        // the point. An ordinary label then gives way.
        map.labelCover.append(QRectF(0, 295, frameSize.width(), 100));
        QVERIFY(map.labels(frameSize, cache).isEmpty());

        // The selected node at the home point: both labels, "YOU" below the point, out of the other's way.
        map.labelCover.clear();
        map.home = tokyo;
        map.selectedId = 1;
        labels = map.labels(frameSize, cache);
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels[0].kind, MapLabel::Kind::selected);
        QCOMPARE(labels[1].kind, MapLabel::Kind::home);
        QVERIFY(labels[1].box.top() > 300);
        // Covered everywhere, both still show.
        map.labelCover = {QRectF(QPointF(), QSizeF(frameSize))};
        // The selected node's label and "YOU" ignore the cover, unlike the ordinary label that was
        // dropped above.
        QCOMPARE(map.labels(frameSize, cache).size(), 2);
    }

    void introFadesRingsIn_data()
    {
        QTest::addColumn<qreal>("intro");
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<qreal>("ring0");
        QTest::addColumn<qreal>("ring21");
        QTest::newRow("start") << 0.0 << false << 0.0 << 0.0;
        // Rings start one after another: half way through, ring 0 is at half opacity while ring 21
        // has not begun. With reduced motion there is no stagger and both follow the progress
        // directly.
        QTest::newRow("half way") << 0.5 << false << 0.5 << 0.0;
        QTest::newRow("half way, reduced motion") << 0.5 << true << 0.5 << 0.5;
        QTest::newRow("done") << 1.0 << false << 1.0 << 1.0;
    }

    void introFadesRingsIn()
    {
        QFETCH(qreal, intro);
        QFETCH(bool, reduced);
        QFETCH(qreal, ring0);
        QFETCH(qreal, ring21);
        MapPainter map = stillMap();
        // Three frames are needed: the finished one to find pure land pixels, the empty one for
        // what lies beneath the land, and the one under test.
        const QImage finished = render(map);
        map.introProgress = 0;
        const QImage empty = render(map);
        map.introProgress = intro;
        map.reducedMotion = reduced;
        const QImage image = render(map);
        const auto first = ringWithPhase(map, finished, 0);
        const auto last = ringWithPhase(map, finished, 21);
        // Guards against an index of -1, whose point would be meaningless as a sample.
        QVERIFY(first.first >= 0 && last.first >= 0);
        const QList<std::pair<QPointF, qreal>> samples{{first.second, ring0}, {last.second, ring21}};
        for (const auto& [at, opacity] : samples) {
            // Land at the ring's opacity over the empty frame. At opacity 0 this is the empty
            // pixel itself and at 1 the plain land colour, so one formula covers every row.
            const QColor expected = korvtest::over(withAlpha(KorvColors::land(), opacity), pixel(empty, at));
            QVERIFY(korvtest::near(pixel(image, at), expected, 3));
        }
    }

    // Frames painted through one long-lived cache equal frames painted cold, whatever came before.
    void warmCachePaintsAsCold()
    {
        // Kept through every step and both pixel ratios, so that anything left over from an
        // earlier frame shows up as a difference.
        MapPaintCache warm;
        MapPainter map = stillMap();
        // Home in Japan and the selected node in North America make an arc across the map's
        // east-west edge, so the cached frames include a split arc too.
        map.home = QPointF(139, 35);
        map.nodes = {node(1, QPointF(-98, 39), 80, false, QStringLiteral("Kansas City")),
                     node(2, atlantic, 10, false, QStringLiteral("Azores")), node(3, indian, 0, true)};
        map.selectedId = 1;
        map.hoveredId = 2;
        map.arcState = ArcState::connected;
        map.showLabels = true;
        map.reducedMotion = false;
        // The steps build on each other, since each changes the same map and keeps the rest. At
        // the second pixel ratio the map begins as the last step of the first pass left it, so
        // reordering the steps changes which transitions are covered.
        const QList<std::function<void(MapPainter&)>> steps{
            [](MapPainter& m) { m.introProgress = 0.3; },
            [](MapPainter& m) { m.introProgress = 1, m.clockMs = 700, m.arcProgress = 1; },
            // A whole arc stays in the world layer only while its ends and state hold.
            [](MapPainter& m) { m.selectedId = 2; },
            [](MapPainter& m) { m.arcState = ArcState::none; },
            [](MapPainter& m) { m.arcState = ArcState::selected, m.selectedId = 1; },
            [](MapPainter& m) { m.zoom = 3, m.pan = QPointF(-900, -500); },
            [](MapPainter& m) { KorvTheme::setBrightness(Brightness::light), m.clockMs = 900; },
            [](MapPainter& m) { m.home = QPointF(-3, 40), m.arcState = ArcState::connecting; },
            [](MapPainter& m) { KorvTheme::setBrightness(Brightness::dark), m.zoom = 1, m.pan = {}; },
        };
        for (qreal dpr : {1.0, 2.0}) {
            for (const auto& step : steps) {
                step(map);
                // The warm cache blends the still layer over the moving parts; the cold one draws them straight.
                QVERIFY(largestDifference(render(map, dpr, &warm), render(map, dpr)).first <= 2);
            }
        }
    }

    void brightnessSwitchRepaintsTheWorld()
    {
        // Both renders go through the same cache with an unchanged map, so the brightness is the
        // one thing that can tell the cache its world layer is out of date. The land colour is
        // read again after the switch.
        MapPaintCache cache;
        const MapPainter map = stillMap();
        const QPointF sahara = map.toScreen(QPointF(10, 25));
        QVERIFY(korvtest::near(pixel(render(map, 1, &cache), sahara), KorvColors::land()));
        KorvTheme::setBrightness(Brightness::light);
        QVERIFY(korvtest::near(pixel(render(map, 1, &cache), sahara), KorvColors::land()));
    }

    void zoomedAndPanned()
    {
        MapPainter map = stillMap();
        map.zoom = 3;
        map.pan = QPointF(-1200, -300);
        map.nodes = {node(1, QPointF(5, 48), 90)};
        const QImage image = render(map);
        const QPointF at = map.toScreen(QPointF(5, 48));
        // Makes sure the node is on the canvas, as the pixel read below means nothing otherwise.
        QVERIFY(QRectF(QPointF(), QSizeF(frameSize)).contains(at));
        QVERIFY(korvtest::near(pixel(image, at), KorvColors::warn(), 3));
        const QPointF inland = map.toScreen(QPointF(25, 50)); // Poland
        QVERIFY(looksLikeLand(pixel(image, inland), inland));
    }

    // Zoomed in, land and nodes that lie mostly off the canvas still show where they cross its edges.
    void zoomedViewKeepsWhatCrossesItsEdges_data()
    {
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<qreal>("zoom");
        QTest::newRow("Europe, zoom 5") << QPointF(15, 50) << 5.0;
        QTest::newRow("Brazil's coast, zoom 7") << QPointF(-38, -8) << 7.0;
        QTest::newRow("North America, zoom 6") << QPointF(-100, 40) << 6.0;
    }

    void zoomedViewKeepsWhatCrossesItsEdges()
    {
        QFETCH(QPointF, centre);
        QFETCH(qreal, zoom);
        MapPainter map = stillMap();
        // Must be taken while the view is still unzoomed. The pan below multiplies it by the zoom,
        // and a point read later would be scaled twice.
        const QPointF unzoomed = map.toScreen(centre);
        const QSizeF size(frameSize);
        map.zoom = zoom;
        map.pan = QPointF(size.width() / 2, size.height() / 2) - unzoomed * zoom;
        const QImage image = render(map);

        const QTransform transform =
            map.projection.rawToScreen() * QTransform(map.zoom, 0, 0, map.zoom, map.pan.x(), map.pan.y());
        // Rings that cross the map's east-west edge are painted in pieces; as one outline they streak across it.
        QRectF world;
        for (const QPainterPath& ring : NaturalEarth::rawRingPaths()) {
            world |= ring.boundingRect();
        }
        const auto crossesTheEdge = [&](const QPainterPath& ring) {
            for (int i = 1; i < ring.elementCount(); ++i) {
                // Neighbouring points of an outline lie close together, so a jump of more than
                // half the world's width means that the ring went over the east-west edge.
                if (std::abs(ring.elementAt(i).x - ring.elementAt(i - 1).x) > world.width() / 2) {
                    return true;
                }
            }
            return false;
        };
        QList<QPainterPath> rings;
        for (const QPainterPath& ring : NaturalEarth::rawRingPaths()) {
            if (!crossesTheEdge(ring)) {
                rings.append(transform.map(ring));
            }
        }
        // Well inside one ring: zoomed in, the painted coast lies a few pixels from the outline's.
        const auto deepInLand = [&](QPointF at) {
            // All four points, 6 px out on the diagonals, must lie in the same ring. Points in two
            // neighbouring rings do not count.
            return std::any_of(rings.begin(), rings.end(), [&](const QPainterPath& ring) {
                return ring.contains(at + QPointF(-6, -6)) && ring.contains(at + QPointF(6, -6))
                    && ring.contains(at + QPointF(-6, 6)) && ring.contains(at + QPointF(6, 6));
            });
        };
        // Samples run along all four sides, 1.5 px inside the frame and 7 px apart, where shapes
        // lying mostly outside would be lost first.
        QList<QPointF> border;
        for (qreal x = 1.5; x < size.width(); x += 7) {
            border << QPointF(x, 1.5) << QPointF(x, size.height() - 1.5);
        }
        for (qreal y = 1.5; y < size.height(); y += 7) {
            border << QPointF(1.5, y) << QPointF(size.width() - 1.5, y);
        }
        int land = 0;
        for (const QPointF at : border) {
            if (deepInLand(at)) {
                ++land;
                QVERIFY2(looksLikeLand(pixel(image, at), at),
                         qPrintable(QStringLiteral("%1, %2").arg(at.x()).arg(at.y())));
            }
        }
        // Keeps the loop from passing without testing much: the chosen views must give more than
        // twenty land samples on the border.
        QVERIFY(land > 20);

        // The centre's node panned 5 px past each edge: its glow reaches 2 px in.
        const QPointF mid(size.width() / 2, size.height() / 2);
        for (const QPointF outside : {QPointF(-5, mid.y()), QPointF(size.width() + 5, mid.y()), QPointF(mid.x(), -5),
                                      QPointF(mid.x(), size.height() + 5)}) {
            MapPainter bare = map;
            bare.pan = outside - unzoomed * zoom;
            MapPainter withNode = bare;
            withNode.nodes = {node(1, centre)};
            // Moves the outside point to the centre of the nearest border pixel: (-5, 350) becomes
            // (0.5, 350), 5.5 px from the node and so within the 7 px glow.
            const QPointF inside(std::clamp<qreal>(outside.x(), 0.5, size.width() - 0.5),
                                 std::clamp<qreal>(outside.y(), 0.5, size.height() - 0.5));
            QVERIFY2(distance(pixel(render(withNode), inside), pixel(render(bare), inside)) > 0,
                     qPrintable(QStringLiteral("%1, %2").arg(outside.x()).arg(outside.y())));
        }
    }

    // Japan's centre to the United States' crosses the map's east-west edge: the arc leaves at one edge and
    // comes back at the other, never streaking across the middle.
    void pacificArcWrapsAtTheEdges_data()
    {
        QTest::addColumn<QPointF>("home");
        QTest::addColumn<QPointF>("server");
        QTest::addColumn<bool>("bothEdges");
        // The centroids are dereferenced unchecked, so the country table must contain both codes.
        const QPointF japan = *countryCentroid(QStringLiteral("JP"));
        const QPointF states = *countryCentroid(QStringLiteral("US"));
        QTest::newRow("Japan to the United States") << japan << states << true;
        QTest::newRow("the United States to Japan") << states << japan << true;
        // Both ends lie on the edge meridian, written as 180 and as -180. The row does not say
        // which side the arc is drawn on, only that it stays out of the middle.
        QTest::newRow("along the edge") << QPointF(180, 10) << QPointF(-180, 40) << false;
    }

    void pacificArcWrapsAtTheEdges()
    {
        QFETCH(QPointF, home);
        QFETCH(QPointF, server);
        QFETCH(bool, bothEdges);
        MapPainter map = stillMap();
        map.home = home;
        map.nodes = {node(1, server)};
        map.selectedId = 1;
        map.arcState = ArcState::selected;
        map.arcProgress = 1;
        const QImage image = render(map);
        map.arcState = ArcState::none;
        const QImage bare = render(map);
        const QRectF bounds = map.projection.screenBounds();
        // The band from 30% to 70% of the map's width must be identical with and without the arc,
        // down to the last pixel.
        QVERIFY(!changedIn(image, bare, QRectF(bounds.left() + bounds.width() * 0.3, 0, bounds.width() * 0.4, 700), 0));
        if (bothEdges) {
            // At the arc's latitude the map's edge lies some 60 px inside its bounds.
            QVERIFY(changedIn(image, bare, QRectF(bounds.left(), 0, 120, 700)));
            QVERIFY(changedIn(image, bare, QRectF(bounds.right() - 120, 0, 120, 700)));
        }
    }

    void homeOnTheSelectedNodeDrawsNoArc()
    {
        MapPainter map = stillMap();
        map.home = atlantic;
        map.nodes = {node(1, atlantic)};
        map.selectedId = 1;
        map.arcProgress = 1;
        const QImage bare = render(map);
        map.arcState = ArcState::connected;
        // With both ends at one point the arc has no length. The connected frame must equal the
        // earlier one exactly, with no stray dot or line.
        QCOMPARE(render(map), bare);
    }

    void nonFiniteInputIsLeftOut()
    {
        MapPainter map = stillMap();
        map.nodes = {node(1, atlantic)};
        // The reference frame holds just the one valid node. Everything added below is either not
        // finite or depends on a point that is not, as the arc does, so the picture may not change
        // at all.
        const QImage expected = render(map);
        map.nodes.append(node(2, QPointF(notANumber, 10)));
        map.nodes.append(node(3, QPointF(20, std::numeric_limits<qreal>::infinity())));
        map.home = QPointF(notANumber, notANumber);
        map.selectedId = 2;
        map.arcState = ArcState::connected;
        map.arcProgress = 1;
        // Labels are switched on as well, so the invalid nodes and home must not place one either.
        map.showLabels = true;
        QCOMPARE(render(map), expected);
    }

    void emptySizePaintsNothing()
    {
        QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::magenta);
        MapPaintCache cache;
        QPainter painter(&image);
        // One call has no width and the other no height, so either alone must stop the painting
        // before the magenta fill is touched.
        stillMap().paint(painter, QSizeF(0, 300), cache);
        stillMap().paint(painter, QSizeF(300, 0), cache);
        painter.end();
        QCOMPARE(image.pixelColor(5, 5), QColor(Qt::magenta));
    }

    void labelCacheStaysBounded()
    {
        MapPaintCache cache;
        MapPainter map = stillMap(QSize(200, 140));
        map.showLabels = true;
        for (int frame = 0; frame < 100; ++frame) {
            map.nodes.clear();
            for (int i = 0; i < 100; ++i) {
                // Numbering by frame * 100 + i makes every name new: frame 2 starts with "City
                // number 200". A hundred frames thus ask for 10,000 different labels.
                map.nodes.append(
                    node(i, QPointF(-150 + i * 3, 0), 0, false, QStringLiteral("City number %1").arg(frame * 100 + i)));
            }
            render(map, 1, &cache, QSize(200, 140));
        }
        // Fewer than half of the 10,000 names may remain, so old entries have to be dropped along
        // the way. The next check makes sure that at least as many as one frame uses are kept.
        QVERIFY2(cache.labelCount() < 5000, qPrintable(QString::number(cache.labelCount())));
        QVERIFY(cache.labelCount() >= 100);
    }

    void labelText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        const QString sixtyFour(64, QLatin1Char('a'));
        QTest::newRow("short") << QStringLiteral("Tokyo") << QStringLiteral("Tokyo");
        // Each control character becomes one space and runs are not merged, so the tab and
        // carriage return leave two spaces.
        QTest::newRow("line breaks and tabs") << QStringLiteral("New\nYork\t\r1") << QStringLiteral("New York  1");
        QTest::newRow("64 characters") << sixtyFour << sixtyFour;
        // The limit is 64 characters before the ellipsis, so a cut label is 65 long. Exactly 64
        // passes unchanged in the row above.
        QTest::newRow("65 characters") << sixtyFour + QLatin1Char('b') << sixtyFour + QChar(0x2026);
        // The emoji takes two UTF-16 units, at positions 64 and 65. Cutting at 64 would leave half
        // of it, so the cut falls back to 63 letters and the ellipsis.
        QTest::newRow("emoji kept whole") << QString(63, QLatin1Char('a')) + QStringLiteral("\U0001F600x")
                                          << QString(63, QLatin1Char('a')) + QChar(0x2026);
        QTest::newRow("empty") << QString() << QString();
    }

    void labelText()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(mapLabelText(text), label);
    }
};

// A namespace-scope object, so its constructor runs during start-up and no other code here has to
// name the suite.
const korvtest::SuiteRegistration testMapPainterSuite{"test_map_painter",
                                                      korvtest::run<TestMapPainter, korvtest::AppKind::widgets>};

#include "test_map_painter.moc"
