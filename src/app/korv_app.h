#pragma once

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

#include "engine/window_manager.h"
#include "state/app_state.h"
#include "theme.h"

class AppExit;
class KeyedSwitch;
class PlatformBrightnessNotifier;
class Storage;
class ThemeFade;
class Tray;
class TrayService;
class UrlLauncher;

// The plug-ins the root view works through; the tray and the launcher may be missing.
struct KorvAppHost
{
    WindowManager& windowManager;
    Tray* tray = nullptr;
    UrlLauncher* urlLauncher = nullptr;
};

// The root view: owns the one application state and the tray, picks the theme, shows the screen of the
// sign-in stage, follows the window's and the system's events and runs the orderly quit.
class KorvApp : public QWidget, public WindowListener
{
    Q_OBJECT
public:
    KorvApp(Storage& storage, const Clock& clock, TimerSource& timers, AppStateOptions options, KorvAppHost host,
            AppExit& exit, QWidget* parent = nullptr);
    ~KorvApp() override;

    // Registers the listeners, starts the bootstrap and installs the tray.
    void start();
    // Shows the window once the first frame is drawn, unless the program is to live in the tray.
    void reveal(bool activated);
    // The orderly end: shutdown, tray, close guard, then the end routine with 0. Runs once.
    void quit();
    // Releases listeners, tray and state; the end routine calls it before the store's last writes.
    void dispose();

    AppState& state() { return *m_state; }
    bool trayInstalled() const { return m_trayInstalled; }
    Brightness brightness() const { return m_brightness; }
    // The screen of the current stage (splash, sign-in or shell).
    QWidget* screen() const;
    bool quitting() const { return m_quitting; }

    void onWindowClose() override;
    void onWindowFocus() override;
    void onWindowRestore() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onStateChanged();
    void applyTheme(bool animated);
    void showStage();
    void refreshOnOpen();
    QCoro::Task<> runRefreshOnOpen();
    QCoro::Task<> runQuit();

    Storage& m_storage;
    KorvAppHost m_host;
    AppExit& m_exit;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<TrayService> m_tray;
    KeyedSwitch* m_stage;
    ThemeFade* m_fade;
    PlatformBrightnessNotifier* m_brightnessNotifier;
    AppThemeMode m_themeMode = AppThemeMode::system;
    Brightness m_brightness = Brightness::dark;
    bool m_started = false;
    bool m_disposed = false;
    bool m_quitting = false;
    bool m_trayInstalled = false;
    bool m_refreshing = false;
};
