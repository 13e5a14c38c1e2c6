#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;

// How long one exchange may take and how much it may read. A zero duration is no limit.
struct HttpLimits
{
    std::chrono::milliseconds head{}; // from sending (or a followed redirect) to the status and headers
    std::chrono::milliseconds stall{}; // the longest pause while the body arrives
    std::chrono::milliseconds total{}; // the whole exchange, body included
    qint64 maxBody = 32LL * 1024 * 1024; // decoded bytes
};

// A reply with an HTTP status, whatever the status: a 4xx/5xx is an answer too.
struct HttpAnswer
{
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body; // empty when the body went to a sink
    QUrl url; // after the redirects Qt followed

    // The first header of that name, any case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

// An exchange that ended without an answer. The texts name only the host, never a path, query or user-info.
class HttpFailure : public std::exception
{
public:
    enum class Kind {
        headTimeout,
        stalled,
        totalTimeout,
        tooLarge,
        connection, // the socket or the proxy failed
        tls,
        network, // any other failure of the HTTP client
        rejected, // a body sink refused the answer; `message` is its sentence
    };

    HttpFailure(Kind kind, QNetworkReply::NetworkError error, QString host, QString message = {});

    Kind kind() const { return m_kind; }
    QNetworkReply::NetworkError error() const { return m_error; }
    QString host() const { return m_host; }
    // "<phrase>: <host>", e.g. "Connection refused: panel.example.com".
    QString detail() const;
    // The sink's sentence for `rejected`, else `detail`.
    QString message() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QNetworkReply::NetworkError m_error;
    QString m_host;
    QString m_message;
    std::string m_what;
};

// Receives a body piece by piece instead of keeping it. Either callback may refuse with a sentence, which
// ends the exchange as `rejected`.
struct HttpBodySink
{
    std::function<std::optional<QString>(const HttpAnswer& head)> onHead; // before the first piece
    std::function<std::optional<QString>(QByteArrayView piece)> onPiece;
};

// One request on a client, with our own deadlines and a body cap. Every HTTP client of the program sends
// through here.
class HttpExchange : public QObject
{
    Q_OBJECT

public:
    static QCoro::Task<HttpAnswer> send(QNetworkAccessManager* client, QNetworkRequest request,
                                        QByteArray method = "GET", std::optional<QByteArray> body = std::nullopt,
                                        HttpLimits limits = {}, HttpBodySink sink = {});

    // The fixed phrase for a failure kind of Qt's client; never Qt's own text, which carries the whole URL.
    static QString phrase(QNetworkReply::NetworkError error);

    ~HttpExchange() override;

signals:
    void settled();

private:
    HttpExchange(QNetworkReply* reply, HttpLimits limits, HttpBodySink sink);

    void onHead();
    void onRedirected(const QUrl& url);
    void onReadyRead();
    void onFinished();
    bool deliver(const QByteArray& piece);
    bool startBody();
    HttpAnswer head() const;
    void fail(HttpFailure::Kind kind, QNetworkReply::NetworkError error = QNetworkReply::NoError,
              const QString& message = {});
    void finish();
    QString host() const;

    QPointer<QNetworkReply> m_reply;
    HttpLimits m_limits;
    HttpBodySink m_sink;
    QString m_host;
    QTimer m_headTimer;
    QTimer m_stallTimer;
    QTimer m_totalTimer;
    qint64 m_received = 0;
    bool m_bodyStarted = false;
    bool m_done = false;
    HttpAnswer m_answer;
    std::optional<HttpFailure> m_failure;
};
