#include "services/http_exchange.h"

#include <qcoro/qcorosignal.h>

#include <QNetworkAccessManager>

namespace {

using Error = QNetworkReply::NetworkError;

// Qt sets these from an HTTP status; a reply carrying one is an answer, not a failure.
bool comesFromStatus(Error error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error < QNetworkReply::ProtocolUnknownError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

HttpFailure::Kind kindOf(Error error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return HttpFailure::Kind::connection;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpFailure::Kind::tls;
    default:
        return HttpFailure::Kind::network;
    }
}

QString ownPhrase(HttpFailure::Kind kind)
{
    switch (kind) {
    case HttpFailure::Kind::headTimeout:
        return QStringLiteral("No answer in time");
    case HttpFailure::Kind::stalled:
        return QStringLiteral("The server stopped sending data");
    case HttpFailure::Kind::totalTimeout:
        return QStringLiteral("The exchange took too long");
    case HttpFailure::Kind::tooLarge:
        return QStringLiteral("The answer is too large");
    default:
        return {};
    }
}

void startIfLimited(QTimer& timer, std::chrono::milliseconds limit)
{
    if (limit.count() > 0) {
        timer.start(limit);
    }
}

} // namespace

QByteArray HttpAnswer::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool HttpAnswer::hasHeader(QByteArrayView name) const
{
    for (const auto& pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

HttpFailure::HttpFailure(Kind kind, QNetworkReply::NetworkError error, QString host, QString message)
    : m_kind(kind)
    , m_error(error)
    , m_host(std::move(host))
    , m_message(std::move(message))
    , m_what(this->message().toStdString())
{ }

QString HttpFailure::detail() const
{
    QString phrase = ownPhrase(m_kind);
    if (phrase.isEmpty()) {
        phrase = HttpExchange::phrase(m_error);
    }
    return m_host.isEmpty() ? phrase : phrase + QStringLiteral(": ") + m_host;
}

QString HttpFailure::message() const
{
    return m_kind == Kind::rejected ? m_message : detail();
}

QString HttpExchange::phrase(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Connection closed by the server");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Host not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("Connection timed out");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("Request cancelled");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Secure connection failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("Network unavailable");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("Too many redirects");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Redirected to an insecure address");
    case QNetworkReply::ProxyConnectionRefusedError:
        return QStringLiteral("The local proxy refused the connection");
    case QNetworkReply::ProxyConnectionClosedError:
        return QStringLiteral("The local proxy closed the connection");
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("Local proxy not found");
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("The local proxy timed out");
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("The proxy asked for a password");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("Unsupported address scheme");
    case QNetworkReply::ProtocolInvalidOperationError:
        return QStringLiteral("Invalid request");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("The server broke the protocol");
    default:
        return QStringLiteral("Network failure");
    }
}

QCoro::Task<HttpAnswer> HttpExchange::send(QNetworkAccessManager* client, QNetworkRequest request, QByteArray method,
                                           std::optional<QByteArray> body, HttpLimits limits, HttpBodySink sink)
{
    const QString host = request.url().host();
    if (!client) {
        throw HttpFailure(HttpFailure::Kind::network, QNetworkReply::OperationCanceledError, host);
    }
    QNetworkReply* reply = nullptr;
    if (method == "GET" && !body) {
        reply = client->get(request);
    } else if (method == "POST") {
        reply = client->post(request, body.value_or(QByteArray()));
    } else if (body) {
        reply = client->sendCustomRequest(request, method, *body);
    } else {
        reply = client->sendCustomRequest(request, method);
    }
    const std::unique_ptr<HttpExchange> exchange(new HttpExchange(reply, limits, std::move(sink)));
    if (!exchange->m_done) {
        co_await qCoro(exchange.get(), &HttpExchange::settled);
    }
    if (exchange->m_failure) {
        throw *exchange->m_failure;
    }
    co_return std::move(exchange->m_answer);
}

HttpExchange::HttpExchange(QNetworkReply* reply, HttpLimits limits, HttpBodySink sink)
    : m_reply(reply)
    , m_limits(limits)
    , m_sink(std::move(sink))
    , m_host(reply->url().host())
{
    for (QTimer* timer : {&m_headTimer, &m_stallTimer, &m_totalTimer}) {
        timer->setSingleShot(true);
    }
    connect(&m_headTimer, &QTimer::timeout, this, [this] { fail(HttpFailure::Kind::headTimeout); });
    connect(&m_stallTimer, &QTimer::timeout, this, [this] { fail(HttpFailure::Kind::stalled); });
    connect(&m_totalTimer, &QTimer::timeout, this, [this] { fail(HttpFailure::Kind::totalTimeout); });
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpExchange::onHead);
    connect(reply, &QNetworkReply::redirected, this, &HttpExchange::onRedirected);
    connect(reply, &QNetworkReply::readyRead, this, &HttpExchange::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpExchange::onFinished);
    // A client deleted without `LocalProxy::close` takes its replies along.
    connect(reply, &QObject::destroyed, this, [this] {
        if (!m_done) {
            fail(HttpFailure::Kind::network, QNetworkReply::OperationCanceledError);
        }
    });
    startIfLimited(m_headTimer, m_limits.head);
    startIfLimited(m_totalTimer, m_limits.total);
}

HttpExchange::~HttpExchange()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

QString HttpExchange::host() const
{
    return m_reply ? m_reply->url().host() : m_host;
}

void HttpExchange::onHead()
{
    if (m_done || !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        return;
    }
    m_headTimer.stop();
    startIfLimited(m_stallTimer, m_limits.stall);
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limits.maxBody) {
        fail(HttpFailure::Kind::tooLarge);
    }
}

void HttpExchange::onRedirected(const QUrl& url)
{
    m_host = url.host();
    m_stallTimer.stop();
    startIfLimited(m_headTimer, m_limits.head);
}

HttpAnswer HttpExchange::head() const
{
    HttpAnswer answer;
    answer.status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.headers = m_reply->rawHeaderPairs();
    answer.url = m_reply->url();
    return answer;
}

bool HttpExchange::startBody()
{
    if (m_bodyStarted) {
        return true;
    }
    m_bodyStarted = true;
    m_answer = head();
    if (m_sink.onHead) {
        if (const auto refusal = m_sink.onHead(m_answer)) {
            fail(HttpFailure::Kind::rejected, QNetworkReply::NoError, *refusal);
            return false;
        }
    }
    return true;
}

bool HttpExchange::deliver(const QByteArray& piece)
{
    if (piece.isEmpty()) {
        return true;
    }
    m_received += piece.size();
    if (m_received > m_limits.maxBody) {
        fail(HttpFailure::Kind::tooLarge);
        return false;
    }
    if (m_sink.onPiece) {
        if (const auto refusal = m_sink.onPiece(piece)) {
            fail(HttpFailure::Kind::rejected, QNetworkReply::NoError, *refusal);
            return false;
        }
        return true;
    }
    m_answer.body.append(piece);
    return true;
}

void HttpExchange::onReadyRead()
{
    if (m_done || !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        return;
    }
    if (!startBody()) {
        return;
    }
    if (m_stallTimer.isActive()) {
        startIfLimited(m_stallTimer, m_limits.stall);
    }
    deliver(m_reply->readAll());
}

void HttpExchange::onFinished()
{
    if (m_done) {
        return;
    }
    const QNetworkReply::NetworkError error = m_reply->error();
    const bool hasStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!hasStatus || (error != QNetworkReply::NoError && !comesFromStatus(error))) {
        fail(kindOf(error), error);
        return;
    }
    if (!startBody() || !deliver(m_reply->readAll())) {
        return;
    }
    m_answer.url = m_reply->url();
    finish();
}

void HttpExchange::fail(HttpFailure::Kind kind, QNetworkReply::NetworkError error, const QString& message)
{
    if (m_done) {
        return;
    }
    m_failure.emplace(kind, error, host(), message);
    finish();
}

void HttpExchange::finish()
{
    m_done = true;
    m_headTimer.stop();
    m_stallTimer.stop();
    m_totalTimer.stop();
    if (m_reply) {
        // Not abort(): this may run inside the reply's own signal. Deleting a running reply aborts it.
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply.clear();
    }
    // Queued: the awaiting caller resumes from the event loop, never inside the reply's own signal.
    QTimer::singleShot(0, this, [this] { emit settled(); });
}
