#include <cmath>
#include <limits>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "paint_check.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/frame_clock.h"
#include "widgets/motion.h"

using korvtest::near;
using korvtest::over;
using korvtest::pixel;

namespace {

void addBrightnessRows()
{
    QTest::addColumn<Brightness>("brightness");
    QTest::newRow("dark") << Brightness::dark;
    QTest::newRow("light") << Brightness::light;
}

} // namespace

class TestCommon : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        setReducedMotionOverride(std::nullopt);
        KorvTheme::setBrightness(Brightness::dark);
    }

    void gridColumnsFollowTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("1180") << 1180 << 3;
        QTest::newRow("1179") << 1179 << 2;
        QTest::newRow("720") << 720 << 2;
        QTest::newRow("719") << 719 << 1;
    }
    void gridColumnsFollowTheWidth()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(KorvSectionGrid::columnsFor(width), columns);
    }

    void gridPlacesEachSectionInTheLightestColumn_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QList<int>>("placed");
        QTest::newRow("5-1-1-1 in two") << QList<int>{5, 1, 1, 1} << 2 << QList<int>{0, 1, 1, 1};
        QTest::newRow("tie goes left") << QList<int>{2, 2, 1} << 2 << QList<int>{0, 1, 0};
        QTest::newRow("three columns") << QList<int>{3, 1, 1, 1} << 3 << QList<int>{0, 1, 2, 1};
        QTest::newRow("one column") << QList<int>{4, 4} << 1 << QList<int>{0, 0};
    }
    void gridPlacesEachSectionInTheLightestColumn()
    {
        QFETCH(QList<int>, rows);
        QFETCH(int, columns);
        QFETCH(QList<int>, placed);
        QCOMPARE(KorvSectionGrid::placement(rows, columns), placed);
    }

    void gridLaysOutColumnsSideBySide()
    {
        QList<KorvSection*> sections;
        for (const int rows : {5, 1, 1, 1}) {
            QList<QWidget*> list;
            for (int i = 0; i < rows; ++i) {
                list.append(new KorvListRow({.title = QStringLiteral("Row"), .icon = 0xE8AC, .divider = true}));
            }
            sections.append(new KorvSection(QStringLiteral("Section"), list));
        }
        KorvSectionGrid grid(sections);
        grid.resize(816, grid.heightForWidth(816));
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(sections[0]->geometry().left(), 0);
        QCOMPARE(sections[0]->width(), 400);
        QCOMPARE(sections[1]->geometry().left(), 416);
        QCOMPARE(sections[2]->geometry().top(), sections[1]->geometry().bottom() + 1);
        QCOMPARE(
            grid.heightForWidth(816),
            std::max(sections[0]->height(), sections[1]->height() + sections[2]->height() + sections[3]->height()));
        QVERIFY(grid.heightForWidth(700) > grid.heightForWidth(816)); // one column stacks all four
    }

    void gridPlacesAgainWhenARowShowsOrHides()
    {
        auto* conditional = new KorvListRow({.title = QStringLiteral("Sometimes"), .icon = 0xE8AC, .divider = true});
        auto* first = new KorvSection(
            QStringLiteral("A"), {new KorvListRow({.title = QStringLiteral("Row"), .divider = true}), conditional});
        auto* second = new KorvSection(QStringLiteral("B"), {new KorvListRow({.title = QStringLiteral("Row")})});
        auto* third = new KorvSection(QStringLiteral("C"), {new KorvListRow({.title = QStringLiteral("Row")})});
        conditional->hide();
        KorvSectionGrid grid({first, second, third});
        grid.resize(816, grid.heightForWidth(816));
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(first->rowCount(), 1);
        QCOMPARE(grid.columnOf(), (QList<int>{0, 1, 0}));
        const int shortHeight = first->height();

        conditional->show();
        QCOMPARE(first->rowCount(), 2);
        QTRY_COMPARE(grid.columnOf(), (QList<int>{0, 1, 1}));
        QTRY_VERIFY(first->height() > shortHeight);
        QCOMPARE(third->geometry().top(), second->geometry().bottom() + 1);
        QCOMPARE(grid.heightForWidth(816), second->height() + third->height());

        grid.hide();
        conditional->hide();
        grid.show();
        QCOMPARE(grid.columnOf(), (QList<int>{0, 1, 0}));
        QCOMPARE(first->height(), shortHeight);
    }

    void rowIconFollowsSetIcon()
    {
        korvtest::PaintHost host(QSize(360, 60));
        auto* row = new KorvListRow({.title = QStringLiteral("Theme")}, &host);
        row->setGeometry(0, 0, 360, 60);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QRect box(14, 14, 32, 32);
        const QImage empty = host.grab(box).toImage();
        row->setIcon(0xE8AC);
        QTRY_VERIFY(host.grab(box).toImage() != empty);
        const QImage power = host.grab(box).toImage();
        row->setIcon(0xE9E0);
        QTRY_VERIFY(host.grab(box).toImage() != power);
        row->setIcon(0);
        QTRY_COMPARE(host.grab(box).toImage(), empty);
    }

    void buttonStatesPickTextTapAndCursor_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("withTap");
        QTest::addColumn<bool>("withCancel");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tapped");
        QTest::addColumn<bool>("handCursor");
        QTest::newRow("idle") << false << true << false << "Connect"
                              << "tap" << true;
        QTest::newRow("idle without action") << false << false << false << "Connect"
                                             << "" << true;
        QTest::newRow("busy") << true << true << false << "Connecting…"
                              << "" << false;
        QTest::newRow("busy cancellable") << true << true << true << "Connecting…  ·  Tap to cancel"
                                          << "cancel" << true;
    }
    void buttonStatesPickTextTapAndCursor()
    {
        QFETCH(bool, busy);
        QFETCH(bool, withTap);
        QFETCH(bool, withCancel);
        QFETCH(QString, text);
        QFETCH(QString, tapped);
        QFETCH(bool, handCursor);
        QString got;
        PrimaryActionButton button({.label = QStringLiteral("Connect"),
                                    .onTap = withTap ? TapAction([&] { got += "tap"; }) : TapAction(),
                                    .busy = busy,
                                    .busyLabel = QStringLiteral("Connecting…"),
                                    .onCancel = withCancel ? TapAction([&] { got += "cancel"; }) : TapAction()});
        button.resize(320, 44);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QCOMPARE(button.text(), text);
        QCOMPARE(button.cursor().shape() == Qt::PointingHandCursor, handCursor);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 40)); // an empty corner takes taps too
        QCOMPARE(got, tapped);
        // The keyboard presses it as a tap does, once per press.
        QCOMPARE(button.focusPolicy(), Qt::StrongFocus);
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            got.clear();
            QTest::keyClick(&button, key);
            QCOMPARE(got, tapped);
        }
        got.clear();
        QTest::keyPress(&button, Qt::Key_Space, {}, -1);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(&button, &repeat);
        QCOMPARE(got, tapped);
    }

    void aReleaseOutsideIsNoTap()
    {
        int taps = 0;
        PrimaryActionButton button({.label = QStringLiteral("Go"), .onTap = [&] { ++taps; }});
        button.resize(320, 44);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(10, 80));
        QCOMPARE(taps, 0);
    }

    void longTextsElideOnOneLine()
    {
        KorvListRow row({.title = QString(10000, QLatin1Char('W')), .subtitle = QStringLiteral("first\nsecond")});
        row.resize(360, row.sizeHint().height());
        QVERIFY(row.text().endsWith(QChar(0x2026)));
        QVERIFY(row.text().size() < 60);
        QCOMPARE(row.subtitleText(), QStringLiteral("first second"));
    }

    void dividerComesAndGoes()
    {
        korvtest::PaintHost host(QSize(360, 80));
        auto* trailing = new QLabel(QStringLiteral("x"));
        auto* row = new KorvListRow({.title = QStringLiteral("Core log"), .trailing = trailing}, &host);
        const int plain = row->sizeHint().height();
        row->resize(360, plain);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QPoint bottom(180, plain - 1);
        QVERIFY(!near(pixel(host, bottom), KorvColors::borderSoft(), 1));
        const int trailingCentre = trailing->geometry().center().y();

        row->setDivider(true);
        QVERIFY(row->hasDivider());
        QCOMPARE(row->sizeHint().height(), plain + 1);
        row->resize(360, plain + 1);
        QVERIFY(near(pixel(host, QPoint(180, plain)), over(KorvColors::borderSoft(), KorvColors::bg())));
        // The trailing view stays centred on the body, above the line.
        QCOMPARE(trailing->geometry().center().y(), trailingCentre);

        row->setDivider(false);
        QCOMPARE(row->sizeHint().height(), plain);
    }

    void switchAsksButNeverFlipsItself()
    {
        QList<bool> asked;
        KorvSwitch toggle(false, [&](bool value) { asked.append(value); });
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        QCOMPARE(toggle.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QCOMPARE(asked, QList<bool>{true});
        QCOMPARE(toggle.value(), false);
        QCOMPARE(toggle.knobPosition(), 0.0);

        toggle.setValue(true);
        QCOMPARE(toggle.clock()->state(), QAbstractAnimation::Running);
        QTRY_COMPARE(toggle.knobPosition(), 1.0);
        QTRY_COMPARE(toggle.clock()->state(), QAbstractAnimation::Stopped); // still again: no frames
    }

    // A page sets its switches before it is shown; they appear in place instead of sliding there.
    void switchSetBeforeShownDoesNotSlide()
    {
        KorvSwitch toggle(false, {});
        toggle.setValue(true);
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        QCOMPARE(toggle.knobPosition(), 1.0);
        QCOMPARE(toggle.clock()->state(), QAbstractAnimation::Stopped);
    }

    void switchPaintsTrackAndKnob_data() { addBrightnessRows(); }
    void switchPaintsTrackAndKnob()
    {
        QFETCH(Brightness, brightness);
        KorvTheme::setBrightness(brightness);
        korvtest::PaintHost host(QSize(60, 40));
        auto* on = new KorvSwitch(true, {}, &host);
        on->move(10, 10);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(near(pixel(host, QPoint(16, 21)), KorvColors::accent())); // track, left of the knob
        QVERIFY(near(pixel(host, QPoint(40, 21)), KorvColors::onAccent())); // knob on the right
        on->setValue(false);
        QTRY_COMPARE(on->knobPosition(), 0.0);
        QVERIFY(near(pixel(host, QPoint(44, 21)), over(KorvColors::tint(0.1), KorvColors::bg())));
        QVERIFY(near(pixel(host, QPoint(22, 21)), KorvColors::onIdle()));
    }

    void cardAndSectionPaintTheirBoxes_data() { addBrightnessRows(); }
    void cardAndSectionPaintTheirBoxes()
    {
        QFETCH(Brightness, brightness);
        KorvTheme::setBrightness(brightness);
        korvtest::PaintHost host(QSize(200, 120));
        auto* card = new KorvCard(nullptr, 16, 16, {}, &host);
        card->setGeometry(10, 10, 180, 100);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(near(pixel(host, QPoint(100, 60)), KorvColors::surface()));
        QVERIFY(near(pixel(host, QPoint(100, 10)), KorvColors::border()));
        QVERIFY(near(pixel(host, QPoint(11, 11)), KorvColors::bg())); // outside the rounded corner
    }

    // The box is kept as a picture; it must equal the outline drawn straight, at each pixel ratio.
    void cardBoxEqualsItsOutline_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1") << 1.0;
        QTest::newRow("2") << 2.0;
        QTest::newRow("1.5") << 1.5;
    }
    void cardBoxEqualsItsOutline()
    {
        QFETCH(qreal, ratio);
        const auto blank = [ratio] {
            QImage image((QSizeF(120, 80) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(KorvColors::bg());
            return image;
        };
        QImage box = blank();
        QPainter boxPainter(&box);
        KorvCard::paintBox(boxPainter, QRectF(10, 10, 100, 60), 12);
        boxPainter.end();
        QImage outline = blank();
        QPainter outlinePainter(&outline);
        outlinePainter.setRenderHint(QPainter::Antialiasing);
        outlinePainter.setPen(QPen(KorvColors::border(), 1));
        outlinePainter.setBrush(KorvColors::surface());
        outlinePainter.drawRoundedRect(QRectF(10.5, 10.5, 99, 59), 11.5, 11.5);
        outlinePainter.end();
        for (int y = 0; y < box.height(); ++y) {
            for (int x = 0; x < box.width(); ++x) {
                if (!near(box.pixelColor(x, y), outline.pixelColor(x, y))) {
                    QFAIL(qPrintable(QStringLiteral("differs at %1, %2").arg(x).arg(y)));
                }
            }
        }
    }

    void markShadowReachesPastItsBox()
    {
        korvtest::PaintHost host(QSize(200, 200));
        auto* mark = new KorvMark(52, &host);
        mark->move(74, 74);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(mark->size(), QSize(52, 52));
        const QColor shadow = pixel(host, QPoint(100, 70));
        QVERIFY(!near(shadow, KorvColors::bg(), 4));
        QVERIFY(shadow.green() > KorvColors::bg().green()); // an accent glow
        QVERIFY(near(pixel(host, QPoint(100, 20)), KorvColors::bg()));
        const QColor body = pixel(host, QPoint(79, 100)); // left of the glyph: the gradient's middle
        QVERIFY(body.green() <= KorvColors::accentHi().green() && body.green() >= KorvColors::accentLo().green());
    }

    void signalBarsLightByLatency_data()
    {
        QTest::addColumn<std::optional<int>>("ms");
        QTest::addColumn<int>("lit");
        QTest::newRow("none") << std::optional<int>() << 0;
        QTest::newRow("-1") << std::optional<int>(-1) << 0;
        QTest::newRow("0") << std::optional<int>(0) << 4;
        QTest::newRow("19") << std::optional<int>(19) << 4;
        QTest::newRow("20") << std::optional<int>(20) << 3;
        QTest::newRow("31") << std::optional<int>(31) << 3;
        QTest::newRow("32") << std::optional<int>(32) << 2;
        QTest::newRow("54") << std::optional<int>(54) << 2;
        QTest::newRow("55") << std::optional<int>(55) << 1;
        QTest::newRow("900") << std::optional<int>(900) << 1;
    }
    void signalBarsLightByLatency()
    {
        QFETCH(std::optional<int>, ms);
        QFETCH(int, lit);
        QCOMPARE(SignalBars::litBars(ms), lit);
    }

    void signalBarsTakeThePingColour()
    {
        korvtest::PaintHost host(QSize(30, 20));
        auto* bars = new SignalBars(22, &host);
        bars->move(5, 5);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(near(pixel(host, QPoint(6, 14)), KorvColors::accent())); // 22 ms: three bars in accent
        QVERIFY(near(pixel(host, QPoint(18, 10)),
                     over(QColor::fromRgbF(KorvColors::muted().redF(), KorvColors::muted().greenF(),
                                           KorvColors::muted().blueF(), 0.45),
                          KorvColors::bg())));
    }

    void signalBarsPaintWhereTheRowSays()
    {
        // The list rows paint the bars themselves, at their own offset.
        QImage drawn(QSize(40, 30), QImage::Format_ARGB32);
        drawn.fill(Qt::transparent);
        {
            QPainter painter(&drawn);
            SignalBars::paint(painter, QPointF(10, 7), 40);
        }
        QCOMPARE(drawn.pixelColor(11, 16), pingColour(40)); // first bar, lit
        QCOMPARE(drawn.pixelColor(15, 16), pingColour(40)); // second bar, lit
        QVERIFY(std::abs(drawn.pixelColor(23, 10).alpha() - qRound(0.45 * 255)) <= 1); // fourth bar, unlit
        int outside = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const bool inBox = x >= 10 && x < 25 && y >= 7 && y < 18;
                outside += !inBox && drawn.pixelColor(x, y).alpha() > 0 ? 1 : 0;
            }
        }
        QCOMPARE(outside, 0);
    }

    void quotaBarFillsAndColours_data()
    {
        QTest::addColumn<qreal>("percent");
        QTest::addColumn<qreal>("fill");
        QTest::addColumn<QString>("colour");
        QTest::newRow("74.9") << 74.9 << 0.749 << "accent";
        QTest::newRow("75") << 75.0 << 0.75 << "warn";
        QTest::newRow("90") << 90.0 << 0.9 << "danger";
        QTest::newRow("130") << 130.0 << 1.0 << "danger";
        QTest::newRow("-5") << -5.0 << 0.0 << "accent";
        QTest::newRow("NaN") << std::numeric_limits<qreal>::quiet_NaN() << 0.0 << "accent";
        QTest::newRow("infinity") << std::numeric_limits<qreal>::infinity() << 1.0 << "danger";
    }
    void quotaBarFillsAndColours()
    {
        QFETCH(qreal, percent);
        QFETCH(qreal, fill);
        QFETCH(QString, colour);
        const QuotaBar bar(percent, 4);
        QVERIFY(qAbs(bar.fill() - fill) < 1e-9);
        const QColor expected = colour == "danger" ? KorvColors::danger()
            : colour == "warn"                     ? KorvColors::warn()
                                                   : KorvColors::accent();
        QCOMPARE(bar.fillColour(), expected);
    }

    void sparkDrawsScaledLines_data()
    {
        QTest::addColumn<QList<qreal>>("values");
        QTest::addColumn<int>("lineRow"); // where the line crosses the middle column; -1 for nothing drawn
        const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
        QTest::newRow("all zero: flat at the bottom") << QList<qreal>{0, 0, 0} << 19;
        QTest::newRow("single value: nothing") << QList<qreal>{5} << -1;
        QTest::newRow("peak in the middle: top") << QList<qreal>{0, 10, 0} << 0;
        QTest::newRow("non-finite counts as 0") << QList<qreal>{4, nan, 4} << 19;
    }
    void sparkDrawsScaledLines()
    {
        QFETCH(QList<qreal>, values);
        QFETCH(int, lineRow);
        QImage image(101, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paintSpark(painter, QRectF(0, 0, 101, 20), values, Qt::red, 2, false);
        }
        int row = -1;
        for (int y = 0; y < 20 && row < 0; ++y) {
            if (qAlpha(image.pixel(50, y)) > 200) {
                row = y;
            }
        }
        QCOMPARE(row, lineRow == 19 ? 18 : lineRow);
    }

    void protoChipTakesTheProtocolColour()
    {
        korvtest::PaintHost host(QSize(100, 30));
        auto* chip = new ProtoChip(QStringLiteral("VLESS"), QStringLiteral("VLESS"), &host);
        chip->resize(chip->sizeHint());
        chip->move(5, 5);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QColor wash = KorvColors::vless();
        wash.setAlphaF(0.15);
        QVERIFY(near(pixel(host, QPoint(7, 7)), over(wash, KorvColors::bg())));
    }

    void pillPulsesAsATriangleWave_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<qreal>("phase");
        QTest::newRow("0") << 0 << 0.0;
        QTest::newRow("1100") << 1100 << 0.5;
        QTest::newRow("2200") << 2200 << 1.0;
        QTest::newRow("3300") << 3300 << 0.5;
        QTest::newRow("4400") << 4400 << 0.0;
    }
    void pillPulsesAsATriangleWave()
    {
        QFETCH(int, ms);
        QFETCH(qreal, phase);
        StatusPill pill(QStringLiteral("Protected"), KorvColors::accent(), true);
        pill.clock()->setCurrentTime(ms);
        QVERIFY(qAbs(pill.pulsePhase() - phase) < 1e-9);
        QCOMPARE(pill.text(), QStringLiteral("PROTECTED"));
    }

    // A pulse frame repaints only around the dot; what the window shows after many frames is the whole pill.
    void pulseFramesLeaveTheWholePicture()
    {
        korvtest::PaintHost host(QSize(200, 60));
        auto* pill = new StatusPill(QStringLiteral("Live"), KorvColors::accent(), true, 0, &host);
        pill->move(20, 16);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QWindow* window = host.windowHandle();
        const auto shown = [&] { return window->screen()->grabWindow(host.winId()).toImage(); };
        for (int ms = 0; ms <= 2200; ms += 110) {
            pill->clock()->setCurrentTime(ms);
            QApplication::processEvents();
        }
        const QImage frames = shown();
        host.repaint();
        const QImage whole = shown();
        QCOMPARE(frames.size(), whole.size());
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                if (!near(frames.pixelColor(x, y), whole.pixelColor(x, y))) {
                    QFAIL(qPrintable(QStringLiteral("differs at %1, %2").arg(x).arg(y)));
                }
            }
        }
    }

    void reducedMotionStandsStill()
    {
        setReducedMotionOverride(true);
        korvtest::PaintHost host(QSize(400, 100));
        auto* pill = new StatusPill(QStringLiteral("Live"), KorvColors::accent(), true, 0, &host);
        auto* button = new PrimaryActionButton({.label = QStringLiteral("Connect")}, &host);
        button->setGeometry(10, 40, 320, 44);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(pill->clock()->state(), QAbstractAnimation::Stopped);
        pill->clock()->setCurrentTime(2200);
        QCOMPARE(pill->pulsePhase(), 0.0);
        QVERIFY(!button->sheenShown());
        QCOMPARE(button->clock()->state(), QAbstractAnimation::Stopped);
    }

    void sheenSweepsAcrossTheButton()
    {
        korvtest::PaintHost host(QSize(340, 64));
        auto* button = new PrimaryActionButton({.label = QString()}, &host);
        button->setGeometry(10, 10, 320, 44);
        // t = 0.5: alignment 0, the band centred.
        button->clock()->setCurrentTime(1300);
        const QColor middle = pixel(host, QPoint(170, 14));
        button->clock()->setCurrentTime(0);
        const QColor away = pixel(host, QPoint(170, 14));
        QVERIFY(near(away, KorvColors::accent()));
        QVERIFY(middle.lightness() > away.lightness() + 20);
        QVERIFY(button->sheenShown());
        button->setOptions({.label = QString(), .danger = true});
        QVERIFY(!button->sheenShown());
    }

    // A clock runs only while its picture moves and its view is shown.
    void clocksRunOnlyForMovingShownPictures()
    {
        korvtest::PaintHost host(QSize(400, 200));
        auto* still = new StatusPill(QStringLiteral("Idle"), KorvColors::muted(), false, 0, &host);
        auto* pulsing = new StatusPill(QStringLiteral("Live"), KorvColors::accent(), true, 0, &host);
        auto* danger = new PrimaryActionButton({.label = QStringLiteral("Stop"), .danger = true}, &host);
        auto* busyDanger = new PrimaryActionButton({.busy = true, .danger = true, .busyLabel = "Working…"}, &host);
        danger->setGeometry(0, 40, 320, 44);
        busyDanger->setGeometry(0, 100, 320, 44);
        QCOMPARE(pulsing->clock()->state(), QAbstractAnimation::Stopped); // never shown

        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(still->clock()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(danger->clock()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(pulsing->clock()->state(), QAbstractAnimation::Running);
        QCOMPARE(busyDanger->clock()->state(), QAbstractAnimation::Running);

        host.setWindowState(Qt::WindowMinimized);
        QTRY_COMPARE(pulsing->clock()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(busyDanger->clock()->state(), QAbstractAnimation::Stopped);
        host.setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(pulsing->clock()->state(), QAbstractAnimation::Running);

        pulsing->setLook(QStringLiteral("Idle"), KorvColors::muted(), false);
        QCOMPARE(pulsing->clock()->state(), QAbstractAnimation::Stopped);
    }
};

const korvtest::SuiteRegistration testCommonSuite{"test_common", korvtest::run<TestCommon, korvtest::AppKind::widgets>};

#include "test_common.moc"
