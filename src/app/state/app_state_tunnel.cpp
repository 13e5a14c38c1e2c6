// Connecting and disconnecting, the engine's events, the kill-switch recovery, the leak watch, latency.
#include "state/app_state.h"

#include <QSet>

#include "services/storage.h"
#include "services/vpn/elevation.h"
#include "services/vpn/local_proxy.h"
#include "services/vpn/reachability.h"
#include "state/app_state_support.h"

using namespace std::chrono_literals;

namespace {

constexpr auto recoveryInterval = 5s;
constexpr auto reachabilityLimit = 4s;
constexpr auto leakInterval = 120s;
constexpr qsizetype pingChunk = 6;

const QString noServers = QStringLiteral("No servers are available on your account yet.");
const QString notActive = QStringLiteral("Your account is not active.");
const QString needsAdmin = QStringLiteral("VPN mode needs administrator rights.");

} // namespace

bool AppState::tunnelBusy() const
{
    return m_connecting || m_vpnState == VpnState::connecting || m_vpnState == VpnState::disconnecting;
}

bool AppState::proxyHeld() const
{
    return m_engine->holdingProxy();
}

bool AppState::canConnectTo(const ServerConfig& server) const
{
    const std::optional<LocationSource> source = m_registry->sourceById(server.sourceId());
    if (source && source->kind() == SourceKind::account) {
        const std::optional<Profile> stored = m_registry->profileOf(source->id());
        if (stored) {
            return stored->canConnect();
        }
    }
    return true;
}

bool AppState::needsElevation() const
{
    const bool vpnMode = readPreference<bool>(
        "tunnel_mode_vpn", false, [this] { return m_storage.vpnMode(); }, &m_unreadable);
    return vpnMode && !Elevation::isElevated();
}

KillSwitchTexts AppState::killSwitchTexts() const
{
    const bool vpnMode = readPreference<bool>(
        "tunnel_mode_vpn", false, [this] { return m_storage.vpnMode(); }, &m_unreadable);
    const bool systemProxy = readPreference<bool>(
        "system_proxy", true, [this] { return m_storage.systemProxy(); }, &m_unreadable);
    return ::killSwitchTexts({.engaged = m_killSwitchEngaged,
                              .proxyHeld = proxyHeld(),
                              .offline = m_offline,
                              .gaveUp = m_recoveryGaveUp,
                              .vpnMode = vpnMode,
                              .systemProxy = systemProxy});
}

QCoro::Task<> AppState::connect(std::optional<ServerConfig> server)
{
    QCoro::Task<> connecting = connectTunnel(std::move(server), false);
    co_await std::move(connecting);
}

QCoro::Task<> AppState::connectTunnel(std::optional<ServerConfig> given, bool fromRecovery)
{
    const QPointer<AppState> self(this);
    const std::optional<ServerConfig> server = given ? given : selectedServer();
    if (!server) {
        m_connectionError = blockedReason().value_or(noServers);
        notify();
        co_return;
    }
    const std::optional<Profile> account = profile();
    if (account && !account->canConnect()) {
        m_connectionError = blockedReason().value_or(notActive);
        notify();
        co_return;
    }
    if (needsElevation()) {
        m_connectionError = needsAdmin;
        notify();
        co_return;
    }
    m_connecting = true;
    m_connectFailed = false;
    m_connectionError.reset();
    m_slowHint.reset();
    m_activeServer = server;
    m_wantConnected = true;
    m_reachedConnected = false;
    m_recoveryGaveUp = false;
    applyKillSwitchToEngine();
    notify();
    if (!fromRecovery) {
        m_recoveryTimer.reset();
        m_recovery.restartAttempts();
    }
    detach("last server write", m_storage.setLastServerId(server->id()));
    const quint64 call = ++m_tunnelCall;
    m_pendingConnect = call;
    m_engineCall = 0;
    std::optional<QString> failure;
    try {
        VpnEngineOptions options = engineOptions();
        m_tunnelOptions = options;
        QCoro::Task<> connecting = m_engine->connect(*server, std::move(options));
        m_engineCall = m_engine->latestCall();
        co_await std::move(connecting);
    } catch (const StorageError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = failureSentence(error);
    }
    if (!self || m_disposed) {
        co_return;
    }
    if (call != m_tunnelCall) {
        // A later connect, disconnect or shutdown owns the tunnel now; its outcome is the one to show.
        co_return;
    }
    m_pendingConnect = 0;
    if (failure) {
        m_connecting = false;
        m_connectFailed = true;
        m_connectionError = failure;
        // A retry or a connect by the user while the block is engaged stopped the recovery; a failure must
        // not leave the block without one.
        if (!fromRecovery && m_killSwitchEngaged && m_wantConnected && !m_recoveryTimer) {
            startRecovery();
        }
        notify();
        co_return;
    }
    detach("slow-server check", warnIfSlow(*server));
}

QCoro::Task<> AppState::warnIfSlow(ServerConfig server)
{
    const QPointer<AppState> self(this);
    const qint64 id = server.id();
    int delay = m_pings.value(id, -1);
    if (!m_pings.contains(id)) {
        QCoro::Task<int> measuring = m_engine->measureDelay(server);
        delay = co_await std::move(measuring);
        if (!self || m_disposed) {
            co_return;
        }
        if (listed(id)) {
            m_pings.insert(id, delay);
        }
    }
    if (m_activeServer && m_activeServer->id() == id && m_wantConnected) {
        m_slowHint = slowHintFor(delay);
        notify();
    }
}

quint64 AppState::takeTunnelCall()
{
    m_pendingConnect = 0;
    m_engineCall = 0;
    return ++m_tunnelCall;
}

void AppState::resetRecovery()
{
    m_wantConnected = false;
    m_reachedConnected = false;
    m_connecting = false;
    m_killSwitchEngaged = false;
    m_offline = false;
    m_recoveryGaveUp = false;
    m_recoveryTimer.reset();
}

QCoro::Task<> AppState::disconnect()
{
    const QPointer<AppState> self(this);
    resetRecovery();
    m_recovery.reset();
    takeTunnelCall();
    try {
        QCoro::Task<> disconnecting = m_engine->disconnect();
        m_engineCall = m_engine->latestCall();
        co_await std::move(disconnecting);
    } catch (const std::exception& failure) {
        if (self) {
            m_connectionError = failureText(failure);
        }
    }
    if (!self || m_disposed) {
        co_return;
    }
    notify();
    detach("refresh", refresh(true));
}

QCoro::Task<> AppState::toggleConnection()
{
    if (m_vpnState == VpnState::connected || tunnelBusy()) {
        co_await disconnect();
    } else {
        QCoro::Task<> connecting = connect();
        co_await std::move(connecting);
    }
}

QCoro::Task<> AppState::retryNow()
{
    m_recovery.retryNow();
    QCoro::Task<> connecting = connect();
    co_await std::move(connecting);
}

void AppState::clearConnectionError()
{
    m_connectionError.reset();
    notify();
}

void AppState::onVpnStats(const VpnStats& sample)
{
    m_stats = sample;
    m_downHistory.push(double(sample.downloadRate));
    m_upHistory.push(double(sample.uploadRate));
    notify();
}

void AppState::applyLocalProxy()
{
    // The tunnel's own options: the settings may have changed since its connect.
    if (m_vpnState == VpnState::connected && m_tunnelOptions && m_tunnelOptions->mode == TunnelMode::proxy) {
        LocalProxy::use(quint16(m_tunnelOptions->httpPort));
    } else {
        LocalProxy::clear();
    }
}

void AppState::onVpnState(VpnState next, quint64 call)
{
    const VpnState previous = m_vpnState;
    m_vpnState = next;
    applyLocalProxy();
    const bool ended = next == VpnState::disconnected || next == VpnState::error;
    // The events come queued: this one may belong to an attempt that a later call has superseded since. It says
    // where the tunnel is, but nothing of the later call's outcome, flags or texts.
    const bool superseded = call != m_engineCall;
    // While the latest connect is still on its way (to another location perhaps), a superseded attempt's event or
    // an end before that connect fails is no end of the tunnel: no notice says it ended, and `connecting` stays.
    const bool connectAhead = m_pendingConnect != 0 && m_pendingConnect == m_tunnelCall;
    const bool passing = connectAhead && (superseded || next == VpnState::disconnected);
    if (!passing) {
        notifyDesktop(previous, next, superseded);
    }
    if (next != VpnState::connecting && !passing) {
        m_connecting = false;
    }
    if (ended) {
        stopLeakWatch();
    }
    if (next == VpnState::disconnected) {
        m_downHistory.zero();
        m_upHistory.zero();
        m_stats = VpnStats::zero;
    }
    if (superseded) {
        notify();
        return;
    }
    if (next == VpnState::connected) {
        m_reachedConnected = true;
    }
    if (next == VpnState::error && m_engine->lastError() && !m_connectFailed) {
        m_connectionError = m_engine->lastError();
    }
    if (next == VpnState::connected) {
        detach("latency probe", refreshSelectedPing());
        startLeakWatch();
        detach("refresh", refreshThenCheckLeaks());
    }
    if (ended && m_wantConnected && m_reachedConnected && killSwitchEnabled()) {
        engageKillSwitchUnlessUserStopped();
    }
    if (next == VpnState::connected && m_killSwitchEngaged) {
        m_killSwitchEngaged = false;
        m_offline = false;
        m_recoveryTimer.reset();
        m_recovery.restartAttempts();
    }
    notify();
}

QCoro::Task<> AppState::refreshThenCheckLeaks()
{
    const QPointer<AppState> self(this);
    co_await refresh(true);
    if (self && !m_disposed && m_vpnState == VpnState::connected) {
        co_await checkLeaks();
    }
}

void AppState::notifyDesktop(VpnState previous, VpnState next, bool superseded)
{
    if (previous == next || m_disposed) {
        return;
    }
    // A superseded attempt's event tells only that a tunnel announced as connected has ended.
    if (next == VpnState::connected && !superseded) {
        m_announcedName = m_activeServer ? m_activeServer->displayName() : QString();
        emit desktopConnected(m_activeServer ? *m_announcedName : QStringLiteral("the tunnel"));
        return;
    }
    if (m_announcedName && (next == VpnState::disconnected || next == VpnState::error)) {
        const QString name = *m_announcedName;
        m_announcedName.reset();
        // A drop the user did not ask for gives the engine's reason; a later call's end of it gives none.
        const QString reason = m_wantConnected && !superseded ? m_engine->lastError().value_or(QString()) : QString();
        emit desktopDisconnected(reason, name);
        return;
    }
    if (next == VpnState::error && m_engine->lastError() && !superseded) {
        emit desktopFailed(*m_engine->lastError());
    }
}

void AppState::engageKillSwitchUnlessUserStopped()
{
    if (m_vpnState != VpnState::connected && !tunnelBusy() && m_wantConnected && killSwitchEnabled()) {
        engageKillSwitch();
    }
}

void AppState::engageKillSwitch()
{
    if (m_killSwitchEngaged) {
        return;
    }
    m_killSwitchEngaged = true;
    m_recovery.restartAttempts();
    startRecovery();
    notify();
}

void AppState::startRecovery()
{
    m_recoveryTimer.reset();
    m_recoveryTimer = m_timers.start(TimerKind::recovery, recoveryInterval, [this] { return tryRecover(); });
}

QCoro::Task<> AppState::tryRecover()
{
    const QPointer<AppState> self(this);
    if (m_recovering || m_disposed) {
        co_return;
    }
    if (!m_wantConnected || !m_killSwitchEngaged) {
        m_recoveryTimer.reset();
        co_return;
    }
    if (m_vpnState == VpnState::connected || tunnelBusy()) {
        co_return;
    }
    if (!m_recovery.countTick()) {
        co_return;
    }
    m_recovering = true;
    bool reachable = false;
    try {
        QCoro::Task<bool> probing = Reachability::online(reachabilityLimit);
        reachable = co_await std::move(probing);
    } catch (const std::exception& failure) {
        qWarning().noquote() << "reachability probe failed:" << failureText(failure);
    }
    if (!self || m_disposed) {
        co_return;
    }
    const bool wasOffline = m_offline;
    m_offline = !reachable;
    if (m_offline != wasOffline) {
        notify();
    }
    // The user may have ended the tunnel or released the block during the probe.
    if (!reachable || !m_wantConnected || !m_killSwitchEngaged) {
        m_recovering = false;
        co_return;
    }
    if (!m_recovery.beginAttempt()) {
        m_recoveryTimer.reset();
        m_recoveryGaveUp = true;
        m_connectionError = killSwitchTexts().giveUp;
        m_recovering = false;
        notify();
        co_return;
    }
    QCoro::Task<> attempt = connectTunnel(std::nullopt, true);
    co_await std::move(attempt);
    if (self) {
        m_recovering = false;
    }
}

QCoro::Task<> AppState::releaseKillSwitch()
{
    const QPointer<AppState> self(this);
    resetRecovery();
    m_recovery.restartAttempts();
    takeTunnelCall();
    std::exception_ptr failure;
    try {
        QCoro::Task<> disconnecting = m_engine->disconnect();
        m_engineCall = m_engine->latestCall();
        co_await std::move(disconnecting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        notify();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void AppState::startLeakWatch()
{
    m_leakTimer.reset();
    ++m_leakWatch;
    m_leakReport = LeakReport::allChecking();
    notify();
    detach("leak check", checkLeaks());
    m_leakTimer = m_timers.start(TimerKind::leakWatch, leakInterval, [this] { return leakCheck(); });
}

void AppState::stopLeakWatch()
{
    m_leakTimer.reset();
    ++m_leakWatch;
    m_leakRecheck = false;
    m_leakReport = LeakReport::allOff();
}

QCoro::Task<> AppState::leakCheck()
{
    try {
        co_await checkLeaks();
    } catch (const std::exception& failure) {
        qWarning().noquote() << "leak check failed:" << failureText(failure);
    }
}

QCoro::Task<> AppState::checkLeaks()
{
    const QPointer<AppState> self(this);
    if (m_checkingLeaks) {
        // A check lasts seconds; the one asked for meanwhile runs when it ends.
        m_leakRecheck = true;
        co_return;
    }
    if (m_vpnState != VpnState::connected) {
        if (m_leakReport != LeakReport::allOff()) {
            m_leakReport = LeakReport::allOff();
            notify();
        }
        co_return;
    }
    m_checkingLeaks = true;
    const quint64 watch = m_leakWatch;
    std::optional<LeakReport> result;
    std::exception_ptr failure;
    try {
        const ClientOrigin seen = origin();
        const auto guard = [this](const char* key, bool fallback, bool (Storage::*getter)() const) {
            return readPreference(
                key, fallback, [&] { return (m_storage.*getter)(); }, &m_unreadable);
        };
        const LeakCheckRequest request{
            .dns = guard("guard_dns", true, &Storage::dnsGuard),
            .ipv6 = guard("guard_ipv6", true, &Storage::ipv6Guard),
            .webRtc = guard("guard_webrtc", true, &Storage::webRtcGuard),
            .lan = guard("guard_lan", true, &Storage::lanGuard),
            .quic = guard("guard_quic", false, &Storage::quicGuard),
            .timezone = guard("guard_timezone", true, &Storage::timezoneGuard),
            .expectedCountry = m_activeServer ? std::optional(m_activeServer->country()) : std::nullopt,
            .seenCountry = seen.country(),
            .seenIp = seen.ip(),
        };
        QCoro::Task<LeakReport> checking = LeakGuard::check(request, m_options.leakGuard);
        result = co_await std::move(checking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_checkingLeaks = false;
    // A result of a watch that stopped or restarted meanwhile is stale.
    if (result && watch == m_leakWatch && m_vpnState == VpnState::connected && !m_disposed) {
        m_leakReport = *result;
        notify();
    }
    if (m_leakRecheck && !m_disposed) {
        m_leakRecheck = false;
        detach("leak check", checkLeaks());
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> AppState::measureInto(ServerConfig server)
{
    const QPointer<AppState> self(this);
    QCoro::Task<int> measuring = m_engine->measureDelay(server);
    const int delay = co_await std::move(measuring);
    if (self && !m_disposed && listed(server.id())) {
        m_pings.insert(server.id(), delay);
    }
}

QCoro::Task<> AppState::refreshSelectedPing()
{
    const QPointer<AppState> self(this);
    const std::optional<ServerConfig> server = m_activeServer ? m_activeServer : selectedServer();
    if (!server) {
        co_return;
    }
    QCoro::Task<> measuring = measureInto(*server);
    co_await std::move(measuring);
    if (self) {
        notify();
    }
}

namespace {

// The servers listed now, indexed. Holding a copy of the list keeps its data alive, so an unchanged data
// pointer means an unchanged list.
struct ListedIndex
{
    QList<ServerConfig> list;
    QSet<QString> uids;
    QSet<qint64> ids;
    bool built = false;

    void update(const QList<ServerConfig>& now)
    {
        if (built && now.constData() == list.constData() && now.size() == list.size()) {
            return;
        }
        built = true;
        list = now;
        uids.clear();
        ids.clear();
        for (const ServerConfig& server : now) {
            uids.insert(server.uid());
            ids.insert(server.id());
        }
    }
};

} // namespace

QCoro::Task<> AppState::pingAll()
{
    const QPointer<AppState> self(this);
    if (m_pingingAll) {
        co_return;
    }
    m_pingingAll = true;
    notify();
    const QList<ServerConfig> run = servers();
    ListedIndex listed;
    for (qsizetype start = 0; start < run.size(); start += pingChunk) {
        // Sources may change between chunks: probe only servers still listed, and keep only their delays.
        listed.update(servers());
        QList<qint64> ids;
        std::vector<QCoro::Task<int>> chunk;
        for (qsizetype i = start; i < std::min(start + pingChunk, run.size()); ++i) {
            if (listed.uids.contains(run[i].uid())) {
                ids.append(run[i].id());
                chunk.push_back(m_engine->measureDelay(run[i]));
            }
        }
        QList<int> delays;
        for (QCoro::Task<int>& task : chunk) {
            const int delay = co_await std::move(task);
            delays.append(delay);
        }
        if (!self || m_disposed) {
            co_return;
        }
        listed.update(servers());
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (listed.ids.contains(ids[i])) {
                m_pings.insert(ids[i], delays[i]);
            }
        }
        notify();
    }
    m_pingingAll = false;
    notify();
}

QCoro::Task<> AppState::shutdown()
{
    const QPointer<AppState> self(this);
    m_recoveryTimer.reset();
    m_heartbeatTimer.reset();
    const quint64 call = takeTunnelCall();
    std::exception_ptr failure;
    try {
        QCoro::Task<> stopping = m_engine->shutdown();
        m_engineCall = m_engine->latestCall();
        co_await std::move(stopping);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // The engine stops without a state event: leave what a disconnect leaves, without a desktop notice (the
    // program may run on after a declined elevation). A call made since keeps what it asked for; the engine
    // starts it from this stopped state.
    if (call == m_tunnelCall) {
        resetRecovery();
        m_recovery.reset();
        m_tunnelOptions.reset();
    }
    m_vpnState = VpnState::disconnected;
    m_announcedName.reset();
    stopLeakWatch();
    LocalProxy::clear();
    m_downHistory.zero();
    m_upHistory.zero();
    m_stats = VpnStats::zero;
    notify();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
