#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "base/json_text.h"
#include "models/app_binding.h"
#include "models/geo_override.h"
#include "models/json_fields.h"
#include "models/location_source.h"
#include "models/profile.h"
#include "models/server_config.h"
#include "services/credential_store.h"
#include "services/vpn/vpn_engine.h"
#include "theme.h"

// A failed read of a setting or a failed save; the text is the sentence to show.
class StorageError : public std::runtime_error
{
public:
    explicit StorageError(const QString& message)
        : std::runtime_error(message.toStdString())
    { }
    QString message() const { return QString::fromUtf8(what()); }
};

// Every setting and cache of the program, kept in "prefs.json" in the per-user application-data folder;
// passwords and tokens in the system's credential store. Getters read a mirror in memory; a setter changes
// the mirror at once and its task completes when a write holding the change is on disk.
class Storage : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString folder; // holds prefs.json
        QString credentialService = QStringLiteral("Korvandish");
    };

    // Opens the store once for the process (the application-data folder) and keeps it as the instance.
    static QCoro::Task<Storage*> init();
    // The same, on the given folder and credential service (tests).
    static QCoro::Task<Storage*> init(Options options);
    // A store of its own, not the instance (tests, benchmarks).
    static QCoro::Task<std::unique_ptr<Storage>> open(Options options);
    // The instance; nothing before init has completed.
    static Storage* instance() { return s_instance.get(); }
    // The instance; a programming error before init.
    static Storage& I();

    ~Storage() override;

    // Completes when every set made so far is on disk.
    QCoro::Task<> flush();

    QList<qint64> favourites() const;
    bool isFavourite(qint64 id) const;
    QCoro::Task<> setFavourites(const QList<qint64>& ids);
    QCoro::Task<> toggleFavourite(qint64 id);
    std::optional<qint64> lastServerId() const;
    QCoro::Task<> setLastServerId(qint64 id);
    QString deviceId() const;
    QCoro::Task<> setDeviceId(const QString& id);
    QString deviceName() const;
    QCoro::Task<> setDeviceName(const QString& name);

    // Passwords and tokens come from the credential store, else from what an older run left in the file.
    QList<LocationSource> sources() const;
    // Writes changed credentials first; the file never carries them.
    QCoro::Task<> setSources(QList<LocationSource> sources);
    QMap<QString, QList<ServerConfig>> cachedSourceServers() const;
    QCoro::Task<> setCachedSourceServers(const QMap<QString, QList<ServerConfig>>& servers);
    QMap<QString, Profile> cachedSourceProfiles() const;
    QCoro::Task<> setCachedSourceProfiles(const QMap<QString, Profile>& profiles);
    QMap<QString, QString> aliases() const;
    QCoro::Task<> setAlias(const QString& uid, const QString& alias);
    QMap<QString, GeoOverride> geoOverrides() const;
    QCoro::Task<> setGeoOverride(const QString& uid, const std::optional<GeoOverride>& geo);
    QList<AppBinding> appBindings() const;
    QCoro::Task<> setAppBindings(const QList<AppBinding>& bindings);
    // Drops the source's caches, aliases, geo overrides and credentials.
    QCoro::Task<> forgetSource(QString id);

    QString corePath() const;
    QCoro::Task<> setCorePath(const QString& path);
    QStringList bypassRules() const;
    QCoro::Task<> setBypassRules(const QStringList& rules);
    QStringList tunnelRules() const;
    QCoro::Task<> setTunnelRules(const QStringList& rules);
    // Throws StorageError on a stored name that is no mode.
    SplitMode splitMode() const;
    QCoro::Task<> setSplitMode(SplitMode mode);
    QStringList splitApps() const;
    QCoro::Task<> setSplitApps(const QStringList& apps);
    bool systemProxy() const;
    QCoro::Task<> setSystemProxy(bool on);
    bool blockAds() const;
    QCoro::Task<> setBlockAds(bool on);
    bool bypassLan() const;
    QCoro::Task<> setBypassLan(bool on);
    QString dnsServers() const;
    QCoro::Task<> setDnsServers(const QString& servers);
    int httpPort() const;
    QCoro::Task<> setHttpPort(int port);
    int socksPort() const;
    QCoro::Task<> setSocksPort(int port);
    bool vpnMode() const;
    QCoro::Task<> setVpnMode(bool on);
    bool killSwitch() const;
    QCoro::Task<> setKillSwitch(bool on);
    AppThemeMode themeMode() const;
    QCoro::Task<> setThemeMode(AppThemeMode mode);
    bool quicGuard() const;
    QCoro::Task<> setQuicGuard(bool on);
    bool lanGuard() const;
    QCoro::Task<> setLanGuard(bool on);
    bool webRtcGuard() const;
    QCoro::Task<> setWebRtcGuard(bool on);
    bool ipv6Guard() const;
    QCoro::Task<> setIpv6Guard(bool on);
    bool dnsGuard() const;
    QCoro::Task<> setDnsGuard(bool on);
    bool timezoneGuard() const;
    QCoro::Task<> setTimezoneGuard(bool on);
    bool autoConnect() const;
    QCoro::Task<> setAutoConnect(bool on);
    bool startMinimised() const;
    QCoro::Task<> setStartMinimised(bool on);
    bool closeToTray() const;
    QCoro::Task<> setCloseToTray(bool on);
    bool detailedHome() const;
    QCoro::Task<> setDetailedHome(bool on);
    bool sidebarCollapsed() const;
    QCoro::Task<> setSidebarCollapsed(bool on);
    QString savedUsername() const;
    QCoro::Task<> setSavedUsername(const QString& name);
    QString savedPassword() const;
    // Stores a non-empty password in the credential store first, then drops any plain copy; "" removes both.
    QCoro::Task<> setSavedPassword(QString password);
    bool rememberMe() const;
    QCoro::Task<> setRememberMe(bool on);
    QCoro::Task<> setLaunchAtLogin(bool on);

    // Written by an older version only.
    QString baseUrl() const;
    std::optional<QString> token() const;
    std::optional<Profile> cachedProfile() const;
    QList<ServerConfig> cachedServers() const;
    // The same servers as stored, with the "id" each carried (a ServerConfig recomputes its id from its uid).
    QList<Json> cachedServerObjects() const;
    // Removes the older version's token for good, once its account is stored as a source.
    QCoro::Task<> clearLegacyToken();
    // Written by nothing.
    QString brand() const;

    QString prefsPath() const;

signals:
    void writeFinished(quint64 generation, const QString& error);

public:
    // One key of the table with its default.
    template<typename T>
    struct Pref
    {
        const char* key;
        T fallback;
    };

private:
    using ServerMap = QMap<QString, QList<ServerConfig>>;
    using SourceList = QList<LocationSource>;
    // A key's value as JSON, or as the records that stand in for it until the writer thread turns them into JSON:
    // that keeps the conversion of 5,000 servers or 10,000 sources off the UI thread.
    struct Value
    {
        std::shared_ptr<const Json> json;
        std::shared_ptr<const ServerMap> servers; // source_servers
        std::shared_ptr<const SourceList> sources; // location_sources, secrets still in them
    };
    struct Entry
    {
        std::string key;
        std::shared_ptr<const Json> value; // null only while records stand in for it
        // source_servers as records: what the setter was given, or what the first read decoded.
        mutable std::shared_ptr<const ServerMap> servers;
        // location_sources as the setter gave them; a read of stored JSON is not kept.
        std::shared_ptr<const SourceList> sources;
        // Whether the key's record reader accepts the value; unknown until first read.
        mutable std::optional<bool> decodable;
    };
    struct SnapshotEntry
    {
        std::string key;
        Value value;
    };
    // What the credential store confirmed for one entry; `failed` means unknown, never absent.
    struct Secret
    {
        CredentialStore::Entry::State state = CredentialStore::Entry::State::failed;
        QString value;
    };
    using Snapshot = std::vector<SnapshotEntry>;

    Storage(Options options, Json prefs);

    static QCoro::Task<std::unique_ptr<Storage>> load(Options options);
    static QCoro::Task<QHash<QString, Secret>> readFixedCredentials(QString service);
    // The entries of every listed source.
    QCoro::Task<> loadCredentials();
    QCoro::Task<> moveLegacyCredentials();

    const Json* value(const char* key) const;
    const Entry* find(const char* key) const;
    std::shared_ptr<const Json> shared(const char* key) const;
    bool read(const Pref<bool>& pref) const;
    int read(const Pref<int>& pref) const;
    QString read(const Pref<const char*>& pref) const;
    QStringList readList(const char* key) const;
    std::optional<QString> readText(const char* key) const;
    QCoro::Task<> write(const char* key, Json value);
    QCoro::Task<> remove(const char* key);
    // The value of a JSON-text key as JSON (an older run stored it as text); nothing when it does not parse.
    std::optional<Json> records(const char* key) const;
    // Replaces a JSON-text key; a stored value no reader accepts is copied aside first.
    void replaceRecords(const char* key, Json value);
    // Queues a copy of the key's stored value when no reader accepts it, before it is replaced.
    void keepUnreadable(const char* key);
    template<typename Result, typename Reader>
    Result decode(const char* key, Reader reader) const;
    bool undecodable(const char* key) const;
    void setEntry(const char* key, std::shared_ptr<const Json> value);
    void setServers(std::shared_ptr<const ServerMap> servers);
    // What a key holds now (nothing when absent) and puts it back; for a list the setter may have to undo.
    Value valueOf(const char* key) const;
    static Value valueIn(const Entry& entry);
    void restore(const char* key, Value value);
    void setSourceList(std::shared_ptr<const SourceList> sources);
    // Puts records in place of a key's JSON.
    template<typename Records>
    void setRecords(const char* key, std::shared_ptr<const Records> Entry::*field,
                    std::shared_ptr<const Records> records);
    static QByteArray serialise(const Snapshot& snapshot);

    // Completes once a write holding `generation` committed; throws StorageError when that write failed.
    QCoro::Task<> commit(quint64 generation);
    void startWrite();
    static QCoro::Task<> runWrite(QPointer<Storage> self, QString folder, Snapshot snapshot,
                                  QList<std::pair<QString, QByteArray>> copies, quint64 generation);

    static QString passwordEntry(const QString& sourceId);
    static QString tokenEntry(const QString& sourceId);
    std::optional<QString> secret(const QString& key) const;
    QCoro::Task<> forgetCredentials(QString sourceId);
    // Drops a plain key, then the entry that holds its value, unless the store confirmed there is none.
    QCoro::Task<> dropCredential(const char* plainKey, QString entry);
    // True when every entry is gone.
    QCoro::Task<bool> removeSecrets(QStringList keys);

    Options m_options;
    std::vector<Entry> m_entries;
    quint64 m_generation = 0;
    quint64 m_committed = 0;
    bool m_writing = false;
    QList<std::pair<QString, QByteArray>> m_pendingCopies;
    // While a setSources waits for its credentials, the file keeps the list it had.
    Value m_sourcesOnDisk;
    bool m_sourcesOnDiskHeld = false;
    int m_credentialPhases = 0;

    CredentialStore m_credentials;
    QHash<QString, Secret> m_confirmed;
    QHash<QString, std::optional<QString>> m_wanted;

    static inline std::unique_ptr<Storage> s_instance;
};

// Any failure, from text that is no JSON to one element its reader refuses, reads as the empty value.
template<typename Result, typename Reader>
Result Storage::decode(const char* name, Reader reader) const
{
    const Entry* entry = find(name);
    if (!entry || !entry->value || entry->value->is_null()) {
        return Result{};
    }
    const Json* json = entry->value.get();
    std::optional<Json> parsed;
    if (json->is_string()) {
        parsed = JsonText::parse(QByteArrayView(json->get_ref<const std::string&>()), JsonText::anySize);
        if (!parsed) {
            entry->decodable = false;
            return Result{};
        }
        json = &*parsed;
    }
    try {
        Result result = reader(*json);
        entry->decodable = true;
        return result;
    } catch (const RecordError&) {
        entry->decodable = false;
        return Result{};
    }
}
