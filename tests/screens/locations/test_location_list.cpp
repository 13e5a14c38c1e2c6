/*
 * Shows a real LocationListView fed by LocationListModel and checks its rows, scrolling, mouse and
 * key input, painting and selection fade. Small builders make ServerConfig values and group them
 * by continent into a Content, which goes straight to a model or through setContent() to the view.
 * Host owns the window and records the ids that the tap and more callbacks report, so input tests
 * send events to the view and compare those lists. Captions take rows of their own, so a row
 * number is not an index into the input list.
 */
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QToolTip>

#include "paint_check.h"
#include "screens/location_list.h"
#include "services/assets.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"

namespace {

// Within one source n alone tells two uids apart, so it must not repeat: 3 gives the uid "s1/3".
ServerConfig server(int n, const QString& name, const QString& country = QStringLiteral("DE"),
                    const QString& source = QStringLiteral("s1"))
{
    ServerConfig::Fields fields;
    fields.uid = QStringLiteral("%1/%2").arg(source).arg(n);
    fields.sourceId = source;
    fields.name = name;
    fields.country = country;
    fields.protocol = QStringLiteral("vless");
    fields.address = QStringLiteral("10.0.0.%1").arg(n);
    return ServerConfig(fields);
}

// Lists every index, so nothing is filtered out. Pings, favourites and the selected id stay at
// their defaults; tests that need them set them on the returned value.
LocationListModel::Content content(const QList<ServerConfig>& servers)
{
    QList<int> all;
    for (int i = 0; i < servers.size(); ++i) {
        all.append(i);
    }
    return {.servers = servers, .sections = sectionsByContinent(locationSearchKeys(servers), all)};
}

// Even indices are in Japan and odd ones in Germany. Europe is listed before Asia, so many(4)
// appears in the order 1, 3, 0, 2.
QList<ServerConfig> many(int count)
{
    QList<ServerConfig> servers;
    for (int i = 0; i < count; ++i) {
        servers.append(
            server(i, QStringLiteral("Server %1").arg(i), i % 2 ? QStringLiteral("DE") : QStringLiteral("JP")));
    }
    return servers;
}

// A shown list of `servers`, 252 x 600 as in the panel.
struct Host
{
    explicit Host(const QList<ServerConfig>& servers, int width = 252)
    {
        window.resize(width, 600);
        list = new LocationListView(&window);
        list->setGeometry(window.rect());
        list->setContent(content(servers));
        // The callbacks write through the captured pointer, so the Host must stay where it was
        // built; its QWidget member already rules out copying.
        list->onTap = [this](qint64 id) { taps.append(id); };
        list->onMore = [this](qint64 id) { mores.append(id); };
        window.show();
        // The tests read row rectangles and send mouse events straight after construction, so the
        // window has to be on screen by then.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // The point is in viewport coordinates, which is why mouse events go to list->viewport() and
    // not to the list.
    QPoint centreOf(int row) const { return list->visualRect(list->listModel()->index(row)).center(); }

    QWidget window;
    // Owned by window as its child widget; this pointer only gives access.
    LocationListView* list = nullptr;
    QList<qint64> taps;
    QList<qint64> mores;
};

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot ending in _data supplies the
// rows for the one it is named after. Q_OBJECT in a .cpp file needs the .moc include at the end.
class TestLocationList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Runs once before the tests, so the fonts are there before any row is measured or
        // painted.
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
    }

    void rowsAreFlatAndFixedHeight()
    {
        const QList<ServerConfig> servers = many(4);
        LocationListModel model;
        // Attached while the model is still empty, so it also watches the change that setContent()
        // makes.
        QAbstractItemModelTester tester(&model);
        model.setContent(content(servers));
        // Europe (1, 3), then Asia (0, 2), then the bottom gap.
        QCOMPARE(model.rowCount(), 7);
        QVERIFY(model.row(0).kind == LocationListModel::Kind::continent);
        QCOMPARE(model.server(1)->id(), servers[1].id());
        QVERIFY(model.row(3).kind == LocationListModel::Kind::continent);
        QVERIFY(model.row(6).kind == LocationListModel::Kind::end);
        QCOMPARE(model.data(model.index(1), Qt::SizeHintRole).toSize().height(),
                 LocationListModel::rowHeight(LocationListModel::Kind::server));
        // Row 0 is Europe, rows 1 and 2 are servers 1 and 3, row 3 is Asia, row 4 is server 0, and
        // so server 2 is on row 5. An unknown id gives -1.
        QCOMPARE(model.rowOf(servers[2].id()), 5);
        QCOMPARE(model.rowOf(12345), -1);
    }

    void sameRowsRepaintOnlyAndKeepTheScroll()
    {
        const QList<ServerConfig> servers = many(200);
        Host host(servers);
        host.list->verticalScrollBar()->setValue(1500);
        // The spies start after Host has set its first content, so they count only the updates
        // made below.
        QSignalSpy resets(host.list->listModel(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(host.list->listModel(), &QAbstractItemModel::dataChanged);
        // Same servers in the same sections; only a ping and the selection differ. That must
        // arrive as one dataChanged, because a reset would make the view drop its scroll offset
        // and current row.
        LocationListModel::Content next = content(servers);
        next.pings.insert(servers[5].id(), 40);
        next.selectedId = servers[5].id();
        host.list->setContent(next);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(host.list->verticalScrollBar()->value(), 1500);

        // Fewer rows: a reset, the offset kept where it still fits.
        host.list->setContent(content(servers.mid(0, 150)));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(host.list->verticalScrollBar()->value(), 1500);
        // Ten servers are too short for an offset of 1500, so the view must end at its new
        // maximum.
        host.list->setContent(content(servers.mid(0, 10)));
        QCOMPARE(host.list->verticalScrollBar()->value(), host.list->verticalScrollBar()->maximum());
    }

    void tapsHoldsAndTheMoreButton()
    {
        const QList<ServerConfig> servers = many(6);
        Host host(servers);
        // Row 0 is the Europe caption, so row 1 is the first German server, servers[1].
        const QPoint row = host.centreOf(1);
        QTest::mouseClick(host.list->viewport(), Qt::LeftButton, {}, row);
        QCOMPARE(host.taps, QList<qint64>{servers[1].id()});
        // A caption is no server.
        QTest::mouseClick(host.list->viewport(), Qt::LeftButton, {}, host.centreOf(0));
        QCOMPARE(host.taps.size(), 1);
        // A drag past the drag distance is no tap.
        QTest::mousePress(host.list->viewport(), Qt::LeftButton, {}, row);
        // With a drag distance of 10 the pointer moves 14 pixels, clearly beyond the limit
        // whatever the platform sets.
        QTest::mouseMove(host.list->viewport(), row + QPoint(0, QApplication::startDragDistance() + 4));
        QTest::mouseRelease(host.list->viewport(), Qt::LeftButton, {},
                            row + QPoint(0, QApplication::startDragDistance() + 4));
        QCOMPARE(host.taps.size(), 1);
        // The more button, a right click and a hold open the editor; the hold's release is no tap.
        const QRectF more =
            LocationRowDelegate::moreButtonRect(host.list->visualRect(host.list->listModel()->index(1)));
        QTest::mouseClick(host.list->viewport(), Qt::LeftButton, {}, more.center().toPoint());
        QTest::mouseClick(host.list->viewport(), Qt::RightButton, {}, row);
        // The button stays down while QTRY_COMPARE runs the event loop, which lets the hold time
        // pass. The third entry can come only from the hold, as the two clicks before it gave one
        // each.
        QTest::mousePress(host.list->viewport(), Qt::LeftButton, {}, row);
        QTRY_COMPARE(host.mores.size(), 3);
        QTest::mouseRelease(host.list->viewport(), Qt::LeftButton, {}, row);
        QCOMPARE(host.taps.size(), 1);
        QCOMPARE(host.mores, QList<qint64>({servers[1].id(), servers[1].id(), servers[1].id()}));
        // The pointer was last on row 1, a server row.
        QCOMPARE(host.list->viewport()->cursor().shape(), Qt::PointingHandCursor);
    }

    void keysMoveSelectAndOpenTheEditor()
    {
        const QList<ServerConfig> servers = many(4);
        Host host(servers);
        host.list->setFocus();
        QTRY_VERIFY(host.list->hasFocus());
        // Focus lands on the first server row; Up and Down skip captions.
        QCOMPARE(host.list->currentIndex().row(), 1);
        // Two steps down go from row 1 to row 2 and then over the Asia caption on row 3 to row 4,
        // which is servers[0].
        QTest::keyClick(host.list, Qt::Key_Down);
        QTest::keyClick(host.list, Qt::Key_Down);
        QCOMPARE(host.list->currentIndex().row(), 4);
        QTest::keyClick(host.list, Qt::Key_Return);
        // Back over the caption to row 2, servers[3]. Return and Space both count as a tap, while
        // Menu opens the editor.
        QTest::keyClick(host.list, Qt::Key_Up);
        QTest::keyClick(host.list, Qt::Key_Space);
        QTest::keyClick(host.list, Qt::Key_Menu);
        QCOMPARE(host.taps, QList<qint64>({servers[0].id(), servers[3].id()}));
        QCOMPARE(host.mores, QList<qint64>{servers[3].id()});
    }

    void theMoreButtonExplainsItself()
    {
        Host host(many(2));
        const QRect row = host.list->visualRect(host.list->listModel()->index(1));
        const QPoint at = LocationRowDelegate::moreButtonRect(row).center().toPoint();
        // Sent by hand, so the test needs no hovering or tooltip delay. The event carries both the
        // viewport position, used to find the button, and the global one, used to place the tip.
        QHelpEvent help(QEvent::ToolTip, at, host.list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(host.list->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("Rename or place this location"));
    }

    // A source named with a flag emoji heads its servers with the flag's picture, not missing-glyph boxes.
    void sourceHeaderShowsItsFlag()
    {
        const QList<ServerConfig> servers = many(2);
        LocationListModel::Content shown = content(servers);
        // Prepended, so the header is row 0. It lists no servers itself; the continent sections
        // after it do.
        shown.sections.prepend(LocationSection{.title = QStringLiteral("\U0001F1E9\U0001F1EA Berlin feed"),
                                               .kind = LocationSectionKind::source,
                                               .subtitle = QStringLiteral("Subscription \u00B7 2"),
                                               .sourceId = QStringLiteral("s1")});
        Host host(servers);
        host.list->setContent(shown);
        const QImage header =
            host.list->viewport()->grab(host.list->visualRect(host.list->listModel()->index(0))).toImage();
        int gold = 0;
        for (int y = 0; y < header.height(); ++y) {
            for (int x = 0; x < header.width(); ++x) {
                // Gold appears in the German flag but not in a missing-glyph box, so counting
                // pixels near it shows that the picture was drawn. The tolerance allows for
                // scaling and blended edges.
                gold += korvtest::near(header.pixelColor(x, y), QColor(0xFF, 0xCE, 0x00), 40) ? 1 : 0;
            }
        }
        QVERIFY2(gold > 6, qPrintable(QString::number(gold)));
    }

    void shownTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("elided");
        QTest::newRow("plain") << "Berlin" << false;
        QTest::newRow("line breaks") << "Ber\nlin\r\u2028x" << false;
        QTest::newRow("markup") << "<b>Berlin</b>" << false;
        QTest::newRow("emoji") << "🇩🇪 Berlin" << false;
        // The letter l is no hex digit, so the \x1b escape ends before it and "lin" stays text.
        QTest::newRow("controls") << QString("Ber\x01\x1blin") << false;
        QTest::newRow("10,000 characters") << QString(10000, QLatin1Char('w')) << true;
    }
    void shownTexts()
    {
        QFETCH(QString, name);
        QFETCH(bool, elided);
        const QList<ServerConfig> servers = {server(1, name)};
        LocationListModel::Content c = content(servers);
        c.favourites = {servers[0].id()};
        // A negative ping is a failed measurement, which the latency text must show as "fail" and
        // not as a number.
        c.pings = {{servers[0].id(), -3}};
        Host host(servers, 420);
        host.list->setContent(c);
        // Row 0 is the continent caption, so the only server is on row 1. Its texts start with the
        // name and the favourite mark, and the latency comes last.
        const QStringList texts = host.list->shownTexts(1);
        QCOMPARE(texts.size(), 4);
        QVERIFY(!texts[0].contains(QLatin1Char('\n')) && !texts[0].contains(QChar(0x2028)));
        // U+2026 is the ellipsis: the very long name must end with it and the short ones must not.
        QCOMPARE(texts[0].endsWith(QChar(0x2026)), elided);
        QCOMPARE(texts[1], QStringLiteral("FAV"));
        QCOMPARE(texts[3], QStringLiteral("fail"));
        QCOMPARE(host.list->visualRect(host.list->listModel()->index(1)).height(),
                 LocationListModel::rowHeight(LocationListModel::Kind::server));
        // Painting takes no longer for a long name: the text is cut before it is laid out.
        QImage image(host.list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer timer;
        timer.start();
        host.list->viewport()->render(&image);
        QVERIFY(timer.elapsed() < 1000);
    }

    void emptyListShowsItsText()
    {
        // With no servers there is no bottom gap row either, so the model has 0 rows and the view
        // paints its empty text instead.
        Host host({});
        host.list->setEmptyText(QStringLiteral("No locations match."));
        QCOMPARE(host.list->listModel()->rowCount(), 0);
        QCOMPARE(host.list->emptyText(), QStringLiteral("No locations match."));
        const QImage image = host.list->viewport()->grab().toImage();
        bool drawn = false;
        for (int x = 0; x < image.width() && !drawn; ++x) {
            for (int y = 20; y < 80 && !drawn; ++y) {
                // The corner pixel stands for the background; one differing pixel in the band from
                // 20 to 79 proves that text was painted.
                drawn = image.pixelColor(x, y) != image.pixelColor(0, 0);
            }
        }
        QVERIFY(drawn);
    }

    void selectionTintFadesIn()
    {
        const QList<ServerConfig> servers = many(3);
        Host host(servers);
        LocationListModel::Content c = content(servers);
        c.selectedId = servers[1].id();
        host.list->setContent(c);
        // Read straight after setContent(), before the event loop runs, so a tint that jumped to
        // its end value would fail here.
        QVERIFY(host.list->tintOf(servers[1].id()) < 1);
        QTRY_COMPARE(host.list->tintOf(servers[1].id()), 1.0);
        c.selectedId = servers[2].id();
        host.list->setContent(c);
        // The old row has to fade out in the same gradual way and not lose its tint at once.
        QVERIFY(host.list->tintOf(servers[1].id()) > 0);
        QTRY_COMPARE(host.list->tintOf(servers[1].id()), 0.0);
        // Read without waiting: the new row's fade in must be over by the time the old row's fade
        // out reaches 0.
        QCOMPARE(host.list->tintOf(servers[2].id()), 1.0);
    }
};

// Constructed during static initialisation, before main() runs. The suite shows windows, hence
// AppKind::widgets.
const korvtest::SuiteRegistration testLocationListSuite{"test_location_list",
                                                        korvtest::run<TestLocationList, korvtest::AppKind::widgets>};

#include "test_location_list.moc"
