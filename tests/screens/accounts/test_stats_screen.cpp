/*
 * Drives the statistics page in a real top-level window over a bootstrapped app state, and checks
 * it through its grids' values, label texts, tabs, log view and grabbed pixels. A test that needs
 * the page calls start() and then show(), because show() builds the page on the state that start()
 * made. Sources, quotas and core output enter through the fixture, and the page picks them up from
 * the state's notifications, so checks that follow such a step wait with the QTRY macros.
 * cleanup() takes the window down before the fixture that the page depends on.
 */
#include <cstdlib>
#include <memory>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "app_state_fixture.h"
#include "keyboard_walk.h"
#include "paint_check.h"
#include "paint_counter.h"
#include "screen_support.h"
#include "screens/stats_parts.h"
#include "screens/stats_screen.h"
#include "services/assets.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/common.h"

using namespace std::chrono_literals;
using korvtest::AppStateFixture;
using korvtest::FixtureReply;

namespace {

QString value(const StatGrid* grid, const QString& label)
{
    for (const SourceTexts::Stat& stat : grid->stats()) {
        if (stat.label == label) {
            return stat.value;
        }
    }
    return QStringLiteral("<none>");
}

// Gives an empty string for a hidden label as well as for an absent one. isVisible() also depends
// on the parents, so the page has to be showing before this can return any text.
QString text(const QWidget* page, const QString& name)
{
    const auto* label = page->findChild<QLabel*>(name);
    return label && label->isVisible() ? label->text() : QString();
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared, apart from initTestCase,
// cleanup and the _data slot, which it calls around them. The helpers further down are ordinary
// private methods, so they are not run as tests.
class TestStatsScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
    }

    // Qt Test calls this after each test. The window goes first, because its page refers to the
    // state inside the fixture; only then is the fixture settled and released. The check is needed
    // because gridColumns and equalHistoriesShowBothLines make no fixture.
    void cleanup()
    {
        m_window.reset();
        if (m_fixture) {
            korvtest::settle(*m_fixture);
        }
        m_fixture.reset();
    }

    // Before any connect and without servers: "Disconnected", dashes, zeros and the stored ports.
    void idleWithoutServers()
    {
        start();
        StatsScreen& page = show();
        QCOMPARE(page.livePill()->text(), QStringLiteral("IDLE"));
        const StatGrid* grid = page.sessionGrid();
        QCOMPARE(value(grid, QStringLiteral("Status")), QStringLiteral("Disconnected"));
        // The first tile is the status. Its tone is secondary here and accent once connected, as
        // connectedWithTheLog checks.
        QCOMPARE(grid->stats().first().tone, SourceTexts::Tone::secondary);
        for (const char* label : {"Connected to", "Location", "Protocol", "Endpoint"}) {
            QCOMPARE(value(grid, QString::fromLatin1(label)), QStringLiteral("\u2014"));
        }
        QCOMPARE(value(grid, QStringLiteral("Session")), QStringLiteral("00:00:00"));
        QCOMPARE(value(grid, QStringLiteral("Downloaded")), QStringLiteral("0 B"));
        // The expected ports are read from the fixture, so the test holds whichever ports it uses.
        QCOMPARE(value(grid, QStringLiteral("Local SOCKS")),
                 QStringLiteral("127.0.0.1:%1").arg(m_fixture->socksPort()));
        QCOMPARE(value(grid, QStringLiteral("Local HTTP")), QStringLiteral("127.0.0.1:%1").arg(m_fixture->httpPort()));
        QVERIFY(!page.findChild<QWidget*>(QStringLiteral("accountCaption"))->isVisible());
        // The lookups above would not notice an extra tile, so the total is pinned too.
        QCOMPARE(grid->stats().size(), 10);
    }

    // With equal histories the upload line lies on the download line: both colours still show along it.
    void equalHistoriesShowBothLines()
    {
        // Both themes are tried, and the two line colours are read inside the loop, after the
        // brightness has been set.
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            KorvTheme::setBrightness(brightness);
            korvtest::PaintHost host({400, 140});
            auto* band = new ThroughputBand(&host);
            band->setGeometry(0, 10, 400, 120);
            QList<double> history;
            // Forty samples that alternate between 0 and 1000 give a steep zigzag; the second
            // shape is a flat line of forty zeros.
            for (int i = 0; i < 40; ++i) {
                history.append(i % 2 == 0 ? 0 : 1000);
            }
            for (const QList<double>& shape : {history, QList<double>(40, 0.0)}) {
                // The same list goes in as both histories, which makes the two lines coincide
                // exactly.
                band->setHistories(shape, shape);
                host.show();
                QVERIFY(QTest::qWaitForWindowExposed(&host));
                const QImage picture = band->grab().toImage();
                int down = 0;
                int up = 0;
                for (int y = 0; y < picture.height(); ++y) {
                    for (int x = 0; x < picture.width(); ++x) {
                        const QColor colour = picture.pixelColor(x, y);
                        // Each pixel is compared with both colours with some slack, since smoothed
                        // edges blend a line with what is behind it. If one line hid the other
                        // completely, one of the two counts would stay low.
                        down += korvtest::near(colour, KorvColors::accent(), 28) ? 1 : 0;
                        up += korvtest::near(colour, KorvColors::upload(), 28) ? 1 : 0;
                    }
                }
                QVERIFY2(down > 10, qPrintable(QString::number(down)));
                QVERIFY2(up > 10, qPrintable(QString::number(up)));
            }
        }
        // The brightness is set through a static call and outlasts this test, so the test ends on
        // dark for those that follow.
        KorvTheme::setBrightness(Brightness::dark);
    }

    // The stored value is text where a number belongs. Only that preference falls back, to 10808;
    // the HTTP port must still be the one from the fixture.
    void unreadablePortShowsTheDefault()
    {
        start({.rawPreferences = R"({"socks_port": "x"})"});
        // Registered before the page is built, because Qt Test matches only messages that come
        // later. It also fails the test if the expected warning never arrives.
        QTest::ignoreMessage(QtWarningMsg, "preference unreadable: socks_port");
        StatsScreen& page = show();
        QCOMPARE(value(page.sessionGrid(), QStringLiteral("Local SOCKS")), QStringLiteral("127.0.0.1:10808"));
        QCOMPARE(value(page.sessionGrid(), QStringLiteral("Local HTTP")),
                 QStringLiteral("127.0.0.1:%1").arg(m_fixture->httpPort()));
    }

    // The rows 419 and 420 stand on either side of the step from one column to two. 1050 and 1600
    // both give five, so more width adds no sixth column, and 100 shows that a very narrow grid
    // still keeps one.
    void gridColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("419") << 419 << 1;
        QTest::newRow("420") << 420 << 2;
        QTest::newRow("1050") << 1050 << 5;
        QTest::newRow("1600") << 1600 << 5;
        QTest::newRow("100") << 100 << 1;
    }
    void gridColumns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        StatGrid grid(QStringLiteral("Session"));
        grid.setStats(
            QList<SourceTexts::Stat>(10, SourceTexts::Stat{QStringLiteral("Label"), QStringLiteral("Value"), false}));
        // The height is asked for at the same width, so the grid gets the room its own layout
        // wants before the tiles are measured.
        grid.resize(width, grid.heightForWidth(width));
        QCOMPARE(grid.columns(), columns);
        // The gaps of 10 px between columns come off before the rest is shared out: 1050 px with
        // five columns gives (1050 - 40) / 5 = 202, and 420 px with two gives (420 - 10) / 2 =
        // 205. The check allows one pixel for rounding.
        const int tile = (width - (columns - 1) * 10) / columns;
        QVERIFY(qAbs(grid.tileRect(0).width() - tile) <= 1);
        // An equal top edge proves that the second tile sits beside the first. With one column it
        // belongs in the next row, so the check is left out.
        if (columns > 1) {
            QCOMPARE(grid.tileRect(1).top(), grid.tileRect(0).top());
        }
    }

    // One source: "ACCOUNT", no tabs. Several: tabs, chosen by click or arrows; a removed choice shows the first.
    void accountSection()
    {
        start();
        QCOMPARE(m_fixture->addSubscription("/sub/a", {AppStateFixture::link(QStringLiteral("A1"), 443)},
                                            QStringLiteral("Alpha")),
                 std::nullopt);
        StatsScreen& page = show();
        QCOMPARE(text(&page, QStringLiteral("accountCaption")), QStringLiteral("ACCOUNT"));
        QVERIFY(!page.tabs()->isVisible());
        QCOMPARE(text(&page, QStringLiteral("sourceCount")), QString());
        QCOMPARE(page.detailsGrid()->stats().first().label, QStringLiteral("Kind"));

        // A pasted link makes a second source, which turns the caption plural and brings up the
        // tabs. Once the wait for the caption succeeds, the page has synced and the other parts
        // can be compared directly.
        m_fixture->importLinks({AppStateFixture::link(QStringLiteral("P1"), 443)});
        QTRY_COMPARE(text(&page, QStringLiteral("accountCaption")), QStringLiteral("ACCOUNTS"));
        QCOMPARE(text(&page, QStringLiteral("sourceCount")), QStringLiteral("2 sources"));
        QVERIFY(page.tabs()->isVisible());
        // The list is a copy, so the second source's id is still at hand after that source has
        // been removed from the registry.
        const QList<LocationSource> sources = m_fixture->state().registry().sources();
        QCOMPARE(page.shownSourceId(), sources[0].id());
        QCOMPARE(page.tabs()->shownLabel(0), QStringLiteral("Alpha"));

        QTest::mouseClick(page.tabs(), Qt::LeftButton, {}, page.tabs()->tabRect(1).center().toPoint());
        QCOMPARE(page.shownSourceId(), sources[1].id());
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("panelSubline"))->text(),
                 QStringLiteral("Imported \u00B7 1 location"));
        page.tabs()->setFocus();
        // The click left the second tab chosen, so Left goes back to the first and Right returns
        // to the second. The second source is therefore still the shown one when it is disabled
        // and removed below.
        QTest::keyClick(page.tabs(), Qt::Key_Left);
        QCOMPARE(page.shownSourceId(), sources[0].id());
        QTest::keyClick(page.tabs(), Qt::Key_Right);
        QCOMPARE(page.shownSourceId(), sources[1].id());

        // A disabled source shows the danger dot and "Disabled".
        m_fixture->run(m_fixture->state().setSourceEnabled(sources[1].id(), false));
        QTRY_VERIFY(page.tabs()->tabs()[1].problem);
        QCOMPARE(page.findChild<StatusPill*>(QStringLiteral("panelPill"))->text(), QStringLiteral("DISABLED"));

        // Removing the source on show forces the fallback to the first one. With a single source
        // left, the caption becomes singular again.
        m_fixture->run(m_fixture->state().removeSources({sources[1].id()}));
        QTRY_COMPARE(page.shownSourceId(), sources[0].id());
        QTRY_COMPARE(text(&page, QStringLiteral("accountCaption")), QStringLiteral("ACCOUNT"));
    }

    // A source named with a flag emoji shows the flag's picture in its tab and the panel's title.
    void flagEmojiInSourceNames()
    {
        start();
        // The two leading code points are the regional indicators D and E, which together form the
        // German flag.
        const QString name = QStringLiteral("\U0001F1E9\U0001F1EA Berlin");
        QCOMPARE(m_fixture->addSubscription("/sub/a", {AppStateFixture::link(QStringLiteral("A1"), 443)}, name),
                 std::nullopt);
        // The second source is there because the tabs stay hidden with only one.
        m_fixture->importLinks({AppStateFixture::link(QStringLiteral("P1"), 443)});
        StatsScreen& page = show();
        QTRY_VERIFY(page.tabs()->isVisible());
        // The label keeps the emoji characters themselves; the picture is a matter of painting,
        // which is why the pixels are counted below.
        QCOMPARE(page.tabs()->shownLabel(0), name);
        // Counts the pixels close to the gold of the flag's lowest stripe. More than six of them
        // in a widget are taken as proof that the picture was drawn there.
        const auto gold = [](QWidget* widget) {
            const QImage image = widget->grab().toImage();
            int count = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    count += korvtest::near(image.pixelColor(x, y), QColor(0xFF, 0xCE, 0x00), 40) ? 1 : 0;
                }
            }
            return count;
        };
        QVERIFY(gold(page.tabs()) > 6);
        QVERIFY(gold(page.findChild<QWidget*>(QStringLiteral("panelLabel"))) > 6);
    }

    // The page syncs on every notification; one that changes nothing it shows paints nothing, tabs included.
    // Tab reaches the page's refresh, the source tabs and the log's row and buttons in order; Space on the
    // log's row opens the log, as a tap does.
    void tabWalk()
    {
        start();
        // Two sources are needed here, since the tabs can be a focus stop only while they show.
        m_fixture->importLinks({AppStateFixture::link(QStringLiteral("P1"), 443)});
        QCOMPARE(m_fixture->addSubscription("/sub/a", {AppStateFixture::link(QStringLiteral("A1"), 443)}),
                 std::nullopt);
        StatsScreen& page = show();
        QStringList unseen;
        const QList<QPointer<QWidget>> walked = korvtest::tabStops(*m_window, &unseen);
        // The names are joined into one string so that a failure prints them.
        QCOMPARE(unseen.join(QStringLiteral(", ")), QString());
        QCOMPARE(korvtest::stopNames(walked),
                 (QStringList{"refreshButton", "accountTabs", "logRow", "logRefreshButton", "logToggleButton"}));
        QCOMPARE(korvtest::ringless(*m_window, walked), QStringList());
        // The log's box holds the log, or its empty note.
        QWidget* logBox = page.logView()->parentWidget();
        QVERIFY(!logBox->isVisible());
        auto* row = page.findChild<QWidget*>(QStringLiteral("logRow"));
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, Qt::Key_Space);
        QTRY_VERIFY(logBox->isVisible());
        // Space has opened the log and Return on the same row closes it, so either key works as
        // the toggle.
        QTest::keyClick(row, Qt::Key_Return);
        QTRY_VERIFY(!logBox->isVisible());
    }

    void unchangedNotificationRepaintsNothing()
    {
        start();
        QCOMPARE(m_fixture->addSubscription("/sub/a", {AppStateFixture::link(QStringLiteral("A1"), 443)},
                                            QStringLiteral("Alpha")),
                 std::nullopt);
        m_fixture->importLinks({AppStateFixture::link(QStringLiteral("P1"), 443)});
        StatsScreen& page = show();
        QTRY_VERIFY(page.tabs()->isVisible());
        // Lets paints still due from building and showing the page finish, so that the counter
        // does not pick them up.
        QTest::qWait(400);
        korvtest::PaintCounter counter;
        // The filter goes on every widget below the window, which takes in the tabs, grids and log
        // along with the page itself.
        for (QWidget* widget : m_window->findChildren<QWidget*>()) {
            widget->installEventFilter(&counter);
        }
        // The signal is emitted by hand with nothing changed in the state, so any repaint comes
        // from the page's sync alone.
        emit m_fixture->state().changed();
        // Qt delivers update requests through the event loop. Without this wait the count would be
        // zero even if the page had asked for a repaint.
        QTest::qWait(100);
        QCOMPARE(counter.paints, 0);
    }

    // A subscription that reports its quota shows its usage tiles; a panel account its profile's.
    void tileSets()
    {
        start();
        // The route is set up before the subscription is added, because the quota arrives in a
        // header of that reply. 1024 bytes up and 2048 down make 3072, shown as 3.0 KB, and a
        // total of 0 reads as unlimited.
        m_fixture->web.route("/sub/q",
                             FixtureReply::text(AppStateFixture::link(QStringLiteral("Q"), 443).toUtf8())
                                 .withHeader("subscription-userinfo", "upload=1024; download=2048; total=0"));
        QCOMPARE(m_fixture->run(m_fixture->state().addSubscription(
                     m_fixture->web.url(QStringLiteral("/sub/q")).toString(), QStringLiteral("Quota"))),
                 std::nullopt);
        StatsScreen& page = show();
        QCOMPARE(page.detailsGrid()->stats().first().label, QStringLiteral("Subscription"));
        QCOMPARE(value(page.detailsGrid(), QStringLiteral("Data used")), QStringLiteral("3.0 KB (unlimited)"));
        QVERIFY(m_fixture->signIn());
        QTRY_VERIFY(page.tabs()->isVisible());
        // Signing in adds an account next to the subscription but is not relied on to change what
        // is shown, so the account is selected by its id.
        page.selectSource(m_fixture->state().registry().accounts().first().id());
        QCOMPARE(page.detailsGrid()->stats().first().label, QStringLiteral("Account"));
        QCOMPARE(value(page.detailsGrid(), QStringLiteral("Account")), QStringLiteral("alice"));
    }

    // Connected through the stand-in core: live figures, and the log open without a secret in it; a selection
    // survives the page's syncs.
    void connectedWithTheLog()
    {
        start({.systemProxy = false});
        QVERIFY(m_fixture->signIn());
        const QString token = m_fixture->state().registry().accounts().first().token().value_or(QString());
        // Every string contains the empty string, so with an empty token the check for its absence
        // further down could not work.
        QVERIFY(!token.isEmpty());
        // The core is cued before connecting, so that the figures and lines are ready when it
        // starts. Of the totals, 1000 stays below 1024 and shows as "1000 B", while 5000 / 1024 is
        // about 4.88 and shows as "4.9 KB".
        m_fixture->cueCore(QByteArray(R"({"upload_total": 1000, "download_total": 5000, "lines": [)")
                           + R"("core started with token )" + token.toUtf8() + R"(",)"
                           + R"("uuid 11111111-2222-3333-4444-555555555555 ok", "plain line"]})");
        StatsScreen& page = show();
        m_fixture->run(m_fixture->state().connect());
        QTRY_COMPARE(m_fixture->state().vpnState(), VpnState::connected);
        QTRY_COMPARE(page.livePill()->text(), QStringLiteral("LIVE THROUGHPUT"));
        QCOMPARE(value(page.sessionGrid(), QStringLiteral("Status")), QStringLiteral("Connected"));
        QCOMPARE(page.sessionGrid()->stats().first().tone, SourceTexts::Tone::accent);
        QTRY_COMPARE(value(page.sessionGrid(), QStringLiteral("Uploaded")), QStringLiteral("1000 B"));
        QTRY_COMPARE(value(page.sessionGrid(), QStringLiteral("Downloaded")), QStringLiteral("4.9 KB"));
        const ServerConfig server = *m_fixture->state().activeServer();
        QCOMPARE(value(page.sessionGrid(), QStringLiteral("Endpoint")),
                 server.address() + u':' + QString::number(server.port()));

        QTest::mouseClick(page.findChild<QAbstractButton*>(QStringLiteral("logToggleButton")), Qt::LeftButton);
        QVERIFY(page.isLogExpanded());
        // "plain line" is the last of the cued lines, so its arrival means the two with secrets
        // have been through the log too. Without this wait the checks for their absence could pass
        // on an empty view.
        QTRY_VERIFY(page.logView()->toPlainText().contains(QLatin1String("plain line")));
        const QString shown = page.logView()->toPlainText();
        QVERIFY(!shown.contains(token));
        QVERIFY(!shown.contains(QLatin1String("11111111-2222-3333-4444-555555555555")));
        QCOMPARE(page.logView()->lineCount(), int(m_fixture->state().engine().log().size()));

        // Selects the first line: the cursor moves to its end while the anchor stays at the start
        // of the document.
        QTextCursor selection(page.logView()->document());
        selection.movePosition(QTextCursor::Start);
        selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        page.logView()->setTextCursor(selection);
        const QString selected = page.logView()->textCursor().selectedText();
        // Further samples sync the page; the selection stays. The tunnel stays up: a disconnect would start a
        // refresh nobody waits for.
        QSignalSpy samples(&m_fixture->state(), &AppState::changed);
        // Two more notifications must pass, and the events still queued are then handled, so the
        // page has had its chance to disturb the selection.
        QTRY_VERIFY(samples.count() >= 2);
        QCoreApplication::processEvents();
        QCOMPARE(page.logView()->textCursor().selectedText(), selected);
        QCOMPARE(page.logView()->lineCount(), int(m_fixture->state().engine().log().size()));
    }

    // The engine keeps its last 500 lines: as new ones push the oldest out, a log scrolled up keeps the lines in
    // view where they are, and a log at its end follows the newest.
    void logKeepsItsPlaceAsOldLinesGo()
    {
        // Sampling every 100 ms keeps the waits for the page's syncs short.
        start(
            {.systemProxy = false, .adjust = [](AppStateOptions& options) { options.engine.stats.interval = 100ms; }});
        QVERIFY(m_fixture->signIn());
        QByteArray cue = R"({"lines": [)";
        for (int i = 0; i < 500; ++i) {
            cue += (i ? ",\"" : "\"") + QByteArray("line ") + QByteArray::number(i) + '"';
        }
        m_fixture->cueCore(cue + "]}");
        StatsScreen& page = show();
        page.setLogExpanded(true);
        m_fixture->run(m_fixture->state().connect());
        QTRY_COMPARE(m_fixture->state().vpnState(), VpnState::connected);
        CoreLogView* log = page.logView();
        const DesktopVpnEngine& engine = m_fixture->state().engine();
        QTRY_VERIFY(log->toPlainText().contains(QLatin1String("line 499")));
        QTRY_COMPARE(log->lineCount(), int(engine.log().size()));

        QScrollBar* bar = log->verticalScrollBar();
        // Half way down is clearly away from the end, so the view must hold its place instead of
        // following new lines.
        bar->setValue(bar->maximum() / 2);
        const QTextBlock inView = log->cursorForPosition(QPoint(20, 20)).block();
        const QString watched = inView.text();
        // The numbered lines all differ, so the text alone identifies the line again after the log
        // has moved on.
        QVERIFY(watched.startsWith(QLatin1String("line ")));
        const int top = log->cursorRect(QTextCursor(inView)).top();
        QVERIFY(printOnCore("pushed 1\npushed 2\npushed 3\n"));
        QTRY_VERIFY(log->toPlainText().endsWith(QLatin1String("pushed 3")));
        QCOMPARE(log->lineCount(), int(engine.log().size()));
        QCOMPARE(log->document()->blockCount(), log->lineCount());
        // The line is searched for by its text because its position changes: when three lines
        // leave at the top, block 250 becomes block 247.
        QTextBlock after = log->document()->begin();
        while (after.isValid() && after.text() != watched) {
            after = after.next();
        }
        QVERIFY(after.isValid());
        // Both tops are measured in the viewport, so an equal value means the line has not moved
        // on screen. One pixel is allowed for rounding.
        QVERIFY(std::abs(log->cursorRect(QTextCursor(after)).top() - top) <= 1);

        bar->setValue(bar->maximum());
        QVERIFY(printOnCore("pushed 4\n"));
        QTRY_VERIFY(log->toPlainText().endsWith(QLatin1String("pushed 4")));
        QCOMPARE(bar->value(), bar->maximum());
        // A scroll bar at its maximum does not by itself prove that the last line is in view, so
        // the line's lower edge is checked against the viewport.
        QVERIFY(log->cursorRect(QTextCursor(log->document()->lastBlock())).bottom() <= log->viewport()->height());
    }

private:
    // Prints on the running core's error output, as the core itself would.
    static bool printOnCore(const QByteArray& lines)
    {
        // On Linux this path leads to the standard error of the process with that id. Without a
        // running core the id becomes 0, for which /proc has no entry, so opening fails and the
        // result is false. Unbuffered writing sends the lines out at once and lets the returned
        // length tell whether they went through.
        QFile output(QStringLiteral("/proc/%1/fd/2").arg(AppStateFixture::corePid().value_or(0)));
        return output.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && output.write(lines) == lines.size();
    }

    // Must run before show() and before any use of m_fixture.
    void start(AppStateFixture::Options options = {})
    {
        m_fixture = std::make_unique<AppStateFixture>(options);
        m_fixture->bootstrap();
    }

    // The page is a child of the window, which owns it, so the returned reference is good until
    // cleanup() resets m_window.
    StatsScreen& show(QSize size = {1020, 700})
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
        auto* page = new StatsScreen(m_fixture->state(), m_window.get());
        page->resize(size);
        m_window->show();
        // QVERIFY returns without a value and so cannot be used in a function that returns a
        // reference; qFatal ends the run instead.
        if (!QTest::qWaitForWindowExposed(m_window.get())) {
            qFatal("no window");
        }
        return *page;
    }

    // Declared before the window because members are destroyed in reverse order, which again takes
    // the page away before its state.
    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<QWidget> m_window;
};

// Constructed at program start, which is how the suite gets registered under this name; the runner
// is told that it needs a widgets application.
const korvtest::SuiteRegistration testStatsScreenSuite{"test_stats_screen",
                                                       korvtest::run<TestStatsScreen, korvtest::AppKind::widgets>};

#include "test_stats_screen.moc"
