// The application's entry point: prepares the process (store, single instance, notifications, the clean-up
// after a crash, the window options), then runs the root view.
#include <exception>
#include <memory>

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDebug>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

#include "app_exit.h"
#include "engine/engine_host.h"
#include "engine/window_manager.h"
#include "korv_app.h"
#include "korv_style.h"
#include "reveal_gate.h"
#include "services/assets.h"
#include "services/desktop_notifier.h"
#include "services/single_instance.h"
#include "services/storage.h"
#include "services/vpn/desktop_engine.h"
#include "start_failure_screen.h"
#include "state/clock.h"
#include "state/timer_source.h"
#include "theme.h"
#include "widgets/window_chrome.h"

namespace {

const QString windowTitle = QStringLiteral("Korvandish — Secure VPN");

WindowOptions windowOptions()
{
    // The window's first colour is the dark page background, whatever the theme: it shows before any frame.
    // The root view sets the theme's brightness again when it builds.
    KorvTheme::setBrightness(Brightness::dark);
    return WindowOptions{
        .size = QSize(1020, 700),
        .center = true,
        .backgroundColor = KorvColors::bg(),
        .title = windowTitle,
        .titleBarHidden = true,
    };
}

void prepareToolkit(EngineHost& host)
{
    Q_ASSERT(QCoreApplication::testAttribute(Qt::AA_Use96Dpi));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Windows' native style ignores palettes; arguments such as -style or -reverse change nothing.
    QApplication::setStyle(new KorvStyle);
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    Assets::setFolder(host.assetFolder());
    Assets::registerFonts();
}

void fill(QWidget* view, QWidget* child)
{
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

// Ends the process with 0 when the start-failure window is closed.
class FailureCloser final : public QObject, public WindowListener
{
public:
    FailureCloser(EngineHost& host, QObject* parent)
        : QObject(parent)
        , m_host(host)
    { }
    void onWindowClose() override { m_host.exit(0); }

private:
    EngineHost& m_host;
};

// The window shows the mark and why the program could not start; its close ends the process.
void showStartFailure(EngineHost& host, WindowManager& windows, const QString& reason)
{
    qWarning().noquote() << "start failed:" << reason;
    // The screen writes the sentence around the reason.
    auto* screen = new TitledStage(windows, new StartFailureScreen(reason), host.view());
    fill(host.view(), screen);
    auto* closer = new FailureCloser(host, screen);
    windows.addListener(closer);
    QObject::connect(screen, &QObject::destroyed, [&windows, closer] { windows.removeListener(closer); });
    auto gate = std::make_shared<RevealGate>(
        [&windows](bool) {
            windows.show();
            windows.focus();
        },
        [&windows] {
            windows.show();
            windows.focus();
        });
    windows.waitUntilReadyToShow(windowOptions(), [&windows, gate] {
        windows.setResizable(false);
        windows.setPreventClose(true);
        gate->windowReady();
    });
    host.afterFirstFrame([gate] { gate->firstFrame(); });
}

QCoro::Task<> sweepAfterCrash()
{
    try {
        co_await DesktopVpnEngine::sweepOrphans();
    } catch (const std::exception& error) {
        qWarning().noquote() << "start-up clean-up failed:" << error.what();
    }
}

// The start, step by step. It holds the host by reference: the runner keeps it alive until the loop ends.
QCoro::Task<> startApplication(EngineHost& host)
{
    prepareToolkit(host);
    WindowManager* windows = host.windowManager();
    if (!windows) {
        qWarning().noquote() << "start failed: the window manager is missing.";
        host.exit(1);
        co_return;
    }

    Storage* storage = nullptr;
    try {
        auto opening = Storage::init();
        storage = co_await opening;
    } catch (const std::exception& error) {
        QString reason = QString::fromUtf8(error.what());
        if (reason.startsWith(QStringLiteral("Exception: "))) {
            reason.remove(0, 11);
        }
        showStartFailure(host, *windows, reason);
        co_return;
    }

    // An activation can arrive before the root exists: the gate then only makes the reveal show and focus.
    // Shared with the gate's callbacks, which outlive this coroutine.
    auto root = std::make_shared<QPointer<KorvApp>>();
    auto gate = std::make_shared<RevealGate>(
        [root](bool activated) {
            if (*root) {
                (*root)->reveal(activated);
            }
        },
        [windows] {
            windows->show();
            windows->focus();
        });
    auto claiming = SingleInstance::claim([gate] { gate->activation(); });
    const bool claimed = co_await claiming;
    if (!claimed) {
        host.exit(0);
        co_return;
    }

    // Started, not awaited: a silent notification service may take seconds; earlier posts are skipped.
    DesktopNotifier::initialize(host.notifications());

    // Only the instance holding the guard may end a core by its pid file and restore the proxy: another one
    // would end the running instance's tunnel.
    if (SingleInstance::primary()) {
        auto sweeping = sweepAfterCrash();
        co_await sweeping;
    } else {
        qWarning().noquote() << "start-up clean-up skipped: another instance may be running";
    }

    windows->waitUntilReadyToShow(windowOptions(), [windows, gate] {
        windows->setResizable(false);
        windows->setPreventClose(true);
        gate->windowReady();
    });

    auto* exit = new AppExit(
        storage, [&host](int code) { host.exit(code); }, host.view());
    // Named, not a temporary: GCC 12 at -O3 reports a false uninitialised read of one in a coroutine frame.
    const AppStateOptions options;
    auto* app =
        new KorvApp(*storage, Clock::system(), TimerSource::system(), options,
                    KorvAppHost{.windowManager = *windows, .tray = host.tray(), .urlLauncher = host.urlLauncher()},
                    *exit, host.view());
    fill(host.view(), app);
    *root = app;
    exit->setDispose([root] {
        if (*root) {
            (*root)->dispose();
        }
    });
    app->start();
    host.afterFirstFrame([gate] { gate->firstFrame(); });
}

} // namespace

extern "C" __attribute__((visibility("default"))) void korvandish_app_main_v1(EngineHost* host)
{
    // Detached: the start runs on the event loop; main returns at once, as the engine expects.
    startApplication(*host);
}
