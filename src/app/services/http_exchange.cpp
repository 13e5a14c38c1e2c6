/*
 * Runs one HTTP/1.1 request over a socket of its own, follows redirects, and hands back the answer
 * or throws an HttpFailure. send() builds the exchange and waits for settled, while open()
 * connects and writeRequest() sends the request once the connection is up. Incoming bytes gather
 * in m_buffer, from which process() takes heads and then the body, as m_stage says. Success ends
 * in complete() and failure in fail(); both meet in finish(), which sets m_done, stops the timers
 * and drops the socket. The socket handlers check m_done first, so an ended exchange takes in
 * nothing more.
 */
#include "services/http_exchange.h"

#include <algorithm>

#include <qcoro/qcorosignal.h>

#include <QSslSocket>
#include <QTcpSocket>

namespace {

using Error = QNetworkReply::NetworkError;

// Bounds of what a head may hold, and of what Qt may read ahead of us on one connection.
constexpr qsizetype maxHeadBytes = 64 * 1024;
// Counted without the status line.
constexpr int maxHeaderLines = 200;
// Bounds the wait for a line end in a chunked body, so a server that sends none cannot grow the
// buffer without limit.
constexpr qsizetype maxChunkLine = 1024;
constexpr qint64 readAhead = 64 * 1024;

const QString notHttp = QStringLiteral("The server did not answer in HTTP");

// Translates socket errors into the reply errors that networkPhrase() has words for. The three TLS
// errors become one, which onSocketError() relies on to tell a TLS failure from other connection
// failures.
Error networkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

int defaultPort(const QUrl& url)
{
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

// "host[:port]" as the Host header and a proxy's absolute target write it; an IPv6 literal in brackets.
QByteArray authority(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    // The port is left out when it is the scheme's own: https on 443 gives "example.org", on 8443
    // "example.org:8443".
    const int port = url.port(defaultPort(url));
    return port == defaultPort(url) ? host : host + ':' + QByteArray::number(port);
}

// Only the digits of one length: a sign, blanks inside, a second differing value or an overflow are no length.
std::optional<qint64> parseLength(const QList<QByteArray>& values)
{
    std::optional<qint64> length;
    for (const QByteArray& raw : values) {
        for (const QByteArray& part : raw.split(',')) {
            const QByteArray text = part.trimmed();
            // Eighteen digits stay below the qint64 maximum of about 9.2e18, so the conversion
            // below cannot overflow. An empty part, as in "5,", refuses the whole header.
            if (text.isEmpty() || text.size() > 18
                || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return std::nullopt;
            }
            const qint64 value = text.toLongLong();
            // Repeats of one value are accepted: "42, 42" gives 42, while "42, 43" gives no
            // length.
            if (length && *length != value) {
                return std::nullopt;
            }
            length = value;
        }
    }
    return length;
}

// Reads the hexadecimal size and ignores what follows a ";": "1a;name=value" gives 26. Nothing is
// returned for an empty or unreadable size.
std::optional<qint64> parseChunkSize(QByteArrayView line)
{
    const qsizetype extension = line.indexOf(';');
    const QByteArray text = line.first(extension < 0 ? line.size() : extension).trimmed().toByteArray();
    // Fifteen hexadecimal digits are 60 bits, which fit a qint64.
    if (text.isEmpty() || text.size() > 15) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 size = text.toLongLong(&ok, 16);
    return ok && size >= 0 ? std::optional(size) : std::nullopt;
}

// Words for the kinds that explain themselves. The others give an empty string, on which phrase()
// falls back to the network error.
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
    case HttpFailure::Kind::notTls:
        return QStringLiteral("The server did not answer in TLS");
    default:
        return {};
    }
}

// The fixed phrase for a failure kind of the socket layer; never Qt's own text, which may carry the URL.
QString networkPhrase(Error error)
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
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("The local proxy broke the protocol");
    default:
        return QStringLiteral("Network failure");
    }
}

// Zero or less means no limit. Starting a running timer restarts it, so a repeated call puts the
// deadline off.
void startIfLimited(QTimer& timer, std::chrono::milliseconds limit)
{
    if (limit.count() > 0) {
        timer.start(limit);
    }
}

} // namespace

// The first match wins when a header is repeated. A missing header and an empty one both give an
// empty value; hasHeader() tells them apart.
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

// m_what is filled by message(), which reads the other four members, so they have to be declared
// before it. The parameter of the same name hides the method, hence the explicit this.
HttpFailure::HttpFailure(Kind kind, QNetworkReply::NetworkError error, QString host, QString message)
    : m_kind(kind)
    , m_error(error)
    , m_host(std::move(host))
    , m_message(std::move(message))
    , m_what(this->message().toStdString())
{ }

// A malformed answer brings its own phrase, and the timeouts, the size limit and a missing TLS
// answer have fixed ones. Anything left empty is described by the network error.
QString HttpFailure::phrase() const
{
    const QString own = m_kind == Kind::malformed ? m_message : ownPhrase(m_kind);
    return own.isEmpty() ? networkPhrase(m_error) : own;
}

// Adds the host when there is one, as in "Host not found: example.org".
QString HttpFailure::detail() const
{
    return m_host.isEmpty() ? phrase() : phrase() + QStringLiteral(": ") + m_host;
}

// A refusal by the sink is passed on in the sink's own words, without the host.
QString HttpFailure::message() const
{
    return m_kind == Kind::rejected ? m_message : detail();
}

// Other 3xx codes, such as 304, are ordinary answers here.
bool HttpExchange::isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HttpExchange::isWebScheme(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// The coroutine owns the exchange, so leaving it by return or exception destroys the exchange and
// its socket. The answer and the failure are therefore moved or copied out first.
QCoro::Task<HttpAnswer> HttpExchange::send(HttpClient* client, QNetworkRequest request, QByteArray method,
                                           std::optional<QByteArray> body, HttpLimits limits, HttpBodySink sink)
{
    // A missing client is reported like a cancelled request, as if it had been closed just before.
    if (!client) {
        throw HttpFailure(HttpFailure::Kind::network, QNetworkReply::OperationCanceledError, request.url().host());
    }
    const std::unique_ptr<HttpExchange> exchange(
        new HttpExchange(client, std::move(request), std::move(method), std::move(body), limits, std::move(sink)));
    // The exchange can end inside its constructor, for example on an unsupported scheme; the
    // outcome is then ready and there is nothing to wait for.
    if (!exchange->m_done) {
        co_await qCoro(exchange.get(), &HttpExchange::settled);
    }
    if (exchange->m_failure) {
        throw *exchange->m_failure;
    }
    co_return std::move(exchange->m_answer);
}

HttpExchange::HttpExchange(HttpClient* client, QNetworkRequest request, QByteArray method,
                           std::optional<QByteArray> body, HttpLimits limits, HttpBodySink sink)
    : m_client(client)
    , m_request(std::move(request))
    , m_method(std::move(method))
    , m_body(std::move(body))
    , m_limits(limits)
    , m_sink(std::move(sink))
    , m_url(m_request.url())
{
    // Unlike the other time limits, this one cannot be switched off with zero: the default of
    // HttpLimits takes its place.
    if (m_limits.total.count() <= 0) {
        m_limits.total = HttpLimits{}.total;
    }
    for (QTimer* timer : {&m_connectTimer, &m_headTimer, &m_stallTimer, &m_totalTimer}) {
        timer->setSingleShot(true);
    }
    connect(&m_connectTimer, &QTimer::timeout, this, [this] { fail(HttpFailure::Kind::headTimeout); });
    connect(&m_headTimer, &QTimer::timeout, this, [this] { fail(HttpFailure::Kind::headTimeout); });
    connect(&m_stallTimer, &QTimer::timeout, this, [this] { fail(HttpFailure::Kind::stalled); });
    connect(&m_totalTimer, &QTimer::timeout, this, [this] { fail(HttpFailure::Kind::totalTimeout); });
    connect(client, &HttpClient::closing, this,
            [this] { fail(HttpFailure::Kind::network, QNetworkReply::OperationCanceledError); });
    // Covers a client deleted without close(). After close() the exchange has already failed
    // through closing, and fail() ignores the second call.
    connect(client, &QObject::destroyed, this,
            [this] { fail(HttpFailure::Kind::network, QNetworkReply::OperationCanceledError); });
    // Started once for the whole exchange, redirects included; extendTotal() measures from here.
    m_clock.start();
    m_totalTimer.start(m_limits.total);
    // Comes last because open() may end the exchange at once, and finish() must then find the
    // total timer running to stop it.
    open();
}

HttpExchange::~HttpExchange()
{
    // Cuts the signal connections before QObject deletes the child socket, so its closing cannot
    // call back into a half-destroyed exchange.
    dropSocket();
}

// Connects to m_url, both for the first request and after a redirect. It expects no socket to be
// held and the stage to be the head.
void HttpExchange::open()
{
    if (!isWebScheme(m_url) || m_url.host().isEmpty()) {
        fail(HttpFailure::Kind::network, QNetworkReply::ProtocolUnknownError);
        return;
    }
    const bool secure = m_url.scheme() == QLatin1String("https");
    const QNetworkProxy proxy = m_client->proxyFor(m_url);
    // Only a proxy of the HTTP type is used; for another type the connection is made directly.
    const bool throughProxy = proxy.type() == QNetworkProxy::HttpProxy;
    QAbstractSocket* socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    m_socket = socket;
    // Belongs to one connection, so a redirect target starts without the previous host's errors.
    m_sawCertificateErrors = false;
    m_absoluteTarget = !secure && throughProxy;
    // Qt reads no further ahead than this; the rest waits in the kernel until we have taken what it read.
    socket->setReadBufferSize(readAhead);
    connect(socket, &QAbstractSocket::readyRead, this, &HttpExchange::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketError);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpExchange::onClosed);
    // With a connect limit, the head limit starts only once the request is written. Without one,
    // the head limit runs from here and covers connecting too.
    if (m_limits.connect.count() > 0) {
        m_connectTimer.start(m_limits.connect);
    } else if (m_limits.head.count() > 0) {
        m_headTimer.start(m_limits.head);
    }
    if (secure) {
        auto* tls = static_cast<QSslSocket*>(socket);
        connect(tls, &QSslSocket::sslErrors, this, [this] { m_sawCertificateErrors = true; });
        // Waits for the handshake rather than for the bare connection, so the request is written
        // inside TLS.
        connect(tls, &QSslSocket::encrypted, this, &HttpExchange::writeRequest);
        // Through the local proxy, a secure connection is a CONNECT tunnel; the certificate still names the host.
        tls->setProxy(throughProxy ? proxy : QNetworkProxy(QNetworkProxy::NoProxy));
        tls->connectToHostEncrypted(m_url.host(), quint16(m_url.port(443)));
        return;
    }
    connect(socket, &QAbstractSocket::connected, this, &HttpExchange::writeRequest);
    // Without this the socket would follow the application-wide proxy, even on the way to the
    // proxy named below.
    socket->setProxy(QNetworkProxy::NoProxy);
    if (throughProxy) {
        // Plain http goes to the proxy itself, which reads the absolute target.
        socket->connectToHost(proxy.hostName(), proxy.port());
    } else {
        socket->connectToHost(m_url.host(), quint16(m_url.port(80)));
    }
}

// Writes the request head and body once the connection, or the TLS handshake, is complete. The
// header lines come from m_request, while the method, body and URL come from members that a
// redirect may have changed.
void HttpExchange::writeRequest()
{
    if (m_done || !m_socket) {
        return;
    }
    m_connectTimer.stop();
    // Starts the wait for the head only if open() has not done so. With 5 s to connect and 20 s
    // for the head, the server gets the full 20 s from here.
    if (m_limits.connect.count() > 0 && m_limits.head.count() > 0) {
        m_headTimer.start(m_limits.head);
    }
    QByteArray target = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty() || target.startsWith('?')) {
        target.prepend('/');
    }
    if (m_absoluteTarget) {
        target = m_url.scheme().toLatin1() + "://" + authority(m_url) + target;
    }
    QByteArray head = m_method + ' ' + target + " HTTP/1.1\r\nHost: " + authority(m_url) + "\r\n";
    bool encodingAsked = false;
    for (const QByteArray& name : m_request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        // These three are written here from the exchange's own state; copying the caller's would
        // send them twice, perhaps with other values.
        if (lower == "host" || lower == "connection" || lower == "content-length") {
            continue;
        }
        encodingAsked = encodingAsked || lower == "accept-encoding";
        head += name + ": " + m_request.rawHeader(name) + "\r\n";
    }
    // Asked for nothing else, a server sends the body as it is: nothing here decodes.
    if (!encodingAsked) {
        head += "Accept-Encoding: identity\r\n";
    }
    // A POST or PUT without a body announces length 0, so the server does not wait for one.
    if (m_body || m_method == "POST" || m_method == "PUT") {
        head += "Content-Length: " + QByteArray::number(m_body ? m_body->size() : 0) + "\r\n";
    }
    // One connection serves one request. This also lets a body without a length end when the
    // server closes.
    head += "Connection: close\r\n\r\n";
    m_socket->write(head);
    if (m_body) {
        m_socket->write(*m_body);
    }
}

void HttpExchange::onReadyRead()
{
    if (m_done || !m_socket) {
        return;
    }
    // Emptying the socket's bounded read buffer lets Qt read on from the connection.
    m_buffer.append(m_socket->readAll());
    // Each arrival during the body restarts the stall limit. Before that the head limit applies,
    // and trickling bytes do not extend it.
    if (m_stage == Stage::body) {
        startIfLimited(m_stallTimer, m_limits.stall);
    }
    process();
}

void HttpExchange::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_done || !m_socket) {
        return;
    }
    // A close by the server may be the proper end of a body, so onClosed() decides what it means.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    // A handshake that fails without certificate errors is taken for a peer that does not speak
    // TLS. With such errors it becomes a tls failure below.
    if (error == QAbstractSocket::SslHandshakeFailedError && !m_sawCertificateErrors) {
        fail(HttpFailure::Kind::notTls, QNetworkReply::SslHandshakeFailedError);
        return;
    }
    const Error kind = networkError(error);
    fail(kind == QNetworkReply::SslHandshakeFailedError ? HttpFailure::Kind::tls : HttpFailure::Kind::connection, kind);
}

// Ends the exchange on every path: the buffered rest may complete it, or the close itself does, or
// it fails. Both the socket's error and its disconnected signal can lead here.
void HttpExchange::onClosed()
{
    if (m_done || !m_socket) {
        return;
    }
    // What the server wrote before it closed is still ours to read.
    m_buffer.append(m_socket->readAll());
    process();
    if (m_done) {
        return;
    }
    // Only a body without an announced length may end by closing. With a length or chunks still
    // open, the answer was cut short and fails below.
    if (m_stage == Stage::body && m_framing == Framing::untilClose) {
        complete();
        return;
    }
    // Some bytes but no whole head, such as "HTT", count as an answer that is not HTTP; no bytes
    // at all count as a closed connection.
    if (m_stage == Stage::head && !m_buffer.isEmpty()) {
        malformed(notHttp);
        return;
    }
    fail(HttpFailure::Kind::connection, QNetworkReply::RemoteHostClosedError);
}

// One arrival can hold several heads and a body, so heads are read until one needs more bytes or
// leads to the body. readBody() returns false on every path and handles whatever is buffered in
// one call, so it also ends the loop.
void HttpExchange::process()
{
    while (!m_done) {
        if (m_stage == Stage::head) {
            if (!readHead()) {
                return;
            }
        } else if (!readBody()) {
            return;
        }
    }
}

// Takes one head from the buffer when it is whole; false while it needs more, or when the exchange ended.
bool HttpExchange::readHead()
{
    // A TLS record, a bare HTML page (HTTP/0.9) or noise: the answer is not HTTP, whatever follows.
    if (m_buffer.size() >= 5 && !m_buffer.startsWith("HTTP/")) {
        malformed(notHttp);
        return false;
    }
    qsizetype end = m_buffer.indexOf("\r\n\r\n");
    qsizetype separator = 4;
    const qsizetype bare = m_buffer.indexOf("\n\n");
    // Heads with bare line feeds are accepted. The earlier blank line wins, so "\n\n" inside a
    // body is not taken for the end of a head that uses CRLF.
    if (bare >= 0 && (end < 0 || bare < end)) {
        end = bare;
        separator = 2;
    }
    if (end < 0) {
        // Limits a head that is still arriving; the check on end below catches one that arrived
        // whole but too long.
        if (m_buffer.size() > maxHeadBytes) {
            malformed(QStringLiteral("The server's headers are too long"));
        }
        return false;
    }
    if (end > maxHeadBytes) {
        malformed(QStringLiteral("The server's headers are too long"));
        return false;
    }
    const QByteArray head = m_buffer.left(end);
    // Bytes after the blank line stay in the buffer as the start of the body or of the next head.
    m_buffer.remove(0, end + separator);
    return takeHead(head);
}

// Parses a whole head and decides how the body is delimited. True means that process() should go
// on, with the next head after an interim answer or with the body; false means that the exchange
// ended or moved to a new connection.
bool HttpExchange::takeHead(const QByteArray& head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    const QByteArray statusLine = lines.takeFirst();
    const QList<QByteArray> parts = statusLine.split(' ');
    bool ok = false;
    // value(1) is empty when the line has no second word, which fails the conversion. The length
    // check below also refuses "0200", which would convert to 200.
    const int status = parts.value(1).toInt(&ok);
    if (!(statusLine.startsWith("HTTP/1.0 ") || statusLine.startsWith("HTTP/1.1 ")) || !ok || status < 100
        || status > 999 || parts.value(1).size() != 3 || lines.size() > maxHeaderLines) {
        malformed(notHttp);
        return false;
    }
    QList<QNetworkReply::RawHeaderPair> headers;
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        // Refuses a line without a colon or with an empty name. Blanks in the name also refuse
        // continuation lines, which begin with one.
        if (colon <= 0 || name.contains(' ') || name.contains('\t')) {
            malformed(notHttp);
            return false;
        }
        headers.append({name, line.mid(colon + 1).trimmed()});
    }
    // The stage stays at the head and the head timer keeps running, so interim answers do not buy
    // the server more time.
    if (status < 200) {
        // An interim answer (100 Continue, 103 Early Hints); the real one follows on the same connection.
        return true;
    }
    m_answer = HttpAnswer{.status = status, .headers = std::move(headers), .body = {}, .url = m_url};
    m_headTimer.stop();
    const QByteArray location = m_answer.header("Location");
    const bool follows =
        m_request.attribute(QNetworkRequest::RedirectPolicyAttribute, int(QNetworkRequest::NoLessSafeRedirectPolicy))
            .toInt()
        != int(QNetworkRequest::ManualRedirectPolicy);
    // A redirect status without a Location, or under the manual policy, goes on as an ordinary
    // answer with its body.
    if (follows && isRedirect(status) && !location.isEmpty()) {
        return followRedirect(status, location);
    }
    QList<QByteArray> lengths;
    QByteArray transfer;
    QByteArray encoding;
    for (const auto& [name, value] : m_answer.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "content-length") {
            lengths.append(value);
        } else if (lower == "transfer-encoding") {
            // Repeated fields are joined with commas, as if sent in one line, so a second coding
            // cannot go unnoticed.
            transfer += (transfer.isEmpty() ? "" : ",") + value.toLower();
        } else if (lower == "content-encoding") {
            encoding += (encoding.isEmpty() ? "" : ",") + value.toLower();
        }
    }
    if (!encoding.isEmpty() && encoding.trimmed() != "identity") {
        malformed(QStringLiteral("The server sent a compressed answer this app did not ask for"));
        return false;
    }
    // The order of these cases matters: 204 and 304 have no body whatever their headers say, and a
    // transfer encoding takes precedence over a length.
    if (status == 204 || status == 304) {
        m_framing = Framing::none;
    } else if (!transfer.isEmpty()) {
        // Only plain chunked can be read here; "gzip, chunked" becomes "gzip,chunked" and is
        // refused.
        if (transfer.replace(' ', "").replace('\t', "") != "chunked") {
            malformed(QStringLiteral("The server sent a compressed answer this app did not ask for"));
            return false;
        }
        m_framing = Framing::chunked;
        m_chunkStep = ChunkStep::size;
    } else if (!lengths.isEmpty()) {
        const std::optional<qint64> length = parseLength(lengths);
        if (!length) {
            malformed(QStringLiteral("The server sent an unreadable length"));
            return false;
        }
        // Refused before the sink sees the head or a byte is delivered. A length equal to the
        // limit passes.
        if (*length > m_limits.maxBody) {
            fail(HttpFailure::Kind::tooLarge);
            return false;
        }
        // Length 0 is treated as no body, so the exchange completes without waiting for more
        // bytes.
        m_framing = *length > 0 ? Framing::length : Framing::none;
        m_remaining = *length;
    } else {
        m_framing = Framing::untilClose;
    }
    // The sink is asked once the framing is accepted and before the first piece. Heads of followed
    // redirects do not reach it.
    if (!startBody()) {
        return false;
    }
    m_stage = Stage::body;
    startIfLimited(m_stallTimer, m_limits.stall);
    return true;
}

// Points the exchange at the new address and connects again. It returns false even on success,
// because the next head has to arrive on the new socket first. The total limit keeps running
// across the hops.
bool HttpExchange::followRedirect(int status, const QByteArray& location)
{
    const QUrl next = m_url.resolved(QUrl::fromEncoded(location));
    // Counts before comparing, so a limit of 5 allows five redirects and fails the sixth.
    if (++m_redirects > m_request.maximumRedirectsAllowed()) {
        fail(HttpFailure::Kind::network, QNetworkReply::TooManyRedirectsError);
        return false;
    }
    if (!next.isValid() || !isWebScheme(next) || next.host().isEmpty()) {
        fail(HttpFailure::Kind::network, QNetworkReply::ProtocolUnknownError);
        return false;
    }
    if (m_url.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http")) {
        fail(HttpFailure::Kind::network, QNetworkReply::InsecureRedirectError);
        return false;
    }
    // The request becomes a GET without a body after 303, or after 301 and 302 for a POST. With
    // 307 and 308 the method and body are sent again.
    if (status == 303 || ((status == 301 || status == 302) && m_method == "POST")) {
        m_method = "GET";
        m_body.reset();
    }
    // The old socket has to go before open() sets a new one, and the buffer with it, or the rest
    // of the old answer would be read as the next head.
    dropSocket();
    m_buffer.clear();
    m_answer = {};
    m_url = next;
    m_stallTimer.stop();
    open();
    return false;
}

bool HttpExchange::readBody()
{
    switch (m_framing) {
    case Framing::none:
        complete();
        return false;
    case Framing::chunked:
        return readChunked();
    case Framing::length:
        // A body of known length completes with its last byte, without waiting for the server to
        // close. Surplus bytes are discarded with the buffer.
        if (deliverRemaining() && m_remaining == 0) {
            complete();
        }
        return false;
    case Framing::untilClose:
        if (!deliver(m_buffer)) {
            return false;
        }
        // Leaves the exchange open: with this framing onClosed() completes it.
        m_buffer.clear();
        return false;
    }
    return false;
}

// Works through the buffer and keeps its place in m_chunkStep between arrivals.
// "4\r\nWiki\r\n0\r\n\r\n" goes from size 4 to the data, the line end after it, size 0, and the
// empty trailer line that completes the body.
bool HttpExchange::readChunked()
{
    while (!m_done) {
        if (m_chunkStep == ChunkStep::data) {
            if (!deliverRemaining() || m_remaining > 0) {
                return false;
            }
            m_chunkStep = ChunkStep::dataEnd;
            continue;
        }
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0) {
            if (m_buffer.size() > maxChunkLine) {
                malformed(notHttp);
            }
            return false;
        }
        // A view into the buffer, so the line may be removed only after its last use.
        QByteArrayView line = QByteArrayView(m_buffer).first(end);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (m_chunkStep == ChunkStep::dataEnd) {
            if (!line.isEmpty()) {
                malformed(notHttp);
                return false;
            }
            m_chunkStep = ChunkStep::size;
        } else if (m_chunkStep == ChunkStep::size) {
            const std::optional<qint64> size = parseChunkSize(line);
            if (!size) {
                malformed(notHttp);
                return false;
            }
            // Refuses a chunk before taking any of its bytes. With a limit of 100 and 90 received,
            // a chunk of 10 passes and one of 11 fails.
            if (*size > m_limits.maxBody - m_received) {
                fail(HttpFailure::Kind::tooLarge);
                return false;
            }
            m_remaining = *size;
            m_chunkStep = *size == 0 ? ChunkStep::trailer : ChunkStep::data;
        } else if (line.isEmpty()) {
            m_buffer.remove(0, end + 1);
            complete();
            return false;
        }
        m_buffer.remove(0, end + 1);
    }
    return false;
}

// Shows the sink the status and headers while the body is still empty. A text returned by the sink
// is a refusal and becomes the failure's message.
bool HttpExchange::startBody()
{
    if (m_sink.onHead) {
        if (const auto refusal = m_sink.onHead(m_answer)) {
            fail(HttpFailure::Kind::rejected, QNetworkReply::NoError, *refusal);
            return false;
        }
    }
    return true;
}

// Hands on what the buffer holds of the announced length or the current chunk; false when the exchange ended.
bool HttpExchange::deliverRemaining()
{
    const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_buffer.size()));
    // The piece is a view into the buffer, so it is delivered first and removed afterwards.
    if (!deliver(QByteArrayView(m_buffer).first(take))) {
        return false;
    }
    m_buffer.remove(0, take);
    m_remaining -= take;
    return true;
}

// Counts a piece and passes it to the sink, or appends it to the answer when there is no sink for
// pieces. The sink gets a view into m_buffer, valid only during the call.
bool HttpExchange::deliver(QByteArrayView piece)
{
    if (piece.isEmpty()) {
        return true;
    }
    m_received += piece.size();
    // For a body that runs until the close, this is the only size check.
    if (m_received > m_limits.maxBody) {
        fail(HttpFailure::Kind::tooLarge);
        return false;
    }
    extendTotal();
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

// Grants more time for data received, so that a large body at a fair pace is not cut off. With a
// total of 30,000 ms, a minimum of 1,000 bytes a second and 50,000 bytes received, 80,000 ms are
// allowed; after 20,000 ms the timer is set to 60,000.
void HttpExchange::extendTotal()
{
    if (m_limits.minRate <= 0) {
        return;
    }
    const qint64 allowed = m_limits.total.count() + m_received * 1000 / m_limits.minRate;
    // An overdue exchange gets 0 ms and times out from the event loop.
    m_totalTimer.start(std::chrono::milliseconds(std::max<qint64>(allowed - m_clock.elapsed(), 0)));
}

void HttpExchange::malformed(const QString& phrase)
{
    fail(HttpFailure::Kind::malformed, QNetworkReply::ProtocolFailure, phrase);
}

// The first outcome stands, and later calls change nothing. The host is that of the current
// address, which after a redirect is the target's.
void HttpExchange::fail(HttpFailure::Kind kind, QNetworkReply::NetworkError error, const QString& message)
{
    if (m_done) {
        return;
    }
    m_failure.emplace(kind, error, m_url.host(), message);
    finish();
}

void HttpExchange::complete()
{
    if (m_done) {
        return;
    }
    m_answer.url = m_url;
    finish();
}

void HttpExchange::finish()
{
    // Set before the rest, so a signal from the client or a timer that still comes in finds the
    // exchange ended.
    m_done = true;
    for (QTimer* timer : {&m_connectTimer, &m_headTimer, &m_stallTimer, &m_totalTimer}) {
        timer->stop();
    }
    dropSocket();
    m_buffer.clear();
    // Queued: the awaiting caller resumes from the event loop, never inside the socket's own signal.
    QTimer::singleShot(0, this, [this] { emit settled(); });
}

void HttpExchange::dropSocket()
{
    // finish() and the destructor both come here, so the socket may already be gone.
    if (!m_socket) {
        return;
    }
    // Closed at once, whatever the server still sends; deleted later, as this may run inside its own signal.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}
