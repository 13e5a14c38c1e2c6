#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include "models/server_config.h"
#include "services/vpn/engine_log.h"
#include "services/vpn/mutex.h"
#include "services/vpn/process_guard.h"
#include "services/vpn/stats_poller.h"
#include "services/vpn/vpn_engine.h"

// Ports, limits and spacings of the engine; production uses the defaults.
struct DesktopEngineSettings
{
    int statsPort = 19090; // the statistics API; raised past the local ports and foreign listeners
    int statsPortSkips = 10; // how many ports past a foreign listener are tried
    std::chrono::milliseconds socksWait{std::chrono::seconds(12)};
    std::chrono::milliseconds httpWait{std::chrono::seconds(6)};
    std::chrono::milliseconds portTry{400}; // one connection attempt to a local port
    std::chrono::milliseconds portSpacing{200}; // between two attempts
    std::chrono::milliseconds trafficLimit{std::chrono::seconds(6)};
    int trafficTries = 3;
    std::chrono::milliseconds trafficSpacing{1200};
    std::chrono::milliseconds delayLimit{std::chrono::seconds(5)};
    int logCapacity = EngineLog::defaultCapacity;
    qsizetype logLineCap = EngineLog::defaultLineCap;
    int mtu = 9000;
    StatsPollerSettings stats{};
    ProcessGuardOptions guard{};
};

// A failure of one of the engine's own steps; what() is the user's sentence.
class EngineFailure : public std::runtime_error
{
public:
    explicit EngineFailure(const QString& sentence);
};

// The one tunnel engine: it brings a server up through the proxy core, in VPN mode over TUN or in proxy mode
// through the Windows proxy, counts its traffic, keeps the core's log and holds the Windows proxy on the dead
// port when a connected proxy-mode core dies with the kill switch on. Only programs that follow the Windows
// proxy are held; others, and everything in VPN mode, are not.
class DesktopVpnEngine : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::milliseconds()>;

    // `clock` is monotonic (steady by default); `supportFolder` holds "singbox-config.json" (the application
    // support folder by default).
    explicit DesktopVpnEngine(DesktopEngineSettings settings = {}, Clock clock = {}, QString supportFolder = {},
                              QObject* parent = nullptr);
    ~DesktopVpnEngine() override;

    // Completes when connected, or without error when a newer connect or a disconnect superseded it; otherwise
    // fails after `lastError` was set and `error` emitted. A core that outlives the stops before this one's start
    // fails it as a disconnect fails.
    QCoro::Task<> connect(ServerConfig server, VpnEngineOptions options);
    // Ends in `disconnected`; fails (in `error`) when the core would not stop.
    QCoro::Task<> disconnect();
    // A full stop that emits nothing; a later connect starts afresh.
    QCoro::Task<> shutdown();
    // Final: starts the full stop without waiting; nothing is emitted afterwards. The stop survives the
    // engine's deletion.
    void dispose();

    // Milliseconds of a direct TCP connect to the server, -1 on any failure.
    QCoro::Task<int> measureDelay(ServerConfig server);
    // The version line of the core a connect would use now, given the stored custom path; "" when none is found.
    static QCoro::Task<QString> coreVersion(QString customPath);
    // The core a connect would use: the custom path when usable, else a download.
    static QCoro::Task<QString> ensureCore(QString customPath);
    // At the program's start: a crashed run's marker, its core, its system proxy.
    static QCoro::Task<> sweepOrphans();
    static QString diagnose(int exitCode, const QString& tail, TunnelMode mode);

    VpnState state() const { return m_state; }
    // A call, or the stop after a core's exit, is queued or running.
    bool busy() const { return m_mutex.busy(); }
    // The number the latest connect, disconnect or shutdown took; every state event names the call it belongs to.
    quint64 latestCall() const { return m_generation; }
    const VpnStats& stats() const { return m_stats; }
    QStringList log() const { return m_log.lines(); }
    // Changes whenever the log does: a view reads the lines only then, and appends only the new ones.
    struct LogStamp
    {
        qint64 added = 0; // lines ever kept
        qint64 clears = 0; // a new connect clears the log
        bool operator==(const LogStamp&) const = default;
    };
    LogStamp logStamp() const { return {m_log.added(), m_log.clears()}; }
    bool killSwitch() const { return m_killSwitch; }
    void setKillSwitch(bool on) { m_killSwitch = on; }
    // Whether the Windows proxy is being held on a dead core's port.
    bool holdingProxy() const { return m_holdingProxy; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    QString configPath() const;

signals:
    // Both arrive queued, after the step that caused them. `call` is the `latestCall` of the call whose attempt
    // the state belongs to: a listener tells a superseded attempt's late event by it.
    void stateChanged(VpnState state, quint64 call);
    void statsChanged(const VpnStats& stats);

private:
    QCoro::Task<> connectBody(ServerConfig server, VpnEngineOptions options, quint64 attempt);
    QCoro::Task<bool> connectSteps(ServerConfig server, VpnEngineOptions options, quint64 attempt);
    QCoro::Task<> disconnectBody(quint64 call);
    QCoro::Task<> shutdownBody();
    quint64 supersede();
    QCoro::Task<bool> stopCore(bool restoreProxy);
    QCoro::Task<> abandon(quint64 attempt);
    void leaveSuperseded(quint64 attempt, bool gone);
    EngineFailure coreDidNotStop(quint64 call);
    QCoro::Task<bool> waitForPort(int port, std::chrono::milliseconds limit);
    QCoro::Task<bool> proxyCarriesTraffic(int httpPort);
    QCoro::Task<int> chooseStatsPort(const VpnEngineOptions& options);
    QCoro::Task<> exitStop(quint64 run, VpnState next);
    void writeConfig(const ServerConfig& server, const VpnEngineOptions& options, int statsPort,
                     const QByteArray& secret);
    void onCoreExit(int exitCode, quint64 run);
    void setState(VpnState state, quint64 call);
    void emitState(VpnState state, quint64 call);
    void publishStats(const VpnStats& stats);
    void addLog(const QString& line) { m_log.add(line); }
    bool current(quint64 attempt) const { return m_generation == attempt; }
    std::chrono::milliseconds now() const { return m_clock(); }

    static QCoro::Task<> finalStop(std::unique_ptr<ProcessGuard> guard);

    DesktopEngineSettings m_settings;
    Clock m_clock;
    QString m_supportFolder;
    std::unique_ptr<ProcessGuard> m_guard;
    Mutex m_mutex;
    StatsPoller m_poller;
    EngineLog m_log;
    VpnState m_state = VpnState::disconnected;
    VpnStats m_stats = VpnStats::zero;
    std::optional<std::chrono::milliseconds> m_connectedAt;
    VpnEngineOptions m_options;
    bool m_disposed = false;
    bool m_closed = false; // after dispose: nothing is published
    bool m_killSwitch = true;
    bool m_holdingProxy = false;
    std::optional<QString> m_lastError;
    quint64 m_generation = 0;
};
