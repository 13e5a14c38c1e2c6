/*
 * Keeps the user's location sources (panel accounts, subscription links and one list of pasted
 * configs) and builds a single server list from them. A refresh fetches a source's data, puts it
 * in maps keyed by source id, updates the source through replace() and hands the state to Storage
 * in persist(). Readers get copies or lists built on demand, with the user's aliases and places
 * laid over the fetched servers. The coroutines share this state with whatever runs while they
 * wait, so after a wait they check that the registry lives, and often that the source still
 * exists, before touching members.
 */
#include "services/source_registry.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QtDebug>

#include "services/preference_read.h"
#include "services/share_link.h"
#include "services/storage.h"

namespace {

const QString alreadySignedIn = QStringLiteral("That account is already signed in.");

// The flag is read only through a live registry: reading it from a registry deleted during the wait would read
// freed memory.
bool alive(const QPointer<SourceRegistry>& self, const bool& disposed)
{
    return self && !disposed;
}

// Detached from the heartbeat, which must not wait on the disk; the next persist writes the same cache anyway.
QCoro::Task<> writeProfiles(QPointer<Storage> storage, QMap<QString, Profile> profiles)
{
    // Nobody awaits this task, so a failure has to end here as a log line. The map came by value:
    // the coroutine owns its copy and later heartbeats cannot change it during the write.
    try {
        if (storage) {
            co_await storage->setCachedSourceProfiles(profiles);
        }
    } catch (const std::exception& failure) {
        qWarning().noquote() << "profile cache write failed:" << failure.what();
    }
}

} // namespace

// An error hides the counts. Otherwise only counts above zero appear: 2 added, 0 updated and 1
// skipped gives "2 added · 1 skipped".
QString ImportOutcome::summary() const
{
    if (error) {
        return *error;
    }
    QStringList parts;
    if (added > 0) {
        parts << QStringLiteral("%1 added").arg(added);
    }
    if (updated > 0) {
        parts << QStringLiteral("%1 updated").arg(updated);
    }
    if (!skipped.isEmpty()) {
        parts << QStringLiteral("%1 skipped").arg(skipped.size());
    }
    return parts.isEmpty() ? QStringLiteral("Nothing changed") : parts.join(QStringLiteral(" · "));
}

// The storage is held by reference and not owned, so it must outlive the registry.
SourceRegistry::SourceRegistry(Storage& storage, SourceRegistryOptions options, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_options(options)
    , m_subscriptions(std::make_unique<SubscriptionService>(options.subscriptions))
{ }

// A clock given in the options takes the place of the system's, which makes the refresh times
// predictable.
QDateTime SourceRegistry::now() const
{
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

// Qt clears the QPointers of waiting coroutines only later, in the QObject destructor. Until then
// the flag set by dispose() is what tells them to stop.
SourceRegistry::~SourceRegistry()
{
    dispose();
}

// Two passes put pinned sources first and keep the stored order inside both groups: A, B (pinned),
// C, D (pinned) comes out as B, D, A, C. The result is kept in m_ordered until that is reset.
QList<LocationSource> SourceRegistry::sources() const
{
    if (!m_ordered) {
        QList<LocationSource> ordered;
        ordered.reserve(m_sources.size());
        for (const LocationSource& source : m_sources) {
            if (source.pinned()) {
                ordered.append(source);
            }
        }
        for (const LocationSource& source : m_sources) {
            if (!source.pinned()) {
                ordered.append(source);
            }
        }
        m_ordered = std::move(ordered);
    }
    // A shared copy: the cache is only ever replaced, never changed in place.
    return *m_ordered;
}

// Follows the order of sources(), so a pinned source's servers come first, and leaves out disabled
// sources. The reference points into m_merged: copy the list before anything that may reset the
// cache, a co_await included.
const QList<ServerConfig>& SourceRegistry::servers() const
{
    if (!m_merged) {
        QList<ServerConfig> merged;
        for (const LocationSource& source : sources()) {
            const auto list = m_servers.constFind(source.id());
            if (!source.enabled() || list == m_servers.constEnd()) {
                continue;
            }
            merged.reserve(merged.size() + list->size());
            for (const ServerConfig& server : *list) {
                merged.append(overridden(server));
            }
        }
        m_merged = std::move(merged);
    }
    return *m_merged;
}

// Unlike servers(), this also answers for a disabled source. Servers cached under an id that is no
// longer among the sources count as none.
QList<ServerConfig> SourceRegistry::serversOf(const QString& id) const
{
    QList<ServerConfig> list;
    const auto stored = m_servers.constFind(id);
    if (!has(id) || stored == m_servers.constEnd()) {
        return list;
    }
    list.reserve(stored->size());
    for (const ServerConfig& server : *stored) {
        list.append(overridden(server));
    }
    return list;
}

// Gives the size serversOf() would have, without building the overridden copies.
int SourceRegistry::serverCountOf(const QString& id) const
{
    const auto stored = m_servers.constFind(id);
    // The map first: a source without servers costs no walk through the sources.
    return stored != m_servers.constEnd() && has(id) ? static_cast<int>(stored->size()) : 0;
}

QList<LocationSource> SourceRegistry::accounts() const
{
    QList<LocationSource> list;
    for (const LocationSource& source : sources()) {
        if (source.isAccount()) {
            list.append(source);
        }
    }
    return list;
}

// Goes by the order of sources(), so pinning a later account makes it the primary one.
std::optional<LocationSource> SourceRegistry::primaryAccount() const
{
    const QList<LocationSource> list = accounts();
    return list.isEmpty() ? std::nullopt : std::optional(list.first());
}

// Returns a copy, which a coroutine can keep across a wait while m_sources changes underneath.
std::optional<LocationSource> SourceRegistry::sourceById(const QString& id) const
{
    for (const LocationSource& source : m_sources) {
        if (source.id() == id) {
            return source;
        }
    }
    return std::nullopt;
}

bool SourceRegistry::has(const QString& id) const
{
    return std::any_of(m_sources.begin(), m_sources.end(), [&id](const LocationSource& s) { return s.id() == id; });
}

std::optional<Profile> SourceRegistry::profileOf(const QString& id) const
{
    const auto profile = m_profiles.constFind(id);
    return profile == m_profiles.constEnd() ? std::nullopt : std::optional(*profile);
}

std::optional<SubscriptionUsage> SourceRegistry::usageOf(const QString& id) const
{
    const auto usage = m_usage.constFind(id);
    return usage == m_usage.constEnd() ? std::nullopt : std::optional(*usage);
}

std::optional<ClientOrigin> SourceRegistry::originOf(const QString& id) const
{
    const auto origin = m_origins.constFind(id);
    return origin == m_origins.constEnd() ? std::nullopt : std::optional(*origin);
}

// Replaces both tables as a whole from storage, then announces the change. They are held as hashes
// because overridden() looks up both for each server it is given.
void SourceRegistry::readOverrides()
{
    const QMap<QString, QString> aliases = m_storage.aliases();
    m_aliases = QHash<QString, QString>(aliases.keyValueBegin(), aliases.keyValueEnd());
    const QMap<QString, GeoOverride> geo = m_storage.geoOverrides();
    m_geo = QHash<QString, GeoOverride>(geo.keyValueBegin(), geo.keyValueEnd());
    changed();
}

// Lays the user's alias and place over a fetched server. The stored server stays as fetched, so an
// override that goes away brings the original values back.
ServerConfig SourceRegistry::overridden(const ServerConfig& server) const
{
    const auto alias = m_aliases.constFind(server.uid());
    const auto geo = m_geo.constFind(server.uid());
    const bool hasAlias = alias != m_aliases.constEnd();
    const bool hasGeo = geo != m_geo.constEnd();
    if (!hasAlias && !hasGeo) {
        return server;
    }
    ServerConfig::Changes changes;
    // Without a stored alias the server's own one is passed on unchanged.
    changes.alias = hasAlias ? std::optional(*alias) : server.alias();
    changes.geoManual = hasGeo;
    if (hasGeo) {
        changes.country = geo->country();
        // Latitude and longitude fall back separately: an override with latitude 52.5 and no
        // longitude, on a server at 48.1 / 11.6, gives 52.5 / 11.6. The country is taken from the
        // override in either case.
        changes.lat = geo->lat() ? geo->lat() : server.lat();
        changes.lon = geo->lon() ? geo->lon() : server.lon();
    }
    return server.copyWith(changes);
}

// The callback receives the source as it is now, not as it was before a wait, so edits made
// meanwhile survive. An unknown id does nothing and announces nothing.
void SourceRegistry::replace(const QString& id,
                             const std::function<LocationSource::Changes(const LocationSource&)>& changes)
{
    for (LocationSource& source : m_sources) {
        if (source.id() == id) {
            source = source.copyWith(changes(source));
            changed();
            return;
        }
    }
}

// Writes sources, servers and profiles one after another. A write that throws passes its error to
// the caller and the later ones do not run. The registry may be deleted during a write, hence the
// check before m_storage is used again.
QCoro::Task<> SourceRegistry::persist()
{
    const QPointer<SourceRegistry> self(this);
    if (m_disposed) {
        co_return;
    }
    // Each write takes the state as it is when it starts, so the last of interleaved refreshes writes the newest.
    co_await m_storage.setSources(m_sources);
    if (!alive(self, m_disposed)) {
        co_return;
    }
    co_await m_storage.setCachedSourceServers(m_servers);
    if (!alive(self, m_disposed)) {
        co_return;
    }
    co_await m_storage.setCachedSourceProfiles(m_profiles);
}

// The order matters: the list is announced early so that sources show before any slow step, and
// migration runs only when no source is stored.
QCoro::Task<> SourceRegistry::load()
{
    const QPointer<SourceRegistry> self(this);
    readOverrides();
    m_sources = m_storage.sources();
    changed();
    if (m_sources.isEmpty()) {
        co_await migrateLegacy();
        if (!alive(self, m_disposed)) {
            co_return;
        }
    }
    // The cleaned addresses are used in this run even if storing them fails; the next start would
    // find the old ones and clean them again.
    if (dropStoredUserInfo()) {
        changed();
        try {
            co_await m_storage.setSources(m_sources);
        } catch (const StorageError& failure) {
            qWarning().noquote() << "addresses without user-info not stored:" << failure.message();
        }
        if (!alive(self, m_disposed)) {
            co_return;
        }
    }
    // Read only now because migrateLegacy() puts the old servers and profile into these same
    // caches, and this is where they reach memory.
    m_servers = m_storage.cachedSourceServers();
    m_profiles = m_storage.cachedSourceProfiles();
    for (const LocationSource& source : m_sources) {
        if (source.isAccount()) {
            buildApi(source);
        }
    }
    changed();
}

// Returns whether any source changed, so that load() writes the file only when needed.
bool SourceRegistry::dropStoredUserInfo()
{
    // Older builds kept a user name and password typed into an address; nothing sends them, and they must not stay
    // in the file.
    const auto without = [](const QString& text) {
        QUrl url(text);
        // Text without user-info goes back exactly as it was. Passing it through QUrl could
        // respell it, and the comparison below would then report a change that removed nothing.
        if (url.userInfo().isEmpty()) {
            return text;
        }
        url.setUserInfo({});
        return url.toString();
    };
    bool dropped = false;
    for (LocationSource& source : m_sources) {
        const QString baseUrl = without(source.baseUrl());
        const QString url = without(source.url());
        if (baseUrl != source.baseUrl() || url != source.url()) {
            source = source.copyWith({.baseUrl = baseUrl, .url = url});
            dropped = true;
        }
    }
    return dropped;
}

// Turns the single account of the older settings into a source. The order is sources, servers,
// profile and last the old token, so a write that fails on the way leaves the token in place.
QCoro::Task<> SourceRegistry::migrateLegacy()
{
    const QPointer<SourceRegistry> self(this);
    const Storage& storage = m_storage;
    const QString baseUrl = readPreference("panel_base_url", QString(), [&] { return storage.baseUrl(); });
    const std::optional<QString> token =
        readPreference<std::optional<QString>>("auth_token", std::nullopt, [&] { return storage.token(); });
    // Both the address and a non-empty token are needed; with either missing there is no account
    // to carry over.
    if (baseUrl.isEmpty() || !token || token->isEmpty()) {
        co_return;
    }
    const QString id = newSourceId(SourceKind::account);
    m_sources.append(LocationSource(
        {.id = id,
         .kind = SourceKind::account,
         .baseUrl = baseUrl,
         .token = token,
         .username = readPreference("saved_username", QString(), [&] { return storage.savedUsername(); }),
         .password = readPreference("saved_password", QString(), [&] { return storage.savedPassword(); })}));
    changed();
    try {
        co_await m_storage.setSources(m_sources);
    } catch (const StorageError& failure) {
        // The account still shows this run; the older keys stay, so the next start migrates again.
        qWarning().noquote() << "account migration not stored:" << failure.message();
        co_return;
    }
    if (!alive(self, m_disposed)) {
        co_return;
    }
    if (const QList<Json> stored = m_storage.cachedServerObjects(); !stored.isEmpty()) {
        QList<ServerConfig> servers;
        servers.reserve(stored.size());
        for (Json object : stored) {
            // Re-keyed by the stored "id": new id + "#" + id.
            object.erase("uid");
            object.erase("source_id");
            servers.append(ServerConfig::fromJson(object, id));
        }
        // Reads the stored map, adds one entry and writes it back, because m_servers is not loaded
        // yet at this point and writing that would lose whatever is cached.
        QMap<QString, QList<ServerConfig>> cache = m_storage.cachedSourceServers();
        cache.insert(id, servers);
        co_await m_storage.setCachedSourceServers(cache);
        if (!alive(self, m_disposed)) {
            co_return;
        }
    }
    if (const std::optional<Profile> profile = m_storage.cachedProfile()) {
        QMap<QString, Profile> cache = m_storage.cachedSourceProfiles();
        cache.insert(id, *profile);
        co_await m_storage.setCachedSourceProfiles(cache);
        if (!alive(self, m_disposed)) {
            co_return;
        }
    }
    // The token now sits in the credential store; left in the file it would bring the account back for ever.
    co_await m_storage.clearLegacyToken();
}

// At most one client per source sits in m_apis. The replaced one is closed, though a coroutine
// still holding its own pointer keeps the object alive.
void SourceRegistry::buildApi(const LocationSource& source)
{
    if (const auto old = m_apis.take(source.id())) {
        old->close();
    }
    m_apis.insert(source.id(), PanelApi::create(source.baseUrl(), source.token(), source.id(), m_options.panel));
}

// QCoro tasks start when they are created, so the first loop sets all enabled sources going at
// once and the second only collects them.
QCoro::Task<> SourceRegistry::refreshAll()
{
    std::vector<QCoro::Task<>> running;
    for (const LocationSource& source : m_sources) {
        if (source.enabled()) {
            running.push_back(refresh(source.id()));
        }
    }
    // A failure does not stop the collecting: each task is awaited before the function ends. The
    // error passed on is the first in list order, which need not be the first in time.
    std::exception_ptr first;
    for (QCoro::Task<>& task : running) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

// The id is taken by value because a reference could dangle once the coroutine waits. A manual
// source has nothing to fetch and goes straight to persist(), which also runs after a fetch that
// reported an error.
QCoro::Task<> SourceRegistry::refresh(QString id)
{
    const QPointer<SourceRegistry> self(this);
    const std::optional<LocationSource> source = sourceById(id);
    if (!source || m_disposed) {
        co_return;
    }
    if (source->kind() == SourceKind::subscription) {
        co_await refreshSubscription(*source);
    } else if (source->kind() == SourceKind::account) {
        co_await refreshAccount(*source);
    }
    if (!alive(self, m_disposed)) {
        co_return;
    }
    co_await persist();
}

// On an error the servers of the last good fetch stay, and only the source's error text changes.
QCoro::Task<> SourceRegistry::refreshSubscription(LocationSource source)
{
    const QPointer<SourceRegistry> self(this);
    const QString id = source.id();
    const SubscriptionResult result = co_await m_subscriptions->fetch(source.url(), id);
    // The source may have been removed during the fetch; inserting now would leave servers behind
    // under a dead id.
    if (!alive(self, m_disposed) || !has(id)) {
        co_return;
    }
    if (result.error) {
        replace(id, [&result](const LocationSource&) { return LocationSource::Changes{.error = result.error}; });
        co_return;
    }
    m_servers.insert(id, result.servers);
    // A reply without usage figures keeps the earlier ones.
    if (result.usage) {
        m_usage.insert(id, *result.usage);
    }
    // The empty optional is given explicitly in order to clear an error left by an earlier
    // refresh.
    replace(id, [this, &result](const LocationSource& current) {
        LocationSource::Changes changes{.error = std::optional<QString>(), .lastRefresh = std::optional(now())};
        // The fetched title only fills an empty label, so a name the user chose stays. A label
        // renamed to nothing gets the title back at the next successful refresh.
        if (current.label().isEmpty()) {
            changes.label = result.title.value_or(QString());
        }
        return changes;
    });
}

// Asks the panel for the session with the stored token. Only a 401 leads to a new login with the
// saved name and password; any other failure keeps token and servers and just shows its message.
QCoro::Task<> SourceRegistry::refreshAccount(LocationSource source)
{
    const QPointer<SourceRegistry> self(this);
    const QString id = source.id();
    if (!m_apis.contains(id)) {
        buildApi(source);
    }
    // Our own copy: a removal or dispose meanwhile closes the client (the call then fails) but never frees it.
    const std::shared_ptr<PanelApi> api = m_apis.value(id);
    std::optional<ClientSession> session;
    // The error is kept and handled after the try, since C++ allows no co_await inside a catch
    // block and the 401 path needs one.
    std::optional<ApiException> failure;
    try {
        session = co_await api->session();
    } catch (const ApiException& error) {
        failure = error;
    }
    if (!alive(self, m_disposed) || !has(id)) {
        co_return;
    }
    if (session) {
        absorb(id, *session);
        const QString baseUrl = api->baseUrl();
        // The client's address can differ from the stored one after the call; it is taken over
        // only when it does.
        replace(id, [this, &baseUrl](const LocationSource& current) {
            LocationSource::Changes changes{.error = std::optional<QString>(), .lastRefresh = std::optional(now())};
            if (current.baseUrl() != baseUrl) {
                changes.baseUrl = baseUrl;
            }
            return changes;
        });
        co_return;
    }
    // Reading failure here is valid because a missing session means that the catch block filled
    // it.
    if (failure->statusCode() != 401) {
        const QString message = failure->message();
        replace(id, [&message](const LocationSource&) { return LocationSource::Changes{.error = message}; });
        co_return;
    }
    const bool signedIn = co_await signInAgain(id, api);
    // When signInAgain() succeeded it has already updated the source, so nothing is left to do.
    if (!alive(self, m_disposed) || !has(id) || signedIn) {
        co_return;
    }
    // Only the token goes. The saved name and password stay, so the next refresh can try the login
    // again, and the servers fetched earlier remain.
    replace(id, [](const LocationSource&) {
        return LocationSource::Changes{.error = QStringLiteral("Signed out"), .token = std::optional<QString>()};
    });
}

// Returns false when there are no saved credentials, when the login fails, and when the source or
// registry went away; refreshAccount() tells the last case apart by its own check.
QCoro::Task<bool> SourceRegistry::signInAgain(QString id, std::shared_ptr<PanelApi> api)
{
    const QPointer<SourceRegistry> self(this);
    const std::optional<LocationSource> source = sourceById(id);
    if (!source || source->username().isEmpty() || source->password().isEmpty() || !api) {
        co_return false;
    }
    std::optional<LoginResult> login;
    try {
        login = co_await api->login(source->username(), source->password());
    } catch (const ApiException&) {
        co_return false;
    }
    if (!alive(self, m_disposed) || !has(id)) {
        co_return false;
    }
    // The login reply already carries a session, so no second request is needed to get servers and
    // profile.
    absorb(id, login->session);
    const QString token = login->token;
    const QString baseUrl = api->baseUrl();
    replace(id, [this, &token, &baseUrl](const LocationSource& current) {
        LocationSource::Changes changes{
            .error = std::optional<QString>(), .lastRefresh = std::optional(now()), .token = std::optional(token)};
        if (current.baseUrl() != baseUrl) {
            changes.baseUrl = baseUrl;
        }
        return changes;
    });
    co_return true;
}

// Takes over servers, profile and blocked reason as a whole, in memory only; the callers see to
// persist().
void SourceRegistry::absorb(const QString& id, const ClientSession& session)
{
    m_servers.insert(id, session.servers());
    m_profiles.insert(id, session.profile());
    m_blockedReasons.insert(id, session.blockedReason());
    // An origin with neither address nor country says nothing, so the last known one is kept.
    if (!session.you().ip().isEmpty() || !session.you().country().isEmpty()) {
        m_origins.insert(id, session.you());
    }
    changed();
}

// Returns the sentence to show, or nothing on success and also when the registry went away during
// a wait. The source is added only after a successful login.
QCoro::Task<std::optional<QString>> SourceRegistry::addAccount(QString address, QString username, QString password)
{
    const QPointer<SourceRegistry> self(this);
    PanelApi::Candidates candidates = m_options.candidates(address);
    if (!candidates.urls.isEmpty() && PanelApi::hasUserInfo(candidates.urls.first())) {
        // Refused before anything is sent or kept: the password would stay in the account's base URL.
        m_lastBaseUrl.clear();
        m_lastLoginError = ApiException(PanelApi::userInfoRefused);
        co_return PanelApi::userInfoRefused;
    }
    const ResolvedBase resolved = co_await PanelApi::probeCandidates(std::move(candidates), m_options.panel);
    if (!alive(self, m_disposed)) {
        co_return std::nullopt;
    }
    m_lastBaseUrl = resolved.url;
    m_lastLoginError.reset();
    // Returns before a client exists, so the name and password are not handed to a login over
    // plain HTTP.
    if (resolved.insecureFallback) {
        co_return plainHttpOnly;
    }
    const QString id = newSourceId(SourceKind::account);
    // Until it joins m_apis further down, dispose() cannot reach this client, so each early return
    // from here on has to close it.
    const std::shared_ptr<PanelApi> api = PanelApi::create(resolved.url, std::nullopt, id, m_options.panel);
    const QString name = username.trimmed();
    std::optional<LoginResult> login;
    std::optional<ApiException> failure;
    try {
        login = co_await api->login(name, password);
    } catch (const ApiException& error) {
        failure = error;
    }
    if (!alive(self, m_disposed)) {
        api->close();
        co_return std::nullopt;
    }
    if (failure) {
        m_lastBaseUrl = api->baseUrl();
        m_lastLoginError = failure;
        api->close();
        co_return failure->message();
    }
    // Tested after the login to compare the client's address as it then stands and to notice an
    // account added during the waits. Names are compared trimmed but case-sensitively.
    const bool known = std::any_of(m_sources.begin(), m_sources.end(), [&](const LocationSource& source) {
        return source.isAccount() && source.baseUrl() == api->baseUrl() && source.username() == name;
    });
    if (known) {
        // The login opened a panel session of its own; end it rather than leave it counted against the account.
        co_await api->logout();
        api->close();
        co_return alreadySignedIn;
    }
    // No wait lies between this and absorb(), so other code never sees the account without its
    // client or servers. The changed() in absorb() announces the new source too.
    m_sources.append(LocationSource({.id = id,
                                     .kind = SourceKind::account,
                                     .baseUrl = api->baseUrl(),
                                     .token = login->token,
                                     .username = name,
                                     .password = password,
                                     .lastRefresh = now()}));
    m_apis.insert(id, api);
    absorb(id, login->session);
    co_await persist();
    if (alive(self, m_disposed)) {
        m_lastBaseUrl = api->baseUrl();
    }
    co_return std::nullopt;
}

// The link is fetched first and becomes a source only if that worked, so a bad link leaves nothing
// behind. A name typed by the user wins over the fetched title.
QCoro::Task<std::optional<QString>> SourceRegistry::addSubscription(QString url, QString name)
{
    const QPointer<SourceRegistry> self(this);
    const QString id = newSourceId(SourceKind::subscription);
    const SubscriptionResult result = co_await m_subscriptions->fetch(url, id);
    if (!alive(self, m_disposed)) {
        co_return std::nullopt;
    }
    if (result.error) {
        co_return result.error;
    }
    const QString label = name.trimmed();
    m_sources.append(LocationSource({.id = id,
                                     .kind = SourceKind::subscription,
                                     .label = label.isEmpty() ? result.title.value_or(QString()) : label,
                                     .url = url.trimmed(),
                                     .lastRefresh = now()}));
    m_servers.insert(id, result.servers);
    if (result.usage) {
        m_usage.insert(id, *result.usage);
    }
    changed();
    co_await persist();
    co_return std::nullopt;
}

// All pasted configs go into one manual source, created on the first import. Lines that cannot be
// read are reported as skipped and do not stop the others.
QCoro::Task<ImportOutcome> SourceRegistry::addManual(QString text)
{
    const auto manual = std::find_if(m_sources.cbegin(), m_sources.cend(),
                                     [](const LocationSource& source) { return source.kind() == SourceKind::manual; });
    const bool exists = manual != m_sources.cend();
    const QString id = exists ? manual->id() : newSourceId(SourceKind::manual);
    const ParsedLinks parsed = ShareLink::parseMany(text, id);
    ImportOutcome outcome;
    outcome.skipped = parsed.errors;
    if (parsed.servers.isEmpty()) {
        outcome.error = parsed.errors.isEmpty() ? QStringLiteral("No configs found in that text.")
                                                : QStringLiteral("Nothing could be imported.");
        co_return outcome;
    }
    // The source is made only once something was parsed, so a failed import leaves no empty entry.
    if (!exists) {
        m_sources.append(LocationSource({.id = id, .kind = SourceKind::manual}));
    }
    QList<ServerConfig> list = m_servers.value(id);
    QHash<QString, qsizetype> index;
    index.reserve(list.size() + parsed.servers.size());
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        // Walking backwards leaves the first server of each uid in the index.
        index.insert(list[i].uid(), i);
    }
    list.reserve(list.size() + parsed.servers.size());
    // A known uid is replaced in place and keeps its position; a new one goes to the end. The
    // index grows along, so repeats inside the text count too: three links, two with the same uid,
    // into an empty list give 2 added and 1 updated.
    for (const ServerConfig& server : parsed.servers) {
        const auto at = index.constFind(server.uid());
        if (at != index.constEnd()) {
            list[*at] = server;
            ++outcome.updated;
        } else {
            index.insert(server.uid(), list.size());
            list.append(server);
            ++outcome.added;
        }
    }
    m_servers.insert(id, list);
    // The user asked for these locations: a disabled manual source would hide them.
    replace(id, [this](const LocationSource&) {
        return LocationSource::Changes{.enabled = true, .lastRefresh = std::optional(now())};
    });
    co_await persist();
    co_return outcome;
}

// Handles the ids one by one, each fully forgotten before the next. An id that is unknown or
// listed twice is passed over.
QCoro::Task<> SourceRegistry::removeMany(QStringList ids)
{
    const QPointer<SourceRegistry> self(this);
    for (const QString& id : ids) {
        const std::optional<LocationSource> source = sourceById(id);
        if (!source) {
            continue;
        }
        const std::shared_ptr<PanelApi> api = m_apis.take(id);
        if (api && source->isAccount()) {
            co_await api->logout();
        }
        // Closed before the check below: the client has left m_apis, so dispose() would no longer
        // close it if the registry went away during the logout.
        if (api) {
            api->close();
        }
        if (!alive(self, m_disposed)) {
            co_return;
        }
        // Searched by id again, because positions in the list may have shifted during the logout.
        m_sources.removeIf([&id](const LocationSource& s) { return s.id() == id; });
        m_servers.remove(id);
        m_profiles.remove(id);
        m_origins.remove(id);
        m_usage.remove(id);
        m_blockedReasons.remove(id);
        changed();
        co_await m_storage.forgetSource(id);
        if (!alive(self, m_disposed)) {
            co_return;
        }
    }
    // Read once after the last forgetSource(), so that the aliases and places in memory match what
    // the storage still holds.
    readOverrides();
    co_await persist();
}

// Like the two setters below, this changes memory and announces it first, then writes, so readers
// need not wait for the disk.
QCoro::Task<> SourceRegistry::setPinned(QString id, bool pinned)
{
    replace(id, [pinned](const LocationSource&) { return LocationSource::Changes{.pinned = pinned}; });
    co_await persist();
}

QCoro::Task<> SourceRegistry::rename(QString id, QString label)
{
    replace(id, [&label](const LocationSource&) { return LocationSource::Changes{.label = label}; });
    co_await persist();
}

// Disabling keeps the source's servers in m_servers; servers() and refreshAll() just pass it over.
// Enabling therefore brings the locations back without a fetch.
QCoro::Task<> SourceRegistry::setEnabled(QString id, bool enabled)
{
    replace(id, [enabled](const LocationSource&) { return LocationSource::Changes{.enabled = enabled}; });
    co_await persist();
}

// Here the storage comes first and memory is read back from it, the reverse of the source setters:
// if the write throws, the old alias stays in use.
QCoro::Task<> SourceRegistry::setAlias(QString uid, QString text)
{
    const QPointer<SourceRegistry> self(this);
    co_await m_storage.setAlias(uid, text);
    if (alive(self, m_disposed)) {
        readOverrides();
    }
}

QCoro::Task<> SourceRegistry::setGeo(QString uid, std::optional<GeoOverride> geo)
{
    const QPointer<SourceRegistry> self(this);
    co_await m_storage.setGeoOverride(uid, geo);
    if (alive(self, m_disposed)) {
        readOverrides();
    }
}

// Updates memory and starts a write of all profiles without waiting. A QCoro task runs on after
// its handle is dropped. Nothing is announced through changed() here.
void SourceRegistry::applyHeartbeat(const QString& id, const Profile& profile,
                                    const std::optional<QString>& blockedReason)
{
    if (!has(id) || m_disposed) {
        return;
    }
    m_profiles.insert(id, profile);
    m_blockedReasons.insert(id, blockedReason);
    // Deliberately not awaited: see writeProfiles.
    writeProfiles(QPointer<Storage>(&m_storage), m_profiles);
}

void SourceRegistry::dispose()
{
    // Set before the clients are closed: closing can end pending calls, and the coroutines that
    // wake up must already find the flag.
    m_disposed = true;
    for (const std::shared_ptr<PanelApi>& api : std::as_const(m_apis)) {
        api->close();
    }
    m_apis.clear();
    // The destructor calls dispose() again after an explicit call. The client map is empty by
    // then, but this close() runs a second time and has to tolerate it.
    m_subscriptions->close();
}
