#pragma once

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "services/vpn/vpn_engine.h"

class QNetworkReply;

struct StatsPollerSettings
{
    std::chrono::milliseconds interval{std::chrono::seconds(1)};
    std::chrono::milliseconds limit{900}; // the whole request, head and body
    qint64 maxBodyBytes = 16LL * 1024 * 1024;
};

// Asks the core's statistics API for its totals once per interval and turns them into traffic samples. A tick
// is skipped while the previous request is still out; a reply that arrives after `stop` is dropped.
class StatsPoller : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::milliseconds()>;
    using Active = std::function<bool()>;

    StatsPoller(StatsPollerSettings settings, Clock clock, Active active, QObject* parent = nullptr);

    // Starts from zero totals; `connectedAt` is on the clock's scale.
    void start(quint16 port, QByteArray secret, std::chrono::milliseconds connectedAt);
    void stop();
    bool running() const { return m_timer.isActive(); }

signals:
    void sampled(const VpnStats& sample);

private:
    void tick();
    void finish(QNetworkReply* reply, quint64 session, bool timedOut);

    StatsPollerSettings m_settings;
    Clock m_clock;
    Active m_active;
    QNetworkAccessManager m_client;
    QTimer m_timer;
    QTimer m_limit;
    QPointer<QNetworkReply> m_inFlight;
    QByteArray m_body;
    bool m_tooLarge = false;
    quint64 m_session = 0;
    quint16 m_port = 0;
    QByteArray m_secret;
    std::chrono::milliseconds m_connectedAt{0};
    qint64 m_lastUpload = 0;
    qint64 m_lastDownload = 0;
};
