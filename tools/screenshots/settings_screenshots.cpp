// Writes pictures of the settings page, the pages it pushes, their dialogs, sheets and long lists into a folder:
// `settings_screenshots <folder>`, always offscreen, in both brightnesses, wide and narrow, each under the
// window's title bar. Pages run over the real application state of the tests' set-up, so it runs inside the test
// session (keyring, stand-in commands). A run with QT_SCALE_FACTOR=2 writes beside a run at 1 (names end in -dpr1
// and -dpr2).

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "app_state_fixture.h"
#include "host_recorders.h"
#include "screens/app_tunnel_pickers.h"
#include "screens/app_tunnels_screen.h"
#include "screens/routing_rules_screen.h"
#include "screens/settings_dialogs.h"
#include "screens/settings_screen.h"
#include "screens/split_tunnel_screen.h"
#include "services/assets.h"
#include "services/command_runner.h"
#include "services/storage.h"
#include "theme.h"
#include "widgets/page_stack.h"
#include "widgets/window_chrome.h"

namespace {

// Runs the loop until `done` or the limit.
void settle(const std::function<bool()>& done, int limitMs = 5000)
{
    // Control comes back here at the latest after limitMs, whether or not the condition was met.
    // The caller isn't told which, so a condition that never holds costs the full limit and the
    // code then goes on.
    QEventLoop loop;
    QTimer poll;
    // The condition is asked again every 10 ms inside the running loop, so timers, layout and
    // painting go on between two checks.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(10);
    // The loop is the context object of the single shot. When the condition is met early and the
    // loop is destroyed, the pending limit goes with it and can't reach a dead object.
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    // A condition that already holds returns without entering the loop. The timers started above
    // are then simply dropped.
    if (!done()) {
        loop.exec();
    }
}

// The condition never holds, so the loop runs for the whole time. A plain sleep would block the
// events that lay out and paint the page.
void wait(int ms)
{
    settle([] { return false; }, ms);
}

// A window of `size`: the title bar over a body that holds one page and the page stack.
class Window : public QWidget
{
public:
    // Builds the frame once. The page comes later through hold(), but the stack has to exist
    // before that, because a settings page takes it in its constructor.
    Window(QSize size, korvtest::RecordingWindowManager& windowManager)
    {
        resize(size);
        setAutoFillBackground(true);
        // As the application's root: the theme's palette, which reaches every page.
        setPalette(buildKorvTheme(KorvTheme::brightness()).palette);
        auto* column = new QVBoxLayout(this);
        // Without margins and spacing the title bar touches the window's edges and the body starts
        // right below it.
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(
            new KorvTitleBar(windowManager, QStringLiteral("Korvandish"), QStringLiteral("Protected"), true, this));
        body = new QWidget(this);
        // The stretch of 1 gives the body all the height that the title bar leaves.
        column->addWidget(body, 1);
        stack = new PageStack(body);
    }
    // Makes the page a child of the body, which from then on deletes it. Meant for one page per
    // window: a second call would leave the first page in the body, but resizes would no longer
    // reach it.
    void hold(QWidget* page)
    {
        m_page = page;
        page->setParent(body);
        page->setGeometry(body->rect());
        // Qt hides a widget when its parent changes, so the page has to be shown again even though
        // the window is already visible.
        page->show();
        // The page joined the body after the stack and would lie above it. Raising the stack keeps
        // pushed pages on top.
        stack->raise();
    }

    QWidget* body = nullptr;
    PageStack* stack = nullptr;

protected:
    // The page sits in the body without a layout, so its size has to follow the window by hand.
    // Until hold() has run there is no page, and the null check covers resizes that come before
    // it.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (m_page) {
            m_page->setGeometry(body->rect());
        }
    }

private:
    // Not owned here: the body deletes it as its parent. Null until hold() is called.
    QWidget* m_page = nullptr;
};

QString brightnessName(Brightness brightness)
{
    return brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// What one picture needs: the state's set-up and the window the page sits in.
struct Scene
{
    // These references point to locals of one pass in main(), so a builder must not keep the
    // scene, or a reference from it, beyond its picture.
    korvtest::AppStateFixture& fixture;
    korvtest::RecordingHost& host;
    HostServices& services;
    Window& window;
};

struct Shot
{
    // Becomes the first part of the picture's file name and is what the filter argument is
    // compared with.
    QString name;
    // Width by height. Each size gets its own window and its own run of build.
    QList<QSize> sizes;
    // Runs on a window that is already shown and leaves it as the picture should find it. main()
    // waits a little longer and then grabs the window.
    std::function<void(Scene&)> build;
};

void seedRules(Storage& storage, int count)
{
    QStringList tunnel;
    for (int i = 0; i < count; ++i) {
        tunnel.append(i % 4 == 0 ? QStringLiteral("10.%1.%2.0/24").arg(i / 256 % 256).arg(i % 256)
                                 : QStringLiteral("service%1.example.com").arg(i));
    }
    // The 400 letters are wider than the page at either size, and a label that took its text for
    // rich text would lose the last entry instead of showing its characters.
    const QStringList bypass{QStringLiteral("mybank.com"), QStringLiteral("192.168.0.0/16"),
                             QString(400, QLatin1Char('w')) + QStringLiteral(".example"),
                             QStringLiteral("<img src=x>")};
    korvtest::runTask(storage.setTunnelRules(tunnel));
    korvtest::runTask(storage.setBypassRules(bypass));
}

// A signed-in account with devices, an update on offer and a few locations.
void signIn(Scene& scene)
{
    korvtest::AppStateFixture& fixture = scene.fixture;
    fixture.signIn("alice", "secret", 3);
    // The second device has neither name nor platform, so the list also shows a row that must do
    // without both.
    fixture.panel.addDevice("alice", {.id = "d1", .name = "Laptop", .platform = "windows"});
    fixture.panel.addDevice("alice", {.id = "d2", .name = "", .platform = ""});
    // The panel's figures are given, not computed: 41.5 of 100 has to be matched by hand with a
    // traffic_pct of 41.5.
    fixture.panel.setProfileFields("alice",
                                   {{"name", "🇩🇪 Alice Example"},
                                    {"traffic_used_gb", 41.5},
                                    {"traffic_limit_gb", 100},
                                    {"traffic_pct", 41.5},
                                    {"days_left", 12},
                                    {"devices_in_use", 3},
                                    {"owner", "Example VPN"},
                                    {"sub_url", "https://panel.example/sub/abc"}});
    fixture.update.setUpdateAnswer(korvtest::UpdateFixture::Answer::notes);
    // The devices and profile fields were changed on the panel after the sign-in, so the refresh
    // has to follow them. In the same way the update's answer is set before the check that asks
    // for it.
    fixture.run(fixture.state().refresh());
    fixture.run(fixture.state().checkForUpdate());
}

// Returns the page so that a caller can go on with it, as scrollToEnd() does. The window's body
// owns it by then.
SettingsScreen* settingsPage(Scene& scene)
{
    auto* page = new SettingsScreen(scene.fixture.state(), scene.services, *scene.window.stack);
    scene.window.hold(page);
    return page;
}

void scrollToEnd(QWidget* page)
{
    // The scroll bar learns its maximum only when the content has been laid out. Without the wait
    // it could still be 0 and the page would stay at its top.
    wait(50);
    // Takes the first scroll area found below the page. A page without one is left as it is.
    if (auto* area = page->findChild<QScrollArea*>()) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    }
}

void bindApps(Scene& scene)
{
    korvtest::AppStateFixture& fixture = scene.fixture;
    QStringList links;
    // The names go through fromUtf8() because São Paulo has a letter outside ASCII, which a
    // Latin-1 conversion would garble.
    for (const char* name : {"Frankfurt", "Amsterdam", "Tokyo", "New York", "São Paulo", "Sydney", "Oslo"}) {
        links.append(fixture.linkToListener(QString::fromUtf8(name)));
    }
    fixture.importLinks(links);
    // The bindings below pick locations by position and use indexes 0 to 2, so at least three of
    // the imported links must have become servers.
    const QList<ServerConfig> servers = fixture.state().servers();
    fixture.run(fixture.state().addBinding(QStringLiteral("chrome.exe"), servers[0], QStringLiteral("chrome.exe")));
    fixture.run(fixture.state().addBinding(QStringLiteral("Game.EXE"), servers[2], QStringLiteral("Game")));
    // The display name of 300 letters is far wider than a row.
    fixture.run(fixture.state().addBinding(QStringLiteral("gone.exe"), servers[1], QString(300, QLatin1Char('g'))));
    // Bindings are picked by position too: index 1 stands for Game.EXE only as long as the list
    // keeps the order in which they were added. This row then shows the switched-off look.
    fixture.run(fixture.state().setBindingEnabled(fixture.state().appBindings()[1].id(), false));
    // The third binding's location disappears.
    fixture.run(fixture.state().setBindingServer(fixture.state().appBindings()[2].id(), servers[1]));
}

// Keys on whatever holds the focus, as a user presses them: the rings show the keyboard's place.
void pressKeys(Scene& scene, const QList<Qt::Key>& keys)
{
    for (const Qt::Key key : keys) {
        // Looked up again for each key, because a Tab moves the focus and the next key belongs to
        // the new place. focusWidget() also answers while the window isn't active. With no focus
        // at all the key goes to the window itself.
        QWidget* target = scene.window.focusWidget() ? scene.window.focusWidget() : &scene.window;
        QTest::keyClick(target, key);
        // Lets the focus change and the repaint happen before the next key is sent.
        wait(30);
    }
}

// The page built in the other brightness and then switched, in place, to the one of the picture.
void switchedInPlace(Scene& scene, const std::function<void(Scene&)>& build)
{
    // main() has already set the brightness of the picture, so it is read here and not passed in.
    // For a dark picture the page is built light and then turned dark.
    const Brightness wanted = KorvTheme::brightness();
    const Brightness other = wanted == Brightness::dark ? Brightness::light : Brightness::dark;
    KorvTheme::setBrightness(other);
    // The window got the palette of the picture's brightness in its constructor, so it has to be
    // replaced before the page is built.
    scene.window.setPalette(buildKorvTheme(other).palette);
    build(scene);
    // The page gets time to paint in the first brightness. A colour that doesn't follow the switch
    // then shows up in the picture.
    wait(300);
    // This also puts the global brightness back. main() sets it once for a whole pass, so leaving
    // the other one would give the following pictures the wrong colours.
    KorvTheme::setBrightness(wanted);
    scene.window.setPalette(buildKorvTheme(wanted).palette);
}

AppTunnelsScreen* appTunnelsPage(Scene& scene)
{
    auto* page = new AppTunnelsScreen(scene.fixture.state(), {}, {});
    scene.window.hold(page);
    // The list loads after the page is built, and a picture taken at once could show the loading
    // state. The wait ends after 20 seconds even if loading hasn't, and the page is returned all
    // the same.
    settle([page] { return !page->isLoading(); }, 20000);
    return page;
}

QList<Shot> shots()
{
    const QList<QSize> settingsSizes{{1920, 1080}, {1020, 700}, {640, 800}};
    const QList<QSize> pageSizes{{1020, 700}, {600, 800}};
    QList<Shot> list;
    list.append({QStringLiteral("settings"), settingsSizes, [](Scene& scene) {
                     signIn(scene);
                     settingsPage(scene);
                 }});
    list.append({QStringLiteral("settings-end"), settingsSizes, [](Scene& scene) {
                     signIn(scene);
                     scrollToEnd(settingsPage(scene));
                 }});
    list.append({QStringLiteral("settings-switched"), settingsSizes, [](Scene& scene) {
                     switchedInPlace(scene, [](Scene& scene) {
                         signIn(scene);
                         settingsPage(scene);
                     });
                 }});
    list.append({QStringLiteral("settings-end-switched"), {{1020, 700}}, [](Scene& scene) {
                     // The scrolling is part of the inner builder, so the end of the page is
                     // already in view when the brightness changes.
                     switchedInPlace(scene, [](Scene& scene) {
                         signIn(scene);
                         scrollToEnd(settingsPage(scene));
                     });
                 }});
    // Tab from the user name's copy button to the first device's Sign out, then Down to the second device's.
    list.append({QStringLiteral("settings-device-keys"), settingsSizes, [](Scene& scene) {
                     signIn(scene);
                     settingsPage(scene);
                     wait(50);
                     scene.window.findChild<QWidget*>(QStringLiteral("copyUsernameButton"))->setFocus();
                     // Stops when the device list has the focus, when nothing has it, or after 40
                     // Tabs. The limit keeps a changed tab order from looping forever.
                     for (int turn = 0; turn < 40 && scene.window.focusWidget()
                          && scene.window.focusWidget()->objectName() != QLatin1String("deviceList");
                          ++turn) {
                         pressKeys(scene, {Qt::Key_Tab});
                     }
                 }});
    list.append({QStringLiteral("settings-device-keys-second"), {{1020, 700}}, [](Scene& scene) {
                     signIn(scene);
                     settingsPage(scene);
                     wait(50);
                     // Goes straight to the list without the walk of the shot before, but gives
                     // Tab as the reason, so the list sees the same kind of focus as from the
                     // keyboard.
                     scene.window.findChild<QWidget*>(QStringLiteral("deviceList"))->setFocus(Qt::TabFocusReason);
                     pressKeys(scene, {Qt::Key_Down});
                 }});
    list.append({QStringLiteral("settings-signed-out"), {{1020, 700}}, [](Scene& scene) {
                     // No sign-in happens here, and the VPN mode is stored before the page is
                     // built.
                     korvtest::runTask(scene.fixture.storage().setVpnMode(true));
                     settingsPage(scene);
                 }});
    // Makes a builder for a mode and a list of applications. The values are captured by copy
    // because the builder runs after shots() has returned. For the same reason the shots below
    // capture split itself by copy.
    const auto split = [](SplitMode mode, QStringList apps) {
        return [mode, apps](Scene& scene) {
            // Mode and applications are stored first, so that the page finds them when it loads.
            korvtest::runTask(scene.fixture.storage().setSplitMode(mode));
            korvtest::runTask(scene.fixture.storage().setSplitApps(apps));
            auto* page = new SplitTunnelScreen(scene.fixture.storage(), {}, {});
            scene.window.hold(page);
            settle([page] { return !page->isLoading(); }, 20000);
        };
    };
    list.append({QStringLiteral("split-all"), pageSizes, split(SplitMode::all, {QStringLiteral("chrome.exe")})});
    list.append({QStringLiteral("split-only"), pageSizes,
                 split(SplitMode::onlyListed,
                       {QStringLiteral("chrome.exe"), QStringLiteral("Game.EXE"),
                        QString(300, QLatin1Char('x')) + QStringLiteral(".exe")})});
    list.append({QStringLiteral("split-search"), pageSizes, [split](Scene& scene) {
                     // The first call makes the builder and the second runs it at once. It returns
                     // when the page has loaded or the limit is over, and only then is the search
                     // text set.
                     split(SplitMode::exceptListed, {QStringLiteral("bash")})(scene);
                     auto* search = scene.window.findChild<QLineEdit*>(QStringLiteral("searchField"));
                     search->setFocus();
                     search->setText(QStringLiteral("s"));
                 }});
    // Tab from the search field: the running applications' first row takes the ring.
    list.append({QStringLiteral("split-running-keys"), pageSizes, [split](Scene& scene) {
                     split(SplitMode::onlyListed, {QStringLiteral("chrome.exe")})(scene);
                     scene.window.findChild<QLineEdit*>(QStringLiteral("searchField"))->setFocus();
                     pressKeys(scene, {Qt::Key_Tab});
                 }});
    list.append({QStringLiteral("split-add-dialog"), pageSizes, [split](Scene& scene) {
                     split(SplitMode::onlyListed, {})(scene);
                     // The picture is taken after the builder returns, so this call must come back
                     // with the dialog still open. The answer is not used.
                     askApplicationName(&scene.window);
                 }});
    const auto rules = [](int count) {
        // The rules are stored before the page that shows them is created, and count is copied
        // because the builder outlives this function.
        return [count](Scene& scene) {
            seedRules(scene.fixture.storage(), count);
            scene.window.hold(new RoutingRulesScreen(scene.fixture.storage(), {}, {}));
        };
    };
    list.append({QStringLiteral("rules-empty"), pageSizes,
                 [](Scene& scene) { scene.window.hold(new RoutingRulesScreen(scene.fixture.storage(), {}, {})); }});
    list.append({QStringLiteral("rules-5000"), pageSizes, rules(5000)});
    list.append({QStringLiteral("rules-add-dialog"), pageSizes, [rules](Scene& scene) {
                     rules(3)(scene);
                     askRules(&scene.window, QStringLiteral("Always through the tunnel"),
                              QStringLiteral("youtube.com, 203.0.113.0/24"));
                 }});
    list.append({QStringLiteral("app-tunnels-empty"), pageSizes, [](Scene& scene) { appTunnelsPage(scene); }});
    list.append({QStringLiteral("app-tunnels"), pageSizes, [](Scene& scene) {
                     bindApps(scene);
                     appTunnelsPage(scene);
                 }});
    list.append({QStringLiteral("app-tunnels-location-sheet"), pageSizes, [](Scene& scene) {
                     bindApps(scene);
                     AppTunnelsScreen* page = appTunnelsPage(scene);
                     // The uid is that of the first location, the one bindApps() gave to
                     // chrome.exe, so the sheet opens with the binding's present choice.
                     pickServer(page, QStringLiteral("Where should chrome.exe come out?"),
                                scene.fixture.state().servers(), scene.fixture.state().servers()[0].uid());
                 }});
    list.append({QStringLiteral("app-tunnels-app-sheet"), pageSizes, [](Scene& scene) {
                     bindApps(scene);
                     AppTunnelsScreen* page = appTunnelsPage(scene);
                     pickApp(page);
                     // Gives the sheet time to appear before its search field is looked up.
                     wait(50);
                     if (auto* search = scene.window.findChild<QLineEdit*>(QStringLiteral("appSearch"))) {
                         // Differs only in case from the bound Game.EXE.
                         search->setText(QStringLiteral("game.exe"));
                     }
                 }});
    list.append({QStringLiteral("dialog-confirm"), {{1020, 700}}, [](Scene& scene) {
                     // Without signIn() the page behind the dialog is the signed-out one.
                     settingsPage(scene);
                     askConfirm(&scene.window, QStringLiteral("Sign out?"),
                                QStringLiteral("You will need your username and password to sign back in."));
                 }});
    list.append({QStringLiteral("dialog-restart"), {{1020, 700}, {600, 800}}, [](Scene& scene) {
                     settingsPage(scene);
                     askRestartElevated(&scene.window);
                 }});
    list.append({QStringLiteral("dialog-download-failure"), {{1020, 700}, {600, 500}}, [](Scene& scene) {
                     settingsPage(scene);
                     QStringList attempts;
                     // Eight attempts with a last name too long for a line, shown also in a window
                     // only 500 high, make this the tightest case for the dialog.
                     for (const char* host : {"api.github.com", "github.com", "ghfast.top", "gh-proxy.com",
                                              "ghproxy.net", "mirror.example", "another.mirror.example",
                                              "a-very-long-mirror-name-that-does-not-fit.example"}) {
                         attempts.append(QStringLiteral("%1 — the connection timed out").arg(QLatin1String(host)));
                     }
                     showDownloadFailure(&scene.window,
                                         QStringLiteral("The core could not be downloaded from any source. Check the "
                                                        "connection, or install it from a file."),
                                         attempts);
                 }});
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform when the application object is built, so this has to come first. It
    // also replaces a value set by the caller.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must be set before the application object too. Fonts are then sized for 96 dpi whatever the
    // screen reports, which keeps text the same size between machines.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    // Checked after the application object is built, because that takes Qt's own options out of
    // argc and argv. What remains at index 1 is the folder.
    if (argc < 2) {
        std::fprintf(stderr, "usage: settings_screenshots <folder> [name filter]\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // A case-sensitive part of the name is enough: settings-end also selects
    // settings-end-switched. Without the argument no shot is skipped.
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(out.path());
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    // Rounded to a whole number for the file name, so a scale of 1.25 is also written as dpr1.
    const int ratio = qRound(app.devicePixelRatio());
    int written = 0;
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        KorvTheme::setBrightness(brightness);
        for (const Shot& shot : shots()) {
            if (!only.isEmpty() && !shot.name.contains(only)) {
                continue;
            }
            for (const QSize size : shot.sizes) {
                // Each picture gets a set-up of its own, so builders can sign in or add bindings
                // without undoing it. The order of these locals matters: they are destroyed in
                // reverse, so the window and its page go before the services, host and state they
                // refer to.
                korvtest::AppStateFixture fixture;
                korvtest::RecordingHost host;
                HostServices services = host.services();
                Window window(size, host.windowManager);
                // Shown before the builder runs, so that the body has its real size when hold()
                // copies it to the page.
                window.show();
                Scene scene{fixture, host, services, window};
                shot.build(scene);
                wait(300);
                // For example settings-1920x1080-dark-dpr1.png.
                const QString name = QStringLiteral("%1-%2x%3-%4-dpr%5.png")
                                         .arg(shot.name)
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(brightnessName(brightness))
                                         .arg(ratio);
                // The grab includes the child widgets and has the window's size times the pixel
                // ratio: 1020x700 gives 2040x1400 at 2. A failed save is not counted.
                if (window.grab().save(out.filePath(name))) {
                    ++written;
                }
            }
        }
    }
    // Without a filter 88 pictures are due: 44 pairs of shot and size, in two brightnesses. The
    // exit code is 0 whatever the count, so the number is what tells a complete run.
    std::printf("settings_screenshots: %d pictures\n", written);
    return 0;
}
