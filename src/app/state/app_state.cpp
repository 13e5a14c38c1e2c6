/*
 * Joins the source registry, the tunnel engine, the preference store and the timers into one
 * observable state. Methods change the registry or the store, bring dependent data in line and
 * then emit changed; a successful login, import or subscription and a removal all pass through
 * afterSourcesChanged. bootstrap comes first and starts the timers once sources are loaded, and
 * dispose ends timers, engine and registry. The object may be destroyed or disposed while a
 * coroutine waits, which is why the coroutines hold a QPointer to it and look at m_disposed.
 */
#include "state/app_state.h"

#include <QDebug>
#include <QSet>

#include "services/storage.h"
#include "services/vpn/elevation.h"
#include "state/app_state_support.h"

using namespace std::chrono_literals;

namespace {

const QString productName = QStringLiteral("Korvandish");
constexpr auto heartbeatInterval = 45s;
constexpr auto autoRefreshInterval = 300s;
constexpr qint64 refreshOnOpenAge = 30'000; // ms

} // namespace

AppState::AppState(Storage& storage, const Clock& clock, TimerSource& timers, AppStateOptions options, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_clock(clock)
    , m_timers(timers)
    , m_options(std::move(options))
    , m_brand(productName)
{
    SourceRegistryOptions registryOptions = m_options.registry;
    // A clock given in the options wins. This lambda and the engine's below hold the clock by
    // reference, so it must outlive both objects.
    if (!registryOptions.now) {
        registryOptions.now = [&clock] { return clock.now(); };
    }
    m_registry = std::make_unique<SourceRegistry>(storage, std::move(registryOptions));
    m_engine = std::make_unique<DesktopVpnEngine>(
        m_options.engine, [&clock] { return clock.steady(); }, m_options.supportFolder);
    QObject::connect(m_engine.get(), &DesktopVpnEngine::stateChanged, this,
                     [this](VpnState state, quint64 call) { onVpnState(state, call); });
    QObject::connect(m_engine.get(), &DesktopVpnEngine::statsChanged, this,
                     [this](const VpnStats& sample) { onVpnStats(sample); });
}

AppState::~AppState() = default;

void AppState::notify()
{
    // Callers can notify without testing first: after dispose the signal is no longer sent.
    if (!m_disposed) {
        emit changed();
    }
}

const QList<ServerConfig>& AppState::servers() const
{
    return m_registry->servers();
}

// Takes the stored choice while it is still listed and the first server otherwise, so a non-empty
// list always yields one. A stale id is only passed over here; afterSourcesChanged replaces it in
// the store.
std::optional<ServerConfig> AppState::selectedServer() const
{
    const QList<ServerConfig>& list = servers();
    if (list.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<qint64> last = readPreference<std::optional<qint64>>(
        "last_server_id", std::nullopt, [this] { return m_storage.lastServerId(); }, &m_unreadable);
    if (last) {
        for (const ServerConfig& server : list) {
            if (server.id() == *last) {
                return server;
            }
        }
    }
    return list.first();
}

// Null without a primary account; releaseDevice then makes a client of its own.
std::shared_ptr<PanelApi> AppState::api() const
{
    const std::optional<LocationSource> account = m_registry->primaryAccount();
    return account ? m_registry->apiOf(account->id()) : nullptr;
}

std::optional<Profile> AppState::profile() const
{
    const std::optional<LocationSource> account = m_registry->primaryAccount();
    return account ? m_registry->profileOf(account->id()) : std::nullopt;
}

std::optional<QString> AppState::blockedReason() const
{
    const std::optional<LocationSource> account = m_registry->primaryAccount();
    return account ? m_registry->blockedReasonOf(account->id()) : std::nullopt;
}

// The first account whose origin has an address or a country wins. One with both empty is passed
// over, so it cannot hide a later account's answer.
ClientOrigin AppState::origin() const
{
    for (const LocationSource& account : m_registry->accounts()) {
        const std::optional<ClientOrigin> origin = m_registry->originOf(account.id());
        if (origin && (!origin->ip().isEmpty() || !origin->country().isEmpty())) {
            return *origin;
        }
    }
    return ClientOrigin::empty();
}

bool AppState::listed(qint64 id) const
{
    for (const ServerConfig& server : servers()) {
        if (server.id() == id) {
            return true;
        }
    }
    return false;
}

// The loaded sources alone decide between the two stages, and the logged-in stage is announced
// before the refresh, so the screens need not wait for it. Failures of the load and of the refresh
// are logged, and start-up goes on with whatever the registry holds.
QCoro::Task<> AppState::bootstrap()
{
    const QPointer<AppState> self(this);
    m_brand = readPreference<QString>(
        "brand", productName, [this] { return m_storage.brand(); }, &m_unreadable);
    detach("launch at login read", refreshLaunchAtLogin());
    try {
        co_await m_registry->load();
    } catch (const std::exception& failure) {
        qWarning().noquote() << "loading sources failed:" << failureText(failure);
    }
    if (!self || m_disposed) {
        co_return;
    }
    if (m_registry->sources().isEmpty()) {
        enterLoggedOut();
        notify();
        co_return;
    }
    m_stage = AuthStage::loggedIn;
    notify();
    detach("update check", checkForUpdate());
    co_await refreshAllOrPrint();
    if (!self || m_disposed) {
        co_return;
    }
    afterSourcesChanged();
    startHeartbeat();
    startAutoRefresh();
    // Comes after the refresh, so the server and the permission to connect are judged by the
    // updated sources.
    connectIfAsked();
    notify();
}

void AppState::enterLoggedOut()
{
    // The sign-in screen starts clean; an old refusal would read as the answer to the next attempt.
    m_stage = AuthStage::loggedOut;
    m_loginError.reset();
    m_loginException.reset();
}

void AppState::connectIfAsked()
{
    const bool autoConnect = readPreference<bool>(
        "auto_connect", false, [this] { return m_storage.autoConnect(); }, &m_unreadable);
    const std::optional<ServerConfig> server = selectedServer();
    if (autoConnect && server && canConnectTo(*server)) {
        detach("connect", connect());
    }
}

// Adding the account decides the result; storing the remembered sign-in follows and can no longer
// change it, as a failed write is only logged. A refusal and an exception both end up as text in
// m_loginError, and the stage is left as it was.
QCoro::Task<bool> AppState::login(QString address, QString username, QString password, bool remember)
{
    const QPointer<AppState> self(this);
    m_busy = true;
    m_loginError.reset();
    m_loginException.reset();
    notify();
    std::optional<QString> error;
    try {
        QCoro::Task<std::optional<QString>> adding = m_registry->addAccount(address, username, password);
        error = co_await std::move(adding);
    } catch (const StorageError& failure) {
        error = failure.message();
    } catch (const std::exception& failure) {
        error = failureText(failure);
    }
    if (!self) {
        co_return false;
    }
    m_busy = false;
    if (error) {
        m_loginError = error;
        m_loginException = m_registry->lastLoginError();
        notify();
        co_return false;
    }
    try {
        // Without remember, empty texts overwrite what an earlier sign-in stored. Only the name is
        // trimmed, since blanks may be part of a password.
        const QString savedName = remember ? username.trimmed() : QString();
        const QString savedPassword = remember ? password : QString();
        co_await m_storage.setRememberMe(remember);
        co_await m_storage.setSavedUsername(savedName);
        QCoro::Task<> storing = m_storage.setSavedPassword(savedPassword);
        co_await std::move(storing);
    } catch (const std::exception& failure) {
        qWarning().noquote() << "remember sign-in failed:" << failureText(failure);
    }
    // The account has been added by now, so the answer is true even when this object is gone.
    if (!self) {
        co_return true;
    }
    m_stage = AuthStage::loggedIn;
    afterSourcesChanged();
    startHeartbeat();
    startAutoRefresh();
    notify();
    connectIfAsked();
    co_return true;
}

QCoro::Task<> AppState::logout()
{
    const QPointer<AppState> self(this);
    // First, so the sign-in page that the last removal brings finds no password, and a store that cannot forget
    // it fails the sign-out instead of leaving a way back in.
    QCoro::Task<> forgetting = m_storage.setSavedPassword(QString());
    co_await std::move(forgetting);
    if (!self) {
        co_return;
    }
    // The ids are copied out first, because the removal changes the list they come from.
    QStringList ids;
    for (const LocationSource& source : m_registry->sources()) {
        ids.append(source.id());
    }
    QCoro::Task<> removing = removeSources(ids);
    co_await std::move(removing);
}

// Uses the primary account's client, or a temporary one made from the registry's last address,
// with the stored address as a fallback. An ApiException comes back as text, other failures are
// thrown to the caller, and success returns nothing.
QCoro::Task<std::optional<QString>> AppState::releaseDevice(QString id, QString username, QString password)
{
    const QPointer<AppState> self(this);
    std::shared_ptr<PanelApi> client = api();
    const bool throwAway = !client;
    if (throwAway) {
        QString base = m_registry->lastBaseUrl();
        if (base.isEmpty()) {
            base = readPreference<QString>(
                "panel_base_url", QString(), [this] { return m_storage.baseUrl(); }, &m_unreadable);
        }
        client = PanelApi::create(base);
    }
    const QString name = username.trimmed();
    std::optional<QString> refusal;
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<ClientDevice>> releasing = client->releaseDevice(id, name, password);
        co_await std::move(releasing);
    } catch (const ApiException& refused) {
        refusal = refused.message();
    } catch (...) {
        failure = std::current_exception();
    }
    // The exception was stored rather than left to propagate, so the temporary client is closed on
    // each outcome. A client from the registry is shared and stays open.
    if (throwAway) {
        client->close();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (refusal || !self) {
        co_return refusal;
    }
    m_loginException.reset();
    m_loginError.reset();
    notify();
    // Not awaited, so the caller has its answer at once. With no sources yet, as before a first
    // sign-in, the refresh ends immediately.
    detach("refresh", refresh(true));
    co_return std::nullopt;
}

// A silent refresh leaves the busy flag and the connection error alone. A failure is held back
// until the server list has been reconciled and changed emitted, and only then rethrown;
// m_lastRefresh keeps its old time, so refreshOnOpen does not take the failed attempt for a recent
// one.
QCoro::Task<> AppState::refresh(bool silent)
{
    const QPointer<AppState> self(this);
    if (m_registry->sources().isEmpty()) {
        co_return;
    }
    if (!silent) {
        m_busy = true;
        notify();
    }
    std::exception_ptr failure;
    try {
        co_await m_registry->refreshAll();
    } catch (...) {
        failure = std::current_exception();
    }
    // A disposed state writes nothing more: the end routine's flush has run, and a later write would outlive
    // the store.
    if (!self || m_disposed) {
        co_return;
    }
    if (!failure) {
        m_lastRefresh = m_clock.now();
    }
    afterSourcesChanged();
    if (!silent) {
        if (!failure) {
            m_connectionError.reset();
        }
        m_busy = false;
    }
    notify();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> AppState::refreshOnOpen()
{
    const QPointer<AppState> self(this);
    if (m_registry->sources().isEmpty()) {
        co_return;
    }
    // A refresh 12 seconds old gives 12000, below 30000, and nothing happens. At exactly 30000, or
    // with no refresh recorded, it goes ahead.
    if (m_lastRefresh && m_lastRefresh->msecsTo(m_clock.now()) < refreshOnOpenAge) {
        co_return;
    }
    try {
        co_await refresh(true);
    } catch (const std::exception& failure) {
        qWarning().noquote() << "refresh failed:" << failureText(failure);
    }
    if (!self || m_disposed) {
        co_return;
    }
    // Reached after a failed refresh too, since the failure is only logged above.
    startHeartbeat();
    startAutoRefresh();
}

void AppState::startHeartbeat()
{
    // The old timer goes before the new one is made; assignment alone would start the new one
    // while the old still existed. startAutoRefresh does the same.
    m_heartbeatTimer.reset();
    m_heartbeatTimer = m_timers.start(TimerKind::heartbeat, heartbeatInterval, [this] { return heartbeatTick(); });
}

void AppState::startAutoRefresh()
{
    m_autoRefreshTimer.reset();
    m_autoRefreshTimer = m_timers.start(TimerKind::refresh, autoRefreshInterval, [this] { return autoRefreshTick(); });
}

// Asks the accounts one after another, each answer being awaited before the next request. The
// answer updates the registry, and one that forbids connecting also takes down the tunnel running
// through that account.
QCoro::Task<> AppState::heartbeatTick()
{
    const QPointer<AppState> self(this);
    const QList<LocationSource> accounts = m_registry->accounts();
    for (const LocationSource& account : accounts) {
        const std::shared_ptr<PanelApi> client = m_registry->apiOf(account.id());
        if (!client || !client->token()) {
            continue;
        }
        std::optional<HeartbeatResult> answer;
        bool endTick = false;
        try {
            QCoro::Task<HeartbeatResult> beating = client->heartbeat();
            answer = co_await std::move(beating);
        } catch (const ApiException&) {
            // A refused or malformed answer skips this account only.
        } catch (const std::exception& failure) {
            qWarning().noquote() << "heartbeat failed:" << failureText(failure);
            // Skips the remaining accounts, unlike a refusal. The break itself waits until the
            // object is known to be alive, because the notify after the loop uses it.
            endTick = true;
        }
        if (!self || m_disposed) {
            co_return;
        }
        if (endTick) {
            break;
        }
        if (!answer) {
            continue;
        }
        m_registry->applyHeartbeat(account.id(), answer->profile, answer->blockedReason);
        // A held tunnel (the kill switch retrying) counts too: the account must not keep it.
        const bool tunnelUp = m_vpnState == VpnState::connected || tunnelBusy() || m_wantConnected;
        // Only the account that supplies the active server can end the tunnel; a refusal for
        // another account changes nothing but its registry entry.
        if (!answer->canConnect && m_activeServer && m_activeServer->sourceId() == account.id() && tunnelUp) {
            co_await disconnect();
            if (!self || m_disposed) {
                co_return;
            }
            m_connectionError = answer->blockedReason;
        }
    }
    notify();
}

// Unlike refresh, this neither shows the busy flag nor throws: a failure is logged and the next
// tick tries again.
QCoro::Task<> AppState::autoRefreshTick()
{
    const QPointer<AppState> self(this);
    if (m_registry->sources().isEmpty()) {
        co_return;
    }
    co_await refreshAllOrPrint();
    if (!self || m_disposed) {
        co_return;
    }
    afterSourcesChanged();
    notify();
}

QCoro::Task<> AppState::refreshAllOrPrint()
{
    const QPointer<AppState> self(this);
    try {
        co_await m_registry->refreshAll();
        // Only destruction is tested here; both callers look at m_disposed themselves once this
        // returns.
        if (self) {
            m_lastRefresh = m_clock.now();
        }
    } catch (const std::exception& failure) {
        // The other steps of start-up and of the tick still run; only the time of the refresh is not recorded.
        qWarning().noquote() << "refresh failed:" << failureText(failure);
    }
}

// Brings what depends on the server list in line with it: the stored choice, the latency results
// and the update check. It does not notify; callers do so when their own changes are complete.
void AppState::afterSourcesChanged()
{
    const QList<ServerConfig>& list = servers();
    const std::optional<qint64> last = readPreference<std::optional<qint64>>(
        "last_server_id", std::nullopt, [this] { return m_storage.lastServerId(); }, &m_unreadable);
    // A stored id of 7 with servers 3 and 5 listed is replaced by 3. An empty list leaves the
    // stored id alone, so the choice still holds if its server comes back.
    if (!list.isEmpty() && !(last && listed(*last))) {
        detach("last server write", m_storage.setLastServerId(list.first().id()));
    }
    QSet<qint64> ids;
    ids.reserve(list.size());
    for (const ServerConfig& server : list) {
        ids.insert(server.id());
    }
    // erase returns the entry after the removed one, so each pass moves on exactly once and no
    // erased iterator is used. Results for ids 3 and 9 with only 3 listed keep 3.
    for (auto it = m_pings.begin(); it != m_pings.end();) {
        it = ids.contains(it.key()) ? std::next(it) : m_pings.erase(it);
    }
    detach("update check", checkForUpdate());
}

// The order matters: the registry drops the sources, then the active server is checked against the
// shortened list, and only then, with no source left, do the timers stop and the stage change. The
// tunnel is thus down before the sign-in screen is announced.
QCoro::Task<> AppState::removeSources(QStringList ids)
{
    const QPointer<AppState> self(this);
    QCoro::Task<> removing = m_registry->removeMany(ids);
    co_await std::move(removing);
    if (!self) {
        co_return;
    }
    co_await dropActiveIfGone();
    if (!self) {
        co_return;
    }
    if (m_registry->sources().isEmpty()) {
        m_heartbeatTimer.reset();
        m_autoRefreshTimer.reset();
        enterLoggedOut();
    }
    afterSourcesChanged();
    notify();
}

QCoro::Task<> AppState::dropActiveIfGone()
{
    const QPointer<AppState> self(this);
    if (!m_activeServer) {
        co_return;
    }
    // Compared by uid, so an entry that a refresh has replaced by an equal one keeps its tunnel.
    const QString uid = m_activeServer->uid();
    for (const ServerConfig& server : servers()) {
        if (server.uid() == uid) {
            co_return;
        }
    }
    // A held tunnel is neither connected nor busy, yet the recovery would bring it back and the system proxy
    // stays on the dead port: take it down as well.
    if (m_vpnState == VpnState::connected || tunnelBusy() || m_wantConnected) {
        co_await disconnect();
        if (!self) {
            co_return;
        }
    }
    m_activeServer.reset();
}

// An outcome that carries an error leaves the stage and the server list alone and goes back to the
// caller as it is. An exception is held until the busy flag has been cleared and then rethrown.
QCoro::Task<ImportOutcome> AppState::importConfigs(QString text)
{
    const QPointer<AppState> self(this);
    m_busy = true;
    notify();
    std::optional<ImportOutcome> outcome;
    std::exception_ptr failure;
    try {
        QCoro::Task<ImportOutcome> adding = m_registry->addManual(text);
        outcome = co_await std::move(adding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        m_busy = false;
        if (outcome && !outcome->error) {
            m_stage = AuthStage::loggedIn;
            afterSourcesChanged();
        }
        notify();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Always filled here: either addManual returned an outcome or its exception was rethrown
    // above.
    co_return *outcome;
}

// Exceptions become the returned text here, where importConfigs rethrows them, so a caller reads
// one result for both kinds of failure. On an error the stage, the list and the timer stay
// untouched.
QCoro::Task<std::optional<QString>> AppState::addSubscription(QString url, QString name)
{
    const QPointer<AppState> self(this);
    m_busy = true;
    notify();
    std::optional<QString> error;
    try {
        QCoro::Task<std::optional<QString>> adding = m_registry->addSubscription(url, name);
        error = co_await std::move(adding);
    } catch (const StorageError& failure) {
        error = failure.message();
    } catch (const std::exception& failure) {
        error = failureText(failure);
    }
    if (!self) {
        co_return error;
    }
    m_busy = false;
    if (!error) {
        m_stage = AuthStage::loggedIn;
        afterSourcesChanged();
        startAutoRefresh();
    }
    notify();
    co_return error;
}

// The common tail of the source and server edits. After the change, none only notifies, changed
// also reconciles the server list, and mayDropActive first takes down a tunnel whose server has
// left the list. An exception from the change goes to the caller and skips all of this.
QCoro::Task<> AppState::afterRegistryChange(QCoro::Task<> change, ListEffect effect)
{
    const QPointer<AppState> self(this);
    co_await std::move(change);
    if (!self || m_disposed) {
        co_return;
    }
    if (effect == ListEffect::mayDropActive) {
        co_await dropActiveIfGone();
        if (!self || m_disposed) {
            co_return;
        }
    }
    if (effect != ListEffect::none) {
        afterSourcesChanged();
    }
    notify();
}

// Not a coroutine itself: it starts the registry's change and returns the helper's task, which
// makes the liveness checks. The other short setters work the same way.
QCoro::Task<> AppState::setSourcePinned(QString id, bool pinned)
{
    return afterRegistryChange(m_registry->setPinned(std::move(id), pinned), ListEffect::changed);
}

QCoro::Task<> AppState::renameSource(QString id, QString label)
{
    // A label does not alter which servers are listed, so there is nothing to reconcile.
    return afterRegistryChange(m_registry->rename(std::move(id), std::move(label)), ListEffect::none);
}

QCoro::Task<> AppState::refreshSource(QString id)
{
    return afterRegistryChange(m_registry->refresh(std::move(id)), ListEffect::changed);
}

QCoro::Task<> AppState::setSourceEnabled(QString id, bool enabled)
{
    // A disabled source's servers leave the list, perhaps with the tunnel's.
    return afterRegistryChange(m_registry->setEnabled(std::move(id), enabled), ListEffect::mayDropActive);
}

QCoro::Task<> AppState::setServerAlias(ServerConfig server, QString alias)
{
    return afterRegistryChange(m_registry->setAlias(server.uid(), std::move(alias)), ListEffect::none);
}

QCoro::Task<> AppState::setServerLocation(ServerConfig server, std::optional<GeoOverride> geo)
{
    return afterRegistryChange(m_registry->setGeo(server.uid(), std::move(geo)), ListEffect::none);
}

// Stores the choice and, when a tunnel is up or on its way, moves it to the new server. The
// returned task ends only when both the write and the move are done.
QCoro::Task<> AppState::selectServer(ServerConfig server)
{
    const QPointer<AppState> self(this);
    // The store holds the choice at once; the tunnel moves before the write is awaited, so picks made in a row
    // reach the engine in the order they were made.
    QCoro::Task<> storing = m_storage.setLastServerId(server.id());
    notify();
    if (!m_pings.contains(server.id())) {
        detach("latency probe", refreshSelectedPing());
    }
    // A tunnel still on its way to an earlier pick moves too: the last pick is where it ends.
    const bool moves = m_wantConnected && (m_vpnState == VpnState::connected || tunnelBusy());
    // A QCoro task runs from its creation up to its first wait, so the connect starts here
    // although it is awaited last. The optional keeps it until then and stays empty when nothing
    // moves.
    std::optional<QCoro::Task<>> moving;
    if (moves) {
        const std::optional<ServerConfig> target = server;
        moving.emplace(connect(target));
    }
    co_await std::move(storing);
    if (!self || !moving) {
        co_return;
    }
    co_await std::move(*moving);
}

// A second call does nothing. The flag is set first, so coroutines that resume later stop at their
// checks and notify stays silent. The engine's signals are cut before the engine is disposed, so
// state changes during its shutdown no longer reach this object.
void AppState::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    m_leakTimer.reset();
    m_recoveryTimer.reset();
    m_heartbeatTimer.reset();
    m_autoRefreshTimer.reset();
    QObject::disconnect(m_engine.get(), nullptr, this, nullptr);
    m_engine->dispose();
    m_registry->dispose();
    // Drops the listeners on this object's own signals, which its disposed state has nothing more
    // to tell.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}
