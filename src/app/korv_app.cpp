#include "korv_app.h"

#include <exception>

#include <QApplication>
#include <QDebug>
#include <QToolTip>

#include "app_exit.h"
#include "screens/login_screen.h"
#include "screens/shell.h"
#include "services/desktop_notifier.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "services/tray_service.h"
#include "services/win_dark_menu.h"
#include "splash_screen.h"
#include "theme_fade.h"
#include "widgets/host_services.h"
#include "widgets/keyed_switch.h"
#include "widgets/window_chrome.h"

namespace {

constexpr int themeFadeMs = 200;

KeyedSwitch::Motion stageMotion()
{
    return KeyedSwitch::Motion{
        .durationMs = 320,
        .incoming = QEasingCurve::OutCubic,
        .outgoing = QEasingCurve::InCubic,
        .slide = 0,
    };
}

Brightness brightnessFor(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::light:
        return Brightness::light;
    case AppThemeMode::dark:
        return Brightness::dark;
    case AppThemeMode::system:
        break;
    }
    return platformBrightness();
}

// Detached from the constructor's caller: the bootstrap reports its own failures through the state.
QCoro::Task<> runBootstrap(QPointer<AppState> state)
{
    try {
        co_await state->bootstrap();
    } catch (const std::exception& error) {
        qWarning().noquote() << "bootstrap failed:" << error.what();
    }
}

} // namespace

KorvApp::KorvApp(Storage& storage, const Clock& clock, TimerSource& timers, AppStateOptions options, KorvAppHost host,
                 AppExit& exit, QWidget* parent)
    : QWidget(parent)
    , m_storage(storage)
    , m_host(host)
    , m_exit(exit)
    , m_state(std::make_unique<AppState>(storage, clock, timers, std::move(options)))
    , m_stage(new KeyedSwitch(stageMotion(), this))
    , m_fade(new ThemeFade(themeFadeMs, this))
    , m_brightnessNotifier(new PlatformBrightnessNotifier(this))
{
    setObjectName(QStringLiteral("korvApp"));
    m_stage->setObjectName(QStringLiteral("stageSwitch"));
    applyTheme(false);
    showStage();
    connect(m_brightnessNotifier, &PlatformBrightnessNotifier::changed, this, [this] {
        if (m_themeMode == AppThemeMode::system) {
            applyTheme(true);
        }
    });
}

KorvApp::~KorvApp()
{
    dispose();
    // The screens hold the state by reference: they go first, then the tray, then the state.
    delete m_stage;
    m_stage = nullptr;
    m_tray.reset();
}

void KorvApp::start()
{
    if (m_started || m_disposed) {
        return;
    }
    m_started = true;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState applicationState) {
        if (applicationState == Qt::ApplicationActive) {
            refreshOnOpen();
        }
    });
    connect(m_state.get(), &AppState::changed, this, &KorvApp::onStateChanged);
    DesktopNotifier::follow(*m_state);
    runBootstrap(m_state.get()); // detached: the splash shows until it ends
    m_host.windowManager.addListener(this);
    if (m_host.tray) {
        m_tray = std::make_unique<TrayService>(*m_state, *m_host.tray, m_host.windowManager, [this] { quit(); });
        m_trayInstalled = m_tray->install();
    }
}

void KorvApp::reveal(bool activated)
{
    if (m_disposed) {
        return;
    }
    // A later start asking for the window overrides living in the tray.
    if (!activated && m_trayInstalled
        && readPreference("start_minimised", false, [this] { return m_storage.startMinimised(); })) {
        return;
    }
    m_host.windowManager.show();
    m_host.windowManager.focus();
}

QWidget* KorvApp::screen() const
{
    QWidget* current = m_stage ? m_stage->current() : nullptr;
    if (auto* titled = qobject_cast<TitledStage*>(current)) {
        return titled->page();
    }
    return current;
}

void KorvApp::onStateChanged()
{
    if (m_state->themeMode() != m_themeMode) {
        applyTheme(true);
    }
    showStage();
}

void KorvApp::applyTheme(bool animated)
{
    // Recorded at every build: a stored choice must not look new at the next notification.
    m_themeMode = m_state->themeMode();
    const Brightness brightness = brightnessFor(m_themeMode);
    if (animated && brightness == m_brightness) {
        return;
    }
    const QPixmap before = animated && isVisible() ? grab() : QPixmap();
    m_brightness = brightness;
    KorvTheme::setBrightness(brightness);
    WinDarkMenu::apply(brightness == Brightness::dark);
    const KorvThemeData theme = buildKorvTheme(brightness);
    // On the root, never the application: the system's brightness is read from the application palette.
    setPalette(theme.palette);
    QToolTip::setPalette(theme.palette);
    update();
    if (animated) {
        m_fade->start(before);
    }
}

void KorvApp::showStage()
{
    const int key = static_cast<int>(m_state->stage());
    if (m_stage->key() == key) {
        return;
    }
    std::unique_ptr<QWidget> screen;
    switch (m_state->stage()) {
    // The shell has its own title bar; the stages before it get one around them.
    case AuthStage::checking:
        screen = std::make_unique<TitledStage>(m_host.windowManager, new SplashScreen);
        break;
    case AuthStage::loggedOut:
        screen = std::make_unique<TitledStage>(m_host.windowManager, new LoginScreen(*m_state));
        break;
    case AuthStage::loggedIn: {
        QPointer<KorvApp> self(this);
        HostServices services{
            .windowManager = m_host.windowManager,
            .urlLauncher = m_host.urlLauncher,
            .endProcess =
                [self](int code) {
                    if (self) {
                        self->m_host.windowManager.setPreventClose(false);
                        self->m_host.windowManager.hide();
                        self->m_exit.end(code);
                    }
                },
        };
        screen = std::make_unique<KorvShell>(*m_state, std::move(services));
        break;
    }
    }
    m_stage->switchTo(key, std::move(screen));
    m_fade->raise();
}

void KorvApp::refreshOnOpen()
{
    if (m_refreshing || m_disposed) {
        return;
    }
    m_refreshing = true;
    runRefreshOnOpen(); // detached: focus, restore and resume share this one run
}

QCoro::Task<> KorvApp::runRefreshOnOpen()
{
    QPointer<KorvApp> self(this);
    try {
        co_await m_state->refreshOnOpen();
    } catch (const std::exception& error) {
        qWarning().noquote() << "refresh failed:" << error.what();
    }
    if (self) {
        self->m_refreshing = false;
    }
}

void KorvApp::onWindowFocus()
{
    refreshOnOpen();
}

void KorvApp::onWindowRestore()
{
    refreshOnOpen();
}

void KorvApp::onWindowClose()
{
    if (m_trayInstalled && readPreference("close_to_tray", false, [this] { return m_storage.closeToTray(); })) {
        m_host.windowManager.hide();
        return;
    }
    quit();
}

void KorvApp::quit()
{
    if (m_quitting) {
        return;
    }
    m_quitting = true;
    runQuit(); // detached: it ends the process through the end routine
}

QCoro::Task<> KorvApp::runQuit()
{
    QPointer<KorvApp> self(this);
    try {
        co_await m_state->shutdown();
    } catch (const std::exception& error) {
        qWarning().noquote() << "quit: shutdown failed:" << error.what();
    }
    if (!self) {
        co_return;
    }
    if (m_tray) {
        m_tray->dispose();
    }
    m_host.windowManager.setPreventClose(false);
    m_host.windowManager.hide();
    m_exit.end(0);
}

void KorvApp::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    disconnect(qApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    disconnect(m_state.get(), &AppState::changed, this, &KorvApp::onStateChanged);
    if (m_started) {
        m_host.windowManager.removeListener(this);
    }
    // Its title bar listens to the window while shown: after the end nothing of the program does.
    if (m_stage) {
        m_stage->hide();
    }
    if (m_tray) {
        m_tray->dispose();
    }
    m_state->dispose();
    DesktopNotifier::reset();
}

void KorvApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_stage->setGeometry(rect());
    if (m_fade->isVisible()) {
        m_fade->setGeometry(rect());
    }
}
