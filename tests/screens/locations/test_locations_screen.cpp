/*
 * Drives the locations page through clicks, keys, wheel steps and window resizes over a working
 * app state, and checks what the list, map, dock, cards and sheet then show. A test fills the
 * state with imported links or a served subscription, builds a Page on it, acts, and compares the
 * state with the texts the widgets report. Search and filter results are checked at once because
 * they apply within the event, while whatever travels through the state is polled with QTRY
 * macros. The Page holds a reference to the fixture, so it is built after the fixture is ready and
 * goes before cleanup() resets it. Several helpers read Linux's /proc to see connects and child
 * processes that Qt does not report.
 */
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>

#include "app_state_fixture.h"
#include "keyboard_walk.h"
#include "paint_counter.h"
#include "screens/location_dock.h"
#include "screens/location_filter_tabs.h"
#include "screens/location_hud.h"
#include "screens/location_list.h"
#include "screens/location_summary.h"
#include "screens/locations_screen.h"
#include "screens/locations_sheet.h"
#include "screens/test_all_button.h"
#include "services/assets.h"
#include "services/vpn/elevation.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/common.h"
#include "widgets/frame_clock.h"
#include "widgets/icon_button.h"
#include "widgets/korv_spinner.h"
#include "widgets/prompt_field.h"

using korvtest::AppStateFixture;
using korvtest::FixtureReply;
using namespace std::chrono_literals;

// In milliseconds, for the QTRY macros that wait on the tunnel. It is an upper limit: a wait ends
// as soon as its condition holds.
constexpr auto connectWait = 30000;

namespace {

// A window holding the page as the shell does: one page per visit, deleted on leaving.
struct Page
{
    // The page is in the layout before the window shows, so its first layout already has the
    // requested size.
    Page(AppStateFixture& fixture, QSize size)
        : fixture(fixture)
    {
        window.resize(size);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        visit();
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            // A failed QVERIFY would leave just this constructor and let the test go on with an
            // unexposed window, so the whole run stops here instead.
            qFatal("locations test: the window did not show");
        }
    }
    // Builds a new page over the same state. Call leave() before a second visit, or the earlier
    // page stays in the layout beside the new one.
    void visit()
    {
        screen = new LocationsScreen(
            fixture.state(), [this] { ++afterConnects; }, &window);
        window.layout()->addWidget(screen);
        // On a later visit the window is already on screen, and a new child of a visible parent
        // does not show by itself; this makes the page visible at once.
        screen->show();
    }
    // Deletes at once rather than through the event loop, so a test can check what a running
    // operation does without its page. The pointer is null from here until visit(), and the
    // helpers that go through the page must not be called in between.
    void leave() { delete screen.data(); }

    LocationListView* list() const { return screen->list(); }
    // The row of a server, by display name.
    int rowOf(const QString& name) const
    {
        const LocationListModel& model = *list()->listModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            // Source headers and continent captions are rows too, but carry no server; the null
            // check passes over them. With two servers of one name the upper row wins.
            if (const ServerConfig* server = model.server(row); server && server->displayName() == name) {
                return row;
            }
        }
        // A server that the search or the filter hides has no row either, so tests use -1 to prove
        // that it was narrowed away.
        return -1;
    }
    // In viewport coordinates at the current scroll position, so a row far down must be scrolled
    // into view before its centre can be clicked.
    QPoint centreOf(int row) const { return list()->visualRect(list()->listModel()->index(row)).center(); }
    void tap(const QString& name) const
    {
        const int row = rowOf(name);
        // A failure here records the missing name and leaves tap() alone; the calling test runs on
        // to its next check.
        QVERIFY2(row >= 0, qPrintable(name));
        // Scrolling comes first because centreOf() depends on the scroll position.
        list()->scrollTo(list()->listModel()->index(row));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, centreOf(row));
    }
    // One string per row, its texts joined by a bar, such as "Placed|Subscription · 3". A list
    // search for "EUROPE" therefore matches only a row that shows that text and nothing else.
    QStringList rowTexts() const
    {
        QStringList texts;
        for (int row = 0; row < list()->listModel()->rowCount(); ++row) {
            texts << list()->shownTexts(row).join(QLatin1Char('|'));
        }
        return texts;
    }
    // Asks the state and not the page, so a test can tell a selection that took effect from one
    // that is merely drawn. Empty when nothing is selected.
    QString selectedName() const
    {
        const std::optional<ServerConfig> selected = fixture.state().selectedServer();
        return selected ? selected->displayName() : QString();
    }
    QString toast() const
    {
        // Hidden toasts may still be children of the window, so only a visible one counts. The
        // empty result means that none is showing, which lets a test poll for its arrival.
        for (QWidget* toast : window.findChildren<QWidget*>(QStringLiteral("korvToast"))) {
            if (toast->isVisible()) {
                return toast->findChild<QLabel*>()->text();
            }
        }
        return {};
    }

    // Not owned: the fixture has to outlive this object. A test that needs other options replaces
    // the fixture before it builds its Page.
    AppStateFixture& fixture;
    QWidget window;
    // The window owns the page as its child; this pointer only watches it and turns null when the
    // page is deleted.
    QPointer<LocationsScreen> screen;
    // How often the page's after-connect callback ran, summed over all visits, as visit() does not
    // reset it.
    int afterConnects = 0;
};

QByteArray subscriptionJson(const QList<Json>& servers)
{
    // Starting from an explicit array makes an empty list come out as an empty JSON array.
    Json list = Json::array();
    for (const Json& server : servers) {
        list.push_back(server);
    }
    return QByteArray::fromStdString(list.dump());
}

Json placed(const QString& name, int port, const QString& country, const QString& region, double lat, double lon,
            std::optional<int> load = std::nullopt)
{
    Json server = korvtest::PanelFixture::server(name, port);
    server["country"] = country.toStdString();
    server["region"] = region.toStdString();
    server["lat"] = lat;
    server["lon"] = lon;
    // Without a load the key is left out altogether, so the server reads as one that reports no
    // load rather than a load of 0.
    if (load) {
        server["load"] = *load;
    }
    return server;
}

// A JSON subscription of three placed servers on the fixture's web server.
void addPlacedSubscription(AppStateFixture& fixture, quint16 port)
{
    // The route has to stand before the subscription is added, as adding it fetches this address.
    // The three servers lie in three continents, one has no load and one has a load above 100.
    fixture.web.route("/placed",
                      FixtureReply::json(subscriptionJson({
                          placed(QStringLiteral("Frankfurt 1"), port, "DE", "Frankfurt", 50.11, 8.68, 40),
                          placed(QStringLiteral("Tokyo 1"), port, "JP", "Tokyo", 35.68, 139.69),
                          placed(QStringLiteral("Dallas 1"), port, "US", "Dallas", 32.78, -96.8, 130),
                      })));
    // An empty optional means success; otherwise it holds the message, which the check below
    // prints.
    const std::optional<QString> error =
        fixture.run(fixture.state().addSubscription(fixture.web.url("/placed").toString(), "Placed"));
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
}

// Reads the nodes that the screen handed to the map, in their order, not the painted picture.
// Servers that the search leaves out stay on the map as dimmed nodes, so the count here
// complements visibleIds().
QList<int> dimmedIds(const MapCanvas& map)
{
    QList<int> ids;
    for (const MapNode& node : map.params().nodes) {
        if (node.dimmed) {
            ids.append(node.id);
        }
    }
    return ids;
}

// Connects in flight (SYN_SENT) from this machine to a loopback port.
int connectsInFlight(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        // Without a readable table the result is -1, which no wait for a count above zero takes
        // for a connect.
        return -1;
    }
    int count = 0;
    // The table writes ports as four upper-case hex digits, so 8080 is looked up as "1F90" and 80
    // as "0050".
    const QByteArray wanted = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Split at blanks, field 2 is the remote address with its port and field 3 the state,
        // where 02 is SYN_SENT. The heading line drops out by itself, as its fourth field is "st".
        if (fields.size() > 3 && fields[3] == "02" && fields[2].endsWith(":" + wanted)) {
            ++count;
        }
    }
    return count;
}

// A sanitized core on a machine busy with builds starts slowly: give its ports more time.
void slowMachine(AppStateOptions& options)
{
    options.engine.socksWait = std::chrono::seconds(15);
    options.engine.httpWait = std::chrono::seconds(10);
}

// Child processes not yet reaped.
bool childrenRunning()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Linux lists children under the thread that started them, so each thread's file is read. A
    // thread that ended since the listing just fails to open and is passed over.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty()) {
            return true;
        }
    }
    return false;
}

// A listener whose queue is full: connects to it wait until they give up.
struct StallingListener
{
    StallingListener()
    {
        // The backlog takes effect when listen() runs, so it must be set before. Port 0 lets the
        // system choose a free one, which the tests read back through serverPort().
        server.setListenBacklogSize(0);
        server.listen(QHostAddress::LocalHost, 0);
        // Keeps Qt from accepting, so a connection that gets into the queue stays there and holds
        // its place.
        server.pauseAccepting();
        // On Linux even a backlog of 0 leaves room for a connection, so these sockets take that
        // room first. The ones that find the queue full remain in SYN_SENT and are seen by
        // connectsInFlight() too.
        for (auto& socket : fillers) {
            socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
    }
    QTcpServer server;
    QTcpSocket fillers[3];
};

} // namespace

// Qt Test runs the private slots as tests, and init() and cleanup() surround each data row as well
// as each plain test. A row of a _data function therefore starts with its own fixture and sees no
// servers of the row before.
class TestLocationsScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
    }

    void init() { m_fixture = std::make_unique<AppStateFixture>(); }
    void cleanup()
    {
        // What the state still runs ends before the store goes: its shutdown, the stand-in commands it runs as
        // child processes, and the writes they make, whose waiters resume through queued calls.
        m_fixture->run(m_fixture->state().shutdown());
        QTRY_VERIFY_WITH_TIMEOUT(!childrenRunning(), 20000);
        // Delivering queued calls can lead to new writes, and a flush can queue new calls, so the
        // two alternate for a few rounds. The last processEvents() below delivers what the final
        // flush queued before the fixture is destroyed.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            m_fixture->run(m_fixture->storage().flush());
        }
        QCoreApplication::processEvents();
        m_fixture.reset();
    }

    // Two sources: a header each, then continents; the counts follow the visible servers.
    void sectionsOverRealSources()
    {
        AppStateFixture& f = *m_fixture;
        // Imported links bring no country, which gives the page servers for its "NO LOCATION SET"
        // part beside the placed ones.
        f.importLinks({f.linkToListener("Imported A"), f.linkToListener("Imported B")});
        addPlacedSubscription(f, f.closedPort());
        Page page(f, {1280, 800});
        const QStringList rows = page.rowTexts();
        QVERIFY2(rows.contains(QStringLiteral("Imported configs|Imported · 2")), qPrintable(rows.join('\n')));
        QVERIFY2(rows.contains(QStringLiteral("Placed|Subscription · 3")), qPrintable(rows.join('\n')));
        QVERIFY(rows.contains(QStringLiteral("EUROPE")));
        QVERIFY(rows.contains(QStringLiteral("ASIA & MIDDLE EAST")));
        QVERIFY(rows.contains(QStringLiteral("AMERICAS")));
        // The servers are 2 imported and 3 placed. The countries are DE, JP and US, and the
        // servers without a country count together as one more, which makes 4.
        QCOMPARE(page.screen->countsText(), QStringLiteral("5 servers · 4 countries"));
        QVERIFY(rows.contains(QStringLiteral("NO LOCATION SET")));

        // One source left by the search: continent captions only.
        QTest::keyClicks(page.screen->searchField(), QStringLiteral("imported"));
        // Checked without waiting, as the search narrows the list while the key event is handled.
        // The two servers left have no country, hence the single country in the count below.
        QCOMPARE(page.screen->visibleIds().size(), 2);
        QVERIFY(!page.rowTexts().join('\n').contains(QStringLiteral("Imported · ")));
        QCOMPARE(page.screen->countsText(), QStringLiteral("2 servers · 1 countries"));
    }

    // Each keystroke narrows the list and dims the map; the search is a plain substring.
    void searchNarrowsListAndMap()
    {
        AppStateFixture& f = *m_fixture;
        addPlacedSubscription(f, f.closedPort());
        Page page(f, {1280, 800});
        MapCanvas& map = *page.screen->map();
        QVERIFY(dimmedIds(map).isEmpty());
        // Taken before the typing, so the check below can tell filtering what was already read
        // from reading the state again.
        const int rebuilds = page.screen->rebuildCount();
        QTest::keyClicks(page.screen->searchField(), QStringLiteral("toky"));
        QCOMPARE(page.screen->visibleIds().size(), 1);
        // Of the three nodes just Tokyo matches; the other two stay on the map, dimmed, while
        // their rows leave the list.
        QCOMPARE(dimmedIds(map).size(), 2);
        QVERIFY(page.rowOf(QStringLiteral("Tokyo 1")) >= 0);
        QCOMPARE(page.rowOf(QStringLiteral("Dallas 1")), -1);
        // A keystroke is no rebuild of the state's reading.
        QCOMPARE(page.screen->rebuildCount(), rebuilds);

        // As a regular expression this would match each server; as plain text it occurs in none,
        // so the list is empty and all three nodes are dimmed.
        page.screen->searchField()->setText(QStringLiteral(".*"));
        QVERIFY(page.screen->visibleIds().isEmpty());
        QCOMPARE(page.list()->emptyText(), QStringLiteral("No locations match."));
        QCOMPARE(dimmedIds(map).size(), 3);
        // Clearing by the button takes the same way as typing: the filter is applied anew at once,
        // for list and map alike.
        page.screen->searchField()->clearButton()->click();
        QCOMPARE(page.screen->visibleIds().size(), 3);
        QVERIFY(dimmedIds(map).isEmpty());
    }

    void noServersPointsToAccounts()
    {
        Page page(*m_fixture, {1280, 800});
        QCOMPARE(page.list()->listModel()->rowCount(), 0);
        QVERIFY(page.list()->emptyText().startsWith(QStringLiteral("No locations yet.")));
        // With no server there is no selection, and so nothing for the dock to name.
        QVERIFY(!page.screen->dock()->isVisible());
    }

    // Rows, keys and nodes select; the dock and cards follow; a server gone before the tap does nothing.
    void selectionByRowKeyAndNode()
    {
        AppStateFixture& f = *m_fixture;
        addPlacedSubscription(f, f.closedPort());
        f.panel.setOrigin(QStringLiteral("203.0.113.9"), QStringLiteral("DE"));
        Page page(f, {1280, 800});
        page.tap(QStringLiteral("Tokyo 1"));
        // The tap goes through the state and comes back to the page by notification, so the
        // selection and the dock are both polled.
        QTRY_COMPARE(page.selectedName(), QStringLiteral("Tokyo 1"));
        QTRY_VERIFY(page.screen->dock()->isVisible());
        QTRY_COMPARE(page.screen->dock()->shownTexts().value(0), QStringLiteral("Tokyo 1"));
        QCOMPARE(page.screen->map()->params().selectedId, std::optional<int>(f.state().selectedServer()->id()));
        // The map's labels keep out from under the dock where it comes to rest.
        QTRY_VERIFY(page.screen->map()->labelCover().contains(QRectF(page.screen->dock()->restingGeometry())));

        page.list()->setFocus();
        // Moves one row on from Tokyo and selects there. Which server that is depends on the order
        // of the list, so the check only asks that the selection left Tokyo.
        QTest::keyClick(page.list(), Qt::Key_Down);
        QTest::keyClick(page.list(), Qt::Key_Return);
        QTRY_VERIFY(page.selectedName() != QStringLiteral("Tokyo 1"));

        const QList<ServerConfig> servers = f.state().servers();
        // Calls the very callback the screen gave the map, which spares the test from finding the
        // node's place on the canvas. The map's ids are ints, hence the cast.
        page.screen->map()->params().onSelect(static_cast<int>(servers.first().id()));
        QTRY_COMPARE(page.selectedName(), servers.first().displayName());
        QTRY_COMPARE(page.screen->dock()->shownTexts().value(0), servers.first().displayName());

        // Filtered out, the selection stays named in the dock.
        page.screen->searchField()->setText(QStringLiteral("nothing like it"));
        QCOMPARE(page.screen->dock()->shownTexts().value(0), servers.first().displayName());

        const int before = page.afterConnects;
        // An id that belongs to none of the servers plays the node whose server is gone. The
        // events are then processed so that a wrongly queued selection would have happened before
        // the checks.
        page.screen->map()->params().onSelect(12345);
        QCoreApplication::processEvents();
        QCOMPARE(page.selectedName(), servers.first().displayName());
        QCOMPARE(page.afterConnects, before);
    }

    // "You", "Selected" and "Distance" by what the origin gives.
    void cardsPerOrigin_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QStringList>("cards");
        // The expected texts are pairs of caption and value. Distance needs a position for the
        // home country, so that pair appears only in this row, measured to Tokyo's coordinates; an
        // unlisted country shows its bare code, a missing country the address, and with neither
        // the "YOU" pair goes as well.
        QTest::newRow("home in the table")
            << "203.0.113.9"
            << "DE" << QStringList{"YOU", "Germany", "SELECTED", "Tokyo 1", "DISTANCE", "9 158 km"};
        QTest::newRow("country outside the table") << "203.0.113.9"
                                                   << "EG" << QStringList{"YOU", "EG", "SELECTED", "Tokyo 1"};
        QTest::newRow("address only") << "203.0.113.9"
                                      << "" << QStringList{"YOU", "203.0.113.9", "SELECTED", "Tokyo 1"};
        QTest::newRow("no origin") << ""
                                   << "" << QStringList{"SELECTED", "Tokyo 1"};
    }
    void cardsPerOrigin()
    {
        QFETCH(QString, ip);
        QFETCH(QString, country);
        QFETCH(QStringList, cards);
        AppStateFixture& f = *m_fixture;
        f.panel.setOrigin(ip, country);
        QVERIFY(f.signIn());
        addPlacedSubscription(f, f.closedPort());
        Page page(f, {1280, 800});
        page.tap(QStringLiteral("Tokyo 1"));
        QTRY_COMPARE(page.selectedName(), QStringLiteral("Tokyo 1"));
        // All texts are compared in order, so a card too many fails the test just as a missing one
        // does.
        QTRY_COMPARE(page.screen->hud()->shownTexts(), cards);
    }

    // A test of all: the spinner follows the state; measured values feed the rows and the fastest filter.
    void testAllThenFastest()
    {
        AppStateFixture& f = *m_fixture;
        f.importLinks({f.linkToListener("Reachable"), f.linkToClosedPort("Closed")});
        Page page(f, {1280, 800});
        TestAllButton& button = *page.screen->testAll();
        button.button()->click();
        // The state is busy as soon as the click returns, hence no wait. The spinner learns of it
        // by notification and is polled.
        QVERIFY(f.state().pingingAll());
        QTRY_VERIFY(button.spinner()->isVisible());
        QTRY_VERIFY(!f.state().pingingAll());
        QTRY_VERIFY(!button.spinner()->isVisible());
        // The row is looked up anew at each poll, as a rebuild may move it while the results
        // arrive.
        QTRY_VERIFY(page.list()->shownTexts(page.rowOf(QStringLiteral("Closed"))).contains(QStringLiteral("fail")));
        // The measured time differs from run to run, so only its unit is checked.
        QVERIFY(
            page.list()->shownTexts(page.rowOf(QStringLiteral("Reachable"))).last().endsWith(QStringLiteral(" ms")));
        page.screen->filterTabs()->setFocus();
        // One step right from the first tab reaches the fastest filter. The server whose test
        // failed has no time to rank, so one row remains and one node is dimmed.
        QTest::keyClick(page.screen->filterTabs(), Qt::Key_Right);
        QCOMPARE(page.screen->filter(), LocationFilter::fastest);
        QCOMPARE(page.screen->visibleIds().size(), 1);
        QVERIFY(page.rowOf(QStringLiteral("Reachable")) >= 0);
        QCOMPARE(dimmedIds(*page.screen->map()).size(), 1);
    }

    // The busy state is the state's: a run outlives the page, and no visit starts a second one.
    void testAllOutlivesThePage()
    {
        // The fixture from init() goes before its replacement is made, and both happen before the
        // Page takes its reference.
        m_fixture.reset();
        m_fixture = std::make_unique<AppStateFixture>(AppStateFixture::Options{.adjust = [](AppStateOptions& options) {
            slowMachine(options);
            // Bounds how long a stalled server can hold the run. If each of the nine takes one
            // such limit, even one after another they need 13.5 seconds, inside the 20 second wait
            // at the end.
            options.engine.delayLimit = std::chrono::milliseconds(1500);
        }});
        AppStateFixture& f = *m_fixture;
        // Declared before the page and therefore destroyed after it, so the port keeps stalling
        // for as long as the page is there.
        StallingListener stall;
        QStringList links;
        for (int i = 0; i < 9; ++i) {
            links << AppStateFixture::link(QStringLiteral("Stalled %1").arg(i), stall.server.serverPort());
        }
        f.importLinks(links);
        Page page(f, {1280, 800});
        int most = 0;
        for (int visit = 0; visit < 3; ++visit) {
            // The first click starts the run. The clicks of the later visits meet a state that is
            // already testing and must not start another.
            page.screen->testAll()->button()->click();
            QTRY_VERIFY(page.screen->testAll()->spinner()->isVisible());
            // The assignment runs at each poll, so the highest count seen is kept, and not only
            // the one that ended the wait.
            QTRY_VERIFY((most = std::max(most, connectsInFlight(stall.server.serverPort()))) > 0);
            page.leave();
            page.visit();
            // A fresh page shows the run at once, without waiting for a notification, because it
            // takes the busy state from the app state when it is built.
            QVERIFY(page.screen->testAll()->isBusy());
            most = std::max(most, connectsInFlight(stall.server.serverPort()));
        }
        // The count covers every connect to the stalling port, the listener's own waiting fillers
        // included. Runs added by the later visits would push it up.
        QVERIFY2(most <= 6, qPrintable(QString::number(most)));
        QTRY_VERIFY_WITH_TIMEOUT(!f.state().pingingAll(), 20000);
        QTRY_VERIFY(!page.screen->testAll()->isBusy());
        page.leave();
    }

    // The window's width decides; crossing 900 keeps the search's text, cursor and focus.
    void layoutFollowsWidth()
    {
        AppStateFixture& f = *m_fixture;
        addPlacedSubscription(f, f.closedPort());
        // 900 is the smallest wide width; the resize to 899 below is the first narrow one.
        Page page(f, {900, 700});
        QVERIFY(page.screen->isWide());
        QVERIFY(page.screen->sidePanel()->isVisible());
        QVERIFY(!page.screen->sheet()->isVisible());
        // Kept to show after the switch that the same field moved into the sheet. A second field
        // would have to be given the text, cursor and focus by hand.
        PromptField* search = page.screen->searchField();
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral("tokyo"));
        // Inside the word on purpose: setting the text anew would put the cursor at its end, and
        // the check for 2 would notice.
        search->setCursorPosition(2);
        page.window.resize(899, 700);
        QTRY_VERIFY(!page.screen->isWide());
        QVERIFY(page.screen->sheet()->isVisible());
        QVERIFY(!page.screen->sidePanel()->isVisible());
        QCOMPARE(page.screen->searchField(), search);
        QCOMPARE(search->text(), QStringLiteral("tokyo"));
        QCOMPARE(search->cursorPosition(), 2);
        // Moving a widget to another parent takes its focus away, so the page has to give it back,
        // which may come a moment later.
        QTRY_VERIFY(search->hasFocus());
        QVERIFY(page.screen->sheet()->isAncestorOf(search));
        QCOMPARE(page.screen->visibleIds().size(), 1);
        // Narrow: no labels, the sheet's share kept free below the map, the fit points the visible nodes.
        const MapCanvas::Params& params = page.screen->map()->params();
        QVERIFY(!params.showLabels);
        // 0.62 is the sheet's smallest extent as a share of the page, so at a height of 700 the
        // lower 434 pixels are kept free.
        QCOMPARE(params.padding.bottom(), 0.62 * page.screen->height());
        QCOMPARE(params.fitPoints.size(), 1);
        // A narrow page of another height keeps its predicate and frees the sheet's share of the new height.
        page.window.resize(899, 560);
        // The height arrives with the layout, and the padding is checked only after that; for 560
        // it is 347.2. The search text is still in force, so the map goes on fitting one point.
        QTRY_COMPARE(page.screen->height(), 560);
        QTRY_COMPARE(page.screen->map()->params().padding.bottom(), 0.62 * 560);
        QCOMPARE(page.screen->map()->params().fitPoints.size(), 1);
        QCOMPARE(page.screen->visibleIds().size(), 1);
        page.window.resize(1280, 800);
        QTRY_VERIFY(page.screen->isWide());
        QCOMPARE(search->text(), QStringLiteral("tokyo"));
        QTRY_VERIFY(search->hasFocus());
    }

    // The sheet snaps from 0.77 up and below it down; a tap on the handle toggles.
    void sheetSnaps_data()
    {
        QTest::addColumn<qreal>("released");
        QTest::addColumn<qreal>("settled");
        // The sheet rests at 0.62 or 0.92, whose midpoint is 0.77. The rows stand just below it
        // and right on it, where the tie goes up.
        QTest::newRow("0.76") << 0.76 << 0.62;
        QTest::newRow("0.77") << 0.77 << 0.92;
    }
    void sheetSnaps()
    {
        QFETCH(qreal, released);
        QFETCH(qreal, settled);
        addPlacedSubscription(*m_fixture, m_fixture->closedPort());
        Page page(*m_fixture, {420, 860});
        LocationsSheet& sheet = *page.screen->sheet();
        QCOMPARE(sheet.extent(), LocationsSheet::smallest);
        // A drag is given in pixels and counts downwards, while the extent is a share of the
        // page's height. To get from 0.62 to 0.76 on 860 pixels the sheet moves by -120.4.
        sheet.dragBy(-(released - sheet.extent()) * page.screen->height());
        QVERIFY(qAbs(sheet.extent() - released) < 1e-9);
        sheet.settle();
        QTRY_COMPARE(sheet.extent(), settled);
        // The tap below is to toggle a sheet at rest, so the snap has to be over first.
        QTRY_VERIFY(!sheet.isSettling());
        QTest::mouseClick(sheet.handle(), Qt::LeftButton);
        // The tap goes to the other resting place, whichever one the snap had chosen.
        QTRY_COMPARE(sheet.extent(), settled == 0.62 ? 0.92 : 0.62);

        // A wheel step down the list grows it first.
        if (sheet.extent() < LocationsSheet::largest) {
            // Only the row that snapped up gets here, as its tap brought the sheet down again. An
            // angle of -120 is one notch of the wheel towards the user, which scrolls a list down.
            QWheelEvent wheel(QPointF(20, 20), page.list()->viewport()->mapToGlobal(QPointF(20, 20)), {}, {0, -120},
                              Qt::NoButton, {}, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(page.list()->viewport(), &wheel);
            QTRY_COMPARE(sheet.extent(), LocationsSheet::largest);
        }
    }

    // The sheet fades in as it rises into place, and draws straight again once it stands.
    void sheetFadesInAsItEnters()
    {
        QWidget host;
        host.resize(420, 860);
        // Time passes only through advance(), which makes the values in the middle of the
        // animation exact.
        ManualFrameClock line;
        auto* sheet = new LocationsSheet(&host);
        // The sheet must be on the manual clock before enter() starts the animation.
        sheet->follow(&line);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        sheet->setPage(host.rect());
        sheet->enter();
        // Where the system asks for less motion the sheet stands in place at once, without an
        // effect, and there are no steps left to check.
        if (sheet->clock()->motionReduced()) {
            QCOMPARE(sheet->entryOpacity(), 1.0);
            QVERIFY(!sheet->graphicsEffect());
            return;
        }
        // The opacity the sheet is drawn with; without an effect it is drawn fully opaque.
        const auto opacity = [sheet] {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(sheet->graphicsEffect());
            return effect ? effect->opacity() : 1.0;
        };
        QCOMPARE(sheet->entryOpacity(), 0.0);
        QCOMPARE(opacity(), 0.0);
        QCOMPARE(sheet->entryOffset(), 60.0);
        line.advance(250);
        // Halfway through 500 milliseconds the cubic ease-out has reached 1 - 0.5 * 0.5 * 0.5 =
        // 0.875. The same curve leaves 0.125 of the 60 pixel offset, which is 7.5.
        QTRY_VERIFY(qAbs(opacity() - 0.875) < 1e-6);
        QVERIFY(qAbs(sheet->entryOffset() - 60 * 0.125) < 1e-6);
        line.advance(250);
        // An opacity effect draws its widget through an extra image on each repaint, so it must be
        // gone once the sheet stands.
        QTRY_VERIFY(!sheet->graphicsEffect());
        QCOMPARE(sheet->entryOpacity(), 1.0);
        QCOMPARE(sheet->entryOffset(), 0.0);
    }

    // Wide, the list sits in the side panel: a wheel step scrolls it, and the hidden sheet takes no part.
    void wideListScrollsByWheel()
    {
        AppStateFixture& f = *m_fixture;
        QStringList links;
        // Enough rows to overflow the side panel; without a scroll range the wheel step would
        // prove nothing.
        for (int i = 0; i < 30; ++i) {
            links << AppStateFixture::link(QStringLiteral("Server %1").arg(i), static_cast<quint16>(20000 + i));
        }
        f.importLinks(links);
        Page page(f, {1020, 700});
        QVERIFY(page.screen->isWide());
        QScrollBar* bar = page.list()->verticalScrollBar();
        // The range is known only after the rows have been laid out.
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        QWheelEvent wheel(QPointF(20, 20), page.list()->viewport()->mapToGlobal(QPointF(20, 20)), {}, {0, -120},
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(page.list()->viewport(), &wheel);
        // The event is delivered directly, so the list has scrolled by the time sendEvent()
        // returns.
        QVERIFY(bar->value() > 0);
        QCOMPARE(page.screen->sheet()->extent(), LocationsSheet::smallest);
    }

    // The list is model/view: a page of 10,000 servers holds as many widgets as one of 5.
    void widgetsDoNotGrowWithServers()
    {
        AppStateFixture& f = *m_fixture;
        // Each server its own port, so each is its own entry; nothing is probed.
        const auto linksOf = [](int count) {
            QStringList links;
            for (int i = 0; i < count; ++i) {
                // The highest port is 20000 + 9999 = 29999, which still fits the 16 bits.
                links << AppStateFixture::link(QStringLiteral("Server %1").arg(i), static_cast<quint16>(20000 + i));
            }
            return links;
        };
        f.importLinks(linksOf(5));
        QCOMPARE(f.state().servers().size(), 5);
        int few = 0;
        {
            // In a scope of its own, so this page is destroyed before the larger import and the
            // count belongs to five servers alone.
            Page page(f, {1280, 800});
            few = page.window.findChildren<QWidget*>().size();
        }
        f.importLinks(linksOf(10000));
        Page page(f, {1280, 800});
        // Not 10,005: the first five links are the ones already imported, and they merge with
        // their entries.
        QCOMPARE(f.state().servers().size(), 10000);
        QCOMPARE(page.window.findChildren<QWidget*>().size(), few);
        QTest::keyClicks(page.screen->searchField(), QStringLiteral("server 99"));
        // The text matches "Server 99", the ten from 990 to 999 and the hundred from 9900 to 9999,
        // 111 in all.
        QCOMPARE(page.screen->visibleIds().size(), 111);
    }

    // Many notifications in one turn are one rebuild.
    void oneRebuildPerTurn()
    {
        AppStateFixture& f = *m_fixture;
        addPlacedSubscription(f, f.closedPort());
        Page page(f, {1280, 800});
        // Rebuilds still pending from opening the page are done before the count is taken.
        QCoreApplication::processEvents();
        const int before = page.screen->rebuildCount();
        for (int i = 0; i < 50; ++i) {
            emit f.state().changed();
        }
        // Reaching one more is half of the check; the turn of the event loop below gives a surplus
        // rebuild its chance to show.
        QTRY_COMPARE(page.screen->rebuildCount(), before + 1);
        QCoreApplication::processEvents();
        QCOMPARE(page.screen->rebuildCount(), before + 1);
    }

    // Map frames never repaint the list beside the map or in the sheet.
    void mapFramesSkipTheList_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(420, 860);
    }
    void mapFramesSkipTheList()
    {
        QFETCH(QSize, size);
        addPlacedSubscription(*m_fixture, m_fixture->closedPort());
        Page page(*m_fixture, size);
        // A moving sheet carries the list with it and would repaint it, so the animation has to
        // end before the counting starts.
        QTRY_VERIFY(!page.screen->sheet()->isSettling());
        korvtest::PaintCounter listPaints;
        korvtest::PaintCounter mapPaints;
        // Paints left from opening the page are delivered before the counters are installed.
        QCoreApplication::processEvents();
        // An item view paints on its viewport, so that is where the list's paint events arrive.
        page.list()->viewport()->installEventFilter(&listPaints);
        page.screen->map()->installEventFilter(&mapPaints);
        for (int i = 0; i < 5; ++i) {
            page.screen->map()->update();
            // Updates asked for in one turn merge into one paint, so each round waits for its own:
            // after round i at least i + 1 paints were seen.
            QTRY_VERIFY(mapPaints.paints > i);
        }
        QCOMPARE(listPaints.paints, 0);
    }

    // The selected node connects and the callback follows; two quick taps while connected end on the second;
    // the dock disconnects.
    void connectByNodeTapsAndDock()
    {
        AppStateFixture& f = *m_fixture;
        f.importLinks({f.linkToListener(QStringLiteral("Oslo")), f.linkToListener(QStringLiteral("Bergen")),
                       f.linkToListener(QStringLiteral("Narvik"))});
        Page page(f, {1280, 800});
        page.tap(QStringLiteral("Oslo"));
        QTRY_COMPARE(page.selectedName(), QStringLiteral("Oslo"));
        // Stands for a tap on the node that is already selected, which connects, where a tap on
        // another node would select it.
        page.screen->map()->params().onSelectedTap(0);
        QTRY_COMPARE_WITH_TIMEOUT(f.state().vpnState(), VpnState::connected, connectWait);
        QTRY_COMPARE(page.afterConnects, 1);
        LocationDock& dock = *page.screen->dock();
        QTRY_COMPARE(dock.connectButton()->text(), QStringLiteral("Disconnect"));

        // No wait between the two taps, so the second comes while the switch to the first is still
        // under way.
        page.tap(QStringLiteral("Bergen"));
        page.tap(QStringLiteral("Narvik"));
        QTRY_COMPARE(page.selectedName(), QStringLiteral("Narvik"));
        // Just after the taps the state can still read connected, to Oslo. Only together do the
        // server's name and the idle tunnel show that the switch is finished.
        QTRY_VERIFY_WITH_TIMEOUT(f.state().vpnState() == VpnState::connected && f.state().activeServer()
                                     && f.state().activeServer()->displayName() == QStringLiteral("Narvik")
                                     && !f.state().tunnelBusy(),
                                 connectWait);
        QTRY_COMPARE(dock.connectButton()->text(), QStringLiteral("Disconnect"));
        QTRY_VERIFY(dock.connectButton()->isVisible());
        // Setting the clock a minute ahead separates the refresh after the disconnect from those
        // made earlier; the time is read before the click, so a refresh at that same moment
        // counts.
        f.clock.advance(std::chrono::minutes(1));
        const QDateTime disconnectedAt = f.clock.now();
        QTest::mouseClick(dock.connectButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(f.state().vpnState(), VpnState::disconnected, connectWait);
        // The quiet refresh that follows a disconnect.
        QTRY_VERIFY(f.state().lastRefresh() && *f.state().lastRefresh() >= disconnectedAt);
        QTRY_COMPARE(dock.connectButton()->text(), QStringLiteral("Connect"));
    }

    // Three quick picks while connected, each core slow to listen and to stop: the tunnel ends on the third,
    // and the dock shows it working for that one, then connected to it.
    void rapidPicksEndOnTheLast()
    {
        AppStateFixture& f = *m_fixture;
        f.importLinks({f.linkToListener(QStringLiteral("Oslo")), f.linkToListener(QStringLiteral("Bergen")),
                       f.linkToListener(QStringLiteral("Narvik")), f.linkToListener(QStringLiteral("Tromso"))});
        Page page(f, {1280, 800});
        page.tap(QStringLiteral("Oslo"));
        QTRY_COMPARE(page.selectedName(), QStringLiteral("Oslo"));
        page.screen->map()->params().onSelectedTap(0);
        QTRY_COMPARE_WITH_TIMEOUT(f.state().vpnState(), VpnState::connected, connectWait);
        // Cued only when Oslo is up, so the first connect is not held back. From here a core
        // listens 1.5 seconds late and does not react to SIGTERM, which keeps the picks below
        // overlapping.
        f.cueCore(R"({"listen_delay_ms": 1500, "ignore_sigterm": true})");
        LocationDock& dock = *page.screen->dock();
        page.tap(QStringLiteral("Bergen"));
        // The next two picks have to arrive in the middle of this connect and not before it.
        QTRY_VERIFY_WITH_TIMEOUT(f.state().vpnState() == VpnState::connecting, connectWait);
        page.tap(QStringLiteral("Narvik"));
        page.tap(QStringLiteral("Tromso"));
        // The dock already names the last pick while the tunnel is still working, and its button
        // offers to cancel.
        QTRY_COMPARE(dock.shownTexts().value(0), QStringLiteral("Tromso"));
        QTRY_VERIFY(dock.connectButton()->isCancellable());
        QTRY_VERIFY_WITH_TIMEOUT(f.state().vpnState() == VpnState::connected && !f.state().tunnelBusy(), connectWait);
        QCOMPARE(f.state().activeServer()->displayName(), QStringLiteral("Tromso"));
        QCOMPARE(page.selectedName(), QStringLiteral("Tromso"));
        QTRY_COMPARE(dock.connectButton()->text(), QStringLiteral("Disconnect"));
        QCOMPARE(dock.shownTexts().value(0), QStringLiteral("Tromso"));
        // Given a longer limit of its own, as a core that ignores SIGTERM has to be stopped by
        // other means. The test ends with the tunnel down rather than leaving that to cleanup().
        f.run(f.state().disconnect(), std::chrono::seconds(60));
    }

    // A connect in flight shows "Connecting…" and cancels from the dock.
    void dockCancelsAConnect()
    {
        AppStateFixture& f = *m_fixture;
        f.importLinks({f.linkToListener(QStringLiteral("Oslo"))});
        // Four seconds without a listening port leave time to find the button in its cancelling
        // form and press it.
        f.cueCore(R"({"listen_delay_ms": 4000})");
        Page page(f, {1280, 800});
        LocationDock& dock = *page.screen->dock();
        // No tap comes first: the only imported server is already the selection, so the dock
        // appears by itself.
        QTRY_VERIFY(dock.connectButton()->isVisible());
        QTest::mouseClick(dock.connectButton(), Qt::LeftButton);
        QTRY_VERIFY(dock.connectButton()->isCancellable());
        f.clock.advance(std::chrono::minutes(1));
        const QDateTime cancelledAt = f.clock.now();
        // The same button as before; while the connect runs a click on it cancels.
        QTest::mouseClick(dock.connectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f.state().vpnState() == VpnState::disconnected && !f.state().tunnelBusy(),
                                 connectWait);
        QTRY_VERIFY(f.state().lastRefresh() && *f.state().lastRefresh() >= cancelledAt);
        // A cancelled connect still returns to the page, so the callback runs, and just once for
        // the two clicks.
        QTRY_COMPARE(page.afterConnects, 1);
    }

    // A refused connect (VPN mode without administrator rights) still hands over to the Connect page.
    void refusalStillHandsOver()
    {
        AppStateFixture& f = *m_fixture;
        f.importLinks({f.linkToListener(QStringLiteral("Oslo"))});
        f.run(f.storage().setVpnMode(true));
        // Makes the refusal independent of the rights the tests themselves run with.
        Elevation::overrideElevated(false);
        Page page(f, {1280, 800});
        QTRY_VERIFY(page.screen->dock()->connectButton()->isVisible());
        QTest::mouseClick(page.screen->dock()->connectButton(), Qt::LeftButton);
        QTRY_COMPARE(page.afterConnects, 1);
        // The callback carries no outcome; the page it leads to can find the reason in the state.
        QCOMPARE(f.state().connectionError(),
                 std::optional<QString>(QStringLiteral("VPN mode needs administrator rights.")));
        QCOMPARE(f.state().vpnState(), VpnState::disconnected);
    }

    // A connect that returns after the page went runs no callback.
    void lateConnectAfterLeaving()
    {
        AppStateFixture& f = *m_fixture;
        f.importLinks({f.linkToListener(QStringLiteral("Oslo"))});
        f.cueCore(R"({"listen_delay_ms": 1500})");
        Page page(f, {1280, 800});
        QTRY_VERIFY(page.screen->dock()->connectButton()->isVisible());
        page.screen->connectSelected();
        // The connect must have reached the state before the page goes, or there would be nothing
        // left to return late.
        QTRY_VERIFY(f.state().tunnelBusy());
        page.leave();
        // The tunnel belongs to the state, so it comes up although the page that asked for it is
        // deleted.
        QTRY_COMPARE_WITH_TIMEOUT(f.state().vpnState(), VpnState::connected, connectWait);
        QTRY_VERIFY(!f.state().tunnelBusy());
        // A callback still queued would run here, which gives the count of 0 its meaning.
        QCoreApplication::processEvents();
        QCOMPARE(page.afterConnects, 0);
    }

    // The editors through the page: names trimmed or removed, placements saved, favourites from the dock.
    void editorsThroughThePage()
    {
        AppStateFixture& f = *m_fixture;
        f.importLinks({f.linkToClosedPort(QStringLiteral("Edge"))});
        Page page(f, {1280, 800});
        // Goes the user's way: right click on the selected row, the menu's entry, the text,
        // Return. Menu and prompt are found by object name in the window, and polled because they
        // are built only after the click.
        const auto rename = [&page](const QString& text) {
            const int row = page.rowOf(page.selectedName());
            QTest::mouseClick(page.list()->viewport(), Qt::RightButton, {}, page.centreOf(row));
            QAbstractButton* entry = nullptr;
            QTRY_VERIFY((entry = page.window.findChild<QAbstractButton*>(QStringLiteral("rename"))));
            entry->click();
            QWidget* prompt = nullptr;
            QTRY_VERIFY((prompt = page.window.findChild<QWidget*>(QStringLiteral("korvTextPrompt"))));
            auto* field = prompt->findChild<QLineEdit*>();
            field->setText(text);
            QTest::keyClick(field, Qt::Key_Return);
        };
        rename(QStringLiteral("  Home  "));
        QTRY_COMPARE(page.selectedName(), QStringLiteral("Home"));
        QTRY_VERIFY(page.rowOf(QStringLiteral("Home")) >= 0);
        // A renamed row keeps the server's own name at the start of its second text.
        QVERIFY(
            page.list()->shownTexts(page.rowOf(QStringLiteral("Home"))).value(1).startsWith(QStringLiteral("Edge")));
        // Blanks alone trim to nothing, which removes the given name and brings the server's own
        // one back.
        rename(QStringLiteral("   "));
        QTRY_COMPARE(page.selectedName(), QStringLiteral("Edge"));

        // Placed in Japan through the picker.
        QTest::mouseClick(page.list()->viewport(), Qt::RightButton, {}, page.centreOf(page.rowOf("Edge")));
        QAbstractButton* geo = nullptr;
        QTRY_VERIFY((geo = page.window.findChild<QAbstractButton*>(QStringLiteral("geo"))));
        geo->click();
        QWidget* picker = nullptr;
        QTRY_VERIFY((picker = page.window.findChild<QWidget*>(QStringLiteral("korvLocationPicker"))));
        // The picker's search takes country codes as well as names, and the first row left is the
        // one clicked.
        QTest::keyClicks(picker->findChild<PromptField*>(QStringLiteral("countrySearch")), QStringLiteral("jp"));
        auto* countries = picker->findChild<QListWidget*>(QStringLiteral("countryList"));
        QTest::mouseClick(countries->viewport(), Qt::LeftButton, {},
                          countries->visualItemRect(countries->item(0)).center());
        picker->findChild<QAbstractButton*>(QStringLiteral("save"))->click();
        QTRY_COMPARE(f.state().selectedServer()->country(), QStringLiteral("JP"));
        // With its new country the server moves from the unplaced rows to its continent, whose
        // caption appears with it.
        QTRY_VERIFY(page.rowTexts().contains(QStringLiteral("ASIA & MIDDLE EAST")));

        QTRY_VERIFY(page.screen->dock()->favouriteButton()->isVisible());
        page.screen->dock()->favouriteButton()->click();
        // Asks the storage, and the next check the row, so both the record and its display are
        // covered.
        QTRY_VERIFY(f.storage().isFavourite(f.state().selectedServer()->id()));
        QTRY_VERIFY(page.list()->shownTexts(page.rowOf("Edge")).contains(QStringLiteral("FAV")));
        QCOMPARE(page.screen->dock()->favouriteButton()->toolTip(), QStringLiteral("Remove favourite"));
    }

    // A write that fails says so; the change stays in memory and reaches the file with the next write.
    void failedSaveSaysSo()
    {
        AppStateFixture& f = *m_fixture;
        f.importLinks({f.linkToClosedPort(QStringLiteral("Edge"))});
        Page page(f, {1280, 800});
        const QString data = QDir(f.folder()).filePath(QStringLiteral("data"));
        const QString moved = data + QStringLiteral(".moved");
        // With the folder away and a plain file under its name, no file can be created below that
        // path, so the next save must fail.
        QVERIFY(QDir().rename(data, moved));
        QFile blocker(data);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QTest::mouseClick(page.list()->viewport(), Qt::RightButton, {}, page.centreOf(page.rowOf("Edge")));
        QAbstractButton* entry = nullptr;
        QTRY_VERIFY((entry = page.window.findChild<QAbstractButton*>(QStringLiteral("rename"))));
        entry->click();
        QWidget* prompt = nullptr;
        QTRY_VERIFY((prompt = page.window.findChild<QWidget*>(QStringLiteral("korvTextPrompt"))));
        QLineEdit* field = prompt->findChild<QLineEdit*>();
        field->setText(QStringLiteral("Home"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!page.toast().isEmpty());

        // The folder has to be back in place before the favourite is set, as that is the write
        // meant to succeed.
        QVERIFY(QFile::remove(data));
        QVERIFY(QDir().rename(moved, data));
        QTRY_VERIFY(page.screen->dock()->favouriteButton()->isVisible());
        page.screen->dock()->favouriteButton()->click();
        const qint64 id = f.state().servers().first().id();
        QTRY_VERIFY(f.storage().isFavourite(id));
        // isFavourite() can already answer from memory; the flush waits until the files are
        // written.
        f.run(f.storage().flush());
        // A second storage on the same folder knows only what the files hold. It must find the
        // favourite and also the name whose own save had failed.
        std::unique_ptr<Storage> fresh =
            f.run(Storage::open({.folder = data, .credentialService = "KorvLocationsFresh"}));
        QVERIFY(fresh->isFavourite(id));
        QCOMPARE(fresh->aliases().value(f.state().servers().first().uid()), QStringLiteral("Home"));
    }

    // Tab follows the screen from top to bottom, the search's clear button included.
    void keyboardWalk_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("wide") << QSize(1280, 800)
                              << QStringList{"testAllButton", "zoomInButton", "searchField",     "clearButton",
                                             "filterTabs",    "locationList", "favouriteButton", "locationDock"};
        QTest::newRow("narrow") << QSize(860, 800)
                                << QStringList{"testAllButton", "sheetHandle",  "searchField",       "clearButton",
                                               "filterTabs",    "locationList", "sheetConnectButton"};
    }
    void keyboardWalk()
    {
        QFETCH(QSize, size);
        QFETCH(QStringList, stops);
        AppStateFixture& f = *m_fixture;
        addPlacedSubscription(f, f.closedPort());
        Page page(f, size);
        page.tap(QStringLiteral("Tokyo 1"));
        QTRY_COMPARE(page.selectedName(), QStringLiteral("Tokyo 1"));
        // Only the wide layout has the dock among its stops; narrow, the first condition ends the
        // wait at once.
        QTRY_VERIFY(!page.screen->isWide() || page.screen->dock()->favouriteButton()->isVisible());
        // The clear button is a stop only while the field holds text, and this letter keeps Tokyo
        // in the list.
        QTest::keyClicks(page.screen->searchField(), QStringLiteral("o"));
        // The walk begins at the topmost stop, so the names come out in the order expected from
        // top to bottom.
        page.screen->testAll()->button()->setFocus(Qt::TabFocusReason);
        QStringList unseen;
        const QList<QPointer<QWidget>> walked = korvtest::tabStops(page.window, &unseen);
        // Compared as joined text so that a failure prints the names of the stops not visible.
        QCOMPARE(unseen.join(QStringLiteral(", ")), QString());
        QCOMPARE(korvtest::stopNames(walked), stops);
        // The search marks its focus with its accent outline, whichever way it came.
        QCOMPARE(korvtest::ringless(page.window, walked), QStringList{"searchField"});
    }

    // Down goes from the search into the list, Enter on a single match selects it, Escape empties the search.
    void searchKeys()
    {
        AppStateFixture& f = *m_fixture;
        addPlacedSubscription(f, f.closedPort());
        Page page(f, {1280, 800});
        PromptField* search = page.screen->searchField();
        search->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(search, QStringLiteral("tok"));
        QCOMPARE(page.screen->visibleIds().size(), 1);
        QTest::keyClick(search, Qt::Key_Return);
        QTRY_COMPARE(page.selectedName(), QStringLiteral("Tokyo 1"));
        // Enter leaves the focus in the field, so the typing can go on.
        QVERIFY(search->hasFocus());

        QTest::keyClick(search, Qt::Key_Escape);
        QVERIFY(search->text().isEmpty());
        QCOMPARE(page.screen->visibleIds().size(), 3);
        // Several matches: Enter selects none of them.
        QTest::keyClicks(search, QStringLiteral("1"));
        QTest::keyClick(search, Qt::Key_Return);
        // That nothing happens cannot be polled for, so a short fixed wait gives a wrong selection
        // time to show.
        QTest::qWait(50);
        QCOMPARE(page.selectedName(), QStringLiteral("Tokyo 1"));
        // The list marks the selection at the page's next rebuild.
        QTRY_VERIFY(page.list()->listModel()->content().selectedId == f.state().selectedServer()->id());

        QTest::keyClick(search, Qt::Key_Down);
        QVERIFY(page.list()->hasFocus());
        const ServerConfig* current = page.list()->listModel()->server(page.list()->currentIndex().row());
        QVERIFY(current);
        // Down enters the list at the selected server and not at the top row, so the arrow keys go
        // on from there.
        QCOMPARE(current->displayName(), QStringLiteral("Tokyo 1"));
        QTest::keyClick(page.list(), Qt::Key_Down);
        QTest::keyClick(page.list(), Qt::Key_Return);
        QTRY_VERIFY(page.selectedName() != QStringLiteral("Tokyo 1"));

        // The clear button by keyboard empties the field and hands the focus back to it.
        search->setFocus(Qt::TabFocusReason);
        // The field still holds the 1, so its clear button is there as the next stop.
        QTest::keyClick(search, Qt::Key_Tab);
        QAbstractButton* clear = search->clearButton();
        QVERIFY(clear->hasFocus());
        QTest::keyClick(clear, Qt::Key_Space);
        QVERIFY(search->text().isEmpty());
        QVERIFY(search->hasFocus());
    }

    // Narrow: the sheet's handle grows and shrinks the sheet by keyboard.
    // The keys go on from where the editing began: Menu on a row opens the server's actions, "Set location"
    // the picker, and Save gives the focus back to the list, on the same server, ringed.
    void pickerSaveHandsTheKeysBack()
    {
        AppStateFixture& f = *m_fixture;
        addPlacedSubscription(f, f.closedPort());
        Page page(f, {1280, 800});
        LocationListView* list = page.list();
        // Makes Tokyo the current row without selecting it; the keys act on the current row.
        list->setCurrentIndex(list->listModel()->index(page.rowOf(QStringLiteral("Tokyo 1"))));
        QCOMPARE(korvtest::pressOn(page.window, *list, Qt::Key_Menu), korvtest::Outcome::overlay);
        auto* geo = page.window.findChild<QAbstractButton*>(QStringLiteral("geo"));
        QVERIFY(geo);
        geo->setFocus(Qt::TabFocusReason);
        QTest::keyClick(geo, Qt::Key_Return);
        QWidget* picker = nullptr;
        QTRY_VERIFY((picker = page.window.findChild<QWidget*>(QStringLiteral("korvLocationPicker"))));
        // Found by the country's name here.
        QTest::keyClicks(picker->findChild<PromptField*>(QStringLiteral("countrySearch")), QStringLiteral("germany"));
        auto* countries = picker->findChild<QListWidget*>(QStringLiteral("countryList"));
        QVERIFY(countries->count() > 0);
        countries->setCurrentRow(0);
        korvtest::pressOn(page.window, *countries, Qt::Key_Return, 300);
        auto* save = picker->findChild<QAbstractButton*>(QStringLiteral("save"));
        QCOMPARE(korvtest::pressOn(page.window, *save, Qt::Key_Space), korvtest::Outcome::closed);
        // Looks the server up by name, as the edited one need not be the selected one. Empty when
        // it is not there, which the poll below treats as not yet saved.
        const auto tokyoCountry = [&f] {
            for (const ServerConfig& server : f.state().servers()) {
                if (server.displayName() == QLatin1String("Tokyo 1")) {
                    return server.country();
                }
            }
            return QString();
        };
        QTRY_COMPARE(tokyoCountry(), QStringLiteral("DE"));
        QTRY_COMPARE(korvtest::ringedStop(page.window), QStringLiteral("locationList"));
        // With its new country the row has moved to another continent's section, so the list has
        // to find the server again instead of keeping the row number.
        const ServerConfig* current = list->listModel()->server(list->currentIndex().row());
        QVERIFY(current);
        QCOMPARE(current->displayName(), QStringLiteral("Tokyo 1"));
    }

    void sheetByKeyboard()
    {
        AppStateFixture& f = *m_fixture;
        addPlacedSubscription(f, f.closedPort());
        // 860 is below the 900 of the wide layout, so the sheet is in use.
        Page page(f, {860, 800});
        LocationsSheet& sheet = *page.screen->sheet();
        QWidget* handle = sheet.handle();
        // Masked, because the policy may allow focus by click as well.
        QCOMPARE(handle->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
        handle->setFocus(Qt::TabFocusReason);
        // Up and Down name the resting place they lead to, while Space and Return toggle like a
        // tap. Each step waits for the sheet to arrive, as the next one starts from there.
        QTest::keyClick(handle, Qt::Key_Up);
        QTRY_COMPARE(sheet.extent(), LocationsSheet::largest);
        QTest::keyClick(handle, Qt::Key_Down);
        QTRY_COMPARE(sheet.extent(), LocationsSheet::smallest);
        QTest::keyClick(handle, Qt::Key_Space);
        QTRY_COMPARE(sheet.extent(), LocationsSheet::largest);
        QTest::keyClick(handle, Qt::Key_Return);
        QTRY_COMPARE(sheet.extent(), LocationsSheet::smallest);
    }

private:
    // Made in init() and destroyed in cleanup() once the state has stopped. Nothing else may hold
    // on to it beyond a test.
    std::unique_ptr<AppStateFixture> m_fixture;
};

// The constructor of this global runs before main() and enters the suite under its name, with the
// kind of application it needs for widgets.
const korvtest::SuiteRegistration testLocationsScreenSuite{
    "test_locations_screen", korvtest::run<TestLocationsScreen, korvtest::AppKind::widgets>};

#include "test_locations_screen.moc"
