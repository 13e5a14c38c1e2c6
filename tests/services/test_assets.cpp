/*
 * Checks the bundled fonts, flags and icons by loading and drawing them with Qt. initTestCase
 * points Assets at the bundle and registers the fonts once, and the font tests rely on that
 * registration for the rest of the run. init sets the folder again before each test, since one
 * test moves it to a temporary folder. The flag tests draw through renderFlag and then inspect
 * pixels, while the icon test reads the images inside the ico files directly.
 */
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRawFont>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

#include "services/assets.h"
#include "suite_registry.h"
#include "test_main.h"

namespace {

const QString bundleAssets = QStringLiteral(KORV_BUNDLE_ASSETS_DIR);

// Stretches the SVG to exactly the given size on a transparent image. A file that can't be parsed
// gives a null image, so callers check isNull before they read pixels.
QImage renderFlag(const QString& file, const QSize& size)
{
    QSvgRenderer renderer(file);
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory. Without the fill, places the flag leaves bare would
    // not read as alpha 0, and the painted-pixel count would be meaningless.
    image.fill(Qt::transparent);
    if (!renderer.isValid()) {
        return {};
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The image's edge crops what the SVG draws past its view box (QtSvg ignores clipPath).
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    return image;
}

// Gives the largest difference in a single channel, not the sum: (188, 0, 45) against (190, 1, 45)
// with equal alpha is 2. One channel that is far off can't be hidden by the others matching.
int channelDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                     std::abs(a.alpha() - b.alpha())});
}

} // namespace

class TestAssets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QtTest runs initTestCase before the first init, so the folder has to be set here as well
        // for registerFonts to find the bundle.
        Assets::setFolder(bundleAssets);
        QCOMPARE(Assets::registerFonts(), 17);
    }
    // Also covers the case where missingOrBrokenAssetsAreSurvivable fails halfway and never
    // reaches its own reset.
    void init() { Assets::setFolder(bundleAssets); }

    void bundleHoldsEverything()
    {
        const QDir assets(bundleAssets);
        QCOMPARE(assets.entryList({u"*.ttf"_qs}, QDir::Files, QDir::Name).size(), 0);
        QCOMPARE(QDir(assets.filePath(u"fonts"_qs)).entryList({u"*.ttf"_qs}, QDir::Files).size(), 17);
        // The count above comes from the folder, the names from Assets. A renamed font would keep
        // the count at 17 and fail only here.
        for (const QString& file : Assets::fontFiles()) {
            QVERIFY2(QFile::exists(file), qPrintable(file));
        }
        const QStringList flags = QDir(assets.filePath(u"flags"_qs)).entryList({u"*.svg"_qs}, QDir::Files);
        QVERIFY(flags.size() > 200);
        QVERIFY(!flags.contains(u"xx.svg"_qs));
        QVERIFY(QFile::exists(Assets::trayIconPath()));
        QVERIFY(QFile::exists(Assets::windowIconPath()));
        const QStringList licences = QDir(assets.filePath(u"licenses"_qs)).entryList(QDir::Files);
        for (const char* licence :
             {"DMSans-OFL.txt", "JetBrainsMono-OFL.txt", "SpaceGrotesk-OFL.txt", "MaterialIcons-Apache-2.0.txt",
              "flag-icons-MIT.txt", "world-atlas-ISC.txt", "NaturalEarth.txt"}) {
            QVERIFY2(licences.contains(QLatin1String(licence)), licence);
        }
    }

    void fontWeights_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("style");
        for (const char* family : {"DMSans", "JetBrainsMono", "SpaceGrotesk"}) {
            // Three families with four weights make 12 rows, which flagEmojiFallsBackToLetters
            // reuses. The numbers are Qt's own weight values, so the tests can cast them straight
            // to QFont::Weight.
            const QList<std::pair<int, const char*>> styles = {
                {400, "Regular"}, {500, "Medium"}, {600, "SemiBold"}, {700, "Bold"}};
            for (const auto& [weight, style] : styles) {
                QTest::addRow("%s %d", family, weight) << QString::fromLatin1(family) << weight << style;
            }
        }
    }
    void fontWeights()
    {
        QFETCH(QString, family);
        QFETCH(int, weight);
        QFETCH(QString, style);
        QFont font(family);
        font.setPointSizeF(10);
        font.setWeight(static_cast<QFont::Weight>(weight));
        // QFontInfo describes the font Qt really picked, while QFont only repeats what was asked
        // for.
        const QFontInfo info(font);
        // A fallback face or a synthetic bold would show another family or the Regular style here.
        QCOMPARE(info.family(), family);
        QCOMPARE(info.styleName(), style);
        QCOMPARE(info.weight(), weight);
        QVERIFY(QFontDatabase::families().contains(family));
    }

    // A flag emoji, which no font draws as a flag, lays out as its two capitals in the fallback of the text's own
    // weight, never as missing-glyph boxes; the text around it keeps its family.
    void flagEmojiFallsBackToLetters_data() { fontWeights_data(); }
    void flagEmojiFallsBackToLetters()
    {
        QFETCH(QString, family);
        QFETCH(int, weight);
        QFETCH(QString, style);
        // Named as the family's substitute: Windows, unlike fontconfig, looks at no application font on its own.
        QVERIFY(QFont::substitutes(family).contains(u"RegionalLetters"_qs, Qt::CaseInsensitive));
        QFont font(family);
        font.setPointSizeF(10);
        font.setWeight(static_cast<QFont::Weight>(weight));
        // The two escapes are the regional indicators for D and E. Each takes two UTF-16 units, so
        // four units must come out as two glyphs.
        QTextLayout layout(QStringLiteral("\U0001F1E9\U0001F1EA Berlin"), font);
        // glyphRuns returns glyphs only for lines created between beginLayout and endLayout.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList families;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            families.append(run.rawFont().familyName());
            // Glyph 0 is the font's missing-glyph box.
            QVERIFY(!run.glyphIndexes().contains(0));
            if (run.rawFont().familyName() == u"RegionalLetters"_qs) {
                QCOMPARE(run.glyphIndexes().size(), 2);
                QCOMPARE(run.rawFont().styleName(), style);
            }
        }
        // A family may appear in several runs, and in text order. Removing repeats and sorting
        // both lists compares them as sets; "DMSans" sorts before "RegionalLetters" but
        // "SpaceGrotesk" after it.
        families.removeDuplicates();
        families.sort();
        QStringList expected{family, u"RegionalLetters"_qs};
        expected.sort();
        QCOMPARE(families, expected);
    }

    void iconFontHoldsGlyphs()
    {
        // Relies on fontFiles listing the icon font last; the family name check below catches a
        // changed order.
        const QString file = Assets::fontFiles().constLast();
        const QRawFont raw(file, 24);
        QVERIFY(raw.isValid());
        QCOMPARE(raw.familyName(), u"Material Icons"_qs);
        // These code points lie in Unicode's private use area, so their meaning comes from this
        // font alone.
        for (const char32_t glyph : {0xE8AC, 0xE5CD, 0xE9E0, 0xE92D, 0xE001}) {
            QVERIFY2(raw.supportsCharacter(glyph), qPrintable(QString::number(glyph, 16)));
        }
        QVERIFY(QFontDatabase::families().contains(u"Material Icons"_qs));
    }

    void everyFlagRenders()
    {
        const QDir flags(QDir(bundleAssets).filePath(u"flags"_qs));
        const QStringList files = flags.entryList({u"*.svg"_qs}, QDir::Files);
        for (const QString& name : files) {
            // The first two letters must lead back to the same file. A name such as "gb-eng.svg"
            // would look up "gb" and fail the comparison.
            const QString code = name.left(2);
            QCOMPARE(Assets::flagFile(code), flags.filePath(name));
            const QImage image = renderFlag(flags.filePath(name), QSize(40, 30));
            QVERIFY2(!image.isNull(), qPrintable(name));
            // At 40 by 30 there are 1200 pixels, and more than 400 of them must be at least partly
            // opaque.
            int painted = 0;
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    painted += qAlpha(pixel) > 0 ? 1 : 0;
                    colours.insert(pixel);
                }
            }
            // Nepal's flag is not a rectangle; every other flag fills its box.
            QVERIFY2(painted > image.width() * image.height() / 3, qPrintable(name));
            // Rejects a drawing that came out as one flat colour.
            QVERIFY2(colours.size() > 1, qPrintable(name));
        }
    }

    void flagPixels_data()
    {
        QTest::addColumn<QString>("code");
        // A fraction of the width and height, not a pixel position. It must stay below 1, as 1.0
        // would land one past the last column or row.
        QTest::addColumn<QPointF>("where");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("jp centre") << u"JP"_qs << QPointF(0.5, 0.5) << QColor(0xbc, 0x00, 0x2d);
        QTest::newRow("jp corner") << u"JP"_qs << QPointF(0.02, 0.02) << QColor(Qt::white);
        QTest::newRow("jp far corner") << u"JP"_qs << QPointF(0.98, 0.98) << QColor(Qt::white);
        QTest::newRow("kr corner") << u"KR"_qs << QPointF(0.03, 0.5) << QColor(Qt::white);
        QTest::newRow("za hoist") << u"ZA"_qs << QPointF(0.04, 0.5) << QColor(0x00, 0x00, 0x01);
        QTest::newRow("za fly top") << u"ZA"_qs << QPointF(0.9, 0.1) << QColor(0xe1, 0x39, 0x2d);
        QTest::newRow("de top") << u"DE"_qs << QPointF(0.5, 0.15) << QColor(0, 0, 1);
        QTest::newRow("de middle") << u"DE"_qs << QPointF(0.5, 0.5) << QColor(Qt::red);
        QTest::newRow("de bottom") << u"DE"_qs << QPointF(0.5, 0.85) << QColor(0xff, 0xcc, 0x00);
        QTest::newRow("fr left") << u"fr"_qs << QPointF(0.15, 0.5) << QColor(0x00, 0x00, 0x91);
    }
    void flagPixels()
    {
        QFETCH(QString, code);
        QFETCH(QPointF, where);
        QFETCH(QColor, colour);
        const QImage image = renderFlag(Assets::flagFile(code), QSize(120, 90));
        QVERIFY(!image.isNull());
        // For "jp far corner", 0.98 gives 117.6 and 88.2, cut down to pixel (117, 88).
        const QColor pixel = image.pixelColor(int(where.x() * 120), int(where.y() * 90));
        // Each channel may be off by up to 3. Alpha counts too, so a bare pixel can't pass for an
        // opaque colour.
        QVERIFY2(channelDistance(pixel, colour) <= 3, qPrintable(pixel.name(QColor::HexArgb)));
    }

    void flagLookupTakesOnlyCodes_data()
    {
        QTest::addColumn<QString>("code");
        // An empty file name means the code must be refused.
        QTest::addColumn<QString>("file");
        QTest::newRow("upper") << u"DE"_qs << u"de.svg"_qs;
        QTest::newRow("lower padded") << u"  jp "_qs << u"jp.svg"_qs;
        QTest::newRow("empty") << u""_qs << QString();
        QTest::newRow("placeholder") << u"xx"_qs << QString();
        QTest::newRow("three letters") << u"DEU"_qs << QString();
        QTest::newRow("one letter") << u"D"_qs << QString();
        QTest::newRow("parent") << u"../x"_qs << QString();
        QTest::newRow("dots") << u".."_qs << QString();
        QTest::newRow("slash") << u"d/"_qs << QString();
        QTest::newRow("digits") << u"d1"_qs << QString();
        QTest::newRow("emoji") << u"🇯🇵"_qs << QString();
        // Two characters long and both letters, so a check for length and letters in general would
        // let it through; only ASCII letters count.
        QTest::newRow("non-ASCII letters") << u"ÄB"_qs << QString();
        // Well formed, but the bundle has no such flag, so the lookup must also depend on the file
        // being there.
        QTest::newRow("unknown") << u"QQ"_qs << QString();
    }
    void flagLookupTakesOnlyCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, file);
        const QString found = Assets::flagFile(code);
        // hasFlag and flagFile have to agree for each code.
        QCOMPARE(Assets::hasFlag(code), !file.isEmpty());
        if (file.isEmpty()) {
            QVERIFY(found.isEmpty());
        } else {
            QCOMPARE(found, QDir(bundleAssets).filePath(u"flags/"_qs + file));
        }
    }

    // Uses a folder with one unreadable font and no flags at all. Registration must report 0 fonts
    // and the flag lookup must come back empty.
    void missingOrBrokenAssetsAreSurvivable()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(u"fonts"_qs);
        QFile broken(QDir(dir.path()).filePath(u"fonts/DMSans-SemiBold.ttf"_qs));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a font");
        // Closing flushes the text to disk before registerFonts looks at the file.
        broken.close();
        Assets::setFolder(dir.path());
        QCOMPARE(Assets::registerFonts(), 0);
        QVERIFY(!Assets::hasFlag(u"DE"_qs));
        QVERIFY(Assets::flagFile(u"DE"_qs).isEmpty());
        Assets::setFolder(bundleAssets);
    }

    void icons_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("tray") << bundleAssets + u"/icons/tray.ico"_qs;
        QTest::newRow("window") << bundleAssets + u"/icons/app.ico"_qs;
    }
    void icons()
    {
        QFETCH(QString, file);
        QImageReader reader(file);
        QVERIFY(reader.canRead());
        QCOMPARE(reader.format(), QByteArray("ico"));
        QCOMPARE(reader.imageCount(), 7);
        QList<int> sizes;
        // Images are visited in file order, so the comparison at the end pins the order of the
        // sizes as well as their values.
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            QVERIFY(image.hasAlphaChannel());
            QCOMPARE(image.depth(), 32);
            // The rounded corner is clear; the middle holds the shield.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
            sizes.append(image.width());
        }
        QCOMPARE(sizes, QList<int>({16, 24, 32, 48, 64, 128, 256}));
    }
};

// The font database needs a running QGuiApplication, so this suite names an AppKind where
// test_app_list takes the default.
const korvtest::SuiteRegistration testAssetsSuite{"test_assets", korvtest::run<TestAssets, korvtest::AppKind::widgets>};

#include "test_assets.moc"
