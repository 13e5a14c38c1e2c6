#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "models/app_binding.h"
#include "models/client_origin.h"
#include "models/geo_override.h"
#include "models/profile.h"
#include "models/server_config.h"
#include "models/update_info.h"
#include "services/api.h"
#include "services/source_registry.h"
#include "services/update_service.h"
#include "services/vpn/desktop_engine.h"
#include "services/vpn/leak_guard.h"
#include "services/vpn/leak_report.h"
#include "services/vpn/vpn_engine.h"
#include "state/clock.h"
#include "state/formatters.h"
#include "state/kill_switch_texts.h"
#include "state/recovery_schedule.h"
#include "state/timer_source.h"
#include "state/traffic_history.h"
#include "theme.h"

class Storage;

// Screens compare the index: keep the order.
enum class AuthStage {
    checking, // start-up; the splash screen
    loggedOut, // no location source; the sign-in screen
    loggedIn, // at least one source; the main shell
};

// What the state builds its services with; production uses the defaults.
struct AppStateOptions
{
    DesktopEngineSettings engine{};
    QString supportFolder{}; // "" is the application-support folder
    LeakGuardSettings leakGuard{};
    // Its `now`, when empty, becomes the state's clock.
    SourceRegistryOptions registry{};
    QString runningVersion = UpdateService::runningVersion();
};

// The guard switches to change; each one left empty stays as stored.
struct GuardChanges
{
    std::optional<bool> dns{};
    std::optional<bool> ipv6{};
    std::optional<bool> lan{};
    std::optional<bool> quic{};
    std::optional<bool> timezone{};
    std::optional<bool> webRtc{};
};

// The one application state behind every screen and the tray: sign-in stage, sources, the tunnel with its
// recovery and leak watch, settings that reach the engine, and the update flow. Every change ends with
// `changed()`. Operations never throw for what a user can cause: their failures land in the texts below.
class AppState : public QObject
{
    Q_OBJECT

public:
    AppState(Storage& storage, const Clock& clock, TimerSource& timers, AppStateOptions options = {},
             QObject* parent = nullptr);
    ~AppState() override;

    // Services and seams.
    DesktopVpnEngine& engine() const { return *m_engine; }
    SourceRegistry& registry() const { return *m_registry; }
    // Screens read preferences through this, never through the process-wide instance.
    Storage& storage() const { return m_storage; }
    const Clock& clock() const { return m_clock; }

    // Sign-in and sources.
    AuthStage stage() const { return m_stage; }
    const std::optional<QString>& loginError() const { return m_loginError; }
    bool busy() const { return m_busy; }
    const std::optional<ApiException>& loginException() const { return m_loginException; }
    const QString& brand() const { return m_brand; }
    const std::optional<QDateTime>& lastRefresh() const { return m_lastRefresh; }
    // The registry's merged list (servers of enabled sources, overrides applied).
    const QList<ServerConfig>& servers() const;
    // The stored last server while listed, else the first; none without servers.
    std::optional<ServerConfig> selectedServer() const;
    // Of the primary account; none without one.
    std::shared_ptr<PanelApi> api() const;
    std::optional<Profile> profile() const;
    std::optional<QString> blockedReason() const;
    // The first account's known origin, else two empty texts.
    ClientOrigin origin() const;

    // The tunnel.
    VpnState vpnState() const { return m_vpnState; }
    const VpnStats& stats() const { return m_stats; }
    const std::optional<ServerConfig>& activeServer() const { return m_activeServer; }
    const std::optional<QString>& connectionError() const { return m_connectionError; }
    // 40 rates each, bytes per second, oldest first.
    const QList<double>& downHistory() const { return m_downHistory.values(); }
    const QList<double>& upHistory() const { return m_upHistory.values(); }
    // Server id → delay in ms, -1 for a failed measurement; a server without an entry has none.
    const QHash<qint64, int>& pings() const { return m_pings; }
    const std::optional<QString>& slowHint() const { return m_slowHint; }
    bool wantConnected() const { return m_wantConnected; }
    bool reachedConnected() const { return m_reachedConnected; }
    bool killSwitchEngaged() const { return m_killSwitchEngaged; }
    bool offline() const { return m_offline; }
    bool connecting() const { return m_connecting; }
    // `connecting`, or the engine between states.
    bool tunnelBusy() const;
    const LeakReport& leakReport() const { return m_leakReport; }
    // The engine holds the system proxy on the dead core's port.
    bool proxyHeld() const;
    // A `pingAll` run is going on.
    bool pingingAll() const { return m_pingingAll; }
    // The recovery stopped after its last attempt; until the next connect, disconnect or release.
    bool recoveryGaveUp() const { return m_recoveryGaveUp; }
    // The banner, chip, tooltip and settings texts of the kill switch at this moment.
    KillSwitchTexts killSwitchTexts() const;
    // True when the account of `server` may connect (no stored profile counts as yes).
    bool canConnectTo(const ServerConfig& server) const;
    // VPN mode is stored and the process lacks administrator rights.
    bool needsElevation() const;

    // Settings.
    // The options a connect would hand the engine now; an unreadable preference gives its default.
    VpnEngineOptions engineOptions() const;
    QList<AppBinding> appBindings() const;
    bool killSwitchEnabled() const;
    AppThemeMode themeMode() const;
    bool launchAtLogin() const { return m_launchAtLogin; }

    // Updates.
    const UpdateInfo& updateInfo() const { return m_updateInfo; }
    bool updateDismissed() const { return m_updateDismissed; }
    // 0..1 while an installer downloads.
    std::optional<double> updateProgress() const { return m_updateProgress; }
    const std::optional<QString>& updateError() const { return m_updateError; }
    // The last check's failure sentence; none after an answer.
    const std::optional<QString>& updateCheckError() const { return m_updateCheckError; }

    // Start-up: sources, then (with some) an update check, a refresh, the timers and the auto-connect.
    QCoro::Task<> bootstrap();
    // False with `loginError` (and `loginException` for a panel failure) set.
    QCoro::Task<bool> login(QString address, QString username, QString password, bool remember);
    // Signs every source out and forgets the remembered password; the user name and the remember choice stay.
    QCoro::Task<> logout();
    // Nothing on success, else the panel's sentence.
    QCoro::Task<std::optional<QString>> releaseDevice(QString id, QString username = {}, QString password = {});
    // Passes a failure of the refresh as a whole on.
    QCoro::Task<> refresh(bool silent = false);
    // On focus, restore and resume: a silent refresh when the last is 30 s old or more, and fresh timers.
    QCoro::Task<> refreshOnOpen();
    QCoro::Task<> removeSources(QStringList ids);
    QCoro::Task<ImportOutcome> importConfigs(QString text);
    // Nothing on success, else the sentence to show.
    QCoro::Task<std::optional<QString>> addSubscription(QString url, QString name);
    QCoro::Task<> setSourcePinned(QString id, bool pinned);
    QCoro::Task<> renameSource(QString id, QString label);
    QCoro::Task<> refreshSource(QString id);
    QCoro::Task<> setSourceEnabled(QString id, bool enabled);
    QCoro::Task<> setServerAlias(ServerConfig server, QString alias);
    // None removes the user's placement.
    QCoro::Task<> setServerLocation(ServerConfig server, std::optional<GeoOverride> geo);
    // Stores it as the last server; a connected tunnel moves to it.
    QCoro::Task<> selectServer(ServerConfig server);

    // The given server, else `selectedServer`. Never throws: a refusal or failure is `connectionError`.
    QCoro::Task<> connect(std::optional<ServerConfig> server = std::nullopt);
    QCoro::Task<> disconnect();
    QCoro::Task<> toggleConnection();
    // A connect now, with the recovery's count of attempts started again.
    QCoro::Task<> retryNow();
    void clearConnectionError();
    // Ends the block and the recovery and takes the tunnel down; an engine failure passes on.
    QCoro::Task<> releaseKillSwitch();
    QCoro::Task<> checkLeaks();
    // One run at a time: a call during a run returns at once.
    QCoro::Task<> pingAll();
    QCoro::Task<> refreshSelectedPing();
    // Stops the recovery and the heartbeat and the engine, which emits nothing; a later connect starts afresh.
    QCoro::Task<> shutdown();

    QCoro::Task<> setKillSwitch(bool enabled);
    QCoro::Task<> setGuard(GuardChanges changes);
    QCoro::Task<> setThemeMode(AppThemeMode mode);
    QCoro::Task<> setDetailedHome(bool on);
    // Nothing when the entry now reads as asked, else the sentence to show.
    QCoro::Task<std::optional<QString>> setLaunchAtLogin(bool on);
    QCoro::Task<> refreshLaunchAtLogin();
    QCoro::Task<> addBinding(QString process, ServerConfig server, QString label);
    QCoro::Task<> setBindingServer(QString id, ServerConfig server);
    QCoro::Task<> setBindingEnabled(QString id, bool enabled);
    QCoro::Task<> removeBindings(QStringList ids);
    QCoro::Task<> stopBindings(QStringList ids);
    QCoro::Task<> stopAllBindings();
    QCoro::Task<> checkForUpdate();
    void dismissUpdateNotice();
    // True when the installer was started: the caller then awaits `shutdown` and ends the process.
    QCoro::Task<bool> installUpdate();

    // Final: stops every timer and the engine; nothing is notified afterwards.
    void dispose();

signals:
    void changed();
    // The desktop notices of the tunnel: `name` is the server's display name ("the tunnel" without one for
    // `desktopConnected`, "" for `desktopDisconnected`); `reason` is "" when the user ended the tunnel.
    void desktopConnected(const QString& name);
    void desktopDisconnected(const QString& reason, const QString& name);
    void desktopFailed(const QString& reason);

private:
    // What a registry change does to the server list.
    enum class ListEffect {
        none, // names only
        changed, // the list changed
        mayDropActive, // the list changed and may have lost the tunnel's server
    };

    // Awaits the registry's change, follows its effect on the list and notifies.
    QCoro::Task<> afterRegistryChange(QCoro::Task<> change, ListEffect effect);
    QCoro::Task<> connectTunnel(std::optional<ServerConfig> server, bool fromRecovery);
    QCoro::Task<> warnIfSlow(ServerConfig server);
    QCoro::Task<> tryRecover();
    QCoro::Task<> leakCheck();
    QCoro::Task<> heartbeatTick();
    QCoro::Task<> autoRefreshTick();
    QCoro::Task<> dropActiveIfGone();
    QCoro::Task<> reapplyAppRoutes();
    QCoro::Task<> writeBindings(QList<AppBinding> bindings);
    // Writes the stored bindings with `edit`'s changes (none for a binding it leaves) when there is one.
    QCoro::Task<> editBindings(std::function<std::optional<AppBinding::Fields>(const AppBinding&)> edit);
    QCoro::Task<> refreshAllOrPrint();
    QCoro::Task<> refreshThenCheckLeaks();
    QCoro::Task<> measureInto(ServerConfig server);
    void afterSourcesChanged();
    void startHeartbeat();
    void startAutoRefresh();
    void startRecovery();
    void startLeakWatch();
    void stopLeakWatch();
    void engageKillSwitchUnlessUserStopped();
    void engageKillSwitch();
    void applyKillSwitchToEngine();
    void applyLocalProxy();
    void notifyDesktop(VpnState previous, VpnState next, bool superseded);
    void onVpnState(VpnState state, quint64 call);
    void onVpnStats(const VpnStats& sample);
    void enterLoggedOut();
    void connectIfAsked();
    quint64 takeTunnelCall();
    void resetRecovery();
    void notify();
    bool listed(qint64 id) const;
    QList<AppRoute> activeAppRoutes() const;

    Storage& m_storage;
    const Clock& m_clock;
    TimerSource& m_timers;
    AppStateOptions m_options;
    std::unique_ptr<SourceRegistry> m_registry;
    std::unique_ptr<DesktopVpnEngine> m_engine;

    AuthStage m_stage = AuthStage::checking;
    std::optional<QString> m_loginError;
    bool m_busy = false;
    std::optional<ApiException> m_loginException;
    QString m_brand;
    VpnState m_vpnState = VpnState::disconnected;
    VpnStats m_stats = VpnStats::zero;
    std::optional<ServerConfig> m_activeServer;
    std::optional<QString> m_connectionError;
    TrafficHistory m_downHistory;
    TrafficHistory m_upHistory;
    QHash<qint64, int> m_pings;
    UpdateInfo m_updateInfo = UpdateInfo::empty();
    bool m_updateDismissed = false;
    std::optional<double> m_updateProgress;
    std::optional<QString> m_updateError;
    std::optional<QString> m_updateCheckError;
    std::optional<QString> m_slowHint;
    bool m_wantConnected = false;
    bool m_reachedConnected = false;
    // The engine's state events are queued: the error event of a failed connect may arrive after the connect's
    // own failure text is shown, and must not replace it (or bring back a dismissed one).
    bool m_connectFailed = false;
    bool m_killSwitchEngaged = false;
    bool m_offline = false;
    bool m_recovering = false;
    bool m_recoveryGaveUp = false;
    RecoverySchedule m_recovery;
    bool m_launchAtLogin = false;
    LeakReport m_leakReport = LeakReport::allOff();
    bool m_checkingLeaks = false;
    // A check asked for while one ran; it runs when that one ends.
    bool m_leakRecheck = false;
    // Counts leak-watch starts and stops, so a check that outlived its watch drops its result.
    quint64 m_leakWatch = 0;
    // Set while a connected notice stands: the name its disconnected notice gives ("" without a server). The
    // engine's state events come queued, after a disconnect may have cleared `activeServer`.
    std::optional<QString> m_announcedName;
    bool m_connecting = false;
    // Every connect, disconnect and shutdown handed to the engine takes the next number, so a continuation can
    // tell whether a later call has come since (the engine runs them in this order).
    quint64 m_tunnelCall = 0;
    // The number of the connect whose engine task has not completed yet, the latest one only.
    quint64 m_pendingConnect = 0;
    // The engine's number for the latest of these calls (0 while it has not reached the engine): a state event
    // naming another belongs to an attempt a later call has superseded.
    quint64 m_engineCall = 0;
    bool m_pingingAll = false;
    std::optional<QDateTime> m_lastRefresh;
    // The options of the tunnel handed to the engine last; the proxy choice follows them, not the settings.
    std::optional<VpnEngineOptions> m_tunnelOptions;
    bool m_disposed = false;
    // The preferences said to be unreadable: each once, though views read them at every change.
    mutable QSet<QString> m_unreadable;

    std::unique_ptr<TimerSource::Handle> m_heartbeatTimer;
    std::unique_ptr<TimerSource::Handle> m_autoRefreshTimer;
    std::unique_ptr<TimerSource::Handle> m_recoveryTimer;
    std::unique_ptr<TimerSource::Handle> m_leakTimer;
};
