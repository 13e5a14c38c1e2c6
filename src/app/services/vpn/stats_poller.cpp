#include "stats_poller.h"

#include <algorithm>

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "services/vpn/stats_totals.h"

StatsPoller::StatsPoller(StatsPollerSettings settings, Clock clock, Active active, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(std::move(clock))
    , m_active(std::move(active))
{
    // Loopback only, never through the user's or the tunnel's proxy.
    m_client.setProxy(QNetworkProxy::NoProxy);
    m_timer.setInterval(m_settings.interval);
    connect(&m_timer, &QTimer::timeout, this, &StatsPoller::tick);
    // setTransferTimeout only limits idle time; a body that drips must end too.
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_inFlight) {
            finish(m_inFlight, m_session, true);
        }
    });
}

void StatsPoller::start(quint16 port, QByteArray secret, std::chrono::milliseconds connectedAt)
{
    stop();
    m_port = port;
    m_secret = std::move(secret);
    m_connectedAt = connectedAt;
    m_lastUpload = 0;
    m_lastDownload = 0;
    m_timer.start();
}

void StatsPoller::stop()
{
    m_timer.stop();
    m_limit.stop();
    // A new session: whatever the old one still delivers is dropped.
    ++m_session;
    if (QNetworkReply* reply = m_inFlight) {
        m_inFlight.clear();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_body.clear();
}

void StatsPoller::tick()
{
    if (m_inFlight || !m_active()) {
        return;
    }
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/connections").arg(m_port)));
    request.setRawHeader("Authorization", "Bearer " + m_secret);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    m_body.clear();
    m_tooLarge = false;
    QNetworkReply* reply = m_client.get(request);
    m_inFlight = reply;
    const quint64 session = m_session;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply != m_inFlight) {
            return;
        }
        const QByteArray chunk = reply->read(m_settings.maxBodyBytes - m_body.size() + 1);
        m_body += chunk;
        if (m_body.size() > m_settings.maxBodyBytes) {
            m_tooLarge = true;
            finish(reply, m_session, true);
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, session] { finish(reply, session, false); });
    m_limit.start(m_settings.limit);
}

void StatsPoller::finish(QNetworkReply* reply, quint64 session, bool failed)
{
    if (reply != m_inFlight || session != m_session) {
        return;
    }
    m_inFlight.clear();
    m_limit.stop();
    reply->disconnect(this);
    qint64 upload = m_lastUpload;
    qint64 download = m_lastDownload;
    if (!failed && !m_tooLarge && reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        m_body += reply->readAll();
        if (m_body.size() <= m_settings.maxBodyBytes) {
            const StatsTotals totals = StatsTotals::parse(m_body);
            upload = totals.upload.value_or(upload);
            download = totals.download.value_or(download);
        }
    }
    reply->abort();
    reply->deleteLater();
    m_body.clear();

    // Totals are within 0..2^62, so these differences cannot overflow.
    const VpnStats sample{
        .uploadRate = std::clamp(upload - m_lastUpload, qint64(0), StatsTotals::maxValue),
        .downloadRate = std::clamp(download - m_lastDownload, qint64(0), StatsTotals::maxValue),
        .uploadTotal = upload,
        .downloadTotal = download,
        .connectedFor = std::max(m_clock() - m_connectedAt, std::chrono::milliseconds(0)),
    };
    m_lastUpload = upload;
    m_lastDownload = download;
    emit sampled(sample);
}
