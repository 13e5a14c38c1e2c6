// The credential side of Storage: passwords and tokens live in the system's credential store; the file carries
// "" and null in their place.
#include <QPointer>
#include <QSet>

#include "models/json_fields.h"
#include "services/storage.h"
#include "services/unreadable_secrets.h"

namespace {

using State = CredentialStore::Entry::State;

const QString credentialFailure = QStringLiteral("The password could not be saved in the system's credential store.");
const QString savedPasswordKey = QStringLiteral("saved_password");
const QString legacyTokenKey = QStringLiteral("legacy/auth_token");
constexpr const char* sourcesKey = "location_sources";
constexpr const char* savedPasswordPref = "saved_password";
constexpr const char* authTokenPref = "auth_token";

QString textAt(const Json& object, const char* name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? JsonFields::toText(*it) : QString();
}

// The "id" of every object in a stored list, whether or not its readers accept it.
QStringList listedIds(const std::optional<Json>& list)
{
    QStringList ids;
    if (list && list->is_array()) {
        for (const Json& source : *list) {
            if (source.is_object()) {
                ids.append(textAt(source, "id"));
            }
        }
    }
    return ids;
}

} // namespace

QString Storage::passwordEntry(const QString& sourceId)
{
    return QStringLiteral("source/%1/password").arg(sourceId);
}

QString Storage::tokenEntry(const QString& sourceId)
{
    return QStringLiteral("source/%1/token").arg(sourceId);
}

std::optional<QString> Storage::secret(const QString& name) const
{
    if (const auto wanted = m_wanted.constFind(name); wanted != m_wanted.cend()) {
        return *wanted;
    }
    const auto confirmed = m_confirmed.constFind(name);
    if (confirmed != m_confirmed.cend() && confirmed->state == State::found) {
        return confirmed->value;
    }
    return std::nullopt;
}

QCoro::Task<QHash<QString, Storage::Secret>> Storage::readFixedCredentials(QString service)
{
    const CredentialStore store(service);
    QHash<QString, Secret> confirmed;
    const QStringList names{savedPasswordKey, legacyTokenKey};
    for (const QString& name : names) {
        const CredentialStore::Entry entry = co_await store.read(name);
        confirmed.insert(name, Secret{entry.state, entry.value});
    }
    co_return confirmed;
}

QCoro::Task<> Storage::loadCredentials()
{
    QPointer<Storage> self(this);
    QStringList names;
    for (const QString& id : listedIds(records(sourcesKey))) {
        names << passwordEntry(id) << tokenEntry(id);
    }
    for (const QString& name : names) {
        const CredentialStore::Entry entry = co_await m_credentials.read(name);
        if (!self) {
            co_return;
        }
        m_confirmed.insert(name, Secret{entry.state, entry.value});
    }
}

QCoro::Task<> Storage::moveLegacyCredentials()
{
    QPointer<Storage> self(this);
    QList<std::pair<QString, QString>> moves;
    QList<const char*> plainKeys;
    // Kinds are checked here rather than thrown: a damaged value must not stop the start.
    if (const Json* password = value(savedPasswordPref);
        password && password->is_string() && !password->get_ref<const std::string&>().empty()) {
        moves.append({savedPasswordKey, JsonFields::toText(*password)});
        plainKeys.append(savedPasswordPref);
    }
    if (const Json* token = value(authTokenPref); token && token->is_string()) {
        moves.append({legacyTokenKey, JsonFields::toText(*token)});
        plainKeys.append(authTokenPref);
    }
    // Only a list every reader accepts is rewritten; anything else stays as an older run left it, but for the
    // secrets of its sources with an id: those move as any, so the copy kept when the list is replaced holds none.
    std::optional<Json> blanked;
    bool blankedUnreadable = false;
    if (undecodable(sourcesKey)) {
        if (auto list = records(sourcesKey)) {
            UnreadableSecrets::Taken taken = UnreadableSecrets::fromSources(*list);
            for (const UnreadableSecrets::Owned& owned : taken.owned) {
                moves.append({owned.token ? tokenEntry(owned.sourceId) : passwordEntry(owned.sourceId), owned.value});
            }
            if (!taken.owned.isEmpty()) {
                // Secrets that belong to no source stay with the value until its copy drops them.
                blanked = std::move(taken.ownedTaken);
                blankedUnreadable = true;
            }
        }
    } else {
        if (auto list = records(sourcesKey); list && list->is_array()) {
            bool changed = false;
            for (Json& source : *list) {
                const QString id = textAt(source, "id");
                if (const QString password = textAt(source, "password"); !password.isEmpty()) {
                    moves.append({passwordEntry(id), password});
                    source["password"] = "";
                    changed = true;
                }
                if (const auto token = source.find("token"); token != source.end() && token->is_string()) {
                    moves.append({tokenEntry(id), JsonFields::toText(*token)});
                    source["token"] = nullptr;
                    changed = true;
                }
            }
            if (changed) {
                blanked = std::move(*list);
            }
        }
    }
    if (moves.isEmpty()) {
        co_return;
    }
    for (const auto& [name, secretValue] : moves) {
        const Secret known = m_confirmed.value(name);
        if (known.state == State::found) {
            continue; // an entry already there wins
        }
        std::optional<QString> failure;
        if (known.state == State::failed) {
            failure = QStringLiteral("the credential store could not be read");
        } else {
            failure = co_await m_credentials.write(name, secretValue);
            if (!self) {
                co_return;
            }
        }
        if (failure) {
            // The file keeps its values; the next start tries again.
            qWarning().noquote() << "credential move failed:" << *failure;
            co_return;
        }
        m_confirmed.insert(name, Secret{State::found, secretValue});
    }
    for (const char* name : plainKeys) {
        setEntry(name, nullptr);
    }
    if (blanked) {
        setEntry(sourcesKey, std::make_shared<const Json>(std::move(*blanked)));
        if (blankedUnreadable) {
            find(sourcesKey)->decodable = std::nullopt; // still no reader's: it is copied aside when replaced
        }
    }
    try {
        co_await commit(m_generation);
    } catch (const StorageError& error) {
        qWarning().noquote() << "credential move failed:" << error.message();
    }
}

QList<LocationSource> Storage::sources() const
{
    const Entry* entry = find(sourcesKey);
    // A list the setter gave still holds its secrets; only the credential entries answer for them.
    const bool given = entry && entry->sources;
    auto list = given ? *entry->sources : decode<QList<LocationSource>>(sourcesKey, [](const Json& json) {
        if (!json.is_array()) {
            throw RecordError("not a list");
        }
        QList<LocationSource> sources;
        for (const Json& source : json) {
            sources.append(LocationSource::fromJson(source));
        }
        return sources;
    });
    for (LocationSource& source : list) {
        LocationSource::Fields fields = source.fields();
        if (const auto password = secret(passwordEntry(fields.id))) {
            fields.password = *password;
        } else if (given) {
            fields.password.clear();
        }
        if (const auto token = secret(tokenEntry(fields.id))) {
            fields.token = *token;
        } else if (given || m_wanted.contains(tokenEntry(fields.id))) {
            fields.token.reset();
        }
        source = LocationSource(std::move(fields));
    }
    return list;
}

QCoro::Task<> Storage::setSources(QList<LocationSource> sources)
{
    QPointer<Storage> self(this);
    QHash<QString, std::optional<QString>> wanted;
    for (const LocationSource& source : sources) {
        wanted.insert(passwordEntry(source.id()),
                      source.password().isEmpty() ? std::nullopt : std::optional<QString>(source.password()));
        wanted.insert(tokenEntry(source.id()), source.token());
    }
    // The entries of a list no reader accepts stay with the copy kept of it: the store stops knowing them, so no
    // later list removes them either.
    QSet<QString> keptAside;
    if (undecodable(sourcesKey)) {
        for (const QString& id : listedIds(records(sourcesKey))) {
            keptAside << passwordEntry(id) << tokenEntry(id);
        }
    }
    // Entries of sources no longer listed go too.
    for (auto it = m_confirmed.cbegin(); it != m_confirmed.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("source/")) && !wanted.contains(it.key())
            && !keptAside.contains(it.key())) {
            wanted.insert(it.key(), std::nullopt);
        }
    }
    // Compared with what the store confirmed, not with what was last asked for.
    QList<std::pair<QString, QString>> writes;
    QStringList deletes;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const Secret known = m_confirmed.value(it.key());
        if (it.value()) {
            if (known.state != State::found || known.value != *it.value()) {
                writes.append({it.key(), *it.value()});
            }
        } else if (known.state == State::found) {
            // Only entries known to exist: an unknown one may hold what the JSON no longer has.
            deletes.append(it.key());
        }
    }

    // The list goes into the mirror as records; the writer thread turns it into JSON.
    const Value old = valueOf(sourcesKey);
    keepUnreadable(sourcesKey);
    for (const QString& name : keptAside) {
        if (!wanted.contains(name)) {
            m_confirmed.remove(name);
        }
    }
    const auto ours = std::make_shared<const SourceList>(std::move(sources));
    setSourceList(ours);
    for (const auto& [name, secretValue] : writes) {
        m_wanted.insert(name, secretValue);
    }
    for (const QString& name : deletes) {
        m_wanted.insert(name, std::nullopt);
    }

    if (!writes.isEmpty()) {
        // Until the entries are written, every write of the file keeps the list it had.
        if (m_credentialPhases++ == 0) {
            m_sourcesOnDisk = old;
            m_sourcesOnDiskHeld = true;
        }
        std::optional<QString> failure;
        for (const auto& [name, secretValue] : writes) {
            failure = co_await m_credentials.write(name, secretValue);
            if (!self) {
                co_return;
            }
            if (failure) {
                break;
            }
            m_confirmed.insert(name, Secret{State::found, secretValue});
            m_wanted.remove(name);
        }
        if (--m_credentialPhases == 0) {
            m_sourcesOnDiskHeld = false;
            m_sourcesOnDisk = {};
            ++m_generation; // the list now goes into the next write
        }
        if (failure) {
            qWarning().noquote() << "credential write failed:" << *failure;
            for (const auto& [name, secretValue] : writes) {
                m_wanted.remove(name);
            }
            for (const QString& name : deletes) {
                m_wanted.remove(name);
            }
            if (valueOf(sourcesKey).sources == ours) {
                restore(sourcesKey, old);
            }
            throw StorageError(credentialFailure);
        }
    }
    co_await commit(m_generation);
    if (!self) {
        co_return;
    }
    const bool removed = co_await removeSecrets(deletes);
    if (!removed) {
        throw StorageError(credentialFailure);
    }
}

QCoro::Task<> Storage::forgetCredentials(QString sourceId)
{
    QStringList names;
    bool held = false;
    QStringList entries;
    entries << passwordEntry(sourceId) << tokenEntry(sourceId);
    for (const QString& name : entries) {
        const State state = m_confirmed.value(name).state;
        if (state != State::notFound) {
            names.append(name);
            held = held || state == State::found;
        }
    }
    // An entry that could not be removed matters only when one was known to be there.
    const bool removed = co_await removeSecrets(names);
    if (!removed && held) {
        throw StorageError(credentialFailure);
    }
}

QCoro::Task<bool> Storage::removeSecrets(QStringList names)
{
    QPointer<Storage> self(this);
    bool allGone = true;
    for (const QString& name : names) {
        m_wanted.insert(name, std::nullopt);
    }
    for (const QString& name : names) {
        const auto failure = co_await m_credentials.remove(name);
        if (!self) {
            co_return false;
        }
        m_wanted.remove(name);
        if (failure) {
            qWarning().noquote() << "credential removal failed:" << *failure;
            m_confirmed.insert(name, Secret{State::failed, {}});
            allGone = false;
        } else {
            m_confirmed.insert(name, Secret{State::notFound, {}});
        }
    }
    co_return allGone;
}

QString Storage::savedPassword() const
{
    if (const auto stored = secret(savedPasswordKey)) {
        return *stored;
    }
    if (m_wanted.contains(savedPasswordKey)) {
        return {};
    }
    return readText(savedPasswordPref).value_or(QString());
}

QCoro::Task<> Storage::setSavedPassword(QString password)
{
    QPointer<Storage> self(this);
    if (password.isEmpty()) {
        co_await dropCredential(savedPasswordPref, savedPasswordKey);
        co_return;
    }
    m_wanted.insert(savedPasswordKey, password);
    const auto failure = co_await m_credentials.write(savedPasswordKey, password);
    if (!self) {
        co_return;
    }
    m_wanted.remove(savedPasswordKey);
    if (failure) {
        qWarning().noquote() << "credential write failed:" << *failure;
        throw StorageError(credentialFailure);
    }
    m_confirmed.insert(savedPasswordKey, Secret{State::found, password});
    // The plain copy goes only once the entry holds the password.
    co_await remove(savedPasswordPref);
}

std::optional<QString> Storage::token() const
{
    if (const auto stored = secret(legacyTokenKey)) {
        return stored;
    }
    if (m_wanted.contains(legacyTokenKey)) {
        return std::nullopt;
    }
    return readText(authTokenPref);
}

QCoro::Task<> Storage::clearLegacyToken()
{
    return dropCredential(authTokenPref, legacyTokenKey);
}

QCoro::Task<> Storage::dropCredential(const char* plainKey, QString entry)
{
    QPointer<Storage> self(this);
    co_await remove(plainKey);
    if (!self) {
        co_return;
    }
    if (m_confirmed.value(entry).state != State::notFound) {
        QStringList names;
        names.append(entry);
        const bool removed = co_await removeSecrets(names);
        if (!removed) {
            throw StorageError(credentialFailure);
        }
    }
}
