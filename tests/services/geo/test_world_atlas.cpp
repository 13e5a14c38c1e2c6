/*
 * Checks how land outlines in TopoJSON become the packed text that the program decodes at run
 * time. Some tests call the packing steps directly: landRings joins arcs into rings, simplify
 * thins them and rounds to hundredths of a degree, encode writes the text, and decodeAtlas reads
 * it back. Others start the generator as a separate process on files in a temporary directory and
 * judge it by its exit code, its error text and the file it leaves.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "atlas_pack.h"
#include "services/geo/world_atlas.h"
#include "suite_registry.h"
#include "test_main.h"

namespace {

// Two polygons and a sliver: the first with a hole, the second walking arc 3 backwards (~3 = -4) up past
// latitude 84, the third collapsing to a line under simplification.
constexpr const char* fixture = R"({
  "type": "Topology",
  "transform": {"scale": [0.5, 0.25], "translate": [-10, -5]},
  "objects": {"land": {"type": "GeometryCollection", "geometries": [
    {"type": "MultiPolygon", "arcs": [[[0, 1], [2]], [[-4]], [[4]]]}
  ]}},
  "arcs": [
    [[0, 0], [40, 0], [0, 40]],
    [[40, 40], [-40, 0], [0, -40]],
    [[10, 10], [10, 0], [0, 10], [-10, 0], [0, -10]],
    [[100, 300], [40, 0], [0, 72], [-40, 0], [0, -72]],
    [[200, 0], [10, 0], [10, 0], [-10, 0], [-10, 0]]
  ]
})";

// An exit code of -1 means that the generator gave no result: it did not start, crashed or ran out
// of time.
struct Run
{
    int exitCode = -1;
    QString errors;
};

Run runGenerator(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child process gets this setting, which replaces an inherited one. In a build with
    // AddressSanitizer a leak report would otherwise change the exit code and add to the error
    // text that the tests read.
    environment.insert(u"ASAN_OPTIONS"_qs, u"detect_leaks=0"_qs);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KORV_ATLAS_GEN), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// True only when the file opened and took all the bytes. The file closes on return, before a child
// process opens the same path.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestWorldAtlas : public QObject
{
    Q_OBJECT

private slots:
    void committedAtlasRegeneratesExactly()
    {
        const Run run =
            runGenerator({u"--check"_qs, QStringLiteral(KORV_ATLAS_LAND), QStringLiteral(KORV_ATLAS_SOURCE)});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    }

    // Works on a copy, so the source file stays as it is. One byte near the end is overwritten and
    // the length stays the same, so a comparison of sizes would not be enough to notice.
    void checkNoticesADifference()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(u"atlas.inc"_qs);
        QByteArray changed = readFile(QStringLiteral(KORV_ATLAS_SOURCE));
        QVERIFY(!changed.isEmpty());
        changed.replace(changed.size() - 3, 1, "0");
        QVERIFY(writeFile(copy, changed));
        const Run run = runGenerator({u"--check"_qs, QStringLiteral(KORV_ATLAS_LAND), copy});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(u"differs"_qs), qPrintable(run.errors));
    }

    void joinsArcsAndKeepsOuterRings()
    {
        const std::vector<atlas::Ring> rings = atlas::landRings(nlohmann::json::parse(fixture));
        QCOMPARE(rings.size(), std::size_t(3));
        const auto points = [](const atlas::Ring& ring) {
            QList<QPointF> list;
            for (const atlas::Point& p : ring) {
                list.append(QPointF(p.lon, p.lat));
            }
            return list;
        };
        // Shared end points and the closing duplicate are gone; the hole is not a ring.
        QCOMPARE(points(rings[0]), QList<QPointF>({{-10, -5}, {10, -5}, {10, 5}, {-10, 5}}));
        // Arc reference -4 means arc ~(-4) = 3 walked from its end. Its corner (100, 300) becomes
        // 100 * 0.5 - 10 = 40 and 300 * 0.25 - 5 = 70, and the highest y, 372, becomes 88.
        // landRings keeps that 88, since the clamp belongs to simplify.
        QCOMPARE(points(rings[1]), QList<QPointF>({{40, 70}, {40, 88}, {60, 88}, {60, 70}}));

        const std::vector<atlas::CellRing> simplified = atlas::simplify(rings, 0.1);
        // The sliver fell under 4 points; the latitude is clamped at 84.
        QCOMPARE(simplified.size(), std::size_t(2));
        // The first pair, -3e8.-1f4, is -1000 and -500 hundredths, so (-10, -5). In the second
        // ring the step 0.578 is 1400 hundredths, from 70 up to the clamped 84 instead of 88.
        QCOMPARE(QString::fromStdString(atlas::encode(simplified)),
                 u"-3e8.-1f4 7d0.0 0.3e8 -7d0.0;fa0.1b58 0.578 7d0.0 0.-578"_qs);
    }

    // The tolerance of 0.1° drops (10.05, 7), which lies 0.05 off its edge, and keeps (5, 10.5),
    // which lies 0.5 off. The missing (0, 5) shows that the edge from the last point back to the
    // first is simplified too. Expected values are in hundredths, so 10.5 becomes 1050.
    void simplifiesLikeDouglasPeucker()
    {
        // A square with points on its edges and a spike of 0.05° (under the tolerance) and of 0.5° (over it).
        const atlas::Ring ring = {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10.05, 7}, {10, 10}, {5, 10.5}, {0, 10}, {0, 5}};
        const std::vector<atlas::CellRing> simplified = atlas::simplify({ring}, 0.1);
        QCOMPARE(simplified.size(), std::size_t(1));
        const atlas::CellRing expected = {{0, 0}, {1000, 0}, {1000, 1000}, {500, 1050}, {0, 1000}};
        QVERIFY(simplified[0] == expected);
    }

    // The fixed seed gives the same ring on every run, with the unsigned product wrapping at 32
    // bits. Jitter stays below 3, so latitudes end under 80 + 3 = 83 and the clamp at 84 never
    // alters a point. A tolerance of 0 keeps the ring long, which would let rounding errors add up
    // if decoding summed fractions.
    void roundTripsALongRing()
    {
        atlas::Ring ring;
        quint32 seed = 12345;
        const auto next = [&seed] {
            seed = seed * 1103515245 + 12345;
            return double((seed >> 8) % 100000) / 100000.0;
        };
        for (int i = 0; i < 5000; ++i) {
            const double angle = i * 2 * M_PI / 5000;
            ring.push_back({std::cos(angle) * 170 + next() * 3, std::sin(angle) * 80 + next() * 3});
        }
        const std::vector<atlas::CellRing> cells = atlas::simplify({ring}, 0);
        QCOMPARE(cells.size(), std::size_t(1));
        QVERIFY(cells[0].size() > 4000);
        const QList<GeoRing> decoded = decodeAtlas(atlas::encode(cells));
        QCOMPARE(decoded.size(), 1);
        QCOMPARE(decoded[0].size(), qsizetype(cells[0].size()));
        for (std::size_t i = 0; i < cells[0].size(); ++i) {
            // Exactly the rounded input: whole hundredths summed, never accumulated fractions.
            QCOMPARE(decoded[0][qsizetype(i)], QPointF(cells[0][i].lon / 100.0, cells[0][i].lat / 100.0));
        }
    }

    void badInputStopsAndKeepsTheOldOutput_data()
    {
        QTest::addColumn<QByteArray>("topology");
        QTest::addColumn<QString>("message");
        QTest::newRow("no land") << QByteArray(R"({"transform": {"scale": [1, 1], "translate": [0, 0]},
            "objects": {"countries": {}}, "arcs": []})")
                                 << u"\"land\" object"_qs;
        QTest::newRow("no transform") << QByteArray(R"({"objects": {"land": {"type": "Polygon", "arcs": [[0]]}},
            "arcs": [[[0, 0], [1, 0], [0, 1], [-1, 0]]]})")
                                      << u"transform"_qs;
        QTest::newRow("arc out of range") << QByteArray(R"({"transform": {"scale": [1, 1], "translate": [0, 0]},
            "objects": {"land": {"type": "Polygon", "arcs": [[7]]}}, "arcs": [[[0, 0], [1, 1]]]})")
                                          << u"out of range: 7"_qs;
        // Index -3 stands for arc ~(-3) = 2, which is past the only arc. The message must still
        // name the number from the input, -3.
        QTest::newRow("reversed arc out of range")
            << QByteArray(R"({"transform": {"scale": [1, 1], "translate": [0, 0]},
            "objects": {"land": {"type": "Polygon", "arcs": [[-3]]}}, "arcs": [[[0, 0], [1, 1]]]})")
            << u"out of range: -3"_qs;
        QTest::newRow("not JSON") << QByteArray("{\"objects\": ") << u"parse error"_qs;
    }
    // A failed run must leave the earlier output byte for byte as it was and no half-written .part
    // file beside it.
    void badInputStopsAndKeepsTheOldOutput()
    {
        QFETCH(QByteArray, topology);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString input = dir.filePath(u"land.json"_qs);
        const QString output = dir.filePath(u"atlas.inc"_qs);
        QVERIFY(writeFile(input, topology));
        QVERIFY(writeFile(output, "old"));
        const Run run = runGenerator({input, output});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
        QCOMPARE(readFile(output), QByteArray("old"));
        QVERIFY(!QFile::exists(output + u".part"_qs));
    }

    // Two rings of four points give the 8 in the header; the sliver and the hole are not counted.
    // Running --check on the fresh output shows that writing and checking agree.
    void writesTheFixture()
    {
        QTemporaryDir dir;
        const QString input = dir.filePath(u"land.json"_qs);
        const QString output = dir.filePath(u"atlas.inc"_qs);
        QVERIFY(writeFile(input, fixture));
        QCOMPARE(runGenerator({input, output}).exitCode, 0);
        const QByteArray written = readFile(output);
        QVERIFY(written.contains("\"-3e8.-1f4 7d0.0 0.3e8 -7d0.0;fa0.1b58 0.578 7d0.0 0.-578\"\n"));
        QVERIFY(written.contains("// 2 rings, 8 points, "));
        QCOMPARE(runGenerator({u"--check"_qs, input, output}).exitCode, 0);
    }
};

const korvtest::SuiteRegistration testWorldAtlasSuite{"test_world_atlas", korvtest::run<TestWorldAtlas>};

#include "test_world_atlas.moc"
