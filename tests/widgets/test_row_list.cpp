/*
 * Drives a row list widget with synthetic mouse, key, help and focus events in a real window and
 * checks what it paints, reports and marks as current. Each test builds its own host, whose
 * callbacks append what the list reports to plain lists, and then compares those lists with the
 * expected rows. Window exposure is awaited before events are sent, and key tests also need the
 * window active, since focus depends on it. The records accumulate within a test, so a repeated
 * comparison with the same value proves that the last gesture added nothing.
 */
#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolTip>

#include "paint_check.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/row_list.h"

namespace {

// Shared by the list's options and by the tests' own coordinates, so that computed points and
// rectangles agree with the widget's layout.
constexpr int rowHeight = 48;

// A list of `count` rows in a 400 x 300 scroll area, a button after it; each row has `buttonCount` trailing
// buttons 40 px wide at its right end, the first at the far right.
struct ListHost
{
    // The callbacks capture `this`, so the host has to stay where it was built; its QWidget member
    // already rules out copying.
    explicit ListHost(int count, int buttonCount = 1)
    {
        list = new KorvRowList(
            {.rowHeight = rowHeight,
             .paintRow = [this](QPainter&, int index, const QRectF&, const QPainterPath&) { painted.append(index); },
             .buttons =
                 [buttonCount](int, const QRectF& rect) {
                     QList<QRectF> buttons;
                     for (int i = 0; i < buttonCount; ++i) {
                         // For a row rectangle ending at x = 400, button 0 spans 360 to 400 and
                         // button 1 spans 320 to 360.
                         buttons.append(QRectF(rect.right() - 40 * (i + 1), rect.top(), 40, rect.height()));
                     }
                     return buttons;
                 },
             .onTap =
                 [this](int index) {
                     taps.append(index);
                     // Taps and button presses share this list, which keeps their order relative
                     // to each other; `taps` and `buttons` hold bare row numbers.
                     actions.append(QStringLiteral("tap %1").arg(index));
                 },
             .onButton =
                 [this](int index, int button) {
                     buttons.append(index);
                     actions.append(QStringLiteral("button %1.%2").arg(index).arg(button));
                 },
             .onDelete = [this](int index) { deleted.append(index); },
             .toolTip =
                 [](int index, int button) {
                     // Button 0 gets a text that looks like markup, which the tooltip test relies
                     // on; other indexes get an empty string.
                     return button == 0 ? QStringLiteral("<img src=x> %1").arg(index) : QString();
                 }});
        list->setCount(count);
        area = new QScrollArea(&window);
        // The scroll area takes ownership of the list, and the window owns the area and the
        // button, so nothing here is deleted by hand.
        area->setWidget(list);
        // The list follows the viewport's width, which is why tests derive button positions from
        // `list->width()` and not from 400.
        area->setWidgetResizable(true);
        area->setGeometry(0, 0, 400, 300);
        // Created once the list is inside the window, so it comes after the list in the default
        // tab order. The Shift+Tab checks depend on that.
        after = new QPushButton(QStringLiteral("After"), &window);
        after->setGeometry(0, 300, 400, 30);
        window.resize(400, 330);
        window.show();
    }

    // Gives the vertical middle of a row in the list's own coordinates, unaffected by scrolling:
    // row 3 is at y = 3 * 48 + 24 = 168. The default x lies well left of the buttons.
    QPoint at(int row, int x = 100) const { return {x, row * rowHeight + rowHeight / 2}; }
    // Returns false if the window does not become active in time; without an active window
    // `hasFocus()` stays false.
    bool activate()
    {
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }

    QWidget window;
    QScrollArea* area;
    QPushButton* after;
    KorvRowList* list;
    QList<int> painted;
    QList<int> taps;
    QList<int> buttons;
    QList<int> deleted;
    QStringList actions;
};

} // namespace

// Qt Test runs each private slot as a test, and a slot with the `_data` suffix supplies the rows
// for the one it is named after.
class TestRowList : public QObject
{
    Q_OBJECT

private slots:
    void paintsOnlyTheRowsShown()
    {
        ListHost host(10000);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QCOMPARE(host.list->height(), 10000 * rowHeight);
        QTRY_VERIFY(!host.painted.isEmpty());
        // A view of 300 px touches at most 8 rows of 48 px, counting partly visible ones at both
        // ends. The list records paint calls, not distinct rows.
        QVERIFY(host.painted.size() <= 8);
        QCOMPARE(host.painted.front(), 0);

        // Drops the rows painted at the top, so that what follows comes from the scrolled position
        // only.
        host.painted.clear();
        host.area->verticalScrollBar()->setValue(5000 * rowHeight);
        QTRY_VERIFY(!host.painted.isEmpty());
        QVERIFY(host.painted.size() <= 8);
        QVERIFY(
            std::all_of(host.painted.begin(), host.painted.end(), [](int row) { return row >= 5000 && row <= 5007; }));
        // Row rectangles are in list coordinates, so the scroll offset of 240000 does not shift
        // them.
        QCOMPARE(host.list->rowRect(5001), QRect(0, 5001 * rowHeight, host.list->width(), rowHeight));
    }

    void tapsHitTheirRowOrButton()
    {
        ListHost host(20);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QTest::mouseClick(host.list, Qt::LeftButton, {}, host.at(3));
        QCOMPARE(host.taps, QList<int>{3});
        // The middle of the first button, which is 40 px wide and ends at the right edge.
        const int buttonX = host.list->width() - 20;
        QTest::mouseClick(host.list, Qt::LeftButton, {}, host.at(2, buttonX));
        QCOMPARE(host.buttons, QList<int>{2});
        QCOMPARE(host.taps, QList<int>{3});
        // Released over another row: no tap.
        QTest::mousePress(host.list, Qt::LeftButton, {}, host.at(1));
        QTest::mouseRelease(host.list, Qt::LeftButton, {}, host.at(4));
        QCOMPARE(host.taps, QList<int>{3});
        // A press on the button ending on the row beside it is neither.
        QTest::mousePress(host.list, Qt::LeftButton, {}, host.at(1, buttonX));
        QTest::mouseRelease(host.list, Qt::LeftButton, {}, host.at(1));
        QCOMPARE(host.buttons, QList<int>{2});
        QCOMPARE(host.taps, QList<int>{3});
    }

    void keysMoveTapAndDeleteTheCurrentRow()
    {
        ListHost host(100);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QVERIFY(host.activate());
        host.list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(host.list->hasFocus());
        QCOMPARE(host.list->currentRow(), 0);
        QTest::keyClick(host.list, Qt::Key_Down);
        QTest::keyClick(host.list, Qt::Key_Down);
        QTest::keyClick(host.list, Qt::Key_Return);
        QCOMPARE(host.taps, QList<int>{2});
        QTest::keyClick(host.list, Qt::Key_Delete);
        // The host only records the deletion and leaves the count alone, so row 2 is still current
        // for the next keys.
        QCOMPARE(host.deleted, QList<int>{2});
        QTest::keyClick(host.list, Qt::Key_Up);
        QTest::keyClick(host.list, Qt::Key_Up);
        // One Up more than needed: the row goes 2, 1, 0 and then stays at 0.
        QTest::keyClick(host.list, Qt::Key_Up);
        QCOMPARE(host.list->currentRow(), 0);

        // The scroll area follows the current row.
        QTest::keyClick(host.list, Qt::Key_End);
        QCOMPARE(host.list->currentRow(), 99);
        // The visible part of the list in list coordinates, so it can be compared with `rowRect`
        // directly; row 99 must be shown in full.
        const QRect shown(QPoint(0, host.area->verticalScrollBar()->value()), host.area->viewport()->size());
        QVERIFY(shown.contains(host.list->rowRect(99)));

        // Fewer rows keep the current one inside the list.
        host.list->setCount(10);
        QCOMPARE(host.list->currentRow(), 9);
    }

    // With a row current, Right and Left or Tab and Shift+Tab reach its buttons, and Enter or Space presses the
    // one reached; Tab leaves the list past the last button.
    void keysReachTheButtons_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("actions");
        // True when the keys are expected to end with the focus outside the list.
        QTest::addColumn<bool>("left");
        const int enter = Qt::Key_Return;
        const int space = Qt::Key_Space;
        const int right = Qt::Key_Right;
        const int left = Qt::Key_Left;
        const int tab = Qt::Key_Tab;
        const int backtab = Qt::Key_Backtab;
        QTest::newRow("right, enter") << QList<int>{right, enter} << QStringList{"button 0.0"} << false;
        QTest::newRow("right twice, space") << QList<int>{right, right, space} << QStringList{"button 0.1"} << false;
        QTest::newRow("right stops at the last")
            << QList<int>{right, right, right, enter} << QStringList{"button 0.1"} << false;
        // The second Left has nowhere to go and stays on the row, so Space taps it.
        QTest::newRow("left back to the row") << QList<int>{right, left, left, space} << QStringList{"tap 0"} << false;
        QTest::newRow("down keeps the column")
            << QList<int>{right, right, Qt::Key_Down, enter, enter} << QStringList{"button 1.1", "button 1.1"} << false;
        QTest::newRow("tab, enter") << QList<int>{tab, enter} << QStringList{"button 0.0"} << false;
        QTest::newRow("shift+tab back") << QList<int>{tab, tab, backtab, space} << QStringList{"button 0.0"} << false;
        QTest::newRow("shift+tab from the row leaves") << QList<int>{backtab} << QStringList{} << true;
        // Two Tabs visit buttons 0 and 1 and the third leaves, so Enter goes to another widget and
        // the list reports nothing.
        QTest::newRow("tab past the last leaves") << QList<int>{tab, tab, tab, enter} << QStringList{} << true;
    }
    void keysReachTheButtons()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, actions);
        QFETCH(bool, left);
        ListHost host(3, 2);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QVERIFY(host.activate());
        host.list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(host.list->hasFocus());
        for (const int key : keys) {
            // Keys go to whichever widget has the focus at that moment, as real typing would; sent
            // to the list directly, the ones after a leaving Tab would still act on it.
            QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
        }
        QCOMPARE(host.actions, actions);
        QCOMPARE(host.list->hasFocus(), !left);
        // Shift+Tab from the button after the list comes back at the current row's last button.
        if (host.after->hasFocus()) {
            QTest::keyClick(host.after, Qt::Key_Backtab);
            QVERIFY(host.list->hasFocus());
            QCOMPARE(host.list->currentButton(), 1);
        }
    }

    // A held key presses once; a list without a button action keeps its buttons out of the keys' reach.
    void heldKeysAndListsWithoutButtonActions()
    {
        ListHost host(3, 2);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QVERIFY(host.activate());
        host.list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(host.list, Qt::Key_Right);
        QTest::keyPress(host.list, Qt::Key_Space);
        // The last argument marks the event as auto-repeat. `sendEvent` delivers it synchronously
        // and does not take ownership, so it can live on the stack.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(host.list, &repeat);
        QTest::keyRelease(host.list, Qt::Key_Space);
        QCOMPARE(host.actions, QStringList{QStringLiteral("button 0.0")});

        // Its single button covers the whole row and no `onButton` is given, so Right has a button
        // to find but no action for it.
        KorvRowList plain(
            {.rowHeight = rowHeight,
             .buttons = [](int, const QRectF& rect) -> QList<QRectF> { return {rect}; },
             .onTap = [&host](int index) { host.actions.append(QStringLiteral("plain %1").arg(index)); }});
        plain.setCount(2);
        plain.resize(300, 2 * rowHeight);
        plain.show();
        plain.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&plain));
        plain.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&plain, Qt::Key_Right);
        // -1 means the row itself is current and not one of its buttons.
        QCOMPARE(plain.currentButton(), -1);
        QTest::keyClick(&plain, Qt::Key_Return);
        QCOMPARE(host.actions.last(), QStringLiteral("plain 0"));
    }

    // The ring marks the keyboard's place: a key or Tab shows it, on the row or on the button reached; a click
    // gives the focus without it, and moves the keys' place to the row clicked.
    void focusRingShowsOnlyForTheKeyboard()
    {
        ListHost host(5, 1);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QVERIFY(host.activate());
        const auto rowEdge = [&host](int row) { return QPoint(3, row * rowHeight + rowHeight / 2); };
        const auto buttonEdge = [&host](int row) {
            // Three pixels left of the button, which starts at width - 40, where its ring is
            // expected to show.
            return QPoint(host.list->width() - 43, row * rowHeight + rowHeight / 2);
        };
        // Reference colour from row 4, which no step in this test makes current. The host's
        // `paintRow` draws nothing, so a differing pixel is the list's own drawing.
        const QColor plain = korvtest::pixel(*host.list, rowEdge(4));
        const auto ringAt = [&host, plain](QPoint at) { return korvtest::pixel(*host.list, at) != plain; };

        QTest::mouseClick(host.list, Qt::LeftButton, {}, host.at(2));
        QTRY_VERIFY(host.list->hasFocus());
        QCOMPARE(host.list->currentRow(), 2);
        QVERIFY(!host.list->showsFocus());
        QVERIFY(!ringAt(rowEdge(2)));

        // Down starts from the clicked row 2, which shows that the click moved the keys' place as
        // well.
        QTest::keyClick(host.list, Qt::Key_Down);
        QCOMPARE(host.list->currentRow(), 3);
        QVERIFY(host.list->showsFocus());
        QVERIFY(ringAt(rowEdge(3)));
        QVERIFY(!ringAt(buttonEdge(3)));
        QTest::keyClick(host.list, Qt::Key_Right);
        QVERIFY(ringAt(buttonEdge(3)));
        // The ring moves from the row to the button; the two are not marked together.
        QVERIFY(!ringAt(rowEdge(3)));

        QTest::mouseClick(host.list, Qt::LeftButton, {}, host.at(1));
        QVERIFY(host.list->hasFocus());
        QCOMPARE(host.list->currentRow(), 1);
        QCOMPARE(host.list->currentButton(), -1);
        QVERIFY(!host.list->showsFocus());
        QVERIFY(!ringAt(rowEdge(1)));
        QVERIFY(!ringAt(buttonEdge(3)));

        // Focus handed back after a click keeps the ring hidden; Shift+Tab in shows it, on the last button.
        host.after->setFocus(Qt::OtherFocusReason);
        host.list->setFocus(Qt::OtherFocusReason);
        QVERIFY(host.list->hasFocus());
        QVERIFY(!host.list->showsFocus());
        host.after->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(host.after, Qt::Key_Backtab);
        QVERIFY(host.list->hasFocus());
        QVERIFY(host.list->showsFocus());
        // With one button per row, the last button is index 0; the row is still 1 from the click.
        QCOMPARE(host.list->currentButton(), 0);
        QVERIFY(ringAt(buttonEdge(1)));
        host.after->setFocus(Qt::OtherFocusReason);
        QVERIFY(!ringAt(buttonEdge(1)));
    }

    void toolTipsArePlainText()
    {
        ListHost host(5);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        const QPoint button = host.at(1, host.list->width() - 20);
        // Sending the help event directly avoids waiting for the hover delay; it needs the
        // position in both list and global coordinates.
        QHelpEvent help(QEvent::ToolTip, button, host.list->mapToGlobal(button));
        QApplication::sendEvent(host.list, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        // QToolTip renders text that looks like rich text as markup, so the angle brackets must
        // arrive escaped to be shown literally.
        QVERIFY(QToolTip::text().contains(QStringLiteral("&lt;img src=x&gt; 1")));
    }
};

// A namespace-scope object, so the suite is registered during static initialisation without a call
// from here. The moc include below is needed because the `Q_OBJECT` class is defined in a source
// file.
const korvtest::SuiteRegistration testRowListSuite{"test_row_list",
                                                   korvtest::run<TestRowList, korvtest::AppKind::widgets>};

#include "test_row_list.moc"
