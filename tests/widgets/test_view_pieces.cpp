/*
 * Tests small view parts one by one: the switch between keyed pages, text cut to a number of
 * lines, the toast for a failed action, orb sizes and chips pressed by key. The switch runs on a
 * hand-driven clock, so its timing does not depend on the machine. The toast is polled for, as it
 * follows from a coroutine's failure. The tables hold mainly edge cases such as control
 * characters, overlong words and a size that is not a number.
 */
#include <cmath>
#include <stdexcept>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "suite_registry.h"
#include "test_main.h"
#include "widgets/elided_label.h"
#include "widgets/elided_line.h"
#include "widgets/frame_clock.h"
#include "widgets/keyed_switch.h"
#include "widgets/notice_chip.h"
#include "widgets/tunnel_orb.h"
#include "widgets/view_action.h"

namespace {

// The unreachable co_return is what makes this a coroutine: the exception is then kept in the task
// and reaches whoever awaits it, where a plain function would throw at the call. The text is taken
// by value so that the coroutine owns its copy.
QCoro::Task<> failing(QString what)
{
    throw std::runtime_error(what.toStdString());
    co_return;
}

// Returns the text of the first visible toast, or an empty string if none is shown. Toasts are
// looked for among the window's direct children, and each visible one must contain a QLabel.
QString toastText(QWidget* window)
{
    for (QWidget* toast : window->findChildren<QWidget*>(QStringLiteral("korvToast"), Qt::FindDirectChildrenOnly)) {
        if (toast->isVisible()) {
            return toast->findChild<QLabel*>()->text();
        }
    }
    return {};
}

} // namespace

class TestViewPieces : public QObject
{
    Q_OBJECT
private slots:
    // The old child goes at once; the same key keeps the child there is; the switch ends after its time.
    void keyedSwitch()
    {
        QWidget window;
        window.resize(400, 300);
        ManualFrameClock time;
        auto* pages = new KeyedSwitch(&window);
        // From here only time.advance() moves the switch forward.
        pages->clock()->follow(&time);
        pages->resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        pages->switchTo(0, std::make_unique<QWidget>());
        // A QPointer turns null when its widget is deleted, which is how the test sees that the
        // old page is gone.
        QPointer<QWidget> first = pages->current();
        QVERIFY(!pages->isSwitching());
        pages->switchTo(0, std::make_unique<QWidget>());
        QCOMPARE(pages->current(), first.data());
        pages->switchTo(1, std::make_unique<QWidget>());
        QVERIFY(!first);
        QVERIFY(pages->isSwitching());
        // Sliding up from 1.5 % of its height below.
        QCOMPARE(pages->current()->y(), qRound(0.015 * 300));
        // 130 ms must leave the switch running, and 130 + 140 = 270 ms must end it.
        time.advance(130);
        QVERIFY(pages->isSwitching());
        time.advance(140);
        QVERIFY(!pages->isSwitching());
        QCOMPARE(pages->current()->y(), 0);
        QCOMPARE(pages->key(), std::optional<int>(1));
    }

    void elidedLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << "Could not connect" << 2 << 1 << false;
        QTest::newRow("paragraphs") << "First.\n\nSecond." << 8 << 3 << false;
        QTest::newRow("paragraphs cut") << "First.\n\nSecond." << 2 << 2 << true;
        // One unbroken word, so the text has to be split inside the word to fill four lines.
        QTest::newRow("10,000 characters") << QString(10000, QLatin1Char('w')) << 4 << 4 << true;
        QTest::newRow("markup stays text") << "<img src=x><b>bold</b>" << 2 << 1 << false;
        QTest::newRow("controls") << QStringLiteral("a\u0007b") << 1 << 1 << false;
    }
    void elidedLines()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        QFETCH(int, lines);
        QFETCH(bool, cut);
        const ElidedLines block(text);
        const QStringList shown = block.fitted(QApplication::font(), 400, maxLines);
        QCOMPARE(shown.size(), lines);
        // Checked in both directions: cut text ends in an ellipsis and text that fits must not.
        // The count above fails first on an empty list, so last() has an element.
        QCOMPARE(shown.last().endsWith(QChar(0x2026)), cut);
        if (text.startsWith(QLatin1Char('<'))) {
            QCOMPARE(shown.first(), text);
        }
        for (const QString& line : shown) {
            QVERIFY(!line.contains(QChar(7)));
        }
        ElidedLabel label(text, QApplication::font(), Qt::black, maxLines);
        QVERIFY(label.heightForWidth(200) > 0);
        // A width too small for a character must still give a valid height.
        QVERIFY(label.heightForWidth(1) >= 0);
    }

    // A throw becomes an error toast without "Exception: " while the page is shown; a page gone shows nothing.
    void actionsReportThrows()
    {
        QWidget window;
        window.resize(600, 400);
        auto* page = new QWidget(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        runViewAction(page, failing(QStringLiteral("Exception: The kill switch could not be released.")));
        QTRY_COMPARE(toastText(&window), QStringLiteral("The kill switch could not be released."));
        QCOMPARE(actionFailureText(QStringLiteral("  plain sentence. ")), QStringLiteral("plain sentence."));
    }

    // The widget's edge is the orb size plus 80, so 96 gives 176. Negative sizes and NaN count as
    // 0, which leaves the bare 80.
    void orbSize_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<int>("edge");
        QTest::newRow("96") << 96.0 << 176;
        QTest::newRow("236") << 236.0 << 316;
        QTest::newRow("negative") << -5.0 << 80;
        QTest::newRow("nan") << qreal(std::nan("")) << 80;
    }
    void orbSize()
    {
        QFETCH(qreal, size);
        QFETCH(int, edge);
        TunnelOrb orb(VpnState::disconnected, 200, {});
        orb.setOrbSize(size);
        QCOMPARE(orb.width(), edge);
        QCOMPARE(orb.height(), edge);
    }

    void chipsPressByKey()
    {
        int presses = 0;
        NoticeChip chip(QStringLiteral("Core log"), 0, {Qt::red}, [&presses] { ++presses; });
        QCOMPARE(chip.objectName(), QStringLiteral("coreLogButton"));
        // Object names are the label in camel case plus "Button"; the ampersand is dropped and
        // does not split or end the name.
        QCOMPARE(chipObjectName(QStringLiteral("Download & run")), QStringLiteral("downloadRunButton"));
        chip.show();
        QTest::keyClick(&chip, Qt::Key_Space);
        QTest::keyClick(&chip, Qt::Key_Return);
        QCOMPARE(presses, 2);
    }
};

const korvtest::SuiteRegistration testViewPiecesSuite{"test_view_pieces",
                                                      korvtest::run<TestViewPieces, korvtest::AppKind::widgets>};

#include "test_view_pieces.moc"
