#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include "models/server_config.h"
#include "models/subscription_usage.h"
#include "services/share_link.h"

class HttpClient;

struct SubscriptionResult
{
    QList<ServerConfig> servers{}; // empty on failure
    std::optional<QString> title{};
    std::optional<SubscriptionUsage> usage{};
    std::optional<QString> error{}; // the sentence to show; absent on success
};

struct SubscriptionOptions
{
    std::chrono::milliseconds limit{std::chrono::seconds(25)}; // the whole exchange, body included
    qint64 maxBody = 32LL * 1024 * 1024;
    // A subscription listing more is refused: each server costs about 2 KB held, and more again in every list,
    // map and stored copy.
    qsizetype maxServers = 50'000;
};

// Fetches a subscription URL and reads its servers, title and quota.
class SubscriptionService
{
public:
    explicit SubscriptionService(SubscriptionOptions options = {});
    ~SubscriptionService();
    SubscriptionService(const SubscriptionService&) = delete;
    SubscriptionService& operator=(const SubscriptionService&) = delete;

    // Never fails: every failure is the result's `error`.
    QCoro::Task<SubscriptionResult> fetch(QString url, QString sourceId);
    void close();

    // Nothing when the text is not a URL this service fetches.
    static std::optional<QUrl> normalise(const QString& text);
    // A JSON list, an object with "servers", or share links (the whole text possibly one base64 block). Reading
    // stops at the first server past `maxServers`.
    static ParsedLinks parseBody(const QString& text, const QString& sourceId,
                                 qsizetype maxServers = ShareLink::anyNumber);
    // Nothing when the text is no JSON list of entries this service reads.
    static std::optional<ParsedLinks> tryJson(const QString& text, const QString& sourceId,
                                              qsizetype maxServers = ShareLink::anyNumber);
    // The sentence of a subscription that lists more servers than the cap.
    static QString tooManyServers(qsizetype maxServers);
    // The "profile-title" header: as sent, or "base64:" and the base64 of a UTF-8 name.
    static std::optional<QString> title(const std::optional<QByteArray>& header);

private:
    SubscriptionOptions m_options;
    HttpClient* m_client = nullptr;
};
