/*
 * Keeps the preferences file as an in-memory list of keyed entries, answers getters from it and
 * writes the whole file back on a worker after a change. A setter first changes the mirror and
 * raises `m_generation`, then awaits `commit`, which ends once a write that covers that generation
 * has finished. Plain settings are held as JSON, while cached servers and the source list may be
 * held as decoded records that become JSON only in `serialise`. A stored value its reader refuses
 * is copied to a file beside the preferences before a setter replaces it, so the order
 * `keepUnreadable`, set, `commit` matters. `load` has to finish before a store is handed out.
 */
#include "storage.h"

#include <utility>

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/background_pool.h"
#include "base/signal_wait.h"
#include "models/json_fields.h"
#include "services/preference_read.h"
#include "services/unreadable_secrets.h"

namespace {

// Loading, `prefsPath` and the writer each join this to the options' folder, so all of them must
// keep using the same name.
const QString fileName = QStringLiteral("prefs.json");

namespace key {
// These are the names as they stand in users' files. After a rename the old value reads as
// missing, yet its entry is still carried along in each write, because the mirror keeps keys it
// does not know.
constexpr const char* favourites = "favourite_servers";
constexpr const char* lastServer = "last_server_id";
constexpr const char* sources = "location_sources";
constexpr const char* sourceServers = "source_servers";
constexpr const char* sourceProfiles = "source_profiles";
constexpr const char* aliases = "server_aliases";
constexpr const char* geo = "server_geo";
constexpr const char* bindings = "app_bindings";
constexpr const char* splitMode = "split_mode";
constexpr const char* themeMode = "theme_mode";
constexpr const char* cachedProfile = "cached_profile";
constexpr const char* cachedServers = "cached_servers";
constexpr const char* bypassRules = "bypass_rules";
constexpr const char* tunnelRules = "tunnel_rules";
constexpr const char* splitApps = "split_apps";
} // namespace key

// A key with the value to answer when the key is missing or holds JSON null. The type parameter
// picks the matching `read` overload.
template<typename T>
using Pref = Storage::Pref<T>;

// Freeing thousands of server records takes tens of milliseconds, a visible stall: the replaced value's reference
// is dropped on a worker, where its last one usually goes. Records are immutable values, no QObject among them.
template<typename T>
void releaseOnWorker(std::shared_ptr<const T> value)
{
    // Null is common here, since an entry rarely holds both JSON and records; no job is started
    // for it.
    if (value) {
        BackgroundPool::instance().start([value = std::move(value)]() mutable {
            BackgroundPool::lowerThisThread();
            // Reset inside the job, so the memory is freed on this lowered thread and not whenever
            // the pool gets round to destroying the callable.
            value.reset();
        });
    }
}

// A fallback is only returned, not stored, so changing one here changes the behaviour for each
// user whose file lacks that key.
constexpr Pref<const char*> deviceId{"device_id", ""};
constexpr Pref<const char*> deviceName{"device_name", ""};
constexpr Pref<const char*> corePath{"xray_core_path", ""};
constexpr Pref<bool> systemProxy{"system_proxy", true};
constexpr Pref<bool> blockAds{"block_ads", false};
constexpr Pref<bool> bypassLan{"bypass_lan", true};
constexpr Pref<const char*> dnsServers{"dns_servers", "1.1.1.1, 8.8.8.8"};
constexpr Pref<int> httpPort{"http_port", 10809};
constexpr Pref<int> socksPort{"socks_port", 10808};
constexpr Pref<bool> vpnMode{"tunnel_mode_vpn", false};
constexpr Pref<bool> killSwitch{"kill_switch", true};
constexpr Pref<bool> quicGuard{"guard_quic", false};
constexpr Pref<bool> lanGuard{"guard_lan", true};
constexpr Pref<bool> webRtcGuard{"guard_webrtc", true};
constexpr Pref<bool> ipv6Guard{"guard_ipv6", true};
constexpr Pref<bool> dnsGuard{"guard_dns", true};
constexpr Pref<bool> timezoneGuard{"guard_timezone", true};
constexpr Pref<bool> autoConnect{"auto_connect", false};
constexpr Pref<bool> startMinimised{"start_minimised", false};
constexpr Pref<bool> closeToTray{"close_to_tray", false};
constexpr Pref<bool> detailedHome{"home_detailed", true};
constexpr Pref<bool> sidebarCollapsed{"sidebar_collapsed", false};
constexpr Pref<const char*> savedUsername{"saved_username", ""};
constexpr Pref<bool> rememberMe{"remember_me", true};
// A bare name without a fallback, as `setLaunchAtLogin` needs nothing but the key.
constexpr const char* launchAtLogin = "launch_at_login";
constexpr Pref<const char*> baseUrl{"panel_base_url", ""};
constexpr Pref<const char*> brand{"brand", "Korvandish"};

// Local time down to the millisecond, in digits and dashes only, so it fits into a file name on
// any platform and copies of the same file sort by age.
QString stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

// Builds the error without throwing it, so the `throw` stays visible at the place that found the
// wrong kind.
StorageError wrongKind(const char* name)
{
    return StorageError(QStringLiteral("The setting \"%1\" holds a value of the wrong kind.").arg(QLatin1String(name)));
}

// Hands back the reference it was given, so a decoder can check a value and loop over it in one
// expression. The value must outlive that loop.
const Json& requireArray(const Json& value)
{
    if (!value.is_array()) {
        throw RecordError("not a list");
    }
    return value;
}

const Json& requireObject(const Json& value)
{
    if (!value.is_object()) {
        throw RecordError("not an object");
    }
    return value;
}

// The explicit length keeps a NUL character inside the text, where a conversion from a C string
// would stop at it.
QString text(const std::string& value)
{
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

// The counterpart of `readList`. An empty list becomes `[]` and not null, so "set to nothing"
// stays distinct from "not set" in the file.
Json stringList(const QStringList& list)
{
    Json out = Json::array();
    for (const QString& entry : list) {
        out.push_back(JsonFields::toStd(entry));
    }
    return out;
}

// Moves a damaged file aside. A plain password or token an older run left in it cannot be told apart from the
// damage, so nothing reads it again: the copy is written without it and the file removed.
bool moveAside(const QString& path, const QByteArray& bytes, const QString& aside)
{
    int dropped = 0;
    const QByteArray kept = UnreadableSecrets::blankText(QByteArrayView(bytes), &dropped);
    if (dropped == 0) {
        // With nothing to blank, the file keeps its exact bytes. `QFile::rename` does not
        // overwrite an existing target, it returns false.
        return QFile::rename(path, aside);
    }
    // A value here is an error text. Returning now leaves the original in place, and it is removed
    // only after the cleaned copy exists, so a failure in between loses nothing.
    if (AtomicFile::write(aside, kept)) {
        return false;
    }
    qWarning().noquote() << "unreadable secrets dropped:" << aside;
    return QFile::remove(path);
}

// The copy of an unreadable sources value: any password or token still in it is dropped (those of listed
// sources moved into the credential store when the store opened, unless that failed).
QByteArray sourcesCopy(QByteArray bytes, const QString& copy)
{
    int dropped = 0;
    // A value that parses is cleaned field by field; text that does not parse can only be blanked
    // as text, in the other branch.
    if (const std::optional<Json> parsed = JsonText::parse(QByteArrayView(bytes), JsonText::anySize)) {
        const UnreadableSecrets::Taken taken = UnreadableSecrets::fromSources(*parsed);
        // Secrets that belong to a source and those without an owner both count: 2 owned and 1
        // dropped give 3. At 0 the bytes stay exactly as they were stored.
        dropped = int(taken.owned.size()) + taken.dropped;
        if (dropped > 0) {
            bytes = JsonText::compact(taken.value);
        }
    } else {
        bytes = UnreadableSecrets::blankText(QByteArrayView(bytes), &dropped);
    }
    if (dropped > 0) {
        qWarning().noquote() << "unreadable secrets dropped:" << copy;
    }
    return bytes;
}

// What the reading thread reports. `prefs` is empty exactly when loading failed, and then `error`
// says why; `movedAside` is set only when a damaged file was put aside and the store starts from
// an empty object.
struct Loaded
{
    std::optional<Json> prefs;
    QString error;
    QString movedAside;
};

// Runs on a pool thread before any `Storage` exists, so it touches no shared state and returns its
// failures in `Loaded` for `load` to throw.
Loaded loadFile(const QString& folder)
{
    if (auto error = AtomicFile::makeFolder(folder)) {
        return {.prefs = std::nullopt, .error = *error, .movedAside = {}};
    }
    // Tighten what an older run or another tool left looser.
    QFile::setPermissions(folder, AtomicFile::privateFolder);
    const QString path = QDir(folder).filePath(fileName);
    QFile file(path);
    if (!file.exists()) {
        // No file yet is an ordinary first start: an empty object and no error.
        return {.prefs = Json::object(), .error = {}, .movedAside = {}};
    }
    file.setPermissions(AtomicFile::privateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that exists but cannot be opened is an error and not an empty start, because the
        // first write would then replace settings that may be intact.
        return {.prefs = std::nullopt,
                .error = QStringLiteral("The settings file %1 could not be read.").arg(QDir::toNativeSeparators(path)),
                .movedAside = {}};
    }
    const QByteArray bytes = file.readAll();
    file.close();
    auto parsed = JsonText::parse(QByteArrayView(bytes), JsonText::anySize);
    // Valid JSON of another shape, such as `[]`, is treated as damaged too, since the mirror is
    // built from the members of an object.
    if (parsed && parsed->is_object()) {
        return {.prefs = std::move(parsed), .error = {}, .movedAside = {}};
    }
    // Starting empty over it would lose it at the first write; keep it beside for the user.
    const QString aside = path + QStringLiteral(".unreadable-") + stamp();
    if (!moveAside(path, bytes, aside)) {
        // The store refuses to open here: going on would let the next write destroy the only copy.
        return {.prefs = std::nullopt,
                .error = QStringLiteral("The settings file %1 is damaged and could not be moved aside.")
                             .arg(QDir::toNativeSeparators(path)),
                .movedAside = {}};
    }
    return {.prefs = Json::object(), .error = {}, .movedAside = aside};
}

// A cached server's outbound sits four levels into the file (the file, the map, the list, the server), so every
// server a record accepts is one the next start can read back.
static_assert(ServerConfig::maxOutboundDepth + 4 <= JsonText::maxDepth);

// Called from `serialise`, so the conversion of a long server list happens on the writer thread. A
// source without servers is kept as an empty list and not left out.
Json serversJson(const QMap<QString, QList<ServerConfig>>& servers)
{
    Json map = Json::object();
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        Json list = Json::array();
        for (const ServerConfig& server : it.value()) {
            list.push_back(server.toJson());
        }
        map[JsonFields::toStd(it.key())] = std::move(list);
    }
    return map;
}

// The file never carries a source's secrets: "" and null stand in their place.
Json sourcesJson(const QList<LocationSource>& sources)
{
    Json list = Json::array();
    for (const LocationSource& source : sources) {
        Json object = source.toJson();
        // Assigned after `toJson`, so whatever the record put into these two fields is
        // overwritten.
        object["password"] = "";
        object["token"] = nullptr;
        list.push_back(std::move(object));
    }
    return list;
}

} // namespace

Storage::Storage(Options options, Json prefs)
    : m_options(std::move(options))
    , m_credentials(m_options.credentialService)
{
    m_entries.reserve(prefs.size());
    for (auto& [name, value] : prefs.items()) {
        // `std::nullopt` marks a value from the file that no reader has tried yet. Entries set
        // later start as decodable, because this program built them.
        m_entries.push_back({name, std::make_shared<const Json>(std::move(value)), nullptr, nullptr, std::nullopt});
    }
}

Storage::~Storage() = default;

// Runs on the writer thread.
QByteArray Storage::serialise(const Snapshot& snapshot)
{
    // The outer object is put together by hand, one entry at a time, so the whole file never has
    // to exist as a single JSON tree. Two entries come out as `{"a":1,"b":true}`, and an empty
    // snapshot as `{}`, which `loadFile` accepts.
    QByteArray out;
    out.append('{');
    bool first = true;
    for (const SnapshotEntry& entry : snapshot) {
        if (!first) {
            out.append(',');
        }
        first = false;
        // The key goes through the JSON writer too, which quotes and escapes it.
        out.append(JsonText::compact(Json(entry.key)));
        out.append(':');
        const Value& value = entry.value;
        // JSON comes first, then servers; what is left is taken to be a source list, so a value
        // with all three pointers null must not get into a snapshot.
        out.append(value.json          ? JsonText::compact(*value.json)
                       : value.servers ? JsonText::compact(serversJson(*value.servers))
                                       : JsonText::compact(sourcesJson(*value.sources)));
    }
    out.append('}');
    return out;
}

QCoro::Task<Storage*> Storage::init()
{
    return init(Options{.folder = AppPaths::appDataDir()});
}

// The options count only for the call that creates the instance; later calls get the existing one.
// The pointer is borrowed, as the instance stays owned by `s_instance`.
QCoro::Task<Storage*> Storage::init(Options options)
{
    if (!s_instance) {
        auto storage = co_await load(std::move(options));
        // Tested again because another caller may have finished its own load during the wait. The
        // first to finish is kept, the later store is dropped, and both callers get the same
        // pointer.
        if (!s_instance) {
            s_instance = std::move(storage);
        }
    }
    co_return s_instance.get();
}

// Gives the caller a store of its own that leaves `s_instance` alone.
QCoro::Task<std::unique_ptr<Storage>> Storage::open(Options options)
{
    return load(std::move(options));
}

Storage& Storage::I()
{
    if (!s_instance) {
        qFatal("Storage::I() used before Storage::init completed");
    }
    return *s_instance;
}

QCoro::Task<std::unique_ptr<Storage>> Storage::load(Options options)
{
    // Copied out because `options` is moved into the store further down, while the lambda runs on
    // another thread.
    const QString folder = options.folder;
    const auto read = [folder] { return loadFile(folder); };
    QFuture<Loaded> reading = QtConcurrent::run(read);
    // The entries every store has are read while the file is parsed.
    QCoro::Task<QHash<QString, Secret>> fixedEntries = readFixedCredentials(options.credentialService);
    Loaded loaded = co_await reading;
    // Awaited before the load error is looked at, so the credential read has ended by the time
    // this function throws.
    QHash<QString, Secret> confirmed = co_await std::move(fixedEntries);
    if (!loaded.prefs) {
        throw StorageError(loaded.error);
    }
    if (!loaded.movedAside.isEmpty()) {
        qWarning().noquote() << "preferences unreadable, moved aside:" << loaded.movedAside;
    }
    // From here `options` is moved from; the folder and the credential service were read above.
    std::unique_ptr<Storage> storage(new Storage(std::move(options), std::move(*loaded.prefs)));
    storage->m_confirmed = std::move(confirmed);
    co_await storage->loadCredentials();
    co_await storage->moveLegacyCredentials();
    co_return storage;
}

QString Storage::prefsPath() const
{
    return QDir(m_options.folder).filePath(fileName);
}

// ---- the mirror ----

const Storage::Entry* Storage::find(const char* name) const
{
    // Keys are compared by content, in a linear scan. The pointer that comes out points into the
    // vector, so it holds only until an entry is added or erased.
    for (const Entry& entry : m_entries) {
        if (entry.key == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Differs from `value` in passing on a stored JSON null. The pointer is null for a missing key and
// for an entry held only as records.
std::shared_ptr<const Json> Storage::shared(const char* name) const
{
    const Entry* entry = find(name);
    return entry ? entry->value : nullptr;
}

// Treats a missing key, a JSON null and an entry held only as records alike, so the typed readers
// need a single null test. The pointer is borrowed and lasts until the entry changes.
const Json* Storage::value(const char* name) const
{
    const Entry* entry = find(name);
    return entry && entry->value && !entry->value->is_null() ? entry->value.get() : nullptr;
}

// Puts JSON in the mirror, or erases the key when `value` is null. It does not write the file: the
// caller has to `commit` the new generation.
void Storage::setEntry(const char* name, std::shared_ptr<const Json> value)
{
    ++m_generation;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->key == name) {
            if (value) {
                it->value = std::move(value);
                // Records decoded from the former JSON no longer match it, so both decoded forms
                // go along with it.
                it->servers.reset();
                releaseOnWorker(std::exchange(it->sources, nullptr));
                it->decodable = true;
            } else {
                // The erase invalidates `it`, which the return directly after the branch makes
                // harmless.
                m_entries.erase(it);
            }
            return;
        }
    }
    if (value) {
        m_entries.push_back({name, std::move(value), nullptr, nullptr, true});
    }
}

// Stores decoded records and leaves the conversion to JSON to the writer. `field` names the member
// to fill, `Entry::servers` or `Entry::sources`, so one body serves both. As with `setEntry`, the
// caller commits.
template<typename Records>
void Storage::setRecords(const char* name, std::shared_ptr<const Records> Entry::*field,
                         std::shared_ptr<const Records> records)
{
    ++m_generation;
    for (Entry& entry : m_entries) {
        if (entry.key == name) {
            // The JSON has to go: `valueIn` prefers it, so if it stayed, the old value would be
            // written in place of the new records.
            releaseOnWorker(std::exchange(entry.value, nullptr));
            releaseOnWorker(std::exchange(entry.*field, std::move(records)));
            entry.decodable = true;
            return;
        }
    }
    Entry entry{name, nullptr, nullptr, nullptr, true};
    entry.*field = std::move(records);
    m_entries.push_back(std::move(entry));
}

// Afterwards `value` and `shared` give null for this key, which is why `cachedSourceServers` looks
// at the records before it decodes.
void Storage::setServers(std::shared_ptr<const ServerMap> servers)
{
    setRecords(key::sourceServers, &Entry::servers, std::move(servers));
}

void Storage::setSourceList(std::shared_ptr<const SourceList> sources)
{
    setRecords(key::sources, &Entry::sources, std::move(sources));
}

// Picks one form of an entry. When servers were decoded from stored JSON and both are present, the
// JSON wins, so an unchanged value goes back to the file as it was read.
Storage::Value Storage::valueIn(const Entry& entry)
{
    if (entry.value) {
        return {entry.value, nullptr, nullptr};
    }
    return {nullptr, entry.servers, entry.sources};
}

// Takes shared pointers, so the result stays valid after the entry is replaced and can be given to
// `restore` later. A missing key gives an empty `Value`.
Storage::Value Storage::valueOf(const char* name) const
{
    const Entry* entry = find(name);
    return entry ? valueIn(*entry) : Value{};
}

// Puts back what `valueOf` returned. An empty `Value` passes null to `setEntry`, which removes the
// key again. Records go to their own fixed key whatever `name` says, and the caller still has to
// commit.
void Storage::restore(const char* name, Value value)
{
    if (value.sources) {
        setSourceList(std::move(value.sources));
    } else if (value.servers) {
        setServers(std::move(value.servers));
    } else {
        setEntry(name, std::move(value.json));
    }
}

// Only a real JSON boolean is accepted: a stored 1 or "true" throws and does not fall back to the
// default.
bool Storage::read(const Pref<bool>& pref) const
{
    const Json* stored = value(pref.key);
    if (!stored) {
        return pref.fallback;
    }
    if (!stored->is_boolean()) {
        throw wrongKind(pref.key);
    }
    return stored->get<bool>();
}

int Storage::read(const Pref<int>& pref) const
{
    const Json* stored = value(pref.key);
    if (!stored) {
        return pref.fallback;
    }
    // The number is read wide first and then tested against `int`: 10809 passes, while 3000000000
    // is out of range and 80.5 is no integer, so both throw.
    if (!stored->is_number_integer() || !std::in_range<int>(stored->get<qint64>())) {
        throw wrongKind(pref.key);
    }
    return stored->get<int>();
}

// The fallback stands in for a missing key only; a stored empty text is returned as it is.
QString Storage::read(const Pref<const char*>& pref) const
{
    return readText(pref.key).value_or(QString::fromUtf8(pref.fallback));
}

std::optional<QString> Storage::readText(const char* name) const
{
    const Json* stored = value(name);
    if (!stored) {
        return std::nullopt;
    }
    if (!stored->is_string()) {
        throw wrongKind(name);
    }
    return text(stored->get_ref<const std::string&>());
}

// One entry that is not a text refuses the whole list, so a caller gets either the full list or an
// exception. A missing key gives an empty list.
QStringList Storage::readList(const char* name) const
{
    const Json* stored = value(name);
    if (!stored) {
        return {};
    }
    if (!stored->is_array()) {
        throw wrongKind(name);
    }
    QStringList list;
    list.reserve(qsizetype(stored->size()));
    for (const Json& entry : *stored) {
        if (!entry.is_string()) {
            throw wrongKind(name);
        }
        list.append(text(entry.get_ref<const std::string&>()));
    }
    return list;
}

// The mirror changes before the first wait, so a getter sees the new value at once. If the write
// fails this throws, yet the mirror keeps the value and the next write tries it again.
QCoro::Task<> Storage::write(const char* name, Json value)
{
    setEntry(name, std::make_shared<const Json>(std::move(value)));
    co_await commit(m_generation);
}

QCoro::Task<> Storage::remove(const char* name)
{
    // Removing what is not there starts no write.
    if (!find(name)) {
        co_return;
    }
    setEntry(name, nullptr);
    co_await commit(m_generation);
}

// Accepts both forms a key may have in the file: JSON directly, or a text that itself contains
// JSON. A text that does not parse gives nothing, the same answer as a missing key.
std::optional<Json> Storage::records(const char* name) const
{
    const Json* stored = value(name);
    if (!stored) {
        return std::nullopt;
    }
    if (stored->is_string()) {
        return JsonText::parse(QByteArrayView(stored->get_ref<const std::string&>()), JsonText::anySize);
    }
    return *stored;
}

// Tells whether the stored value is one its own reader refuses. An entry held as records, a null
// and a missing key are not.
bool Storage::undecodable(const char* name) const
{
    const Entry* entry = find(name);
    if (!entry || !entry->value || entry->value->is_null()) {
        return false;
    }
    // Tests whether the answer is known, not whether it is true. If it is not, the key's reader
    // runs for the mark it leaves on the entry, and its result is dropped.
    if (!entry->decodable) {
        const std::string_view which(name);
        if (which == key::sources) {
            sources();
        } else if (which == key::sourceServers) {
            cachedSourceServers();
        } else if (which == key::sourceProfiles) {
            cachedSourceProfiles();
        } else if (which == key::aliases) {
            aliases();
        } else if (which == key::geo) {
            geoOverrides();
        } else if (which == key::bindings) {
            appBindings();
        }
    }
    // An unset optional does not equal `false`, so a key without a branch above counts as
    // decodable until some reader has marked it.
    return entry->decodable == false;
}

// The copy must be taken first, since `setEntry` overwrites the value it is made from. The caller
// commits afterwards.
void Storage::replaceRecords(const char* name, Json value)
{
    keepUnreadable(name);
    setEntry(name, std::make_shared<const Json>(std::move(value)));
}

// Queues a copy of a refused value and does nothing for a readable one. The next write puts the
// copy on disk.
void Storage::keepUnreadable(const char* name)
{
    if (undecodable(name)) {
        // `find` cannot return null here: `undecodable` answers true only for an entry that holds
        // JSON.
        const Json& stored = *find(name)->value;
        // A text value is copied as its bare content, without the quotes and escapes of the outer
        // file, so the inner JSON can be read directly.
        QByteArray bytes =
            stored.is_string() ? QByteArray::fromStdString(stored.get<std::string>()) : JsonText::compact(stored);
        const QString copy = QStringLiteral("prefs.%1.unreadable-%2.json").arg(QLatin1String(name), stamp());
        if (std::string_view(name) == key::sources) {
            bytes = sourcesCopy(std::move(bytes), copy);
        }
        m_pendingCopies.append({copy, bytes});
    }
}

// ---- writing ----

QCoro::Task<> Storage::flush()
{
    // Waits for all changes made so far and returns at once when the last successful write already
    // covers them.
    co_await commit(m_generation);
}

// Waits until a write covering `generation` has ended. Say changes 5, 6 and 7 are made while the
// write for 5 runs: its end releases the first caller, the other two loop, one of them starts a
// write for 7, and that write releases both.
QCoro::Task<> Storage::commit(quint64 generation)
{
    // The store may be destroyed during the wait, so `self` is tested before a member is touched
    // again.
    QPointer<Storage> self(this);
    while (m_committed < generation) {
        if (!m_writing) {
            startWrite();
        }
        const auto [written, error] = co_await nextSignal(this, &Storage::writeFinished);
        if (!self) {
            co_return;
        }
        // An error counts only when that write included this change. A failed older write is
        // passed over, because a later one will carry the change and decide its outcome.
        if (written >= generation) {
            if (!error.isEmpty()) {
                throw StorageError(error);
            }
            co_return;
        }
    }
}

// Only one write runs at a time; `commit` tests `m_writing` before calling. Changes made during
// the write wait for the next one, and a single write takes in all that have gathered.
void Storage::startWrite()
{
    m_writing = true;
    // Holds shared pointers and copies no records, so setters can go on replacing entries while
    // the worker serialises this state.
    Snapshot snapshot;
    snapshot.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        // While the hold is on, the mirror's source list stays out of the file and
        // `m_sourcesOnDisk` is written in its place, or no such key at all when that is empty.
        if (m_sourcesOnDiskHeld && entry.key == key::sources) {
            continue;
        }
        snapshot.push_back({entry.key, valueIn(entry)});
    }
    if (m_sourcesOnDiskHeld && (m_sourcesOnDisk.json || m_sourcesOnDisk.sources)) {
        snapshot.push_back({key::sources, m_sourcesOnDisk});
    }
    // Detached: it reports through writeFinished, which every waiting setter awaits.
    runWrite(QPointer<Storage>(this), m_options.folder, std::move(snapshot), m_pendingCopies, m_generation);
}

// Takes everything by value, because nobody keeps the arguments alive for a detached coroutine.
QCoro::Task<> Storage::runWrite(QPointer<Storage> self, QString folder, Snapshot snapshot,
                                QList<std::pair<QString, QByteArray>> copies, quint64 generation)
{
    // The snapshot moves into the task, so the servers it may hold last are freed on the worker too.
    auto work = [folder, snapshot = std::move(snapshot), copies] {
        const QDir dir(folder);
        // The copies go first, and a failure stops before the preferences are touched, so a
        // refused value is not overwritten until its copy is on disk.
        for (const auto& [name, bytes] : copies) {
            if (auto failure = AtomicFile::write(dir.filePath(name), bytes)) {
                return failure;
            }
        }
        return AtomicFile::write(dir.filePath(fileName), serialise(snapshot));
    };
    QFuture<std::optional<QString>> writing = BackgroundPool::run(std::move(work));
    const std::optional<QString> error = co_await writing;
    // The file has been written even when the store is gone by now; only the bookkeeping is
    // skipped.
    if (!self) {
        co_return;
    }
    // Cleared after a failure too, otherwise no later `commit` could start another write.
    self->m_writing = false;
    if (!error) {
        self->m_committed = std::max(self->m_committed, generation);
        // Only the copies this write carried are removed; any queued in the meantime stay for the
        // next one. After a failure all of them stay.
        for (const auto& [name, bytes] : copies) {
            qWarning().noquote() << "preference key unreadable, kept a copy:" << name;
            // A copy of the name: clang 14 refuses a lambda that names a structured binding.
            const QString written = name;
            self->m_pendingCopies.removeIf([&written](const auto& pending) { return pending.first == written; });
        }
    }
    // Queued: a write that finished before its future was awaited would otherwise report to nobody, since the
    // setter that started it only listens once startWrite returns.
    const QString text = error.value_or(QString());
    QMetaObject::invokeMethod(
        self.data(), [self, generation, text] { emit self->writeFinished(generation, text); }, Qt::QueuedConnection);
}

// ---- plain keys ----

QList<qint64> Storage::favourites() const
{
    // The ids are stored as decimal texts, and one that is no number is skipped: `["7","x","9"]`
    // gives 7 and 9.
    QList<qint64> ids;
    for (const QString& entry : readList(key::favourites)) {
        bool ok = false;
        const qint64 id = entry.toLongLong(&ok);
        if (ok) {
            ids.append(id);
        }
    }
    return ids;
}

// Decodes the list on each call and throws if the setting is of the wrong kind; code that tests
// many ids does better to call `favourites` once.
bool Storage::isFavourite(qint64 id) const
{
    return favourites().contains(id);
}

// Writes the ids as texts because `favourites` reads the key through `readList`, which refuses
// numbers.
QCoro::Task<> Storage::setFavourites(const QList<qint64>& ids)
{
    Json list = Json::array();
    for (const qint64 id : ids) {
        list.push_back(std::to_string(id));
    }
    return write(key::favourites, std::move(list));
}

QCoro::Task<> Storage::toggleFavourite(qint64 id)
{
    // A list of the wrong kind starts again from none.
    QList<qint64> ids = readPreference(key::favourites, QList<qint64>(), [this] { return favourites(); });
    // `removeOne` reports whether the id was there, so one call both tests and removes: toggling 7
    // in {4, 7} leaves {4}, and toggling it again appends it.
    if (!ids.removeOne(id)) {
        ids.append(id);
    }
    return setFavourites(ids);
}

std::optional<qint64> Storage::lastServerId() const
{
    const Json* stored = value(key::lastServer);
    if (!stored) {
        return std::nullopt;
    }
    // An unsigned number counts as an integer as well, so one above the `qint64` maximum is
    // refused here before the conversion could turn it negative.
    if (!stored->is_number_integer()
        || (stored->is_number_unsigned() && !std::in_range<qint64>(stored->get<quint64>()))) {
        throw wrongKind(key::lastServer);
    }
    return stored->get<qint64>();
}

QCoro::Task<> Storage::setLastServerId(qint64 id)
{
    return write(key::lastServer, id);
}

QString Storage::deviceId() const
{
    // The `::` is needed: inside a member the bare name means the getter itself, not the constant
    // above. The same holds for the pairs that follow.
    return read(::deviceId);
}
QCoro::Task<> Storage::setDeviceId(const QString& id)
{
    return write(::deviceId.key, JsonFields::toStd(id));
}
QString Storage::deviceName() const
{
    return read(::deviceName);
}
QCoro::Task<> Storage::setDeviceName(const QString& name)
{
    return write(::deviceName.key, JsonFields::toStd(name));
}
QString Storage::corePath() const
{
    return read(::corePath);
}
QCoro::Task<> Storage::setCorePath(const QString& path)
{
    return write(::corePath.key, JsonFields::toStd(path));
}
QStringList Storage::bypassRules() const
{
    return readList(key::bypassRules);
}
QCoro::Task<> Storage::setBypassRules(const QStringList& rules)
{
    return write(key::bypassRules, stringList(rules));
}
QStringList Storage::tunnelRules() const
{
    return readList(key::tunnelRules);
}
QCoro::Task<> Storage::setTunnelRules(const QStringList& rules)
{
    return write(key::tunnelRules, stringList(rules));
}
QStringList Storage::splitApps() const
{
    return readList(key::splitApps);
}
QCoro::Task<> Storage::setSplitApps(const QStringList& apps)
{
    return write(key::splitApps, stringList(apps));
}
bool Storage::systemProxy() const
{
    return read(::systemProxy);
}
QCoro::Task<> Storage::setSystemProxy(bool on)
{
    return write(::systemProxy.key, on);
}
bool Storage::blockAds() const
{
    return read(::blockAds);
}
QCoro::Task<> Storage::setBlockAds(bool on)
{
    return write(::blockAds.key, on);
}
bool Storage::bypassLan() const
{
    return read(::bypassLan);
}
QCoro::Task<> Storage::setBypassLan(bool on)
{
    return write(::bypassLan.key, on);
}
QString Storage::dnsServers() const
{
    return read(::dnsServers);
}
QCoro::Task<> Storage::setDnsServers(const QString& servers)
{
    return write(::dnsServers.key, JsonFields::toStd(servers));
}
int Storage::httpPort() const
{
    return read(::httpPort);
}
QCoro::Task<> Storage::setHttpPort(int port)
{
    return write(::httpPort.key, port);
}
int Storage::socksPort() const
{
    return read(::socksPort);
}
QCoro::Task<> Storage::setSocksPort(int port)
{
    return write(::socksPort.key, port);
}
bool Storage::vpnMode() const
{
    return read(::vpnMode);
}
QCoro::Task<> Storage::setVpnMode(bool on)
{
    return write(::vpnMode.key, on);
}
bool Storage::killSwitch() const
{
    return read(::killSwitch);
}
QCoro::Task<> Storage::setKillSwitch(bool on)
{
    return write(::killSwitch.key, on);
}
bool Storage::quicGuard() const
{
    return read(::quicGuard);
}
QCoro::Task<> Storage::setQuicGuard(bool on)
{
    return write(::quicGuard.key, on);
}
bool Storage::lanGuard() const
{
    return read(::lanGuard);
}
QCoro::Task<> Storage::setLanGuard(bool on)
{
    return write(::lanGuard.key, on);
}
bool Storage::webRtcGuard() const
{
    return read(::webRtcGuard);
}
QCoro::Task<> Storage::setWebRtcGuard(bool on)
{
    return write(::webRtcGuard.key, on);
}
bool Storage::ipv6Guard() const
{
    return read(::ipv6Guard);
}
QCoro::Task<> Storage::setIpv6Guard(bool on)
{
    return write(::ipv6Guard.key, on);
}
bool Storage::dnsGuard() const
{
    return read(::dnsGuard);
}
QCoro::Task<> Storage::setDnsGuard(bool on)
{
    return write(::dnsGuard.key, on);
}
bool Storage::timezoneGuard() const
{
    return read(::timezoneGuard);
}
QCoro::Task<> Storage::setTimezoneGuard(bool on)
{
    return write(::timezoneGuard.key, on);
}
bool Storage::autoConnect() const
{
    return read(::autoConnect);
}
QCoro::Task<> Storage::setAutoConnect(bool on)
{
    return write(::autoConnect.key, on);
}
bool Storage::startMinimised() const
{
    return read(::startMinimised);
}
QCoro::Task<> Storage::setStartMinimised(bool on)
{
    return write(::startMinimised.key, on);
}
bool Storage::closeToTray() const
{
    return read(::closeToTray);
}
QCoro::Task<> Storage::setCloseToTray(bool on)
{
    return write(::closeToTray.key, on);
}
bool Storage::detailedHome() const
{
    return read(::detailedHome);
}
QCoro::Task<> Storage::setDetailedHome(bool on)
{
    return write(::detailedHome.key, on);
}
bool Storage::sidebarCollapsed() const
{
    return read(::sidebarCollapsed);
}
QCoro::Task<> Storage::setSidebarCollapsed(bool on)
{
    return write(::sidebarCollapsed.key, on);
}
QString Storage::savedUsername() const
{
    return read(::savedUsername);
}
QCoro::Task<> Storage::setSavedUsername(const QString& name)
{
    return write(::savedUsername.key, JsonFields::toStd(name));
}
bool Storage::rememberMe() const
{
    return read(::rememberMe);
}
QCoro::Task<> Storage::setRememberMe(bool on)
{
    return write(::rememberMe.key, on);
}
// Records the choice in the preferences and does nothing else.
QCoro::Task<> Storage::setLaunchAtLogin(bool on)
{
    return write(::launchAtLogin, on);
}
QString Storage::baseUrl() const
{
    return read(::baseUrl);
}
QString Storage::brand() const
{
    return read(::brand);
}

// A missing key means `SplitMode::all`, but an unknown name throws, so a misspelt setting is not
// taken for a choice to tunnel everything.
SplitMode Storage::splitMode() const
{
    const auto name = readText(key::splitMode);
    if (!name) {
        return SplitMode::all;
    }
    const auto mode = splitModeFromName(*name);
    if (!mode) {
        throw StorageError(QStringLiteral("The setting \"split_mode\" names no known split mode."));
    }
    return *mode;
}

QCoro::Task<> Storage::setSplitMode(SplitMode mode)
{
    // Stored by name and not by number, so reordering the enum leaves existing files valid.
    // `splitModeFromName` has to accept each name written here.
    return write(key::splitMode, JsonFields::toStd(splitModeName(mode)));
}

AppThemeMode Storage::themeMode() const
{
    // A missing key reaches the parser as an empty optional, so the default is its decision; a
    // value that is not a text still throws in `readText`.
    return parseAppThemeMode(readText(key::themeMode));
}

QCoro::Task<> Storage::setThemeMode(AppThemeMode mode)
{
    return write(key::themeMode, JsonFields::toStd(appThemeModeName(mode)));
}

// ---- JSON-text keys ----

QMap<QString, QList<ServerConfig>> Storage::cachedSourceServers() const
{
    // Records set or decoded earlier are returned directly, which costs a shared map copy and no
    // parsing.
    const Entry* entry = find(key::sourceServers);
    if (entry && entry->servers) {
        return *entry->servers;
    }
    // An exception from any one record ends the decoding, so no partly filled map comes out.
    auto servers = decode<ServerMap>(key::sourceServers, [](const Json& json) {
        QMap<QString, QList<ServerConfig>> map;
        for (const auto& [id, list] : requireObject(json).items()) {
            const QString sourceId = text(id);
            QList<ServerConfig> servers;
            servers.reserve(qsizetype(requireArray(list).size()));
            for (const Json& server : list) {
                // The id of the enclosing map entry is passed in, which ties each server to its
                // source.
                servers.append(ServerConfig::fromJson(server, sourceId));
            }
            map.insert(sourceId, std::move(servers));
        }
        return map;
    });
    // Records share their bodies, so later reads and the writer reuse this decoding.
    if (entry && entry->decodable == true) {
        // Kept only after a successful decode, so the result for a refused value is not mistaken
        // for stored records. The JSON stays beside it.
        entry->servers = std::make_shared<const ServerMap>(servers);
    }
    return servers;
}

QCoro::Task<> Storage::setCachedSourceServers(const QMap<QString, QList<ServerConfig>>& servers)
{
    // Must come before `setServers`, which drops the JSON: an entry without JSON counts as
    // readable and would leave no copy.
    keepUnreadable(key::sourceServers);
    setServers(std::make_shared<const ServerMap>(servers));
    return commit(m_generation);
}

// Decoded afresh on each call, unlike the servers, so a caller in a loop should hold on to the
// result.
QMap<QString, Profile> Storage::cachedSourceProfiles() const
{
    return decode<QMap<QString, Profile>>(key::sourceProfiles, [](const Json& json) {
        QMap<QString, Profile> map;
        for (const auto& [id, profile] : requireObject(json).items()) {
            map.insert(text(id), Profile::fromJson(profile));
        }
        return map;
    });
}

QCoro::Task<> Storage::setCachedSourceProfiles(const QMap<QString, Profile>& profiles)
{
    Json map = Json::object();
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
        map[JsonFields::toStd(it.key())] = it.value().toJson();
    }
    replaceRecords(key::sourceProfiles, std::move(map));
    return commit(m_generation);
}

QMap<QString, QString> Storage::aliases() const
{
    return decode<QMap<QString, QString>>(key::aliases, [](const Json& json) {
        QMap<QString, QString> map;
        for (const auto& [uid, alias] : requireObject(json).items()) {
            // Checked by hand because an alias is a bare text with no record reader of its own to
            // refuse a wrong kind.
            if (!alias.is_string()) {
                throw RecordError("alias is not a text");
            }
            map.insert(text(uid), text(alias.get_ref<const std::string&>()));
        }
        return map;
    });
}

// Surrounding blanks are cut, so "  Home " is stored as "Home", and a text of blanks alone removes
// the alias. The whole map is rebuilt and replaced, not just one member.
QCoro::Task<> Storage::setAlias(const QString& uid, const QString& alias)
{
    QMap<QString, QString> map = aliases();
    const QString trimmed = alias.trimmed();
    if (trimmed.isEmpty()) {
        map.remove(uid);
    } else {
        map.insert(uid, trimmed);
    }
    Json json = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        json[JsonFields::toStd(it.key())] = JsonFields::toStd(it.value());
    }
    replaceRecords(key::aliases, std::move(json));
    return commit(m_generation);
}

QMap<QString, GeoOverride> Storage::geoOverrides() const
{
    return decode<QMap<QString, GeoOverride>>(key::geo, [](const Json& json) {
        QMap<QString, GeoOverride> map;
        for (const auto& [uid, geo] : requireObject(json).items()) {
            map.insert(text(uid), GeoOverride::fromJson(geo));
        }
        return map;
    });
}

// An empty optional removes the placement. Like `setAlias`, it reads the whole map, changes one
// member and stores the map again.
QCoro::Task<> Storage::setGeoOverride(const QString& uid, const std::optional<GeoOverride>& geo)
{
    QMap<QString, GeoOverride> map = geoOverrides();
    if (geo) {
        map.insert(uid, *geo);
    } else {
        map.remove(uid);
    }
    Json json = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        json[JsonFields::toStd(it.key())] = it.value().toJson();
    }
    replaceRecords(key::geo, std::move(json));
    return commit(m_generation);
}

QList<AppBinding> Storage::appBindings() const
{
    return decode<QList<AppBinding>>(key::bindings, [](const Json& json) {
        QList<AppBinding> list;
        for (const Json& binding : requireArray(json)) {
            list.append(AppBinding::fromJson(binding));
        }
        return list;
    });
}

QCoro::Task<> Storage::setAppBindings(const QList<AppBinding>& bindings)
{
    Json list = Json::array();
    for (const AppBinding& binding : bindings) {
        list.push_back(binding.toJson());
    }
    replaceRecords(key::bindings, std::move(list));
    return commit(m_generation);
}

std::optional<Profile> Storage::cachedProfile() const
{
    return decode<std::optional<Profile>>(key::cachedProfile,
                                          [](const Json& json) { return std::optional(Profile::fromJson(json)); });
}

QList<ServerConfig> Storage::cachedServers() const
{
    return decode<QList<ServerConfig>>(key::cachedServers, [](const Json& json) {
        QList<ServerConfig> list;
        for (const Json& server : requireArray(json)) {
            // No source id is passed here, as this key holds one flat list and not a map by
            // source.
            list.append(ServerConfig::fromJson(server));
        }
        return list;
    });
}

// Returns the stored objects themselves, so fields that `ServerConfig` does not model survive. The
// parsed record is discarded; only its exception matters.
QList<Json> Storage::cachedServerObjects() const
{
    return decode<QList<Json>>(key::cachedServers, [](const Json& json) {
        QList<Json> list;
        for (const Json& server : requireArray(json)) {
            // The same test as the record reader's, so both reads agree on what the key holds.
            ServerConfig::fromJson(server);
            list.append(server);
        }
        return list;
    });
}

// Removes what is kept for a source, one key after another, each with its own write. A failed
// write throws and leaves the later steps undone, the credentials being the last. `id` is taken by
// value because it is used after the waits.
QCoro::Task<> Storage::forgetSource(QString id)
{
    QPointer<Storage> self(this);
    // Only what changes is written, so a key no reader accepts stays as it is.
    if (auto servers = cachedSourceServers(); servers.remove(id) > 0) {
        co_await setCachedSourceServers(servers);
        if (!self) {
            co_return;
        }
    }
    if (auto profiles = cachedSourceProfiles(); profiles.remove(id) > 0) {
        co_await setCachedSourceProfiles(profiles);
        if (!self) {
            co_return;
        }
    }
    // The separator belongs to the prefix: for the id "a1" it matches "a1#3" but not "a12#3",
    // which belongs to another source.
    const QString prefix = id + u'#';
    const auto aliasMap = aliases();
    if (std::any_of(aliasMap.keyBegin(), aliasMap.keyEnd(),
                    [&](const QString& uid) { return uid.startsWith(prefix); })) {
        // The remaining aliases are gathered into one new map, so a source with many aliases costs
        // one write and not one for each.
        Json json = Json::object();
        for (auto it = aliasMap.begin(); it != aliasMap.end(); ++it) {
            if (!it.key().startsWith(prefix)) {
                json[JsonFields::toStd(it.key())] = JsonFields::toStd(it.value());
            }
        }
        replaceRecords(key::aliases, std::move(json));
        co_await commit(m_generation);
        if (!self) {
            co_return;
        }
    }
    const auto geoMap = geoOverrides();
    if (std::any_of(geoMap.keyBegin(), geoMap.keyEnd(), [&](const QString& uid) { return uid.startsWith(prefix); })) {
        // Placements are keyed by the same uids as aliases, so the same prefix selects them.
        Json json = Json::object();
        for (auto it = geoMap.begin(); it != geoMap.end(); ++it) {
            if (!it.key().startsWith(prefix)) {
                json[JsonFields::toStd(it.key())] = it.value().toJson();
            }
        }
        replaceRecords(key::geo, std::move(json));
        co_await commit(m_generation);
        if (!self) {
            co_return;
        }
    }
    // Reached also when no key held anything for the source, as credentials may exist without
    // cached data.
    co_await forgetCredentials(id);
}
