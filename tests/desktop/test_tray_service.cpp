/*
 * Drives the tray service over the application state and checks what a user would see: menu
 * entries, tooltip and window. The service talks to a CountingTray, which counts the calls and
 * passes them on to the QtTray; the resulting QMenu is found among the top-level widgets and read
 * back as text. A test can thus check both how often something was handed over and what came of
 * it. init() builds the state and the window, each test makes the service when its state is ready,
 * and cleanup() takes everything down, users before what they use. runTrayService() picks the
 * suite that fits the display.
 */
#include <csignal>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QWidget>

#include "app_state_fixture.h"
#include "services/storage.h"
#include "services/tray_content.h"
#include "services/tray_service.h"
#include "suite_registry.h"
#include "test_main.h"
#include "tray_plugin.h"
#include "window_manager_plugin.h"

using korvtest::AppStateFixture;
using namespace std::chrono_literals;

namespace {

// Passes every call on to the real tray and counts the hand-overs.
class CountingTray final : public Tray
{
public:
    // Keeps a reference, so the real tray must outlive this object; cleanup() resets m_tray before
    // m_realTray for that reason.
    explicit CountingTray(Tray& real)
        : m_real(real)
    { }

    std::optional<QString> setIcon(const QString& relativePath) override { return m_real.setIcon(relativePath); }
    std::optional<QString> setContextMenu(const QList<TrayMenuItem>& items) override
    {
        // Counted before the call goes on, so a call the real tray refuses counts too.
        ++menus;
        return m_real.setContextMenu(items);
    }
    std::optional<QString> setToolTip(const QString& text) override
    {
        ++toolTips;
        // Holds the last text handed over, whether or not the real tray took it.
        toolTip = text;
        return m_real.setToolTip(text);
    }
    void popUpContextMenu() override
    {
        ++popUps;
        m_real.popUpContextMenu();
    }
    void destroy() override
    {
        ++destroys;
        m_real.destroy();
    }
    void addListener(TrayListener* listener) override
    {
        // The listener itself is registered with the real tray, so clicks go straight to it and
        // not through this class. The list here only lets tests see who is listening.
        listeners.append(listener);
        m_real.addListener(listener);
    }
    void removeListener(TrayListener* listener) override
    {
        listeners.removeAll(listener);
        m_real.removeListener(listener);
    }

    // The counts run from construction, so a test about one change notes them beforehand and
    // compares the difference.
    int menus = 0;
    int toolTips = 0;
    int popUps = 0;
    int destroys = 0;
    QString toolTip;
    QList<TrayListener*> listeners;

private:
    Tray& m_real;
};

// The plug-in's menu, found as a user's tools would.
QMenu* trayMenu()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Any QMenu without a parent is a top-level widget as well, so the object name is needed
        // to tell this one apart.
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->objectName() == QLatin1String("trayMenu")) {
            return menu;
        }
    }
    return nullptr;
}

// One line per entry: "---" for a separator, else its label as given, then " [x]" when checked and " (off)"
// when disabled.
QStringList shown()
{
    QStringList lines;
    QMenu* const menu = trayMenu();
    if (!menu) {
        // Makes a comparison fail with a readable line where a null menu would crash the test.
        return {QStringLiteral("no menu")};
    }
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            lines << QStringLiteral("---");
            continue;
        }
        // In text() an ampersand marks a shortcut key, so the label is read from iconText().
        QString line = action->iconText();
        if (action->isChecked()) {
            line += QStringLiteral(" [x]");
        }
        if (!action->isEnabled()) {
            line += QStringLiteral(" (off)");
        }
        lines << line;
    }
    return lines;
}

// The entries under a heading, up to the next separator.
QList<QAction*> section(const QString& heading)
{
    QList<QAction*> found;
    QMenu* const menu = trayMenu();
    if (!menu) {
        return found;
    }
    // A heading is a disabled entry with the wanted label, so an enabled server of the same name
    // does not open a section. For "Recent (off)", "Berlin", "---", "Favourites (off)", the
    // section "Recent" is Berlin alone: the heading is left out and the separator ends it.
    bool inside = false;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            inside = false;
        } else if (inside) {
            found << action;
        } else if (!action->isEnabled() && action->iconText() == heading) {
            inside = true;
        }
    }
    return found;
}

// Gives the first entry with that label, or null when there is none. Tests that trigger the result
// at once rely on the entry being there; where it appears only after a change, they wait for it
// first.
QAction* entry(const QString& label)
{
    QMenu* const menu = trayMenu();
    for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
        if (action->iconText() == label) {
            return action;
        }
    }
    return nullptr;
}

// Reads the tooltip as HTML, so that tests compare the text a user sees, with tags and entities
// resolved.
QString plainToolTip(const QAction* action)
{
    QTextDocument document;
    document.setHtml(action->toolTip());
    return document.toPlainText();
}

QStringList tail()
{
    return {QStringLiteral("---"), QStringLiteral("Open Korvandish"), QStringLiteral("Quit")};
}

} // namespace

// The tray through the real plug-in, over the real application state, on a private display with a notification
// area (run by korv_x_run --tray).
class TestTrayService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void withoutServers();
    void connectedFavouriteAmongFastest();
    void whileConnecting();
    void engagedToolTip();
    void handsOverOnlyChanges_data();
    void handsOverOnlyChanges();
    void newAddressUnderOneUid();
    void statisticsSampleChangesNothing();
    void menuEntriesAct();
    void clicksOnTheIcon();
    void namesShowLiterally_data();
    void namesShowLiterally();
    void keysThatDoNothing_data();
    void keysThatDoNothing();
    void serverThatHasLeft();
    void missingIconLeavesNoListener();
    void disposeStopsFollowing();

private:
    // Left to each test and not done in init(), since some prepare servers or favourites first and
    // one passes another asset folder.
    void makeService(const QString& assetFolder = QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    bool connectTo(const ServerConfig& server);
    // Gives a reference, so a test that goes on to change the servers keeps a copy of its own, as
    // handsOverOnlyChanges() does.
    const ServerConfig& server(const QString& name) const;
    // Runs an X tool on the suite's display.
    QString tool(const QStringList& arguments) const;
    // The centre of the notification area's panel once our icon sits in it; none before.
    QPoint iconCentre() const;

    // Each object refers only to ones declared above it: the service to the state, the tray and
    // the window manager, the counting tray to the real one. Members are destroyed from the bottom
    // up, so this order has to stay even though cleanup() does the same by hand.
    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<QtWindowManager> m_windowManager;
    std::unique_ptr<QtTray> m_realTray;
    std::unique_ptr<CountingTray> m_tray;
    std::unique_ptr<TrayService> m_service;
    // Counts calls of the quit callback, which would otherwise have to end the program.
    int m_quits = 0;
};

void TestTrayService::init()
{
    m_fixture = std::make_unique<AppStateFixture>();
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QStringLiteral("tray test window"));
    m_window->resize(400, 300);
    m_windowManager = std::make_unique<QtWindowManager>(m_window.get());
    // One test object serves all tests, so the count from the previous one has to be cleared.
    m_quits = 0;
}

void TestTrayService::cleanup()
{
    // The service goes first, while the tray, the window manager and the state it refers to are
    // still there.
    m_service.reset();
    m_tray.reset();
    m_realTray.reset();
    m_windowManager.reset();
    m_window.reset();
    // Null when init() did not get as far as making the fixture.
    if (m_fixture) {
        m_fixture->settleWrites();
    }
    m_fixture.reset();
}

// Does not put the icon up; tests call install() themselves and check its result.
void TestTrayService::makeService(const QString& assetFolder)
{
    m_realTray = std::make_unique<QtTray>(assetFolder);
    m_tray = std::make_unique<CountingTray>(*m_realTray);
    m_service = std::make_unique<TrayService>(m_fixture->state(), *m_tray, *m_windowManager, [this] { ++m_quits; });
}

bool TestTrayService::connectTo(const ServerConfig& server)
{
    AppState& state = m_fixture->state();
    m_fixture->run(state.connect(server));
    // The end of the connect call is not taken as proof of a tunnel, so the state is waited for
    // too. qWaitFor() keeps the event loop going meanwhile.
    if (!QTest::qWaitFor([&] { return state.vpnState() == VpnState::connected; }, 30000)) {
        qWarning("not connected: %s", qPrintable(state.connectionError().value_or(QStringLiteral("no error"))));
        return false;
    }
    return true;
}

const ServerConfig& TestTrayService::server(const QString& name) const
{
    for (const ServerConfig& each : m_fixture->state().servers()) {
        if (each.displayName() == name) {
            return each;
        }
    }
    // qFatal() ends the program and never returns, so no value is needed after the loop.
    qFatal("no server %s", qPrintable(name));
}

// Blocks for up to 20 seconds without running this program's event loop, so the effect of a click
// is seen only once the caller waits for it. A tool that cannot start gives an empty text, the
// same as one that finds nothing.
QString TestTrayService::tool(const QStringList& arguments) const
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QPoint TestTrayService::iconCentre() const
{
    // trayer's panel (class "trayer") is as wide as its icons: ours is the only one.
    const QStringList ids = tool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                  QStringLiteral("^trayer$")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        QHash<QString, int> values;
        // The tool prints one NAME=value line per figure. X=10, Y=20, WIDTH=24 and HEIGHT=24 give
        // a panel whose centre is 21, 31, as QRect halves the sum of its first and last pixel.
        for (const QString& line : tool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        }
        const QRect panel(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
        // A figure that was not printed reads as 0, so a window without a usable size is passed
        // over here.
        if (panel.width() >= 16 && panel.height() >= 16) {
            return panel.center();
        }
    }
    // The null point tells the caller to try again. It cannot be mistaken for a centre on screen:
    // even a 16 by 16 panel in the corner has its centre at 7, 7.
    return {};
}

void TestTrayService::withoutServers()
{
    makeService();
    QVERIFY(m_service->install());
    QVERIFY(m_service->installed());
    // Compares the whole menu: with no servers there are no sections at all, and Connect is there
    // but cannot be chosen.
    QCOMPARE(shown(), QStringList({"Not connected (off)", "---", "Connect (off)"}) + tail());
    QCOMPARE(m_tray->toolTip, QStringLiteral("Korvandish — not connected"));
    // Installing hands over one menu and one tooltip, not a first empty version followed by a
    // filled one.
    QCOMPARE(m_tray->menus, 1);
    QCOMPARE(m_tray->toolTips, 1);
    QCOMPARE(m_tray->listeners.size(), 1);
}

void TestTrayService::connectedFavouriteAmongFastest()
{
    // Berlin and Oslo point at ports that answer, Rome at a closed one, so the probe gives two
    // delays and one failure.
    m_fixture->importLinks({m_fixture->linkToListener(QStringLiteral("Berlin")),
                            m_fixture->linkToListener(QStringLiteral("Oslo")),
                            m_fixture->linkToClosedPort(QStringLiteral("Rome"))});
    AppState& state = m_fixture->state();
    m_fixture->run(state.storage().setFavourites({server(QStringLiteral("Berlin")).id()}));
    m_fixture->run(state.pingAll());
    // The defaults differ on purpose. A missing Berlin reads as -1 and fails here; a missing Rome
    // reads as 0 and fails below, where only a recorded failure of -1 passes.
    QVERIFY(state.pings().value(server(QStringLiteral("Berlin")).id(), -1) >= 0);
    QCOMPARE(state.pings().value(server(QStringLiteral("Rome")).id(), 0), -1);
    makeService();
    QVERIFY(m_service->install());
    QVERIFY(connectTo(server(QStringLiteral("Berlin"))));

    // Entry 0 is the status, 1 the separator and 2 the connect switch. value() gives an empty text
    // when the menu is shorter, so the comparison fails without a crash.
    QTRY_COMPARE(shown().value(0), QStringLiteral("Connected · Berlin (off)"));
    QCOMPARE(shown().value(2), QStringLiteral("Disconnect"));
    QCOMPARE(m_tray->toolTip, QStringLiteral("Korvandish — connected · Berlin"));
    QAction* fastestBerlin = nullptr;
    // Berlin was just used, is a favourite and has a delay, so it belongs under all three headings
    // and must be checked under each.
    for (const QString& heading : {QStringLiteral("Recent"), QStringLiteral("Favourites"), QStringLiteral("Fastest")}) {
        const QList<QAction*> entries = section(heading);
        QStringList berlin;
        for (QAction* action : entries) {
            if (action->iconText().startsWith(QStringLiteral("Berlin · ")) && action->iconText().endsWith(" ms")) {
                berlin << heading;
                QVERIFY2(action->isChecked(), qPrintable(heading));
                QCOMPARE(plainToolTip(action), QStringLiteral("127.0.0.1:%1").arg(server("Berlin").port()));
                // Overwritten in each round, so after the loop it is the entry under the last
                // heading, "Fastest".
                fastestBerlin = action;
            } else {
                QVERIFY2(!action->isChecked(), qPrintable(action->iconText()));
            }
            // A failed probe is neither fast nor labelled with a delay.
            QVERIFY(!action->iconText().startsWith(QLatin1String("Rome")));
        }
        // Fails both when Berlin is missing under the heading and when it is there twice.
        QCOMPARE(berlin, QStringList{heading});
    }
    // Berlin and Oslo; the failed Rome is left out.
    QCOMPARE(section(QStringLiteral("Fastest")).size(), 2);

    // Choosing the checked server ends the tunnel through it.
    fastestBerlin->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(state.vpnState(), VpnState::disconnected, 30000);
    // The wish to be connected must be gone as well, not just the tunnel.
    QVERIFY(!state.wantConnected());
    QTRY_COMPARE(m_tray->toolTip, QStringLiteral("Korvandish — not connected"));
}

void TestTrayService::whileConnecting()
{
    m_fixture->importLinks({m_fixture->linkToClosedPort(QStringLiteral("Berlin"))});
    // The core opens its ports late, so the connect stays in flight for a while.
    m_fixture->cueCore(R"({"listen_delay_ms": 1500})");
    makeService();
    QVERIFY(m_service->install());
    AppState& state = m_fixture->state();
    // The task is kept and not awaited, so the test can look at the menu halfway. It has begun
    // already, and run() below carries it to its end.
    QCoro::Task<> connecting = state.connect();
    QTRY_COMPARE(state.vpnState(), VpnState::connecting);
    // No wait here: once the state says connecting, the menu has to say so too.
    QCOMPARE(shown().mid(0, 3), (QStringList{"Working… (off)", "---", "Connect (off)"}));
    QCOMPARE(m_tray->toolTip, QStringLiteral("Korvandish — connecting…"));
    m_fixture->run(std::move(connecting));
    QTRY_COMPARE(state.vpnState(), VpnState::connected);
    QTRY_COMPARE(shown().mid(0, 3), (QStringList{"Connected · Berlin (off)", "---", "Disconnect"}));
}

void TestTrayService::engagedToolTip()
{
    m_fixture->importLinks({m_fixture->linkToClosedPort(QStringLiteral("Berlin"))});
    makeService();
    QVERIFY(m_service->install());
    QVERIFY(connectTo(server(QStringLiteral("Berlin"))));
    const std::optional<qint64> pid = AppStateFixture::corePid();
    // Has to hold before the kill below, which reads the value out of the optional.
    QVERIFY(pid);
    ::kill(pid_t(*pid), SIGKILL);
    AppState& state = m_fixture->state();
    QTRY_VERIFY_WITH_TIMEOUT(state.killSwitchEngaged(), 20000);
    // The wording is pinned once on the state; the tray is then compared with the state's own
    // text, so the two cannot drift apart.
    QCOMPARE(state.killSwitchTexts().tooltip, QStringLiteral("Korvandish — tunnel dropped · system proxy held"));
    QTRY_COMPARE(m_tray->toolTip, state.killSwitchTexts().tooltip);
}

void TestTrayService::handsOverOnlyChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("menus");
    // 0 in each row: while not connected the tooltip names no server, so nothing done to Berlin
    // alters it.
    QTest::addColumn<int>("toolTips");
    QTest::addColumn<QString>("recent"); // the Recent entry afterwards
    QTest::addColumn<bool>("favourites"); // a Favourites section afterwards
    QTest::newRow("alias") << "alias" << 1 << 0 << "Home" << false;
    QTest::newRow("country override") << "country" << 1 << 0 << "🇩🇪 Berlin" << false;
    QTest::newRow("recent turned favourite") << "favourite" << 1 << 0 << "Berlin" << true;
    // The delay is known only after the probe, so the test fills in the %1 itself.
    QTest::newRow("new delay") << "delay" << 1 << 0 << "Berlin · %1 ms" << false;
    QTest::newRow("nothing shown") << "nothing" << 0 << 0 << "Berlin" << false;
}

// Each change a user can see reaches the tray once; a notification that changes nothing it shows, nothing.
void TestTrayService::handsOverOnlyChanges()
{
    QFETCH(QString, change);
    QFETCH(int, menus);
    QFETCH(int, toolTips);
    QFETCH(QString, recent);
    QFETCH(bool, favourites);
    m_fixture->importLinks({m_fixture->linkToListener(QStringLiteral("Berlin"))});
    makeService();
    QVERIFY(m_service->install());
    AppState& state = m_fixture->state();
    // A copy, because the calls below change the server's data in the state.
    const ServerConfig berlin = server(QStringLiteral("Berlin"));
    QCOMPARE(section(QStringLiteral("Recent")).value(0)->iconText(), QStringLiteral("Berlin"));
    // Taken after install(), so the first menu and tooltip do not count as part of the change.
    const int menusBefore = m_tray->menus;
    const int toolTipsBefore = m_tray->toolTips;

    if (change == "alias") {
        m_fixture->run(state.setServerAlias(berlin, QStringLiteral("Home")));
    } else if (change == "country") {
        m_fixture->run(state.setServerLocation(berlin, GeoOverride(QStringLiteral("DE"), std::nullopt, std::nullopt)));
    } else if (change == "favourite") {
        // A screen writes favourites to the store; the tray sees them at the state's next notification.
        m_fixture->run(state.storage().toggleFavourite(berlin.id()));
        // Used here just to make the state notify. In the "nothing" row the same call stands alone
        // and must hand over no menu, so the new menu here comes from the favourite.
        state.clearConnectionError();
    } else if (change == "delay") {
        m_fixture->run(state.pingAll());
        QVERIFY(state.pings().value(berlin.id(), -1) >= 0);
        recent = recent.arg(state.pings().value(berlin.id()));
    } else {
        state.clearConnectionError();
    }
    QCOMPARE(section(QStringLiteral("Recent")).value(0)->iconText(), recent);
    QCOMPARE(!section(QStringLiteral("Favourites")).isEmpty(), favourites);
    QCOMPARE(m_tray->menus - menusBefore, menus);
    QCOMPARE(m_tray->toolTips - toolTipsBefore, toolTips);
}

void TestTrayService::newAddressUnderOneUid()
{
    QVERIFY(m_fixture->signIn());
    makeService();
    QVERIFY(m_service->install());
    const QList<QAction*> recent = section(QStringLiteral("Recent"));
    QCOMPARE(recent.size(), 1);
    QCOMPARE(recent[0]->iconText(), QStringLiteral("🇩🇪 Frankfurt"));
    QCOMPARE(plainToolTip(recent[0]), QStringLiteral("127.0.0.1:443"));
    const int before = m_tray->menus;

    korvtest::PanelFixture::Json moved = korvtest::PanelFixture::server(QStringLiteral("Frankfurt"), 443);
    // Name and port stay as they were, so the label is the same and the address in the tooltip is
    // the only visible difference. That alone must bring a new menu.
    moved["address"] = "127.0.0.2";
    m_fixture->panel.setServers("alice", {moved});
    m_fixture->run(m_fixture->state().refresh());
    // Looked up again, since entries taken from the earlier menu need not survive a new one.
    QCOMPARE(plainToolTip(section(QStringLiteral("Recent")).value(0)), QStringLiteral("127.0.0.2:443"));
    QCOMPARE(m_tray->menus, before + 1);
}

void TestTrayService::statisticsSampleChangesNothing()
{
    m_fixture->importLinks({m_fixture->linkToClosedPort(QStringLiteral("Berlin"))});
    makeService();
    QVERIFY(m_service->install());
    AppState& state = m_fixture->state();
    QSignalSpy samples(&state.engine(), &DesktopVpnEngine::statsChanged);
    QVERIFY(connectTo(server(QStringLiteral("Berlin"))));
    // What follows a connect (latency probe, quiet refresh) has settled by the first samples.
    QTRY_VERIFY_WITH_TIMEOUT(samples.size() >= 2, 20000);
    const int menus = m_tray->menus;
    const int toolTips = m_tray->toolTips;
    QSignalSpy notified(&state, &AppState::changed);
    // Counts on from here: with 3 samples so far, the wait below lasts until there are 5.
    const qsizetype seen = samples.size();
    QTRY_VERIFY_WITH_TIMEOUT(samples.size() >= seen + 2, 20000);
    // Shows that the state did notify during these samples. Without that, the unchanged counts
    // below would prove nothing.
    QVERIFY(notified.size() >= 2);
    QCOMPARE(m_tray->menus, menus);
    QCOMPARE(m_tray->toolTips, toolTips);
}

void TestTrayService::menuEntriesAct()
{
    m_fixture->importLinks({m_fixture->linkToClosedPort(QStringLiteral("Berlin"))});
    makeService();
    QVERIFY(m_service->install());
    AppState& state = m_fixture->state();

    entry(QStringLiteral("Open Korvandish"))->trigger();
    QTRY_VERIFY(m_window->isVisible());
    QTRY_VERIFY(m_window->isActiveWindow());

    entry(QStringLiteral("Connect"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(state.vpnState(), VpnState::connected, 30000);
    QCOMPARE(state.activeServer()->displayName(), QStringLiteral("Berlin"));
    // The label changes with the menu, so the entry is awaited before it is triggered; until then
    // entry() gives null.
    QTRY_VERIFY(entry(QStringLiteral("Disconnect")));
    entry(QStringLiteral("Disconnect"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(state.vpnState(), VpnState::disconnected, 30000);

    entry(QStringLiteral("Quit"))->trigger();
    QTRY_COMPARE(m_quits, 1);
}

void TestTrayService::clicksOnTheIcon()
{
    makeService();
    QVERIFY(m_service->install());
    // Without this, a window that was open all along would pass the check after the click.
    QVERIFY(!m_window->isVisible());
    QPoint centre;
    // The assignment stands inside the check on purpose: each try asks for the position again and
    // the last answer stays in centre.
    QTRY_VERIFY_WITH_TIMEOUT(!(centre = iconCentre()).isNull(), 20000);
    const QString x = QString::number(centre.x());
    const QString y = QString::number(centre.y());

    // No --sync: it waits 15 s for a move when the pointer is there already, as for the second click. The move
    // and the click are one client's requests, carried out in order.
    tool({QStringLiteral("mousemove"), x, y, QStringLiteral("click"), QStringLiteral("1")});
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isActiveWindow(), 20000);
    // The left button opens the window only and must not bring up the menu as well.
    QCOMPARE(m_tray->popUps, 0);

    // Button 3 is the right one in X.
    tool({QStringLiteral("mousemove"), x, y, QStringLiteral("click"), QStringLiteral("3")});
    QTRY_COMPARE_WITH_TIMEOUT(m_tray->popUps, 1, 20000);
    QTRY_VERIFY(trayMenu()->isVisible());
    // An open popup takes mouse and keyboard, so it is closed before the test ends.
    trayMenu()->hide();
}

void TestTrayService::namesShowLiterally_data()
{
    QTest::addColumn<QString>("name");
    // An ampersand could be read as a shortcut mark and tags as formatting; a very long name could
    // be cut and a right-to-left one reordered. The label must come back exactly as imported.
    QTest::newRow("ampersand") << "Tom & Jerry";
    QTest::newRow("markup") << "<b>x</b>";
    QTest::newRow("1,000 characters") << QString(1000, QLatin1Char('n'));
    QTest::newRow("right to left") << "שרת תל אביב";
}

void TestTrayService::namesShowLiterally()
{
    QFETCH(QString, name);
    m_fixture->importLinks({m_fixture->linkToClosedPort(name)});
    makeService();
    QVERIFY(m_service->install());
    QCOMPARE(section(QStringLiteral("Recent")).value(0)->iconText(), name);
}

void TestTrayService::keysThatDoNothing_data()
{
    QTest::addColumn<QString>("key");
    // The server prefix with nothing after it, which must not fall back to some other server.
    QTest::newRow("server key without uid") << "connect:";
    QTest::newRow("unknown uid") << "connect:manual#vless:127.0.0.9:1";
    QTest::newRow("empty") << "";
    QTest::newRow("heading") << "heading";
    QTest::newRow("status") << "status";
    QTest::newRow("other") << "reboot";
    // Keys are matched with their case, so the label of an entry does not work as its key.
    QTest::newRow("case differs") << "Quit";
}

void TestTrayService::keysThatDoNothing()
{
    QFETCH(QString, key);
    m_fixture->importLinks({m_fixture->linkToClosedPort(QStringLiteral("Berlin"))});
    makeService();
    QVERIFY(m_service->install());
    AppState& state = m_fixture->state();
    // Calls the listener method directly, so that keys which no entry of the menu carries can be
    // tried too.
    m_service->onTrayMenuItemClick({.key = key});
    // Each thing a key could set off is checked: connecting, quitting and opening the window. The
    // imported server matters here, since with none there would be nothing to connect to.
    QVERIFY(!state.wantConnected());
    QVERIFY(!state.tunnelBusy());
    QCOMPARE(state.vpnState(), VpnState::disconnected);
    QCOMPARE(m_quits, 0);
    QVERIFY(!m_window->isVisible());
}

void TestTrayService::serverThatHasLeft()
{
    m_fixture->importLinks({m_fixture->linkToClosedPort(QStringLiteral("Berlin"))});
    makeService();
    QVERIFY(m_service->install());
    AppState& state = m_fixture->state();
    // A copy, because the state's own entry is gone after the next line while its source and uid
    // are still needed.
    const ServerConfig berlin = server(QStringLiteral("Berlin"));
    m_fixture->run(state.removeSources({berlin.sourceId()}));
    QVERIFY(state.servers().isEmpty());
    QVERIFY(section(QStringLiteral("Recent")).isEmpty());
    // The key of an entry that was valid a moment ago, as a click on a menu opened earlier would
    // send it.
    m_service->onTrayMenuItemClick({.key = TrayContent::serverKeyPrefix + berlin.uid()});
    QVERIFY(!state.wantConnected());
    QVERIFY(!state.tunnelBusy());
}

void TestTrayService::missingIconLeavesNoListener()
{
    const QTemporaryDir empty;
    makeService(empty.path());
    // Has to come before install(). Qt Test also fails the test when the announced message does
    // not appear, so this checks the warning as well as hiding it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^tray unavailable: The tray icon .* cannot be read: "));
    QVERIFY(!m_service->install());
    QVERIFY(!m_service->installed());
    QVERIFY(m_tray->listeners.isEmpty());
    // Makes the state notify once more: a service whose install failed must not answer with a
    // menu.
    m_fixture->state().clearConnectionError();
    QCOMPARE(m_tray->menus, 0);
}

void TestTrayService::disposeStopsFollowing()
{
    makeService();
    QVERIFY(m_service->install());
    const int menus = m_tray->menus;
    m_service->dispose();
    QVERIFY(!m_service->installed());
    QCOMPARE(m_tray->destroys, 1);
    QVERIFY(m_tray->listeners.isEmpty());
    // Adds a server, which would bring a new menu if the service still followed the state.
    m_fixture->importLinks({m_fixture->linkToClosedPort(QStringLiteral("Berlin"))});
    QCOMPARE(m_tray->menus, menus);
    // A second call must find nothing left to do, so the tray is not destroyed twice.
    m_service->dispose();
    QCOMPARE(m_tray->destroys, 1);
}

// The same program on a desktop without a notification area (run by korv_x_run without --tray).
class TestTrayServiceWithoutTray : public QObject
{
    Q_OBJECT

private slots:
    void noTrayNoIcon();
};

void TestTrayServiceWithoutTray::noTrayNoIcon()
{
    // Locals are destroyed from the last to the first, so the service goes before the tray, the
    // window manager and the state it refers to.
    AppStateFixture fixture;
    fixture.importLinks({fixture.linkToClosedPort(QStringLiteral("Berlin"))});
    QWidget window;
    QtWindowManager windowManager(&window);
    QtTray realTray(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    CountingTray tray(realTray);
    int quits = 0;
    TrayService service(fixture.state(), tray, windowManager, [&quits] { ++quits; });
    QTest::ignoreMessage(QtWarningMsg, "tray unavailable: The desktop has no notification area for the tray icon.");
    QVERIFY(!service.install());
    QVERIFY(!service.installed());
    QVERIFY(tray.listeners.isEmpty());
    QCOMPARE(tray.menus, 0);
    fixture.state().clearConnectionError();
    QCOMPARE(tray.menus, 0);
    QCOMPARE(tray.toolTips, 0);
    service.dispose();
    // Nothing was put up, so there is nothing to take down and the call does not reach the tray.
    QCOMPARE(tray.destroys, 0);
    // The plug-in has its menu even though none was handed over; it just must not show.
    QVERIFY(trayMenu() && !trayMenu()->isVisible());
    fixture.settleWrites();
}

namespace {

int runTrayService(int argc, char** argv)
{
    // korv_x_run says whether the display has a notification area.
    if (qgetenv("KORV_X_TRAY") == "0") {
        return korvtest::run<TestTrayServiceWithoutTray, korvtest::AppKind::widgets>(argc, argv);
    }
    return korvtest::run<TestTrayService, korvtest::AppKind::widgets>(argc, argv);
}

} // namespace

const korvtest::SuiteRegistration testTrayServiceSuite{"test_tray_service", runTrayService};

#include "test_tray_service.moc"
