#include <QPainter>
#include <QTest>

#include "paint_check.h"
#include "services/assets.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/flag_text.h"

using korvtest::near;

class TestFlags : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
    }

    // Codes come from panels: only two ASCII letters in the bundled set show a flag; nothing becomes a path.
    void codesPickFlagOrLetters_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letters"); // empty: the flag shows
        QTest::newRow("padded lower case") << " jp "
                                           << "Japan"
                                           << "";
        QTest::newRow("empty code: the name") << ""
                                              << "United States"
                                              << "UN";
        QTest::newRow("nothing at all") << ""
                                        << ""
                                        << "?";
        QTest::newRow("placeholder xx") << "xx"
                                        << "Nowhere"
                                        << "XX";
        QTest::newRow("placeholder XX") << "XX"
                                        << ""
                                        << "XX";
        QTest::newRow("path") << "../jp"
                              << ""
                              << "JP";
        QTest::newRow("spaced") << "j p"
                                << ""
                                << "JP";
        QTest::newRow("three letters") << "JPN"
                                       << ""
                                       << "JP";
        QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5") << "Japan"
                               << "?";
        QTest::newRow("non-ASCII letters") << QString::fromUtf8("\xC3\x89\xC3\xA9") << ""
                                           << "?";
        QTest::newRow("unknown pair") << "qq"
                                      << ""
                                      << "QQ";
    }
    void codesPickFlagOrLetters()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(QString, letters);
        QCOMPARE(CountryFlagBox::hasFlag(code), letters.isEmpty());
        const CountryFlagBox box({.code = code, .name = name});
        QCOMPARE(box.text(), letters);
        const FlagChip chip(code, name);
        QCOMPARE(chip.text(), letters);
    }

    void flagsPaintCutToTheirShapes_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("dark") << Brightness::dark;
        QTest::newRow("light") << Brightness::light;
    }
    void flagsPaintCutToTheirShapes()
    {
        QFETCH(Brightness, brightness);
        KorvTheme::setBrightness(brightness);
        korvtest::PaintHost host(QSize(120, 60));
        auto* box = new CountryFlagBox({.code = "jp", .name = "Japan"}, &host);
        box->move(5, 5);
        auto* chip = new FlagChip("JP", "Japan", 38, &host);
        chip->move(60, 5);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage shot = host.grab().toImage();
        const QColor red = shot.pixelColor(25, 20); // the disc in the box's middle
        QVERIFY(red.red() > 150 && red.green() < 80);
        QVERIFY(shot.pixelColor(8, 9).lightness() > 200); // white field inside the corner
        QVERIFY(shot.pixelColor(5, 5).lightness() < shot.pixelColor(8, 9).lightness()); // the corner is cut
        const QColor chipRed = shot.pixelColor(79, 24);
        QVERIFY(chipRed.red() > 150 && chipRed.green() < 80);
        QVERIFY(near(shot.pixelColor(61, 6), KorvColors::bg())); // outside the circle
        KorvTheme::setBrightness(Brightness::dark);
    }

    // A name that begins with a flag emoji shows the flag, as the bundled picture, where fonts would show boxes.
    void flagEmojiShowsItsFlag()
    {
        const QString name = QStringLiteral("\U0001F1E9\U0001F1EA Alice");
        QVERIFY(hasFlagEmoji(name));
        QVERIFY(!hasFlagEmoji(QStringLiteral("Alice \U0001F1E9")));
        const QFont font = KorvText::ui(15, {.weight = 600}).font;
        const auto draw = [&](bool flags) {
            QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            if (flags) {
                drawTextWithFlags(painter, QPointF(4, 28), name);
            } else {
                painter.drawText(QPointF(4, 28), name);
            }
            return image;
        };
        const auto gold = [](const QImage& image) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    count += near(image.pixelColor(x, y), QColor(0xFF, 0xCE, 0x00), 30) ? 1 : 0;
                }
            }
            return count;
        };
        QCOMPARE(gold(draw(false)), 0);
        QVERIFY(gold(draw(true)) > 10);
        // The rest of the line is drawn where the font puts it.
        const QImage plain = draw(false);
        const QImage flagged = draw(true);
        const int after = 4 + qCeil(QFontMetricsF(font).horizontalAdvance(name.left(5))) + 1;
        QCOMPARE(flagged.copy(after, 0, 200 - after, 40), plain.copy(after, 0, 200 - after, 40));
    }

    void lettersTakeTheSelectedColour()
    {
        korvtest::PaintHost host(QSize(60, 40));
        auto* box = new CountryFlagBox({.code = "", .name = "", .selected = true}, &host);
        box->move(5, 5);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage shot = host.grab().toImage();
        QVERIFY(near(shot.pixelColor(25, 5), KorvColors::accent(), 24)); // the outline
        int accentInk = 0;
        for (int y = 10; y < 30; ++y) {
            for (int x = 15; x < 35; ++x) {
                accentInk += near(shot.pixelColor(x, y), KorvColors::accent(), 30) ? 1 : 0;
            }
        }
        QVERIFY(accentInk > 5); // the "?" in accent
    }
};

const korvtest::SuiteRegistration testFlagsSuite{"test_flags", korvtest::run<TestFlags, korvtest::AppKind::widgets>};

#include "test_flags.moc"
