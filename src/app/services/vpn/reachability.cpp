#include "reachability.h"

#include <QNetworkProxy>
#include <QNetworkRequest>

#include "services/http_client.h"
#include "services/http_exchange.h"

namespace {

const QStringList defaultProbeHosts{QStringLiteral("connectivitycheck.gstatic.com"),
                                    QStringLiteral("cp.cloudflare.com")};

} // namespace

QStringList Reachability::probeHosts()
{
    return s_probeHosts.value_or(defaultProbeHosts);
}

void Reachability::setProbeHosts(QStringList hosts)
{
    s_probeHosts = std::move(hosts);
}

QCoro::Task<bool> Reachability::online(std::chrono::milliseconds limit, std::optional<quint16> viaPort)
{
    for (const QString& host : probeHosts()) {
        const QUrl url(QStringLiteral("http://%1/generate_204").arg(host));
        QCoro::Task<bool> probing = probe(url, limit, viaPort);
        const bool reached = co_await std::move(probing);
        if (reached) {
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<bool> Reachability::probe(QUrl url, std::chrono::milliseconds limit, std::optional<quint16> viaPort)
{
    // A client of its own with its proxy set outright, so that nothing else decides the route.
    const QNetworkProxy proxy = viaPort ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), *viaPort)
                                        : QNetworkProxy(QNetworkProxy::NoProxy);
    HttpClient client([proxy](const QUrl&) { return proxy; });
    QNetworkRequest request(url);
    // A captive portal's 301 must not look like a success.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    int status = 0;
    // Decided by the head alone: the body is refused, so one that never ends cannot hold the probe.
    HttpBodySink sink{.onHead = [&status](const HttpAnswer& head) -> std::optional<QString> {
                          status = head.status;
                          return QStringLiteral("decided");
                      },
                      .onPiece = {}};
    // The connection gets the limit, then the head gets it again once the request is out.
    const HttpLimits limits{.connect = limit, .head = limit, .total = 2 * limit};
    try {
        // Named first: g++ 12 destroys twice the members of an aggregate built inside a co_await expression.
        QCoro::Task<HttpAnswer> sending =
            HttpExchange::send(&client, request, "GET", std::nullopt, limits, std::move(sink));
        co_await std::move(sending);
    } catch (const HttpFailure&) {
        // The sink's refusal ends every exchange that reached a head; `status` tells the rest.
    }
    co_return status == 204 || status == 200;
}
