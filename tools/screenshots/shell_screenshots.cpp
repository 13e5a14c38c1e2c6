// Writes pictures of the stages before the shell (splash, sign-in, start failure), the shell and each of its pages
// into a folder: `shell_screenshots <folder>`, offscreen, over the real application state (stand-in core, loopback
// panel), in both brightnesses at 1020, 860 and 600 wide. Run it inside a session bus with an unlocked keyring
// (scripts/keyring-session); a run with QT_SCALE_FACTOR=2 writes beside a run at 1 (names end in -dpr1 and -dpr2).
// Every view's clock follows one time line, set by hand before each picture.

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QTest>

#include "app_state_fixture.h"
#include "host_recorders.h"
#include "screens/login_screen.h"
#include "screens/shell.h"
#include "screens/shell_pages.h"
#include "services/assets.h"
#include "splash_screen.h"
#include "start_failure_screen.h"
#include "theme.h"
#include "widgets/frame_clock.h"
#include "widgets/motion.h"
#include "widgets/window_chrome.h"

using korvtest::AppStateFixture;

namespace {

struct Shot
{
    // Goes into the file name and into the message printed when prepare fails.
    QString name;
    // Brings the state where the picture wants it; false when it could not.
    std::function<bool(AppStateFixture&)> prepare;
    // Runs on each new shell once it is exposed, so it is called six times per shot. Left empty,
    // the shell stays as it opened.
    std::function<void(KorvShell&)> act = {};
    // Stored before prepare runs and before a shell is built.
    bool detailedHome = false;
};

// Makes a shot whose shells are sent to one page. The page has to be chosen again for each
// picture, because each picture builds a new shell.
Shot onPage(QString name, PageKey page, std::function<bool(AppStateFixture&)> prepare)
{
    return {std::move(name), std::move(prepare), [page](KorvShell& shell) { shell.go(page); }};
}

// Only imports three locations and connects to none. It reports success without a check, so that
// it fits the prepare slot.
bool withServers(AppStateFixture& fixture)
{
    fixture.importLinks({fixture.linkToListener(QStringLiteral("Frankfurt edge")),
                         fixture.linkToListener(QStringLiteral("Amsterdam core")),
                         fixture.linkToListener(QStringLiteral("Tokyo west"))});
    return true;
}

bool connectTo(AppStateFixture& fixture)
{
    fixture.importLinks({fixture.linkToListener(QStringLiteral("Frankfurt edge"))});
    fixture.run(fixture.state().connect());
    // The state may reach connected some time after connect() has run, so it is waited for up to
    // 20 seconds. When that runs out, the false result makes main() leave the shot out.
    return QTest::qWaitFor([&] { return fixture.state().vpnState() == VpnState::connected; }, 20000);
}

QList<Shot> shots()
{
    return {
        {QStringLiteral("idle"),
         [](AppStateFixture& fixture) {
             fixture.importLinks({fixture.linkToListener(QStringLiteral("Frankfurt edge"))});
             return true;
         }},
        {QStringLiteral("account"), [](AppStateFixture& fixture) { return fixture.signIn(); }},
        {QStringLiteral("connected"), connectTo},
        {QStringLiteral("error"),
         [](AppStateFixture& fixture) {
             fixture.importLinks({fixture.linkToListener(QStringLiteral("Frankfurt edge"))});
             // The failure has to be cued before connect() starts the core. The shot counts as
             // ready only if the state then holds a connection error.
             fixture.cueCore(R"({"fail_line": "FATAL[0000] start service: listen tcp: address already in use"})");
             fixture.run(fixture.state().connect());
             return fixture.state().connectionError().has_value();
         }},
        {QStringLiteral("blocked"),
         [](AppStateFixture& fixture) {
             if (!fixture.signIn()) {
                 return false;
             }
             // The account signs in normally first and is barred afterwards. The refresh is what
             // brings the panel's new answer into the state.
             fixture.panel.setCanConnect("alice", false, QStringLiteral("Your subscription has expired."));
             fixture.run(fixture.state().refresh());
             return true;
         }},
        {QStringLiteral("engaged"),
         [](AppStateFixture& fixture) {
             if (!connectTo(fixture)) {
                 return false;
             }
             // SIGKILL can't be caught, so the core ends without any chance to tidy up while the
             // state still counts on the connection. If no process is found, nothing is killed,
             // and unless the kill switch engages anyway the wait ends in false after 20 seconds.
             const std::optional<qint64> pid = AppStateFixture::corePid();
             if (pid) {
                 ::kill(static_cast<pid_t>(*pid), SIGKILL);
             }
             return QTest::qWaitFor([&] { return fixture.state().killSwitchEngaged(); }, 20000);
         }},
        {QStringLiteral("collapsed"),
         [](AppStateFixture& fixture) {
             fixture.importLinks({fixture.linkToListener(QStringLiteral("Frankfurt edge"))});
             return true;
         },
         [](KorvShell& shell) {
             // The choice is stored: each picture asks for the collapsed sidebar, whatever the last one left.
             if (!shell.isSidebarCollapsed()) {
                 // This call flips the present state, so without the check every second picture
                 // would show the sidebar open again.
                 shell.toggleSidebar();
             }
         }},
        {QStringLiteral("map-idle"), withServers, {}, true},
        {QStringLiteral("map-connected"), connectTo, {}, true},
        onPage(QStringLiteral("locations"), PageKey::locations, withServers),
        onPage(QStringLiteral("accounts"), PageKey::accounts,
               [](AppStateFixture& fixture) { return fixture.signIn(); }),
        onPage(QStringLiteral("stats"), PageKey::stats, connectTo),
        onPage(QStringLiteral("settings"), PageKey::settings,
               [](AppStateFixture& fixture) { return fixture.signIn(); }),
    };
}

QString brightnessName(Brightness brightness)
{
    return brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

} // namespace

int main(int argc, char** argv)
{
    // The platform and the 96 dpi setting are both read while the application object is built, so
    // they come before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_screenshots <folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    // Turns reduced motion off for the run, so the pictures don't depend on the setting of the
    // desktop they are made on.
    setReducedMotionOverride(false);
    const int ratio = qRound(app.devicePixelRatio());
    int written = 0;
    for (const Shot& shot : shots()) {
        // One set-up serves the six pictures of a shot, two brightnesses by three widths, so the
        // costly steps such as connecting run once. What a shell stores therefore carries over to
        // the next picture.
        AppStateFixture fixture;
        fixture.run(fixture.storage().setDetailedHome(shot.detailedHome));
        // A shot whose state can't be reached loses its six pictures, and the run goes on with the
        // next shot.
        if (!shot.prepare(fixture)) {
            std::fprintf(stderr, "shell_screenshots: %s: the state did not get there\n", qPrintable(shot.name));
            continue;
        }
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            KorvTheme::setBrightness(brightness);
            for (const int width : {1020, 860, 600}) {
                // The host is declared before the shell and so outlives it. The shell uses the
                // host's services until it is destroyed.
                korvtest::RecordingHost host;
                KorvShell shell(fixture.state(), host.services());
                shell.setPalette(buildKorvTheme(brightness).palette);
                shell.resize(width, 700);
                shell.show();
                // A window that never gets exposed is skipped and not counted.
                if (!QTest::qWaitForWindowExposed(&shell)) {
                    continue;
                }
                // Must come before the clocks are collected: going to a page can create views, and
                // the search below finds only clocks that exist by then.
                if (shot.act) {
                    shot.act(shell);
                }
                ManualFrameClock timeLine;
                // From here the shell's clocks take their time from one line that moves only when
                // it is set, so moving views stop at the same point in each picture.
                for (FrameClock* clock : shell.findChildren<FrameClock*>()) {
                    clock->follow(&timeLine);
                }
                // The views first run with the line at its start, then it jumps to 1200. The real
                // wait after the jump leaves room for repaints and for whatever doesn't follow the
                // line.
                QTest::qWait(50);
                timeLine.setTime(1200);
                QTest::qWait(400);
                const QString name = QStringLiteral("shell-%1-%2-%3-dpr%4.png")
                                         .arg(shot.name)
                                         .arg(width)
                                         .arg(brightnessName(brightness))
                                         .arg(ratio);
                // The name reads like shell-locations-860-light-dpr1.png. Only a successful save
                // is counted.
                if (shell.grab().save(out.filePath(name))) {
                    ++written;
                }
            }
        }
        // The shells are gone by now, but the set-up still lives, so pending writes are finished
        // before it is destroyed. Events handled after one flush may store something again, hence
        // several rounds.
        for (int round = 0; round < 4; ++round) {
            fixture.run(fixture.storage().flush());
            QCoreApplication::processEvents();
        }
    }
    // The stages before the shell: splash, sign-in and the start failure, each filling the window under its own
    // title bar as the root view shows it.
    const QList<std::pair<QString, std::function<QWidget*(AppStateFixture&)>>> stages{
        {QStringLiteral("splash"), [](AppStateFixture&) { return new SplashScreen; }},
        {QStringLiteral("signin"), [](AppStateFixture& fixture) { return new LoginScreen(fixture.state()); }},
        {QStringLiteral("start-failure"),
         [](AppStateFixture&) {
             return new StartFailureScreen(
                 QStringLiteral("the settings file prefs.json could not be read (permission denied)."));
         }},
    };
    // One set-up serves a stage's four pictures, two brightnesses by two widths, while make builds
    // a new screen for each of them.
    for (const auto& [stage, make] : stages) {
        AppStateFixture fixture;
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            KorvTheme::setBrightness(brightness);
            for (const int width : {1020, 600}) {
                korvtest::RecordingHost host;
                // The pointer owns the stage, which is also deleted when the exposure check below
                // skips the picture.
                std::unique_ptr<QWidget> screen(new TitledStage(host.windowManager, make(fixture)));
                screen->setPalette(buildKorvTheme(brightness).palette);
                screen->resize(width, 700);
                screen->show();
                if (!QTest::qWaitForWindowExposed(screen.get())) {
                    continue;
                }
                // Same handling of the clocks as for the shell. There is no act step here, so the
                // views are complete as soon as the stage is built.
                ManualFrameClock timeLine;
                for (FrameClock* clock : screen->findChildren<FrameClock*>()) {
                    clock->follow(&timeLine);
                }
                QTest::qWait(50);
                timeLine.setTime(1200);
                QTest::qWait(300);
                const QString name = QStringLiteral("stage-%1-%2-%3-dpr%4.png")
                                         .arg(stage)
                                         .arg(width)
                                         .arg(brightnessName(brightness))
                                         .arg(ratio);
                if (screen->grab().save(out.filePath(name))) {
                    ++written;
                }
            }
        }
    }
    // A complete run gives 90: 13 shots with six pictures each and three stages with four each.
    // Skipped shots lower the number but not the exit code.
    std::printf("shell_screenshots: %d pictures\n", written);
    return 0;
}
