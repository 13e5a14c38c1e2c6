#include "desktop_engine.h"

#include <array>
#include <exception>
#include <utility>

#include <qcoro/qcorotimer.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/json_text.h"
#include "services/singbox_config.h"
#include "services/vpn/core_download_exception.h"
#include "services/vpn/core_manager.h"
#include "services/vpn/engine_messages.h"
#include "services/vpn/local_proxy.h"
#include "services/vpn/reachability.h"
#include "services/vpn/system_proxy.h"
#include "services/vpn/tcp_probe.h"

namespace {

const QString coreName = QStringLiteral("sing-box");

std::chrono::milliseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// The statistics API's secret: only whoever holds it can read the connections or steer the core.
QByteArray randomSecret()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return bytes.toHex();
}

// The failure's text as the log shows it: the engine's own as "Exception: <sentence>".
QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EngineFailure& error) {
        return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
    } catch (const CoreDownloadException& error) {
        return error.message();
    } catch (const Json::exception&) {
        // The library's own text names its internals, not the user's setting.
        return QStringLiteral("This location's settings can't be used: the core's configuration could not be built.");
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("The tunnel could not be started.");
    }
}

QString withoutExceptionPrefix(const QString& text)
{
    const QString prefix = QStringLiteral("Exception: ");
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

bool validPort(int port)
{
    return port >= 1 && port <= 65535;
}

} // namespace

EngineFailure::EngineFailure(const QString& sentence)
    : std::runtime_error(sentence.toStdString())
{ }

DesktopVpnEngine::DesktopVpnEngine(DesktopEngineSettings settings, Clock clock, QString supportFolder, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_clock(clock ? std::move(clock) : Clock(steadyNow))
    , m_supportFolder(std::move(supportFolder))
    , m_guard(std::make_unique<ProcessGuard>(coreName, m_settings.guard))
    , m_poller(m_settings.stats, m_clock, [this] { return m_guard->hasChild(); })
    , m_log(m_settings.logCapacity, m_settings.logLineCap)
{
    QObject::connect(&m_poller, &StatsPoller::sampled, this, [this](const VpnStats& sample) { publishStats(sample); });
}

DesktopVpnEngine::~DesktopVpnEngine()
{
    if (!m_closed && (m_guard->hasChild() || m_guard->strayPid())) {
        dispose();
    }
}

QString DesktopVpnEngine::configPath() const
{
    const QString folder = m_supportFolder.isEmpty() ? AppPaths::supportDir() : m_supportFolder;
    return QDir(folder).filePath(QStringLiteral("singbox-config.json"));
}

QString DesktopVpnEngine::diagnose(int exitCode, const QString& tail, TunnelMode mode)
{
    return EngineMessages::diagnose(exitCode, tail, mode);
}

QCoro::Task<> DesktopVpnEngine::connect(ServerConfig server, VpnEngineOptions options)
{
    if (m_closed) {
        co_return;
    }
    // The place in the queue is taken here, before anything is awaited: calls run in the order they were made.
    const quint64 call = supersede();
    Mutex::Action body = [this, server, options, call] { return connectBody(server, options, call); };
    QCoro::Task<> queued = m_mutex.run(std::move(body));
    co_await std::move(queued);
}

QCoro::Task<> DesktopVpnEngine::disconnect()
{
    if (m_closed) {
        co_return;
    }
    const quint64 call = supersede();
    Mutex::Action body = [this, call] { return disconnectBody(call); };
    QCoro::Task<> queued = m_mutex.run(std::move(body));
    co_await std::move(queued);
}

QCoro::Task<> DesktopVpnEngine::shutdown()
{
    m_disposed = true;
    supersede();
    Mutex::Action body = [this] { return shutdownBody(); };
    QCoro::Task<> queued = m_mutex.run(std::move(body));
    co_await std::move(queued);
}

void DesktopVpnEngine::dispose()
{
    if (m_closed) {
        return;
    }
    m_disposed = true;
    m_closed = true;
    ++m_generation;
    m_poller.stop();
    m_connectedAt.reset();
    m_holdingProxy = false;
    // The guard leaves with the stop, so the engine may be deleted at once; attempts still in flight find an
    // empty guard in its place.
    std::unique_ptr<ProcessGuard> guard = std::exchange(m_guard, std::make_unique<ProcessGuard>(coreName));
    // Detached on purpose: it must outlive the engine, and frees the guard when done.
    QCoro::Task<> stopping = finalStop(std::move(guard));
}

QCoro::Task<> DesktopVpnEngine::finalStop(std::unique_ptr<ProcessGuard> guard)
{
    co_await SystemProxy::disable();
    QCoro::Task<bool> stopping = guard->stop();
    co_await std::move(stopping);
    ProcessGuard::markSessionClosed();
    // Later, not now: another stop of this guard may still be resuming.
    guard.release()->deleteLater();
}

quint64 DesktopVpnEngine::supersede()
{
    const quint64 call = ++m_generation;
    if (m_state == VpnState::connecting && m_guard->hasChild()) {
        // The attempt in flight notices at its next wait that the guard has no child; its own stop then waits
        // for this one and reads its outcome, so the next call never starts a core beside this one.
        // Detached on purpose: the attempt's stop is what the queue waits for.
        QCoro::Task<bool> stopping = m_guard->stop();
    }
    return call;
}

QCoro::Task<> DesktopVpnEngine::connectBody(ServerConfig server, VpnEngineOptions options, quint64 attempt)
{
    if (!current(attempt)) {
        // A later call came before this one's turn: it never runs, and emits nothing.
        co_return;
    }
    const QPointer<DesktopVpnEngine> self(this);
    // After a shutdown the program may run on: this connect's core is watched again.
    m_disposed = false;
    const bool gone = co_await stopCore(!m_holdingProxy);
    if (!self) {
        co_return;
    }
    if (!current(attempt)) {
        co_await abandon(attempt);
        co_return;
    }
    if (!gone) {
        // Never a second core beside one that still runs.
        throw coreDidNotStop(attempt);
    }
    if (!SingBoxConfigBuilder::supports(server)) {
        m_lastError = EngineMessages::notSupported(server);
        setState(VpnState::error, attempt);
        throw EngineFailure(*m_lastError);
    }
    m_options = options;
    setState(VpnState::connecting, attempt);
    m_log.clear();
    m_lastError.reset();

    std::exception_ptr failure;
    bool connected = false;
    try {
        QCoro::Task<bool> steps = connectSteps(server, options, attempt);
        connected = co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || connected) {
        co_return;
    }
    if (!current(attempt)) {
        co_await abandon(attempt);
        co_return;
    }
    if (!failure) {
        co_return;
    }
    const QString text = failureText(failure);
    addLog(QStringLiteral("[app] ") + text);
    if (!m_lastError) {
        m_lastError = withoutExceptionPrefix(text);
    }
    const bool stopped = co_await stopCore(!m_holdingProxy);
    if (!self) {
        co_return;
    }
    if (!stopped) {
        // The failure stays the sentence; the next call stops the core again.
        addLog(QStringLiteral("[app] Exception: ") + EngineMessages::didNotStop(m_guard->strayPid().value_or(0)));
    }
    if (!current(attempt)) {
        // Superseded while its failure was being cleaned up: the later call's outcome is the one to show.
        leaveSuperseded(attempt, stopped);
        co_return;
    }
    setState(VpnState::error, attempt);
    std::rethrow_exception(failure);
}

QCoro::Task<bool> DesktopVpnEngine::connectSteps(ServerConfig server, VpnEngineOptions options, quint64 attempt)
{
    const QPointer<DesktopVpnEngine> self(this);
    const auto stale = [&self, this, attempt] { return !self || !current(attempt); };
    const int socks = options.socksPort;
    const int http = options.httpPort;
    const std::array<int, 2> ports{socks, http};
    for (const int port : ports) {
        if (!validPort(port)) {
            throw EngineFailure(EngineMessages::invalidPort(port));
        }
    }

    QCoro::Task<QString> resolving = ensureCore(options.corePath);
    const QString corePath = co_await std::move(resolving);
    if (stale()) {
        co_return false;
    }

    // A foreign listener on a local port would take the traffic meant for the core.
    for (const int port : ports) {
        if (port == http && http == socks) {
            break;
        }
        QCoro::Task<std::optional<QHostAddress>> probing =
            TcpProbe::connect(LocalProxy::loopback, quint16(port), m_settings.portTry);
        const std::optional<QHostAddress> taken = co_await std::move(probing);
        if (stale()) {
            co_return false;
        }
        if (taken) {
            throw EngineFailure(EngineMessages::portInUse(port));
        }
    }
    QCoro::Task<int> choosing = chooseStatsPort(options);
    const int statsPort = co_await std::move(choosing);
    if (stale()) {
        co_return false;
    }

    const QByteArray secret = randomSecret();
    writeConfig(server, options, statsPort, secret);
    const bool vpn = options.mode == TunnelMode::vpn;
    addLog(QStringLiteral("[app] %1 mode · %2")
               .arg(vpn ? QStringLiteral("VPN (TUN)") : QStringLiteral("Proxy"), server.name()));

    const QString coreFolder = QFileInfo(corePath).absolutePath();
    const QStringList arguments{QStringLiteral("run"), QStringLiteral("-c"), configPath(), QStringLiteral("-D"),
                                coreFolder};
    ProcessGuard::ExitCallback onExit = [self, attempt](int code) {
        if (self) {
            self->onCoreExit(code, attempt);
        }
    };
    ProcessGuard::LineCallback onLine = [self](const QString& line) {
        if (self) {
            self->addLog(line);
        }
    };
    QCoro::Task<QProcess*> starting =
        m_guard->run(corePath, arguments, std::move(onExit), std::move(onLine), coreFolder);
    co_await std::move(starting);
    if (stale()) {
        co_return false;
    }

    QCoro::Task<bool> socksWait = waitForPort(socks, m_settings.socksWait);
    const bool socksUp = co_await std::move(socksWait);
    if (stale()) {
        co_return false;
    }
    if (!socksUp) {
        throw EngineFailure(EngineMessages::startupFailure(options.mode, socks, m_log.tail(8)));
    }
    if (http != socks) {
        QCoro::Task<bool> httpWait = waitForPort(http, m_settings.httpWait);
        const bool httpUp = co_await std::move(httpWait);
        if (stale()) {
            co_return false;
        }
        if (!httpUp) {
            throw EngineFailure(EngineMessages::httpPortSilent(socks, http, m_log.tail(8)));
        }
    }
    const bool setsSystemProxy = !vpn && options.systemProxy;
    if (setsSystemProxy) {
        QCoro::Task<bool> enabling = SystemProxy::enable(quint16(http));
        const bool enabled = co_await std::move(enabling);
        if (stale()) {
            co_return false;
        }
        if (!enabled) {
            throw EngineFailure(EngineMessages::systemProxyNotSet(http));
        }
    }
    if (!vpn) {
        QCoro::Task<bool> checking = proxyCarriesTraffic(http);
        const bool carries = co_await std::move(checking);
        if (stale()) {
            co_return false;
        }
        if (!carries) {
            m_lastError = EngineMessages::noTraffic();
            throw EngineFailure(*m_lastError);
        }
    }
    if (m_holdingProxy && !setsSystemProxy) {
        // Nothing of this tunnel uses the held proxy: give the user theirs back.
        co_await SystemProxy::disable();
        if (stale()) {
            co_return false;
        }
    }
    if (!m_guard->hasChild()) {
        // The core died after the last wait; its exit already set the diagnosis.
        throw EngineFailure(m_lastError.value_or(EngineMessages::diagnose(1, m_log.tail(20), options.mode)));
    }
    ProcessGuard::markSessionOpen();
    m_holdingProxy = false;
    m_connectedAt = now();
    m_poller.start(quint16(statsPort), secret, *m_connectedAt);
    setState(VpnState::connected, attempt);
    co_return true;
}

void DesktopVpnEngine::writeConfig(const ServerConfig& server, const VpnEngineOptions& options, int statsPort,
                                   const QByteArray& secret)
{
    SingBoxConfigBuilder builder;
    builder.appRoutes = options.appRoutes;
    builder.dnsGuard = options.dnsGuard;
    builder.ipv6Guard = options.ipv6Guard;
    builder.webRtcGuard = options.webRtcGuard;
    builder.lanGuard = options.lanGuard;
    builder.quicGuard = options.quicGuard;
    builder.mode = options.mode;
    builder.socksPort = options.socksPort;
    builder.httpPort = options.httpPort;
    builder.dnsServers = options.dnsServers;
    builder.bypassLan = options.bypassLan;
    builder.blockAds = options.blockAds;
    builder.splitMode = options.splitMode;
    builder.splitApps = options.splitApps;
    builder.tunnelRules = options.tunnelRules;
    builder.bypassRules = options.bypassRules;
    builder.clashPort = statsPort;
    builder.mtu = m_settings.mtu;
    builder.clashSecret = QString::fromLatin1(secret);
    const QByteArray text = builder.buildJson(server);
    for (const QString& entry : builder.ignoredEntries()) {
        addLog(QStringLiteral("[app] ") + entry);
    }
    // Owner-only: the file holds the server's credentials and the API secret.
    if (const std::optional<QString> error = AtomicFile::write(configPath(), text, AtomicFile::privateFile)) {
        throw EngineFailure(*error);
    }
}

QCoro::Task<int> DesktopVpnEngine::chooseStatsPort(const VpnEngineOptions& options)
{
    const QPointer<DesktopVpnEngine> self(this);
    const int socks = options.socksPort;
    const int http = options.httpPort;
    const auto taken = [socks, http](int port) { return port == socks || port == http; };
    int port = m_settings.statsPort;
    while (taken(port)) {
        ++port;
    }
    // The user cannot change this port, so a foreign listener on it is stepped around rather than reported.
    for (int skip = 0; skip < m_settings.statsPortSkips; ++skip) {
        QCoro::Task<std::optional<QHostAddress>> probing =
            TcpProbe::connect(LocalProxy::loopback, quint16(port), m_settings.portTry);
        const std::optional<QHostAddress> listener = co_await std::move(probing);
        if (!self || !listener) {
            break;
        }
        do {
            ++port;
        } while (taken(port));
    }
    co_return port;
}

QCoro::Task<bool> DesktopVpnEngine::waitForPort(int port, std::chrono::milliseconds limit)
{
    const QPointer<DesktopVpnEngine> self(this);
    const QDeadlineTimer deadline(limit);
    while (self && !deadline.hasExpired() && m_guard->hasChild()) {
        QCoro::Task<std::optional<QHostAddress>> probing =
            TcpProbe::connect(LocalProxy::loopback, quint16(port), m_settings.portTry);
        const std::optional<QHostAddress> peer = co_await std::move(probing);
        if (!self) {
            break;
        }
        if (peer) {
            // Only the core's own listener counts, and only while it still runs.
            co_return m_guard->hasChild();
        }
        co_await QCoro::sleepFor(m_settings.portSpacing);
    }
    co_return false;
}

QCoro::Task<bool> DesktopVpnEngine::proxyCarriesTraffic(int httpPort)
{
    const QPointer<DesktopVpnEngine> self(this);
    for (int attempt = 0; attempt < m_settings.trafficTries; ++attempt) {
        if (!self || !m_guard->hasChild()) {
            co_return false;
        }
        const std::optional<quint16> via = quint16(httpPort);
        QCoro::Task<bool> probing = Reachability::online(m_settings.trafficLimit, via);
        const bool online = co_await std::move(probing);
        if (online) {
            co_return true;
        }
        co_await QCoro::sleepFor(m_settings.trafficSpacing);
    }
    co_return false;
}

QCoro::Task<bool> DesktopVpnEngine::stopCore(bool restoreProxy)
{
    const QPointer<DesktopVpnEngine> self(this);
    m_poller.stop();
    m_connectedAt.reset();
    if (restoreProxy) {
        co_await SystemProxy::disable();
        if (!self) {
            co_return true;
        }
    }
    QCoro::Task<bool> stopping = m_guard->stop();
    const bool gone = co_await std::move(stopping);
    ProcessGuard::markSessionClosed();
    // A closed engine has handed the core to its final stop.
    co_return gone || !self || m_closed;
}

QCoro::Task<> DesktopVpnEngine::abandon(quint64 attempt)
{
    const QPointer<DesktopVpnEngine> self(this);
    const bool gone = co_await stopCore(!m_holdingProxy);
    if (!self) {
        co_return;
    }
    leaveSuperseded(attempt, gone);
}

void DesktopVpnEngine::leaveSuperseded(quint64 attempt, bool gone)
{
    if (!gone) {
        // Its core still runs, so this is no `disconnected`: the call that superseded it stops the core once more
        // and reports what it finds.
        return;
    }
    m_lastError.reset();
    setState(VpnState::disconnected, attempt);
}

EngineFailure DesktopVpnEngine::coreDidNotStop(quint64 call)
{
    // The pid file keeps the stray core for the next start's sweep.
    m_lastError = EngineMessages::didNotStop(m_guard->strayPid().value_or(0));
    addLog(QStringLiteral("[app] Exception: ") + *m_lastError);
    setState(VpnState::error, call);
    return EngineFailure(*m_lastError);
}

QCoro::Task<> DesktopVpnEngine::disconnectBody(quint64 call)
{
    const QPointer<DesktopVpnEngine> self(this);
    m_holdingProxy = false;
    if (!m_guard->hasChild() && !m_guard->strayPid() && m_state == VpnState::disconnected) {
        // Releases a proxy the kill switch held.
        co_await SystemProxy::disable();
        co_return;
    }
    setState(VpnState::disconnecting, call);
    const bool gone = co_await stopCore(true);
    if (!self) {
        co_return;
    }
    publishStats(VpnStats::zero);
    if (!gone) {
        throw coreDidNotStop(call);
    }
    setState(VpnState::disconnected, call);
}

QCoro::Task<> DesktopVpnEngine::shutdownBody()
{
    const QPointer<DesktopVpnEngine> self(this);
    m_holdingProxy = false;
    const bool gone = co_await stopCore(true);
    if (!self) {
        co_return;
    }
    if (!gone) {
        // Nothing is said (the program is quitting); the pid file leads the next start's sweep to the core.
        addLog(QStringLiteral("[app] ") + EngineMessages::didNotStop(m_guard->strayPid().value_or(0)));
    }
    // Silent: the program is quitting or restarting.
    m_state = VpnState::disconnected;
    m_stats = VpnStats::zero;
}

void DesktopVpnEngine::onCoreExit(int exitCode, quint64 run)
{
    if (m_disposed || (m_state != VpnState::connected && m_state != VpnState::connecting)) {
        return;
    }
    addLog(QStringLiteral("[app] core exited with code %1").arg(exitCode));
    const bool wasConnected = m_state == VpnState::connected;
    if (exitCode != 0 || wasConnected) {
        m_lastError = diagnose(exitCode, m_log.tail(20), m_options.mode);
    }
    const VpnState next = exitCode != 0 ? VpnState::error : VpnState::disconnected;
    if (!wasConnected) {
        // The connect body owns this attempt: it notices the exit at its next wait and stops everything under
        // the mutex. A hold from before the attempt stays as it is.
        setState(next, run);
        return;
    }
    m_poller.stop();
    if (!current(run)) {
        // A later call owns the tunnel: its own stop restores what it asked for, and no hold outlives the run
        // the user has left.
        setState(next, run);
        return;
    }
    m_holdingProxy = m_killSwitch && m_options.mode == TunnelMode::proxy && m_options.systemProxy;
    if (m_holdingProxy) {
        addLog(QStringLiteral("[app] kill switch: holding the system proxy"));
    }
    // No `connected` without a core from here on; listeners hear it once the stop below is done.
    m_state = next;
    // Queued behind any connect or disconnect already running, so its restore never interleaves with theirs.
    Mutex::Action stop = [this, run, next] { return exitStop(run, next); };
    // Detached on purpose: the mutex runs it; nobody waits for it.
    QCoro::Task<> queued = m_mutex.run(std::move(stop));
}

QCoro::Task<> DesktopVpnEngine::exitStop(quint64 run, VpnState next)
{
    const QPointer<DesktopVpnEngine> self(this);
    if (current(run)) {
        // The core is gone already; what stays to end is the statistics, the proxy (unless held) and the marker.
        co_await stopCore(!m_holdingProxy);
        if (!self) {
            co_return;
        }
    }
    // A later call made meanwhile stops and restores as it asked for; this run's end is told either way.
    emitState(next, run);
}

void DesktopVpnEngine::setState(VpnState state, quint64 call)
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    emitState(state, call);
}

void DesktopVpnEngine::emitState(VpnState state, quint64 call)
{
    if (m_disposed) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, state, call] {
            if (!m_closed) {
                emit stateChanged(state, call);
            }
        },
        Qt::QueuedConnection);
}

void DesktopVpnEngine::publishStats(const VpnStats& stats)
{
    m_stats = stats;
    if (m_closed) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, stats] {
            if (!m_closed) {
                emit statsChanged(stats);
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<int> DesktopVpnEngine::measureDelay(ServerConfig server)
{
    if (server.address().trimmed().isEmpty() || !validPort(server.port())) {
        co_return -1;
    }
    QElapsedTimer watch;
    watch.start();
    QCoro::Task<std::optional<QHostAddress>> probing =
        TcpProbe::connect(server.address(), quint16(server.port()), m_settings.delayLimit);
    const std::optional<QHostAddress> peer = co_await std::move(probing);
    co_return peer ? int(watch.elapsed()) : -1;
}

QCoro::Task<QString> DesktopVpnEngine::coreVersion(QString customPath)
{
    QCoro::Task<std::optional<QString>> resolving = CoreManager::resolve(customPath);
    const std::optional<QString> found = co_await std::move(resolving);
    if (!found) {
        co_return QString();
    }
    QCoro::Task<QString> asking = CoreManager::version(*found);
    const QString version = co_await std::move(asking);
    co_return version;
}

QCoro::Task<QString> DesktopVpnEngine::ensureCore(QString customPath)
{
    QCoro::Task<std::optional<QString>> resolving = CoreManager::resolve(customPath);
    const std::optional<QString> found = co_await std::move(resolving);
    if (found) {
        co_return *found;
    }
    QCoro::Task<QString> downloading = CoreManager::download();
    const QString downloaded = co_await std::move(downloading);
    co_return downloaded;
}

QCoro::Task<> DesktopVpnEngine::sweepOrphans()
{
    ProcessGuard::consumeCrashMarker();
    co_await ProcessGuard::sweepOrphans();
    co_await SystemProxy::restoreLeftovers();
}
