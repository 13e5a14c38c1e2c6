#include "services/subscription_service.h"

#include <qcoro/qcorofuture.h>

#include <QLocale>
#include <QNetworkRequest>
#include <QUrl>

#include "base/background_pool.h"
#include "base/json_text.h"
#include "services/http_exchange.h"
#include "services/vpn/local_proxy.h"

namespace {

std::optional<QString> textValue(const Json& object, const char* key)
{
    const auto value = object.find(key);
    if (value == object.end() || !value->is_string()) {
        return std::nullopt;
    }
    return JsonText::fromStd(value->get<std::string>());
}

QString failureText(const HttpFailure& failure)
{
    switch (failure.kind()) {
    case HttpFailure::Kind::totalTimeout:
    case HttpFailure::Kind::headTimeout:
    case HttpFailure::Kind::stalled:
        return QStringLiteral("The subscription took too long to answer.");
    case HttpFailure::Kind::connection:
        return QStringLiteral("Cannot reach the subscription (") + failure.detail() + QStringLiteral(").");
    default:
        return QStringLiteral("Could not fetch the subscription: ") + failure.detail() + u'.';
    }
}

} // namespace

SubscriptionService::SubscriptionService(SubscriptionOptions options)
    : m_options(options)
    , m_client(LocalProxy::client())
{ }

SubscriptionService::~SubscriptionService()
{
    close();
}

void SubscriptionService::close()
{
    LocalProxy::close(m_client);
    m_client = nullptr;
}

std::optional<QUrl> SubscriptionService::normalise(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    if (!trimmed.startsWith(QLatin1String("http://")) && !trimmed.startsWith(QLatin1String("https://"))) {
        trimmed.prepend(QStringLiteral("https://"));
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QCoro::Task<SubscriptionResult> SubscriptionService::fetch(QString url, QString sourceId)
{
    const auto target = normalise(url);
    if (!target) {
        co_return SubscriptionResult{.error = QStringLiteral("That does not look like a URL.")};
    }
    if (!target->userInfo().isEmpty()) {
        // Never sent, and never kept: the registry stores the address only once it answered.
        co_return SubscriptionResult{
            .error = QStringLiteral("Use a subscription address without a user name or password in it.")};
    }
    QNetworkRequest request(*target);
    request.setRawHeader("User-Agent", "Korvandish/1.0");
    request.setRawHeader("Accept", "*/*");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // Nothing of `this` is touched after the wait: the owner may close or drop the service meanwhile.
    HttpAnswer answer;
    try {
        // Named first: g++ 12 destroys twice the members of an aggregate (the limits, the default body sink)
        // built inside a co_await expression.
        QCoro::Task<HttpAnswer> sending = HttpExchange::send(m_client, request, "GET", std::nullopt,
                                                             {.total = m_options.limit, .maxBody = m_options.maxBody});
        answer = co_await std::move(sending);
    } catch (const HttpFailure& failure) {
        co_return SubscriptionResult{.error = failureText(failure)};
    }
    if (answer.status >= 400) {
        co_return SubscriptionResult{.error = QStringLiteral("The subscription answered HTTP %1.").arg(answer.status)};
    }
    // Thousands of links take tens of milliseconds to parse: off the UI thread, below its priority.
    // Temporaries inside a co_await expression are destroyed twice by g++ 12: the future is named first.
    QFuture<ParsedLinks> parsing = BackgroundPool::run([body = answer.body, sourceId, cap = m_options.maxServers] {
        return parseBody(QString::fromUtf8(body), sourceId, cap);
    });
    const ParsedLinks parsed = co_await parsing;
    if (parsed.tooMany) {
        co_return SubscriptionResult{.error = tooManyServers(m_options.maxServers)};
    }
    if (parsed.servers.isEmpty()) {
        co_return SubscriptionResult{.error = parsed.errors.isEmpty()
                                         ? QStringLiteral("The subscription returned nothing this app can use.")
                                         : QStringLiteral("No usable configs. First problem: ")
                                             + parsed.errors.first()};
    }
    const auto header = [&answer](QByteArrayView name) -> std::optional<QByteArray> {
        return answer.hasHeader(name) ? std::optional(answer.header(name)) : std::nullopt;
    };
    const auto usageHeader = header("subscription-userinfo");
    co_return SubscriptionResult{
        .servers = parsed.servers,
        .title = title(header("profile-title")),
        .usage =
            SubscriptionUsage::fromHeader(usageHeader ? std::optional(QString::fromUtf8(*usageHeader)) : std::nullopt),
    };
}

ParsedLinks SubscriptionService::parseBody(const QString& text, const QString& sourceId, qsizetype maxServers)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'[') || trimmed.startsWith(u'{')) {
        if (auto servers = tryJson(trimmed, sourceId, maxServers)) {
            return std::move(*servers);
        }
    }
    return ShareLink::parseMany(trimmed, sourceId, maxServers);
}

std::optional<ParsedLinks> SubscriptionService::tryJson(const QString& text, const QString& sourceId,
                                                        qsizetype maxServers)
{
    const auto document = JsonText::parseText(text);
    if (!document) {
        return std::nullopt;
    }
    const Json* entries = nullptr;
    if (document->is_array()) {
        entries = &*document;
    } else if (document->is_object()) {
        const auto servers = document->find("servers");
        if (servers != document->end() && servers->is_array()) {
            entries = &*servers;
        }
    }
    if (!entries) {
        return std::nullopt;
    }
    ParsedLinks result;
    QList<ServerConfig>& servers = result.servers;
    try {
        for (const Json& entry : *entries) {
            if (!entry.is_object()) {
                return std::nullopt;
            }
            std::optional<ServerConfig> server;
            if (entry.contains("outbound")) {
                if (!entry["outbound"].is_object()) {
                    return std::nullopt;
                }
                server = ServerConfig::fromJson(entry, sourceId);
            } else {
                const QString link = textValue(entry, "link").value_or(textValue(entry, "url").value_or(QString()));
                if (link.isEmpty() || !link.contains(QLatin1String("://"))) {
                    continue;
                }
                server = ShareLink::parse(link, sourceId);
            }
            if (!server) {
                continue;
            }
            if (servers.size() == maxServers) {
                result.tooMany = true;
                return result;
            }
            servers.append(std::move(*server));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (servers.isEmpty()) {
        return std::nullopt;
    }
    return result;
}

QString SubscriptionService::tooManyServers(qsizetype maxServers)
{
    const QString count = QLocale(QLocale::English).toString(maxServers);
    return QStringLiteral("The subscription lists more than %1 servers; this app takes at most %1.").arg(count);
}

std::optional<QString> SubscriptionService::title(const std::optional<QByteArray>& header)
{
    if (!header || header->isEmpty()) {
        return std::nullopt;
    }
    if (!header->startsWith("base64:")) {
        return QString::fromUtf8(*header);
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(header->mid(7).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8(decoded.decoded);
}
