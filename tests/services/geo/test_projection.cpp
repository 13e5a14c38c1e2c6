/*
 * Checks the map projection that turns longitude and latitude into screen pixels, together with
 * the geometry helpers and the land atlas around it. Degrees first become raw units on a sphere of
 * radius 1, then a scale, an offset and a flip of the y axis turn those into pixels; the tests
 * compare these stages with fixed numbers and with one another. Later tests cover fitting the
 * world into a view, great circles, the grid, distances and the decoding of packed rings.
 */
#include <cmath>

#include <QTest>

#include "services/geo/projection.h"
#include "services/geo/world_atlas.h"
#include "suite_registry.h"
#include "test_main.h"

namespace {

bool near(const QPointF& a, const QPointF& b, qreal tolerance = 1e-9)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

QString text(const QPointF& p)
{
    return QStringLiteral("(%1, %2)").arg(p.x(), 0, 'g', 17).arg(p.y(), 0, 'g', 17);
}

} // namespace

class TestProjection : public QObject
{
    Q_OBJECT

private slots:
    // Expected points are in raw units with north positive. At latitude 84 the antimeridian lies
    // at x = 1.7427 against 2.7354 on the equator, since parallels shorten towards the poles. The
    // last row negates the map corner and so checks the symmetry of both axes.
    void raw_data()
    {
        QTest::addColumn<QPointF>("lonLat");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("antimeridian") << QPointF(180, 0) << QPointF(2.735384723480633, 0);
        QTest::newRow("pole") << QPointF(0, 90) << QPointF(0, 1.422390506730596);
        QTest::newRow("map corner") << QPointF(180, 84) << QPointF(1.7427041166486485, 1.3823433846208855);
        // PROJ's reference for natearth: (2°, 1°) on a sphere of 6,400,000 m.
        QTest::newRow("PROJ") << QPointF(2, 1) << QPointF(194507.265257889 / 6.4e6, 112508.737358295 / 6.4e6);
        QTest::newRow("south-west") << QPointF(-180, -84) << QPointF(-1.7427041166486485, -1.3823433846208855);
    }
    void raw()
    {
        QFETCH(QPointF, lonLat);
        QFETCH(QPointF, expected);
        const QPointF raw = NaturalEarth::raw(lonLat.x(), lonLat.y());
        QVERIFY2(near(raw, expected, 1e-12), qPrintable(text(raw)));
    }

    // Raw y grows to the north while screen y grows downwards, so project has to negate it. With
    // scale 100 and offset (500, 300) the antimeridian lands at 2.73538 * 100 + 500 = 773.538, and
    // the equator stays at y = 300.
    void projectFlipsNorthUp()
    {
        const NaturalEarth identity;
        QVERIFY(identity.project(0, 84).y() < 0);
        QVERIFY(identity.project(0, -84).y() > 0);
        const NaturalEarth moved(100, QPointF(500, 300));
        QVERIFY(near(moved.project(0, 0), QPointF(500, 300)));
        QVERIFY(near(moved.projectPoint(QPointF(180, 0)), QPointF(500 + 273.5384723480633, 300)));
    }

    // The cached raw paths can replace point-by-point projection only while both routes end at the
    // same pixel. A scale and offset with fractions make a dropped term show.
    void cachedRawPathsMatchProject()
    {
        const NaturalEarth projection(123.4, QPointF(510.5, 350.25));
        const QTransform transform = projection.rawToScreen();
        const QList<GeoRing>& rings = worldRings();
        const QList<QPainterPath>& paths = NaturalEarth::rawRingPaths();
        QCOMPARE(paths.size(), rings.size());
        QCOMPARE(NaturalEarth::rawRings().size(), rings.size());
        for (qsizetype r = 0; r < rings.size(); ++r) {
            // addPolygon plus closeSubpath: one element per point, then the closing line back.
            QCOMPARE(paths[r].elementCount(), rings[r].size() + 1);
            for (qsizetype i = 0; i < rings[r].size(); ++i) {
                const QPointF mapped = transform.map(QPointF(paths[r].elementAt(int(i))));
                QVERIFY2(near(mapped, projection.projectPoint(rings[r][i])), qPrintable(text(mapped)));
            }
        }
    }

    void worldBoundsAndScreenBounds()
    {
        const QRectF& bounds = NaturalEarth::worldBounds();
        QVERIFY(&bounds == &NaturalEarth::worldBounds());
        // The atlas spans the whole width and reaches the clamped latitudes.
        QVERIFY2(bounds.left() < -2.6 && bounds.right() > 2.6,
                 qPrintable(text(bounds.topLeft()) + text(bounds.bottomRight())));
        // The rectangle is in raw units, so top() is the southern edge and bottom() the northern
        // one. Latitude -84 has raw y = -1.3823, which is why -1.38 proves that the land reaches
        // the southern clamp.
        QVERIFY(bounds.top() <= -1.38 && bounds.bottom() > 1.2);
        const NaturalEarth projection(100, QPointF(400, 250));
        const QRectF screen = projection.screenBounds();
        QVERIFY(std::abs(screen.left() - (bounds.left() * 100 + 400)) < 1e-9);
        // The flip swaps the edges, so the screen's top comes from the raw bottom: a raw bottom of
        // 1.3 would give -1.3 * 100 + 250 = 120.
        QVERIFY(std::abs(screen.top() - (-bounds.bottom() * 100 + 250)) < 1e-9);
        QVERIFY(std::abs(screen.bottom() - (-bounds.top() * 100 + 250)) < 1e-9);
    }

    // The free area is what the insets leave over: a width of 0, then 400 - 200 - 200 = 0, then a
    // height of 300 - 200 - 150 = -50. Any scale taken from these would be zero or negative, hence
    // the fallback to a default projection.
    void fitWithoutRoomIsIdentity_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QMarginsF>("insets");
        QTest::newRow("zero width") << QSizeF(0, 500) << QMarginsF();
        QTest::newRow("insets as wide as the view") << QSizeF(400, 300) << QMarginsF(200, 0, 200, 0);
        QTest::newRow("negative height") << QSizeF(400, 300) << QMarginsF(0, 200, 0, 150);
    }
    void fitWithoutRoomIsIdentity()
    {
        QFETCH(QSizeF, size);
        QFETCH(QMarginsF, insets);
        QCOMPARE(NaturalEarth::fit(size, insets, 0.2), NaturalEarth());
        QCOMPARE(NaturalEarth::fitPoints(size, {QPointF(10, 10)}, insets), NaturalEarth());
    }

    // The free area is 1020 - 10 - 30 = 980 by 700 - 20 - 40 = 640. Contain is the scale that
    // shows the whole world, cover the one that leaves no gap. The third argument is the share
    // that may be cropped: 0.24 allows contain / 0.76, capped at cover. It is held between 0 and
    // 0.9, so 5 acts as 0.9 and -3 as 0. A true fourth argument takes cover whatever the share.
    void fitScales()
    {
        const QRectF& b = NaturalEarth::worldBounds();
        const QSizeF size(1020, 700);
        const QMarginsF insets(10, 20, 30, 40);
        const qreal w = 980;
        const qreal h = 640;
        const qreal sx = w / b.width();
        const qreal sy = h / b.height();
        const qreal contain = std::min(sx, sy);
        const qreal cover = std::max(sx, sy);
        QCOMPARE(NaturalEarth::fit(size, insets, 0).scale(), contain);
        QCOMPARE(NaturalEarth::fit(size, insets, 0.24).scale(), std::min(contain / 0.76, cover));
        QCOMPARE(NaturalEarth::fit(size, insets, 5).scale(), std::min(contain / (1 - 0.9), cover));
        QCOMPARE(NaturalEarth::fit(size, insets, -3).scale(), contain);
        QCOMPARE(NaturalEarth::fit(size, insets, 0, true).scale(), cover);
        QCOMPARE(NaturalEarth::fit(size, insets, 0.5, true).scale(), cover);
        // The world's raw centre lands in the middle of the free part.
        const NaturalEarth fitted = NaturalEarth::fit(size, insets, 0.1);
        const QPointF centre = fitted.rawToScreen().map(b.center());
        QVERIFY(near(centre, QPointF(10 + w / 2, 20 + h / 2)));
    }

    // fitPoints builds on the world fit with a crop share of 0.35. Without points it returns
    // exactly that fit, and a single point can only zoom in from there.
    void fitPoints()
    {
        const QSizeF size(1020, 700);
        const QMarginsF insets(0, 0, 0, 0);
        const NaturalEarth base = NaturalEarth::fit(size, insets, 0.35);
        QCOMPARE(NaturalEarth::fitPoints(size, {}, insets), base);

        // One point: spans of 0.6 by 0.42 decide, within 1 to 7 times the base scale.
        const NaturalEarth single = NaturalEarth::fitPoints(size, {QPointF(10, 50)}, insets);
        // The width would allow 1020 * 0.76 / 0.6 = 1292 and the height 700 * 0.76 / 0.42 =
        // 1266.7, so the height decides.
        QCOMPARE(single.scale(),
                 std::clamp(std::min(1020 * 0.76 / 0.6, 700 * 0.76 / 0.42), base.scale(), 7 * base.scale()));
        QVERIFY(single.scale() > base.scale());

        // A box near the world's east edge is pulled back so that the world still covers the view.
        const NaturalEarth east = NaturalEarth::fitPoints(size, {QPointF(178, -18), QPointF(179, -17)}, insets);
        const QRectF screen = east.screenBounds();
        QVERIFY2(screen.right() >= 1020 - 1e-6, qPrintable(QString::number(screen.right())));
        QVERIFY(screen.left() <= 0);
        QVERIFY(screen.top() <= 1e-6 && screen.bottom() >= 700 - 1e-6);
        QVERIFY(std::abs(screen.right() - 1020) < 1e-6);
    }

    // Two points come back where no single direction is defined: for equal points, and for
    // antipodes, which any number of great circles join. Antipodes have opposite latitudes and
    // longitudes 180° apart, as (10, 20) and (-170, -20). The other arcs have 96 steps, hence 97
    // points.
    void greatCircle_data()
    {
        QTest::addColumn<QPointF>("a");
        QTest::addColumn<QPointF>("b");
        QTest::addColumn<int>("count");
        QTest::newRow("same point") << QPointF(13.4, 52.5) << QPointF(13.4, 52.5) << 2;
        QTest::newRow("antipodes on the equator") << QPointF(0, 0) << QPointF(180, 0) << 2;
        QTest::newRow("antipodes") << QPointF(10, 20) << QPointF(-170, -20) << 2;
        QTest::newRow("London to New York") << QPointF(-0.13, 51.51) << QPointF(-74.01, 40.71) << 97;
        QTest::newRow("across the Pacific") << QPointF(139.69, 35.69) << QPointF(-122.42, 37.77) << 97;
    }
    void greatCircle()
    {
        QFETCH(QPointF, a);
        QFETCH(QPointF, b);
        QFETCH(int, count);
        // The leading :: picks the free function; without it the slot of the same name would be
        // found first.
        const QList<QPointF> arc = ::greatCircle(a, b);
        QCOMPARE(arc.size(), count);
        if (count == 2) {
            QCOMPARE(arc[0], a);
            QCOMPARE(arc[1], b);
            return;
        }
        QVERIFY(near(arc.first(), a, 1e-9));
        QVERIFY(near(arc.last(), b, 1e-9));
        // Consecutive points are close: no jumps between longitudes.
        for (qsizetype i = 1; i < arc.size(); ++i) {
            qreal dLon = std::abs(arc[i].x() - arc[i - 1].x());
            // Taking the shorter way round keeps a crossing of the 180° meridian small: from 179
            // to -179 the plain difference is 358, the wrapped one 2.
            dLon = std::min(dLon, 360 - dLon);
            QVERIFY(dLon < 5 && std::abs(arc[i].y() - arc[i - 1].y()) < 5);
        }
    }

    void greatCircleMidpoint()
    {
        const QList<QPointF> arc = ::greatCircle(QPointF(0, 0), QPointF(90, 0));
        QVERIFY(near(arc[48], QPointF(45, 0), 1e-9));
    }

    void graticuleAndOutline()
    {
        // The 28 lines are 19 meridians from -180 to 180 followed by 9 parallels from -80 to 80,
        // both 20° apart. A meridian's 57 points make 56 steps over 168°, a parallel's 121 points
        // make 120 steps over 360°, so both average 3°.
        const QList<QList<QPointF>> lines = graticule();
        QCOMPARE(lines.size(), 28);
        for (int i = 0; i < 19; ++i) {
            QCOMPARE(lines[i].size(), 57);
            QCOMPARE(lines[i].first(), QPointF(-180 + 20 * i, -84));
            QCOMPARE(lines[i].last(), QPointF(-180 + 20 * i, 84));
        }
        for (int i = 19; i < 28; ++i) {
            QCOMPARE(lines[i].size(), 121);
            QCOMPARE(lines[i].first(), QPointF(-180, -80 + 20 * (i - 19)));
            QCOMPARE(lines[i].last(), QPointF(180, -80 + 20 * (i - 19)));
        }
        const QList<QPointF> outline = sphereOutline();
        // The total fits two sides of 85 points and two edges of 121, with corners held twice
        // where they meet: 84 and 85 are both the north-west corner.
        QCOMPARE(outline.size(), 412);
        QCOMPARE(outline.first(), QPointF(-180, -84));
        QCOMPARE(outline[84], QPointF(-180, 84));
        QCOMPARE(outline[85], QPointF(-180, 84));
        QCOMPARE(outline[206], QPointF(180, 84));
        QCOMPARE(outline.last(), QPointF(-180, -84));
    }

    // Results are whole kilometres and fit a sphere of radius 6371 km: half its circumference is
    // 20015.1, and a quarter is 10007.5, just enough to round to 10008.
    void distance_data()
    {
        QTest::addColumn<QPointF>("a");
        QTest::addColumn<QPointF>("b");
        QTest::addColumn<int>("km");
        QTest::newRow("same") << QPointF(5, 5) << QPointF(5, 5) << 0;
        QTest::newRow("to the pole") << QPointF(0, 0) << QPointF(0, 90) << 10008;
        QTest::newRow("half way round") << QPointF(0, 0) << QPointF(180, 0) << 20015;
        QTest::newRow("antipodes") << QPointF(10, 20) << QPointF(-170, -20) << 20015;
        QTest::newRow("one degree") << QPointF(0, 0) << QPointF(1, 0) << 111;
        QTest::newRow("London to New York") << QPointF(-0.13, 51.51) << QPointF(-74.01, 40.71) << 5570;
    }
    void distance()
    {
        QFETCH(QPointF, a);
        QFETCH(QPointF, b);
        QFETCH(int, km);
        QCOMPARE(distanceKm(a, b), km);
        QCOMPARE(distanceKm(b, a), km);
    }

    void decodeExample()
    {
        // Each pair holds hexadecimal hundredths of a degree, counted from the point before: 1f.-a
        // is (0.31, -0.10), and 2.3 moves on to (0.33, -0.07). A semicolon starts a new ring from
        // zero again, so the second ring opens at -0.01 and not at 0.32.
        const QList<GeoRing> rings = decodeAtlas("1f.-a 2.3;-1.0 1.1 1.1");
        QCOMPARE(rings.size(), 2);
        QCOMPARE(rings[0], GeoRing({QPointF(0.31, -0.10), QPointF(0.33, -0.07)}));
        QCOMPARE(rings[1], GeoRing({QPointF(-0.01, 0), QPointF(0, 0.01), QPointF(0.01, 0.02)}));
        QVERIFY(decodeAtlas("").isEmpty());
    }

    void worldRingsAreCachedAndSane()
    {
        const QList<GeoRing>& first = worldRings();
        QVERIFY(&first == &worldRings());
        QCOMPARE(first.size(), 125);
        qsizetype points = 0;
        for (const GeoRing& ring : first) {
            QVERIFY(ring.size() >= 4);
            // Rings are stored open. The cached paths add the closing line themselves, so a
            // repeated end point would only give them an empty segment.
            QVERIFY(ring.first() != ring.last());
            for (const QPointF& point : ring) {
                QVERIFY(point.x() >= -180 && point.x() <= 180);
                QVERIFY(point.y() >= -84 && point.y() <= 84);
            }
            points += ring.size();
        }
        QVERIFY(points > 3500 && points < 4300);
    }
};

const korvtest::SuiteRegistration testProjectionSuite{"test_projection", korvtest::run<TestProjection>};

#include "test_projection.moc"
