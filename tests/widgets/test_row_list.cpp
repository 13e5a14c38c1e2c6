#include <algorithm>

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolTip>

#include "test_main.h"
#include "widgets/row_list.h"

namespace {

constexpr int rowHeight = 48;

// A list of `count` rows in a 400 x 300 scroll area; each row has one trailing button at its right end.
struct ListHost
{
    explicit ListHost(int count)
    {
        list = new KorvRowList(
            {.rowHeight = rowHeight,
             .paintRow = [this](QPainter&, int index, const QRectF&, const QPainterPath&) { painted.append(index); },
             .buttons = [](int, const QRectF& rect) -> QList<QRectF> {
                 return {QRectF(rect.right() - 40, rect.top(), 40, rect.height())};
             },
             .onTap = [this](int index) { taps.append(index); },
             .onButton = [this](int index, int) { buttons.append(index); },
             .onDelete = [this](int index) { deleted.append(index); },
             .toolTip =
                 [](int index, int button) {
                     return button == 0 ? QStringLiteral("<img src=x> %1").arg(index) : QString();
                 }});
        list->setCount(count);
        area.setWidget(list);
        area.setWidgetResizable(true);
        area.resize(400, 300);
        area.show();
    }

    QPoint at(int row, int x = 100) const { return {x, row * rowHeight + rowHeight / 2}; }

    QScrollArea area;
    KorvRowList* list;
    QList<int> painted;
    QList<int> taps;
    QList<int> buttons;
    QList<int> deleted;
};

} // namespace

class TestRowList : public QObject
{
    Q_OBJECT

private slots:
    void paintsOnlyTheRowsShown()
    {
        ListHost host(10000);
        QVERIFY(QTest::qWaitForWindowExposed(&host.area));
        QCOMPARE(host.list->height(), 10000 * rowHeight);
        QTRY_VERIFY(!host.painted.isEmpty());
        QVERIFY(host.painted.size() <= 8);
        QCOMPARE(host.painted.front(), 0);

        host.painted.clear();
        host.area.verticalScrollBar()->setValue(5000 * rowHeight);
        QTRY_VERIFY(!host.painted.isEmpty());
        QVERIFY(host.painted.size() <= 8);
        QVERIFY(
            std::all_of(host.painted.begin(), host.painted.end(), [](int row) { return row >= 5000 && row <= 5007; }));
        QCOMPARE(host.list->rowRect(5001), QRect(0, 5001 * rowHeight, host.list->width(), rowHeight));
    }

    void tapsHitTheirRowOrButton()
    {
        ListHost host(20);
        QVERIFY(QTest::qWaitForWindowExposed(&host.area));
        QTest::mouseClick(host.list, Qt::LeftButton, {}, host.at(3));
        QCOMPARE(host.taps, QList<int>{3});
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
        QVERIFY(QTest::qWaitForWindowExposed(&host.area));
        host.area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host.area));
        host.list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(host.list->hasFocus());
        QCOMPARE(host.list->currentRow(), 0);
        QTest::keyClick(host.list, Qt::Key_Down);
        QTest::keyClick(host.list, Qt::Key_Down);
        QTest::keyClick(host.list, Qt::Key_Return);
        QCOMPARE(host.taps, QList<int>{2});
        QTest::keyClick(host.list, Qt::Key_Delete);
        QCOMPARE(host.deleted, QList<int>{2});
        QTest::keyClick(host.list, Qt::Key_Up);
        QTest::keyClick(host.list, Qt::Key_Up);
        QTest::keyClick(host.list, Qt::Key_Up);
        QCOMPARE(host.list->currentRow(), 0);

        // The scroll area follows the current row.
        QTest::keyClick(host.list, Qt::Key_End);
        QCOMPARE(host.list->currentRow(), 99);
        const QRect shown(QPoint(0, host.area.verticalScrollBar()->value()), host.area.viewport()->size());
        QVERIFY(shown.contains(host.list->rowRect(99)));

        // Fewer rows keep the current one inside the list.
        host.list->setCount(10);
        QCOMPARE(host.list->currentRow(), 9);
    }

    void toolTipsArePlainText()
    {
        ListHost host(5);
        QVERIFY(QTest::qWaitForWindowExposed(&host.area));
        const QPoint button = host.at(1, host.list->width() - 20);
        QHelpEvent help(QEvent::ToolTip, button, host.list->mapToGlobal(button));
        QApplication::sendEvent(host.list, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(QToolTip::text().contains(QStringLiteral("&lt;img src=x&gt; 1")));
    }
};

int main(int argc, char** argv)
{
    return korvtest::run<TestRowList, korvtest::AppKind::widgets>(argc, argv);
}

#include "test_row_list.moc"
