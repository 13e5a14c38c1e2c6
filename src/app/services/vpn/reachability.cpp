#include "reachability.h"

#include <memory>

#include <qcoro/qcorosignal.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace {

// One probe's verdict, reached at the head of the answer, at a failure or when a limit passes.
class ProbeVerdict : public QObject
{
    Q_OBJECT

public:
    ProbeVerdict(QNetworkReply* reply, std::chrono::milliseconds limit)
        : m_reply(reply)
        , m_limit(limit)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { decide(false); });
        // The connection gets the limit, then the head gets it again once the request is out.
        connect(reply, &QNetworkReply::requestSent, this, [this] { m_timer.start(m_limit); });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid()) {
                // Decided by the head alone: a body that never ends must not hold the probe.
                decide(status.toInt() == 204 || status.toInt() == 200);
            }
        });
        connect(reply, &QNetworkReply::finished, this, [this] {
            const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            decide(m_reply->error() == QNetworkReply::NoError && (status.toInt() == 204 || status.toInt() == 200));
        });
        m_timer.start(m_limit);
    }

    bool decided() const { return m_verdict.has_value(); }
    bool verdict() const { return m_verdict.value_or(false); }

signals:
    void settled();

private:
    void decide(bool verdict)
    {
        if (m_verdict) {
            return;
        }
        m_verdict = verdict;
        m_timer.stop();
        // Queued: the caller resumes from the event loop, never inside the reply's own signal.
        QTimer::singleShot(0, this, &ProbeVerdict::settled);
    }

    QNetworkReply* m_reply;
    std::chrono::milliseconds m_limit;
    QTimer m_timer;
    std::optional<bool> m_verdict;
};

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
    // A client of its own with its proxy set outright, so neither the system's proxy nor Qt's loopback
    // exception decides the route.
    const auto client = std::make_unique<QNetworkAccessManager>();
    client->setProxy(viaPort ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), *viaPort)
                             : QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request(url);
    // Qt 6 follows redirects by default, which would make a captive portal's 301 look like a success.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    QNetworkReply* reply = client->get(request);
    const auto verdict = std::make_unique<ProbeVerdict>(reply, limit);
    if (!verdict->decided()) {
        co_await qCoro(verdict.get(), &ProbeVerdict::settled);
    }
    const bool reachable = verdict->verdict();
    // Closed forcibly on every path; deleting a running reply aborts it.
    reply->disconnect();
    reply->abort();
    co_return reachable;
}

#include "reachability.moc"
