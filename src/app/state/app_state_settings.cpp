// The engine options from the settings, settings that reach the engine or the views, per-app bindings, launch at
// login and the update flow.
#include "state/app_state.h"

#include <QSet>

#include "services/autostart.h"
#include "services/storage.h"
#include "state/app_state_support.h"

namespace {

const QString startupRefused =
    QStringLiteral("The startup entry could not be changed. A security policy or another program may be managing it.");

QString bindingKey(const QString& process)
{
    return process.trimmed().toLower();
}

} // namespace

VpnEngineOptions AppState::engineOptions() const
{
    // Each setting falls back to its default, which VpnEngineOptions starts with.
    VpnEngineOptions options;
    const Storage& storage = m_storage;
    const auto flag = [this, &storage](const char* key, bool fallback, bool (Storage::*getter)() const) {
        return readPreference(
            key, fallback, [&] { return (storage.*getter)(); }, &m_unreadable);
    };
    const auto list = [this, &storage](const char* key, QStringList (Storage::*getter)() const) {
        return readPreference(
            key, QStringList(), [&] { return (storage.*getter)(); }, &m_unreadable);
    };
    options.mode = flag("tunnel_mode_vpn", false, &Storage::vpnMode) ? TunnelMode::vpn : TunnelMode::proxy;
    options.socksPort = readPreference(
        "socks_port", options.socksPort, [&] { return storage.socksPort(); }, &m_unreadable);
    options.httpPort = readPreference(
        "http_port", options.httpPort, [&] { return storage.httpPort(); }, &m_unreadable);
    if (const auto dns = readPreference<std::optional<QString>>(
            "dns_servers", std::nullopt, [&] { return std::optional(storage.dnsServers()); }, &m_unreadable)) {
        options.dnsServers = RoutingRules::splitInput(*dns);
    }
    options.bypassLan = flag("bypass_lan", options.bypassLan, &Storage::bypassLan);
    options.blockAds = flag("block_ads", options.blockAds, &Storage::blockAds);
    options.systemProxy = flag("system_proxy", options.systemProxy, &Storage::systemProxy);
    options.splitApps = list("split_apps", &Storage::splitApps);
    options.splitMode = readPreference(
        "split_mode", options.splitMode, [&] { return storage.splitMode(); }, &m_unreadable);
    options.tunnelRules = RoutingRules::parse(list("tunnel_rules", &Storage::tunnelRules));
    options.bypassRules = RoutingRules::parse(list("bypass_rules", &Storage::bypassRules));
    options.corePath = readPreference(
        "xray_core_path", QString(), [&] { return storage.corePath(); }, &m_unreadable);
    options.dnsGuard = flag("guard_dns", options.dnsGuard, &Storage::dnsGuard);
    options.ipv6Guard = flag("guard_ipv6", options.ipv6Guard, &Storage::ipv6Guard);
    options.webRtcGuard = flag("guard_webrtc", options.webRtcGuard, &Storage::webRtcGuard);
    options.lanGuard = flag("guard_lan", options.lanGuard, &Storage::lanGuard);
    options.quicGuard = flag("guard_quic", options.quicGuard, &Storage::quicGuard);
    options.appRoutes = activeAppRoutes();
    return options;
}

QList<AppRoute> AppState::activeAppRoutes() const
{
    const QList<AppBinding> bindings = appBindings();
    if (bindings.isEmpty()) {
        return {};
    }
    QHash<QString, const ServerConfig*> byUid;
    for (const ServerConfig& server : servers()) {
        byUid.insert(server.uid(), &server);
    }
    QList<AppRoute> routes;
    QHash<QString, qsizetype> groupOf;
    for (const AppBinding& binding : bindings) {
        const QString process = binding.process().trimmed();
        const ServerConfig* server = byUid.value(binding.serverUid());
        if (!binding.enabled() || process.isEmpty() || !server) {
            continue;
        }
        const auto group = groupOf.constFind(binding.serverUid());
        if (group == groupOf.cend()) {
            groupOf.insert(binding.serverUid(), routes.size());
            routes.append(AppRoute{.processes = {process}, .server = *server});
        } else {
            routes[*group].processes.append(process);
        }
    }
    return routes;
}

QList<AppBinding> AppState::appBindings() const
{
    return m_storage.appBindings();
}

bool AppState::killSwitchEnabled() const
{
    return readPreference<bool>(
        "kill_switch", true, [this] { return m_storage.killSwitch(); }, &m_unreadable);
}

AppThemeMode AppState::themeMode() const
{
    return readPreference<AppThemeMode>(
        "theme_mode", AppThemeMode::system, [this] { return m_storage.themeMode(); }, &m_unreadable);
}

void AppState::applyKillSwitchToEngine()
{
    m_engine->setKillSwitch(killSwitchEnabled());
}

QCoro::Task<> AppState::setKillSwitch(bool enabled)
{
    const QPointer<AppState> self(this);
    co_await m_storage.setKillSwitch(enabled);
    if (!self) {
        co_return;
    }
    applyKillSwitchToEngine();
    if (enabled || !m_killSwitchEngaged) {
        notify();
        co_return;
    }
    co_await releaseKillSwitch();
}

QCoro::Task<> AppState::setGuard(GuardChanges changes)
{
    const QPointer<AppState> self(this);
    if (changes.dns) {
        co_await m_storage.setDnsGuard(*changes.dns);
    }
    if (changes.ipv6) {
        co_await m_storage.setIpv6Guard(*changes.ipv6);
    }
    if (changes.webRtc) {
        co_await m_storage.setWebRtcGuard(*changes.webRtc);
    }
    if (changes.timezone) {
        co_await m_storage.setTimezoneGuard(*changes.timezone);
    }
    if (changes.lan) {
        co_await m_storage.setLanGuard(*changes.lan);
    }
    if (changes.quic) {
        co_await m_storage.setQuicGuard(*changes.quic);
    }
    if (!self) {
        co_return;
    }
    notify();
    if (m_vpnState == VpnState::connected) {
        detach("leak check", checkLeaks());
    }
}

QCoro::Task<> AppState::setThemeMode(AppThemeMode mode)
{
    const QPointer<AppState> self(this);
    co_await m_storage.setThemeMode(mode);
    if (self) {
        notify();
    }
}

QCoro::Task<> AppState::setDetailedHome(bool on)
{
    const QPointer<AppState> self(this);
    co_await m_storage.setDetailedHome(on);
    if (self) {
        notify();
    }
}

QCoro::Task<std::optional<QString>> AppState::setLaunchAtLogin(bool on)
{
    const QPointer<AppState> self(this);
    QCoro::Task<bool> changing = AutoStart::setEnabled(on);
    const bool ok = co_await std::move(changing);
    co_await m_storage.setLaunchAtLogin(on);
    QCoro::Task<bool> reading = AutoStart::isEnabled();
    const bool present = co_await std::move(reading);
    if (self) {
        m_launchAtLogin = present;
        notify();
    }
    if (ok) {
        co_return std::nullopt;
    }
    co_return startupRefused;
}

QCoro::Task<> AppState::refreshLaunchAtLogin()
{
    const QPointer<AppState> self(this);
    QCoro::Task<bool> reading = AutoStart::isEnabled();
    const bool present = co_await std::move(reading);
    if (self && !m_disposed && present != m_launchAtLogin) {
        m_launchAtLogin = present;
        notify();
    }
}

QCoro::Task<> AppState::writeBindings(QList<AppBinding> bindings)
{
    const QPointer<AppState> self(this);
    co_await m_storage.setAppBindings(bindings);
    if (!self) {
        co_return;
    }
    co_await reapplyAppRoutes();
}

QCoro::Task<> AppState::reapplyAppRoutes()
{
    notify();
    if (m_vpnState == VpnState::connected) {
        // The core restarts with the new routes.
        QCoro::Task<> connecting = connect(m_activeServer);
        co_await std::move(connecting);
    }
}

QCoro::Task<> AppState::addBinding(QString process, ServerConfig server, QString label)
{
    const QString key = bindingKey(process);
    QList<AppBinding> bindings;
    for (const AppBinding& binding : appBindings()) {
        if (bindingKey(binding.process()) != key) {
            bindings.append(binding);
        }
    }
    bindings.append(AppBinding({.id = newBindingId(),
                                .process = process.trimmed(),
                                .serverUid = server.uid(),
                                .label = label,
                                .enabled = true}));
    QCoro::Task<> writing = writeBindings(bindings);
    co_await std::move(writing);
}

QCoro::Task<> AppState::editBindings(std::function<std::optional<AppBinding::Fields>(const AppBinding&)> edit)
{
    QList<AppBinding> bindings = appBindings();
    bool changed = false;
    for (AppBinding& binding : bindings) {
        if (const std::optional<AppBinding::Fields> fields = edit(binding)) {
            binding = AppBinding(*fields);
            changed = true;
        }
    }
    // Nothing changed: nothing is written and the tunnel is not restarted.
    if (changed) {
        QCoro::Task<> writing = writeBindings(bindings);
        co_await std::move(writing);
    }
}

QCoro::Task<> AppState::setBindingServer(QString id, ServerConfig server)
{
    QCoro::Task<> editing = editBindings([&](const AppBinding& binding) -> std::optional<AppBinding::Fields> {
        if (binding.id() != id || binding.serverUid() == server.uid()) {
            return std::nullopt;
        }
        AppBinding::Fields fields = binding.fields();
        fields.serverUid = server.uid();
        return fields;
    });
    co_await std::move(editing);
}

QCoro::Task<> AppState::setBindingEnabled(QString id, bool enabled)
{
    QCoro::Task<> editing = editBindings([&](const AppBinding& binding) -> std::optional<AppBinding::Fields> {
        if (binding.id() != id || binding.enabled() == enabled) {
            return std::nullopt;
        }
        AppBinding::Fields fields = binding.fields();
        fields.enabled = enabled;
        return fields;
    });
    co_await std::move(editing);
}

QCoro::Task<> AppState::removeBindings(QStringList ids)
{
    const QSet<QString> gone(ids.cbegin(), ids.cend());
    const QList<AppBinding> stored = appBindings();
    QList<AppBinding> kept;
    for (const AppBinding& binding : stored) {
        if (!gone.contains(binding.id())) {
            kept.append(binding);
        }
    }
    if (kept.size() != stored.size()) {
        QCoro::Task<> writing = writeBindings(kept);
        co_await std::move(writing);
    }
}

QCoro::Task<> AppState::stopBindings(QStringList ids)
{
    const QSet<QString> stopping(ids.cbegin(), ids.cend());
    QCoro::Task<> editing = editBindings([&](const AppBinding& binding) -> std::optional<AppBinding::Fields> {
        if (!stopping.contains(binding.id()) || !binding.enabled()) {
            return std::nullopt;
        }
        AppBinding::Fields fields = binding.fields();
        fields.enabled = false;
        return fields;
    });
    co_await std::move(editing);
}

QCoro::Task<> AppState::stopAllBindings()
{
    QStringList ids;
    for (const AppBinding& binding : appBindings()) {
        ids.append(binding.id());
    }
    QCoro::Task<> stopping = stopBindings(ids);
    co_await std::move(stopping);
}

QCoro::Task<> AppState::checkForUpdate()
{
    const QPointer<AppState> self(this);
    const std::shared_ptr<PanelApi> client = api();
    if (!client) {
        co_return;
    }
    UpdateInfo info = UpdateInfo::empty();
    std::optional<QString> failure;
    try {
        QCoro::Task<UpdateInfo> checking = UpdateService::tryCheck(client, m_options.runningVersion);
        info = co_await std::move(checking);
    } catch (const ApiException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (!self || m_disposed) {
        co_return;
    }
    m_updateCheckError = failure;
    if (info.latest() != m_updateInfo.latest()) {
        m_updateDismissed = false;
    }
    m_updateInfo = info;
    notify();
}

void AppState::dismissUpdateNotice()
{
    m_updateDismissed = true;
    notify();
}

QCoro::Task<bool> AppState::installUpdate()
{
    const QPointer<AppState> self(this);
    if (!m_updateInfo.installable() || m_updateProgress) {
        co_return false;
    }
    m_updateProgress = 0.0;
    m_updateError.reset();
    notify();
    const UpdateInfo info = m_updateInfo;
    std::optional<QString> failure;
    bool ok = false;
    try {
        QCoro::Task<QString> downloading = UpdateService::download(info, [self](double fraction, qint64, qint64) {
            if (self && !self->m_disposed) {
                self->m_updateProgress = fraction;
                self->notify();
            }
        });
        const QString file = co_await std::move(downloading);
        ok = UpdateService::install(file, info.sha256());
    } catch (const UpdateDownloadException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = failureSentence(error);
    }
    if (!self) {
        co_return ok;
    }
    m_updateProgress.reset();
    if (failure) {
        m_updateError = failure;
    }
    notify();
    co_return ok;
}
