#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "models/client_origin.h"
#include "models/geo_override.h"
#include "models/location_source.h"
#include "models/profile.h"
#include "models/server_config.h"
#include "models/subscription_usage.h"
#include "services/api.h"
#include "services/subscription_service.h"

class Storage;

// The result of pasting share links into the manual source.
struct ImportOutcome
{
    int added = 0;
    int updated = 0;
    QStringList skipped; // the error lines
    std::optional<QString> error; // only when nothing was parsed

    QString summary() const;
};

struct SourceRegistryOptions
{
    PanelApiOptions panel{};
    SubscriptionOptions subscriptions{};
    // The addresses a typed panel address is probed at (tests map names to loopback ports).
    std::function<PanelApi::Candidates(const QString& typed)> candidates = PanelApi::baseUrlCandidates;
    // The time a refresh records; empty reads the system clock.
    std::function<QDateTime()> now{};
};

// Every location source with what was learnt about it, merged into the one server list the program shows and
// connects to, with the user's aliases and map positions applied. Every change is persisted before it
// completes. After `dispose`, nothing running is stored or persisted any more.
class SourceRegistry : public QObject
{
    Q_OBJECT

public:
    explicit SourceRegistry(Storage& storage, SourceRegistryOptions options = {}, QObject* parent = nullptr);
    ~SourceRegistry() override;

    // The refusal of a typed address without a scheme that only plain http answered.
    static inline const QString plainHttpOnly =
        QStringLiteral("This panel answers only over plain http, which would send your password unencrypted. "
                       "Type the address with http:// to sign in anyway.");

    // Pinned sources first, each group in stored order. Implicitly shared: a call copies no source.
    QList<LocationSource> sources() const;
    // The servers of every enabled source, overrides applied.
    const QList<ServerConfig>& servers() const;
    QList<ServerConfig> serversOf(const QString& id) const;
    // The length of `serversOf`, without copying a server.
    int serverCountOf(const QString& id) const;
    QList<LocationSource> accounts() const;
    std::optional<LocationSource> primaryAccount() const;
    std::optional<LocationSource> sourceById(const QString& id) const;
    std::shared_ptr<PanelApi> apiOf(const QString& id) const { return m_apis.value(id); }
    std::optional<Profile> profileOf(const QString& id) const;
    std::optional<QString> blockedReasonOf(const QString& id) const { return m_blockedReasons.value(id); }
    std::optional<SubscriptionUsage> usageOf(const QString& id) const;
    std::optional<ClientOrigin> originOf(const QString& id) const;
    const std::optional<ApiException>& lastLoginError() const { return m_lastLoginError; }
    const QString& lastBaseUrl() const { return m_lastBaseUrl; }

    QCoro::Task<> load();
    // Throws the first failure once every refresh has ended.
    QCoro::Task<> refreshAll();
    QCoro::Task<> refresh(QString id);
    // Nothing on success, else the sentence to show.
    QCoro::Task<std::optional<QString>> addAccount(QString address, QString username, QString password);
    QCoro::Task<std::optional<QString>> addSubscription(QString url, QString name);
    QCoro::Task<ImportOutcome> addManual(QString text);
    QCoro::Task<> removeMany(QStringList ids);
    QCoro::Task<> setPinned(QString id, bool pinned);
    QCoro::Task<> rename(QString id, QString label);
    QCoro::Task<> setEnabled(QString id, bool enabled);
    QCoro::Task<> setAlias(QString uid, QString text);
    QCoro::Task<> setGeo(QString uid, std::optional<GeoOverride> geo);
    // Keeps the heartbeat's answer and starts writing the profile cache without waiting for it.
    void applyHeartbeat(const QString& id, const Profile& profile, const std::optional<QString>& blockedReason);
    void dispose();

    // The server as handed out: the user's alias and placement applied.
    ServerConfig overridden(const ServerConfig& server) const;

private:
    QCoro::Task<> persist();
    bool dropStoredUserInfo();
    QCoro::Task<> migrateLegacy();
    QCoro::Task<> refreshSubscription(LocationSource source);
    QCoro::Task<> refreshAccount(LocationSource source);
    // True when the login succeeded; false on a panel failure or without stored credentials.
    QCoro::Task<bool> signInAgain(QString id, std::shared_ptr<PanelApi> api);
    void absorb(const QString& id, const ClientSession& session);
    void buildApi(const LocationSource& source);
    bool has(const QString& id) const;
    // Replaces the first source with that id by a copy of its current record with the changes.
    void replace(const QString& id, const std::function<LocationSource::Changes(const LocationSource&)>& changes);
    void changed()
    {
        m_ordered.reset();
        m_merged.reset();
    }
    void readOverrides();
    QDateTime now() const;

    Storage& m_storage;
    SourceRegistryOptions m_options;
    std::unique_ptr<SubscriptionService> m_subscriptions;
    QList<LocationSource> m_sources;
    QMap<QString, QList<ServerConfig>> m_servers;
    QMap<QString, Profile> m_profiles;
    QHash<QString, ClientOrigin> m_origins;
    QHash<QString, SubscriptionUsage> m_usage;
    QHash<QString, std::shared_ptr<PanelApi>> m_apis;
    QHash<QString, std::optional<QString>> m_blockedReasons;
    // Hashes: the override step looks every handed-out server up in both.
    QHash<QString, QString> m_aliases;
    QHash<QString, GeoOverride> m_geo;
    std::optional<ApiException> m_lastLoginError;
    QString m_lastBaseUrl;
    bool m_disposed = false;
    // Built when first asked for after a change: a page's sync per notification copies no source.
    mutable std::optional<QList<LocationSource>> m_ordered;
    mutable std::optional<QList<ServerConfig>> m_merged;
};
