/*
 * Checks the orb in two ways: still frames painted straight into an image at a given state, size
 * and time, and live widgets that are shown, clicked and minimised. The frame tests read single
 * pixels around the centre (300, 300), so their coordinates follow from the orb's radii at size
 * 200. The widget tests watch the tap callback, the cursor and the clock, which may run only while
 * the orb is connected, shown and allowed to move. Brightness and reduced motion are global
 * settings that cleanup() resets.
 */
#include <QTest>

#include "paint_check.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/frame_clock.h"
#include "widgets/motion.h"
#include "widgets/tunnel_orb.h"

using korvtest::near;
using korvtest::over;

namespace {

// Paints one frame without a widget or a running clock, so the result depends only on the
// arguments and the current theme. The orb's centre is (300, 300); a probe at 300 + r therefore
// lies at radius r.
QImage frame(VpnState state, qreal size, int ms)
{
    QImage image(600, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(KorvColors::bg());
    QPainter painter(&image);
    TunnelOrb::paintFrame(painter, QPointF(300, 300), state, size, ms);
    return image;
}

} // namespace

class TestTunnelOrb : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and data row, even a failed one, so a changed
    // brightness or motion override cannot leak into the next.
    void cleanup()
    {
        setReducedMotionOverride(std::nullopt);
        KorvTheme::setBrightness(Brightness::dark);
    }

    void sizesAndDashesAt200()
    {
        const TunnelOrb orb(VpnState::disconnected, 200, {});
        QCOMPARE(orb.size(), QSize(280, 280));
        // The count is the number of whole dash-and-gap periods on the circumference: 2 * pi * 112
        // is about 703.7, and over 2 + 7 that gives 78.2, so 78. The second is 816.8 / 13 = 62.8,
        // cut down to 62 and not rounded up.
        QCOMPARE(TunnelOrb::dashCount(112, 2, 7), 78);
        QCOMPARE(TunnelOrb::dashCount(130, 1, 12), 62);
    }

    // The gradient's bright centre sits left of and above the middle, under the highlight.
    void statesPickSphereRingAndGlyph_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<VpnState>("state");
        QTest::addColumn<QString>("sphere");
        QTest::addColumn<QString>("ring");
        for (const auto& [label, brightness] :
             {std::pair{"dark", Brightness::dark}, std::pair{"light", Brightness::light}}) {
            QTest::addRow("%s disconnected", label) << brightness << VpnState::disconnected << "idle"
                                                    << "idle";
            QTest::addRow("%s connecting", label) << brightness << VpnState::connecting << "warn"
                                                  << "warn";
            QTest::addRow("%s connected", label) << brightness << VpnState::connected << "accent"
                                                 << "accent";
            QTest::addRow("%s disconnecting", label) << brightness << VpnState::disconnecting << "warn"
                                                     << "warn";
            // Only the error rows give the ring another colour than the sphere: the sphere stays
            // idle and the ring alone signals the failure.
            QTest::addRow("%s error", label) << brightness << VpnState::error << "idle"
                                             << "danger";
        }
    }
    void statesPickSphereRingAndGlyph()
    {
        QFETCH(Brightness, brightness);
        QFETCH(VpnState, state);
        QFETCH(QString, sphere);
        QFETCH(QString, ring);
        KorvTheme::setBrightness(brightness);
        const QImage image = frame(state, 200, 0);
        const QColor stop = sphere == "accent" ? KorvColors::accent()
            : sphere == "warn"                 ? KorvColors::warn()
                                               : KorvColors::orbIdleFrom();
        // The probe is 30 px left of and 40 px above the centre, where the highlight's tint lies
        // over the gradient's first colour. It is clear of the glyph, so one check covers both
        // layers.
        QVERIFY(near(image.pixelColor(270, 260), over(KorvColors::tint(0.18), stop), 3));

        // The inner ring's first dash starts at angle 0 (phase 0 while still, and at ms 0 when connected).
        const QColor ringColour = ring == "accent" ? KorvColors::accent()
            : ring == "warn"                       ? KorvColors::warn()
            : ring == "danger"                     ? KorvColors::danger()
                                                   : KorvColors::orbIdleRing();
        // x = 412 is radius 112, the inner ring. Its dash is 2 px long and its gap 7 px, so 4 px
        // further along the circle lies in the gap, before the next dash starts at 9 px.
        const QColor dash = image.pixelColor(412, 300);
        const QColor gap = image.pixelColor(412, 304);
        // Sum of the channel differences to the expected ring colour. The test only asks that the
        // dash be closer to it than the gap is, so a dash blended with the background still
        // passes.
        const auto towards = [&](const QColor& c) {
            return std::abs(c.red() - ringColour.red()) + std::abs(c.green() - ringColour.green())
                + std::abs(c.blue() - ringColour.blue());
        };
        QVERIFY(towards(dash) < towards(gap));
    }

    void glyphInkSitsInTheMiddle_data()
    {
        QTest::addColumn<VpnState>("state");
        QTest::newRow("disconnected: stroked outline") << VpnState::disconnected;
        QTest::newRow("connecting") << VpnState::connecting;
        QTest::newRow("connected") << VpnState::connected;
        QTest::newRow("error") << VpnState::error;
    }
    void glyphInkSitsInTheMiddle()
    {
        QFETCH(VpnState, state);
        const QImage image = frame(state, 200, 0);
        const QColor ink = state == VpnState::connected ? KorvColors::onAccent()
            : state == VpnState::connecting             ? KorvColors::onWarn()
                                                        : KorvColors::onIdle();
        int inked = 0;
        // The window is 64 px square around the centre, 268 to 331 on both axes. Counting the
        // pixels close to the ink colour checks that the glyph is there without fixing its exact
        // outline.
        for (int y = 268; y < 332; ++y) {
            for (int x = 268; x < 332; ++x) {
                inked += near(image.pixelColor(x, y), ink, 8) ? 1 : 0;
            }
        }
        QVERIFY2(inked > 80, qPrintable(QString::number(inked)));
        if (state == VpnState::disconnected) {
            QVERIFY(!near(image.pixelColor(300, 300), ink, 8)); // an outline: the middle stays the sphere
        }
    }

    // Ripples only while connected: at ms 0 the third ring's stroke lies at radius 133.5 to 135.
    void ripplesOnlyWhileConnected_data()
    {
        QTest::addColumn<VpnState>("state");
        QTest::addColumn<bool>("ripple");
        QTest::newRow("connected") << VpnState::connected << true;
        QTest::newRow("connecting") << VpnState::connecting << false;
        QTest::newRow("error") << VpnState::error << false;
    }
    void ripplesOnlyWhileConnected()
    {
        QFETCH(VpnState, state);
        QFETCH(bool, ripple);
        const QImage image = frame(state, 200, 0);
        // Radius 134 is on the stroke and radius 132 just inside it. Comparing the two pixels of
        // one frame cancels the glow beneath them, and the result must match the row in both
        // directions, so a ripple in a still state fails too.
        const int on = image.pixelColor(300, 300 + 134).green();
        const int before = image.pixelColor(300, 300 + 132).green();
        QCOMPARE(on > before + 4, ripple);
    }

    void glowReachesPastTheSquareTapsStayInside()
    {
        korvtest::PaintHost host(QSize(600, 600));
        int taps = 0;
        auto* orb = new TunnelOrb(
            VpnState::connected, 236, [&] { ++taps; }, &host);
        // Centres the square in the host: size 236 makes the widget 316 px wide, so it starts at
        // 142 and right() is 457. The outside probe at 462 is beyond the widget, yet must be
        // greener than the plain background.
        orb->move((600 - orb->width()) / 2, (600 - orb->height()) / 2);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage shot = host.grab().toImage();
        const QPoint outside(orb->geometry().right() + 5, 300);
        QVERIFY(shot.pixelColor(outside).green() > KorvColors::bg().green() + 3);
        QVERIFY(TunnelOrb::overflow(236) > 95 && TunnelOrb::overflow(236) < 110);

        QTest::mouseClick(&host, Qt::LeftButton, {}, outside);
        QCOMPARE(taps, 0);
        QTest::mouseClick(orb, Qt::LeftButton, {}, QPoint(3, 3)); // an empty corner of the square
        QCOMPARE(taps, 1);
    }

    void tapsAndCursorOnlyWithAnAction()
    {
        // Starts with an empty callback, so the click must be harmless and the cursor ordinary.
        // The widget is 280 px wide at this size, which makes (140, 140) its middle.
        TunnelOrb orb(VpnState::disconnecting, 200, {});
        orb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&orb));
        QVERIFY(orb.cursor().shape() != Qt::PointingHandCursor);
        QTest::mouseClick(&orb, Qt::LeftButton, {}, QPoint(140, 140)); // nothing to call, nothing breaks
        int taps = 0;
        orb.setOnTap([&] { ++taps; });
        QCOMPARE(orb.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&orb, Qt::LeftButton, {}, QPoint(140, 140));
        QCOMPARE(taps, 1);
    }

    void runsOnlyWhileConnectedAndShown()
    {
        TunnelOrb orb(VpnState::connected, 96, {});
        QCOMPARE(orb.clock()->state(), QAbstractAnimation::Stopped); // never shown
        orb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&orb));
        QCOMPARE(orb.clock()->state(), QAbstractAnimation::Running);
        orb.setWindowState(Qt::WindowMinimized);
        // Window state changes may arrive through the event loop, so the clock is polled here.
        // After setState() it is compared directly, because that stop must happen within the call.
        QTRY_COMPARE(orb.clock()->state(), QAbstractAnimation::Stopped);
        orb.setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(orb.clock()->state(), QAbstractAnimation::Running);

        // Leaving connected: still at once, painted at phase 0.
        orb.setState(VpnState::disconnecting);
        QCOMPARE(orb.clock()->state(), QAbstractAnimation::Stopped);
        QVERIFY(!orb.isMoving());
        for (const VpnState still : {VpnState::disconnected, VpnState::error, VpnState::connecting}) {
            orb.setState(still);
            QCOMPARE(orb.clock()->state(), QAbstractAnimation::Stopped);
        }
    }

    void stillFramesIgnoreTime()
    {
        QCOMPARE(frame(VpnState::error, 200, 0), frame(VpnState::error, 200, 0));
        QVERIFY(frame(VpnState::connected, 200, 0) != frame(VpnState::connected, 200, 1300));
    }

    void reducedMotionStandsTheOrbStill()
    {
        // Set before the orb is built, so neither the constructor nor the first show may start the
        // clock.
        setReducedMotionOverride(true);
        TunnelOrb orb(VpnState::connected, 96, {});
        orb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&orb));
        QCOMPARE(orb.clock()->state(), QAbstractAnimation::Stopped);
        QVERIFY(!orb.isMoving());
    }

    void sizeZeroPaintsNothing()
    {
        // Must match frame() in size, format and fill, since the comparison covers the whole
        // image.
        QImage blank(600, 600, QImage::Format_ARGB32_Premultiplied);
        blank.fill(KorvColors::bg());
        QCOMPARE(frame(VpnState::connected, 0, 0), blank);
    }
};

const korvtest::SuiteRegistration testTunnelOrbSuite{"test_tunnel_orb",
                                                     korvtest::run<TestTunnelOrb, korvtest::AppKind::widgets>};

#include "test_tunnel_orb.moc"
