/*
 * Drives the title bar against a window manager that only records what it is asked to do. Clicks,
 * drags and double clicks go in at the bar or its buttons, and the recorded calls are compared
 * with what the gesture should cause. In the other direction the recorder emits window events, and
 * the bar's glyph, tooltip and state are read. Colours are probed pixel by pixel, after the
 * transitions have ended. Each test and data row gets a new recorder and bar.
 */
#include <QStyle>
#include <QTest>

#include "paint_check.h"
#include "recording_window_manager.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/window_chrome.h"

using korvtest::near;
using korvtest::over;
using korvtest::pixel;

class TestWindowChrome : public QObject
{
    Q_OBJECT

private:
    korvtest::RecordingWindowManager* m_windows = nullptr;
    KorvTitleBar* m_bar = nullptr;

    // Finds a button by object name; the result is null for an unknown name, so callers must pass
    // one of the three the bar sets.
    WindowButton* button(const QString& name) { return m_bar->findChild<WindowButton*>(name); }

private slots:
    // Runs before every test function and data row. The recorder comes first because the bar is
    // given a reference to it.
    void init()
    {
        m_windows = new korvtest::RecordingWindowManager;
        m_bar = new KorvTitleBar(*m_windows, QStringLiteral("Korvandish"), QStringLiteral("Idle"), false);
        m_bar->resize(1280, 40);
        m_bar->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_bar));
    }
    // The bar goes first: it is registered as a listener with the recorder while shown, so the
    // recorder has to outlive it.
    void cleanup()
    {
        delete m_bar;
        delete m_windows;
        KorvTheme::setBrightness(Brightness::dark);
    }

    void laysOutMarkTitleAndButtons()
    {
        QCOMPARE(m_bar->height(), 40);
        // Three buttons of 46 px fill the right end, close outermost: they start at 1280 - 46 =
        // 1234, then 1188, then 1142, and take the full height of 40.
        QCOMPARE(button("closeButton")->geometry(), QRect(1280 - 46, 0, 46, 40));
        QCOMPARE(button("maximiseButton")->geometry(), QRect(1280 - 92, 0, 46, 40));
        QCOMPARE(button("minimiseButton")->geometry(), QRect(1280 - 138, 0, 46, 40));
        QCOMPARE(m_bar->text(), QStringLiteral("Korvandish"));
        QVERIFY(near(pixel(*m_bar, QPoint(700, 20)), KorvColors::surface()));
        // Row 39 is the last of the 40 and holds the border line, while row 20 shows the plain
        // surface.
        QVERIFY(near(pixel(*m_bar, QPoint(700, 39)), KorvColors::borderSoft()));
    }

    void buttonsRunTheirActions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<QString>("call");
        QTest::newRow("minimise") << "minimiseButton" << false << "minimize";
        QTest::newRow("maximise") << "maximiseButton" << false << "maximize";
        QTest::newRow("restore") << "maximiseButton" << true << "unmaximize";
        QTest::newRow("close") << "closeButton" << false << "close";
    }
    void buttonsRunTheirActions()
    {
        QFETCH(QString, name);
        QFETCH(bool, maximised);
        QFETCH(QString, call);
        // The middle button asks the window, not what the bar last heard.
        m_windows->maximised = maximised;
        // (23, 20) is the middle of a 46 by 40 button. The recorder's flag was set without an
        // event, so the bar has not been told of it.
        QTest::mouseClick(button(name), Qt::LeftButton, {}, QPoint(23, 20));
        // Comparing the whole list also rules out a second call or a stray window move.
        QCOMPARE(m_windows->calls, QStringList{call});
    }

    void tooltipsFollowTheWindowState()
    {
        QCOMPARE(button("minimiseButton")->toolTip(), QStringLiteral("Minimise"));
        QCOMPARE(button("maximiseButton")->toolTip(), QStringLiteral("Maximise"));
        QCOMPARE(button("closeButton")->toolTip(), QStringLiteral("Close"));
        QCOMPARE(m_bar->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 700);

        // The events come from the window and not from a click, so the bar must follow changes it
        // did not ask for.
        m_windows->emitMaximize();
        QCOMPARE(button("maximiseButton")->glyph(), WindowGlyph::restore);
        QCOMPARE(button("maximiseButton")->toolTip(), QStringLiteral("Restore"));
        QVERIFY(m_bar->isMaximised());
        m_windows->emitUnmaximize();
        QCOMPARE(button("maximiseButton")->glyph(), WindowGlyph::maximise);
        QCOMPARE(button("maximiseButton")->toolTip(), QStringLiteral("Maximise"));
    }

    void refreshesAtEachShowAndListensOnlyWhileShown()
    {
        QCOMPARE(m_windows->listenerCount(), 1);
        m_bar->hide();
        QCOMPARE(m_windows->listenerCount(), 0);
        // No event reaches the hidden bar, so it can learn of this only by asking the window again
        // when it is shown.
        m_windows->maximised = true; // maximised while the bar was away
        m_bar->show();
        QCOMPARE(m_windows->listenerCount(), 1);
        QVERIFY(m_bar->isMaximised());
    }

    void dragOnTheBarMovesTheWindowOnce()
    {
        // Two pixels more than Qt's drag distance, so the first move already counts as a drag.
        // With a distance of 10 the pointer goes from 600 to 612 and then 624; the second move
        // must not start another window move.
        const int far = QApplication::startDragDistance() + 2;
        QTest::mousePress(m_bar, Qt::LeftButton, {}, QPoint(600, 20));
        QTest::mouseMove(m_bar, QPoint(600 + far, 20));
        QTest::mouseMove(m_bar, QPoint(600 + 2 * far, 20));
        QTest::mouseRelease(m_bar, Qt::LeftButton, {}, QPoint(600 + 2 * far, 20));
        QCOMPARE(m_windows->calls, QStringList{"startSystemMove"});
    }

    void dragFromAButtonMovesWithoutATap()
    {
        WindowButton* minimise = button("minimiseButton");
        QTest::mousePress(minimise, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(minimise->isPressed());
        // Passing the drag distance hands the gesture to the window move and clears the press. The
        // release at (21, 20) is inside the button again and still must not minimise.
        QTest::mouseMove(minimise, QPoint(20 + QApplication::startDragDistance() + 2, 20));
        QVERIFY(!minimise->isPressed());
        QTest::mouseRelease(minimise, Qt::LeftButton, {}, QPoint(21, 20));
        QCOMPARE(m_windows->calls, QStringList{"startSystemMove"});
    }

    void doubleClickTogglesOutsideTheButtonsOnly()
    {
        QTest::mouseDClick(m_bar, Qt::LeftButton, {}, QPoint(600, 20));
        QCOMPARE(m_windows->calls, QStringList{"maximize"});
        // Cleared so that the next comparison sees only the calls of the second double click.
        m_windows->calls.clear();
        m_windows->maximised = true;
        QTest::mouseDClick(m_bar, Qt::LeftButton, {}, QPoint(600, 20));
        QCOMPARE(m_windows->calls, QStringList{"unmaximize"});
        m_windows->calls.clear();

        QTest::mouseClick(button("minimiseButton"), Qt::LeftButton, {}, QPoint(23, 20));
        QTest::mouseDClick(button("minimiseButton"), Qt::LeftButton, {}, QPoint(23, 20));
        // Only the kind of call matters here: however many times the clicks minimise, none may
        // reach the bar as a double click and toggle the window.
        QVERIFY(!m_windows->calls.contains("maximize") && !m_windows->calls.contains("unmaximize"));
        QVERIFY(m_windows->calls.contains("minimize"));
    }

    void aReleaseOutsideIsNoTap()
    {
        WindowButton* close = button("closeButton");
        QTest::mousePress(close, Qt::LeftButton, {}, QPoint(20, 20));
        // Back inside the bar, so the move area sees no drag beyond the distance; the release is off the button.
        QTest::mouseRelease(close, Qt::LeftButton, {}, QPoint(-2, 20));
        // The release at x = -2 is at 1234 - 2 = 1232 in the bar, over the maximise button. The
        // empty list shows that neither button took it as a tap.
        QCOMPARE(m_windows->calls, QStringList{});
    }

    // Hovered and pressed looks, after the 140 ms transitions settle.
    void buttonLooks_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<qreal>("alpha");
        for (const auto& [label, brightness] :
             {std::pair{"dark", Brightness::dark}, std::pair{"light", Brightness::light}}) {
            QTest::addRow("%s minimise hovered", label) << brightness << "minimiseButton" << false << 0.1;
            QTest::addRow("%s minimise pressed", label) << brightness << "minimiseButton" << true << 0.85;
            QTest::addRow("%s close hovered", label) << brightness << "closeButton" << false << 1.0;
            QTest::addRow("%s close pressed", label) << brightness << "closeButton" << true << 0.85;
        }
    }
    void buttonLooks()
    {
        QFETCH(Brightness, brightness);
        QFETCH(QString, name);
        QFETCH(bool, pressed);
        QFETCH(qreal, alpha);
        KorvTheme::setBrightness(brightness);
        WindowButton* target = button(name);
        // A point near the button's corner, away from the glyph, shows the background alone. It is
        // mapped to the bar because the bar is what gets painted.
        const QPoint probe = target->mapTo(m_bar, QPoint(3, 3));
        QVERIFY(near(pixel(*m_bar, probe), KorvColors::surface()));
        // The enter event is sent by hand, so the hover does not depend on where the real pointer
        // is.
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), target->mapToGlobal(QPointF(3, 3)));
        QApplication::sendEvent(target, &enter);
        if (pressed) {
            QTest::mousePress(target, Qt::LeftButton, {}, QPoint(3, 3));
        }
        QTRY_VERIFY(!target->isAnimating());
        // tint(0.1) supplies only the colour; its alpha is replaced by the row's, for example 0.85
        // when pressed. The result is laid over the surface, as the button is painted on the bar.
        QColor base = name == "closeButton" ? KorvColors::danger() : KorvColors::tint(0.1);
        base.setAlphaF(alpha);
        QVERIFY(near(pixel(*m_bar, probe), over(base, KorvColors::surface())));

        // In the pressed rows the mouse button is still down here, so leaving alone has to clear
        // the press. The flags change at once while the colour fades back, hence the second wait.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(target, &leave);
        QVERIFY(!target->isHovered() && !target->isPressed()); // both cleared at once
        QTRY_VERIFY(!target->isAnimating());
        QVERIFY(near(pixel(*m_bar, probe), KorvColors::surface()));
    }

    void glyphsPaintTheirShapes_data()
    {
        QTest::addColumn<WindowGlyph>("glyph");
        QTest::addColumn<QPoint>("inked");
        QTest::addColumn<QPoint>("blank");
        // Each row pairs a pixel on a stroke with one the shape leaves empty: the bar lies in row
        // 5, so row 1 is blank. For maximise the left edge is inked and the middle is open, which
        // tells an outline from a filled square.
        QTest::newRow("minimise") << WindowGlyph::minimise << QPoint(5, 5) << QPoint(5, 1);
        QTest::newRow("maximise") << WindowGlyph::maximise << QPoint(0, 5) << QPoint(5, 5);
        QTest::newRow("restore") << WindowGlyph::restore << QPoint(10, 1) << QPoint(5, 6);
        QTest::newRow("close") << WindowGlyph::close << QPoint(5, 5) << QPoint(5, 1);
    }
    void glyphsPaintTheirShapes()
    {
        QFETCH(WindowGlyph, glyph);
        QFETCH(QPoint, inked);
        QFETCH(QPoint, blank);
        QImage image(11, 11, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paintWindowGlyph(painter, QRectF(0, 0, 11, 11), glyph, Qt::black);
        }
        // Thin strokes may cover a pixel only in part, so a moderate alpha is enough, while the
        // blank pixel must be exactly 0.
        QVERIFY(qAlpha(image.pixel(inked)) > 100);
        QCOMPARE(qAlpha(image.pixel(blank)), 0);
    }

    void dotShowsConnectedOnly_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected") << "Connected" << true;
        QTest::newRow("connecting") << "Connecting…" << false;
        QTest::newRow("error") << "Error" << false;
    }
    void dotShowsConnectedOnly()
    {
        QFETCH(QString, status);
        QFETCH(bool, connected);
        m_bar->setStatus(status, connected);
        // Polled, since the dot need not have its new colour at once. The flag alone decides the
        // colour; the text is only displayed.
        QTRY_VERIFY(m_bar->dotColour() == (connected ? KorvColors::accent() : KorvColors::muted()));
        QCOMPARE(m_bar->statusText(), status);
    }
};

const korvtest::SuiteRegistration testWindowChromeSuite{"test_window_chrome",
                                                        korvtest::run<TestWindowChrome, korvtest::AppKind::widgets>};

#include "test_window_chrome.moc"
