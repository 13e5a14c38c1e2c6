#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "services/http_client.h"

// How long one exchange may take and how much it may read. A zero `connect`, `head` or `stall` is no limit;
// the total limit always holds.
struct HttpLimits
{
    std::chrono::milliseconds connect{}; // to the request written out; zero leaves the connection to `head`
    std::chrono::milliseconds head{}; // to the status and headers, from the start (or the request, or a redirect)
    std::chrono::milliseconds stall{}; // the longest pause while the body arrives
    std::chrono::milliseconds total{std::chrono::seconds(60)}; // the whole exchange, body included
    // Bytes a second a long body must keep up: every byte received adds 1/minRate s to `total`, so a large
    // download gets the time its size needs and a drip still ends. Zero keeps `total` fixed.
    qint64 minRate = 0;
    qint64 maxBody = 32LL * 1024 * 1024;
};

// A reply with an HTTP status, whatever the status: a 4xx/5xx is an answer too.
struct HttpAnswer
{
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body; // empty when the body went to a sink
    QUrl url; // after the redirects followed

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
        tls, // the server's certificate was refused
        notTls, // the TLS handshake failed without a certificate to refuse: most often a port without TLS
        malformed, // the answer broke HTTP (no status line, an unreadable length, an encoding not asked for)
        network, // any other failure
        rejected, // a body sink refused the answer; `message` is its sentence
    };

    HttpFailure(Kind kind, QNetworkReply::NetworkError error, QString host, QString message = {});

    Kind kind() const { return m_kind; }
    QNetworkReply::NetworkError error() const { return m_error; }
    QString host() const { return m_host; }
    // "Connection refused", without the host.
    QString phrase() const;
    // "<phrase>: <host>", e.g. "Connection refused: panel.example.com".
    QString detail() const;
    // The sink's sentence for `rejected`, else `detail`. For `malformed`, `message` given here is the phrase.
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

// One request on a client, with our own deadlines and a body cap, over a socket of its own on the calling
// thread: HTTP/1.1, one request per connection, never sent twice. Redirects are followed (at most the request's
// maximum, never from https to http) unless the request asks for ManualRedirectPolicy. Nothing is decoded: the
// request asks for the identity encoding, and a compressed answer is a failure. Every HTTP client of the program
// sends through here.
class HttpExchange : public QObject
{
    Q_OBJECT

public:
    static QCoro::Task<HttpAnswer> send(HttpClient* client, QNetworkRequest request, QByteArray method = "GET",
                                        std::optional<QByteArray> body = std::nullopt, HttpLimits limits = {},
                                        HttpBodySink sink = {});

    // 301, 302, 303, 307 or 308.
    static bool isRedirect(int status);
    // http or https.
    static bool isWebScheme(const QUrl& url);

    ~HttpExchange() override;

signals:
    void settled();

private:
    enum class Stage { head, body };
    enum class Framing { none, length, chunked, untilClose };
    enum class ChunkStep { size, data, dataEnd, trailer };

    HttpExchange(HttpClient* client, QNetworkRequest request, QByteArray method, std::optional<QByteArray> body,
                 HttpLimits limits, HttpBodySink sink);

    void open();
    void writeRequest();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onClosed();
    void process();
    bool readHead();
    bool takeHead(const QByteArray& head);
    bool followRedirect(int status, const QByteArray& location);
    bool readBody();
    bool readChunked();
    bool deliverRemaining();
    bool deliver(QByteArrayView piece);
    bool startBody();
    void extendTotal();
    void fail(HttpFailure::Kind kind, QNetworkReply::NetworkError error = QNetworkReply::NoError,
              const QString& message = {});
    void malformed(const QString& phrase);
    void complete();
    void finish();
    void dropSocket();

    QPointer<HttpClient> m_client;
    QNetworkRequest m_request;
    QByteArray m_method;
    std::optional<QByteArray> m_body;
    HttpLimits m_limits;
    HttpBodySink m_sink;
    QUrl m_url;
    int m_redirects = 0;
    QAbstractSocket* m_socket = nullptr;
    bool m_sawCertificateErrors = false;
    bool m_absoluteTarget = false; // plain http through a proxy: the request line names the whole URL
    QTimer m_connectTimer;
    QTimer m_headTimer;
    QTimer m_stallTimer;
    QTimer m_totalTimer;
    QElapsedTimer m_clock;
    QByteArray m_buffer; // bytes read and not yet taken
    Stage m_stage = Stage::head;
    Framing m_framing = Framing::none;
    ChunkStep m_chunkStep = ChunkStep::size;
    qint64 m_remaining = 0; // of the announced length, or of the current chunk
    qint64 m_received = 0;
    bool m_done = false;
    HttpAnswer m_answer;
    std::optional<HttpFailure> m_failure;
};
