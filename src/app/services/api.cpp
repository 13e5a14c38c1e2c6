/*
 * Talks to a panel's JSON API over HTTP and turns each answer into a typed result or an
 * ApiException. A call such as login() builds its body and hands request() a reader; send()
 * performs the exchange and follows redirects itself, then readAnswer() decodes the body, on the
 * background pool when it is large, and applies the reader. login() stores the token that send()
 * attaches to later requests, and send() may replace the base URL after a redirect. The static
 * address helpers turn typed text into candidate URLs and probe them with ping().
 */
#include "services/api.h"

#include <qcoro/qcorofuture.h>

#include <QNetworkRequest>
#include <QRegularExpression>

#include "base/background_pool.h"
#include "services/device_id.h"
#include "services/http_exchange.h"
#include "services/vpn/local_proxy.h"

namespace {

// Counts the first request too, so at most four redirects are followed; a fifth redirect answer
// ends the call.
constexpr int maxRequests = 5;
// An answer this large takes long enough to decode and read that the window would stall: it is read off the UI
// thread.
constexpr qsizetype backgroundReadSize = 1024 * 1024;

const QString unreadable = QStringLiteral("The panel sent an answer this app cannot read.");
const QString invalidAddress = QStringLiteral("Network error: the panel address is not valid.");

QString originOf(const QUrl& url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::FullyEncoded);
}

// A missing port counts as the scheme's default, so https without a port equals https with port
// 443.
bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Credentials may follow a move to https on the same host, nowhere else.
bool mayCarryCredentials(const QUrl& base, const QUrl& next)
{
    if (sameOrigin(base, next)) {
        return true;
    }
    // Ports are not compared here: moving from http to https normally changes them, for example
    // from 80 to 443.
    return base.scheme() == QLatin1String("http") && next.scheme() == QLatin1String("https")
        && base.host().compare(next.host(), Qt::CaseInsensitive) == 0;
}

// An absent or null field gives nullopt, while a value of another type throws, so callers can tell
// "not sent" from "malformed".
std::optional<QString> textField(const Json& object, const char* key)
{
    const auto value = object.find(key);
    if (value == object.end() || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw std::runtime_error("wrong kind");
    }
    return JsonText::fromStd(value->get<std::string>());
}

// Entries that are not objects are skipped, but one object that fromJson rejects empties the whole
// list.
QList<ClientDevice> devicesOf(const Json& body)
{
    QList<ClientDevice> devices;
    const auto list = body.find("devices");
    if (list == body.end() || !list->is_array()) {
        return devices;
    }
    // Nothing may escape from here: the ApiException constructor calls this, and a throw would
    // replace the error being reported.
    try {
        for (const Json& item : *list) {
            if (item.is_object()) {
                devices.append(ClientDevice::fromJson(item));
            }
        }
    } catch (...) {
        return {};
    }
    return devices;
}

// Carries the outcome of a background read back as a plain value: either value is set or failure
// is, so the waiting coroutine can raise the exception itself.
template<typename Result>
struct ReadAnswer
{
    std::optional<Result> value;
    std::exception_ptr failure;
};

// Runs inside the pool task, so it catches everything and leaves the rethrow to readAnswer().
template<typename Result>
ReadAnswer<Result> readNow(const HttpAnswer& answer, std::size_t maxValues,
                           const std::function<Result(const Json&)>& read)
{
    try {
        return {read(PanelApi::decode(answer, maxValues)), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

// Takes its arguments by value because they must outlive the suspension while the pool works.
template<typename Result>
QCoro::Task<Result> readAnswer(HttpAnswer answer, std::size_t maxValues, std::function<Result(const Json&)> read)
{
    // A body of exactly 1048576 bytes already goes to the pool; one byte less is read right here.
    if (answer.body.size() < backgroundReadSize) {
        co_return read(PanelApi::decode(answer, maxValues));
    }
    // Named first: g++ 12 destroys twice a temporary inside a co_await expression.
    QFuture<ReadAnswer<Result>> reading =
        BackgroundPool::run([answer = std::move(answer), maxValues, read = std::move(read)] {
            return readNow<Result>(answer, maxValues, read);
        });
    ReadAnswer<Result> outcome = co_await reading;
    // Rethrown on the coroutine's side, so callers see the same exception whichever way the answer
    // was read.
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    co_return std::move(*outcome.value);
}

// Turns a transport failure into a sentence for the user. The result has no status code, unlike
// the exceptions decode() throws.
ApiException apiFailure(const HttpFailure& failure)
{
    switch (failure.kind()) {
    case HttpFailure::Kind::headTimeout:
    case HttpFailure::Kind::stalled:
    case HttpFailure::Kind::totalTimeout:
        return ApiException(QStringLiteral("The server took too long to respond"));
    case HttpFailure::Kind::connection:
        return ApiException(QStringLiteral("Cannot reach the server (") + failure.detail() + u')');
    case HttpFailure::Kind::tls:
        return ApiException(QStringLiteral("TLS handshake failed — the panel certificate was rejected"));
    case HttpFailure::Kind::notTls:
        return ApiException(QStringLiteral("TLS handshake failed — the server at that address does not answer in TLS"));
    case HttpFailure::Kind::tooLarge:
        return ApiException(QStringLiteral("Network error: the panel's answer is too large."));
    default:
        return ApiException(QStringLiteral("Network error: ") + failure.detail() + u'.');
    }
}

} // namespace

// The members are initialised in their declaration order, which matters: m_devices reads m_body
// and m_what reads m_message, so both sources must stay declared first. A body that is not an
// object becomes an empty one. m_what keeps the UTF-8 bytes that what() points into.
ApiException::ApiException(QString message, std::optional<int> statusCode, std::optional<QString> code, Json body)
    : m_message(std::move(message))
    , m_statusCode(statusCode)
    , m_code(std::move(code))
    , m_body(body.is_object() ? std::move(body) : Json::object())
    , m_devices(devicesOf(m_body))
    , m_what(m_message.toStdString())
{ }

std::shared_ptr<PanelApi> PanelApi::create(const QString& baseUrl, std::optional<QString> token,
                                           const QString& sourceId, PanelApiOptions options)
{
    // The constructor is private, which std::make_shared cannot reach, hence the plain new. The
    // shared_ptr is required: shared_from_this() throws without one.
    return std::shared_ptr<PanelApi>(new PanelApi(baseUrl, std::move(token), sourceId, options));
}

PanelApi::PanelApi(QString baseUrl, std::optional<QString> token, QString sourceId, PanelApiOptions options)
    : m_baseUrl(std::move(baseUrl))
    , m_token(std::move(token))
    , m_sourceId(std::move(sourceId))
    , m_options(options)
    , m_client(LocalProxy::client())
{ }

PanelApi::~PanelApi()
{
    close();
}

void PanelApi::close()
{
    LocalProxy::close(m_client);
    // The destructor calls close() again after an explicit close, and this makes that second call
    // pass null instead of a stale pointer.
    m_client = nullptr;
}

// Returns a fresh copy, which lets logout() tighten the limits of its own request only.
HttpLimits PanelApi::limits() const
{
    return {.head = m_options.requestLimit,
            .stall = m_options.stallLimit,
            .total = m_options.totalLimit,
            .maxBody = m_options.maxBody};
}

// Sends one request and follows its redirects by hand, checking every hop before the next request
// goes out. Returns the first answer that is not a redirect with a Location, whatever its status;
// judging the status is left to decode().
QCoro::Task<HttpAnswer> PanelApi::send(QByteArray method, QString path, std::optional<Json> body, bool carriesPassword,
                                       HttpLimits limits)
{
    const auto self = shared_from_this();
    // Fixed for the whole call, even if m_baseUrl changes in the loop, so credentials are always
    // judged against the address the call began with. Strict mode rejects malformed text instead
    // of repairing it.
    const QUrl base(m_baseUrl, QUrl::StrictMode);
    QUrl target(m_baseUrl + path);
    if (!base.isValid() || base.host().isEmpty() || !HttpExchange::isWebScheme(base) || !target.isValid()) {
        throw ApiException(invalidAddress);
    }
    if (!base.userInfo().isEmpty()) {
        throw ApiException(userInfoRefused);
    }
    // Serialised once; the same method and payload go out again on each redirect.
    const std::optional<QByteArray> payload = body ? std::optional(JsonText::compact(*body)) : std::nullopt;
    // Once cleared it stays cleared for the rest of the chain, so a redirect that leads back to
    // the first host does not bring the token back.
    bool credentials = true;
    for (int attempt = 1; attempt <= maxRequests; ++attempt) {
        QNetworkRequest request(target);
        // Qt must not follow redirects itself, or the checks below would be bypassed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Content-Type", payload ? "application/json; charset=utf-8" : "application/json");
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("User-Agent", "Korvandish/1.0");
        for (const auto& [name, value] : DeviceIdentity::headers()) {
            request.setRawHeader(name, value);
        }
        // An empty token counts as none, so no bare "Bearer " header is sent.
        if (credentials && m_token && !m_token->isEmpty()) {
            request.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
        }
        HttpAnswer answer;
        try {
            // Named first: g++ 12 destroys twice the members of an aggregate (the default body sink) built
            // inside a co_await expression.
            QCoro::Task<HttpAnswer> sending = HttpExchange::send(m_client, request, method, payload, limits);
            answer = co_await std::move(sending);
        } catch (const HttpFailure& failure) {
            throw apiFailure(failure);
        }
        const QByteArray location = answer.header("Location");
        // A redirect status without a Location cannot be followed and is returned like an ordinary
        // answer.
        if (!HttpExchange::isRedirect(answer.status) || location.isEmpty()) {
            co_return answer;
        }
        // A relative Location is resolved against the address just asked, not the base, as earlier
        // hops may have moved on.
        const QUrl next = target.resolved(QUrl::fromEncoded(location));
        if (!next.isValid() || !HttpExchange::isWebScheme(next) || next.host().isEmpty()) {
            throw ApiException(
                QStringLiteral("Network error: the panel redirected to an address this app cannot use."));
        }
        // A step down from https to http ends the call even when no credentials would travel.
        if (target.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http")) {
            throw ApiException(QStringLiteral("Network error: the panel redirected to an insecure address."));
        }
        if (!mayCarryCredentials(base, next)) {
            // The token is a header and can be left out of the next request, but the password sits
            // in the payload, so here the call has to stop.
            if (carriesPassword) {
                throw ApiException(
                    QStringLiteral("The panel redirected the sign-in to %1. Sign in with that address instead.")
                        .arg(next.host()));
            }
            credentials = false;
        }
        if (!sameOrigin(next, base) && next.path() == target.path()) {
            m_baseUrl = originOf(next);
        }
        target = next;
    }
    // Reached when the fifth request was also answered with a redirect that passed the checks.
    throw ApiException(QStringLiteral("Too many redirects from the panel"));
}

// The common path of the calls that read an answer: send, decode, then apply read. The options are
// still needed after the first wait, which is why it holds self.
template<typename Result>
QCoro::Task<Result> PanelApi::request(QByteArray method, QString path, std::optional<Json> body, bool carriesPassword,
                                      std::function<Result(const Json&)> read)
{
    const auto self = shared_from_this();
    HttpAnswer answer = co_await send(method, path, std::move(body), carriesPassword, limits());
    QCoro::Task<Result> reading = readAnswer<Result>(std::move(answer), m_options.maxValues, std::move(read));
    co_return co_await std::move(reading);
}

// Success is an object with a status below 400; the other outcomes throw an ApiException with the
// status attached.
Json PanelApi::decode(const HttpAnswer& answer, std::size_t maxValues)
{
    const QString text = QString::fromUtf8(answer.body);
    // The round trip through QString replaces invalid UTF-8 with the replacement character, so the
    // parser gets well-formed text.
    JsonText::Document document = JsonText::read(text.toUtf8(), maxValues);
    if (document.tooDeep || document.tooLarge) {
        throw ApiException(unreadable, answer.status);
    }
    std::optional<Json>& parsed = document.value;
    // Valid JSON that is not an object, such as an array, is treated like text that failed to
    // parse.
    if (!parsed || !parsed->is_object()) {
        throw ApiException(describeNonJson(answer.status, text), answer.status);
    }
    if (answer.status < 400) {
        return std::move(*parsed);
    }
    std::optional<QString> error;
    std::optional<QString> code;
    // The two fields are read in separate tries, so a mistyped "error" does not lose the "code"
    // that isDeviceLimit() depends on.
    try {
        error = textField(*parsed, "error");
    } catch (const std::exception&) { }
    try {
        code = textField(*parsed, "code");
    } catch (const std::exception&) { }
    const QString message =
        error && !error->isEmpty() ? *error : QStringLiteral("Request failed (%1)").arg(answer.status);
    // The whole object goes along, because the exception takes its device list from it.
    throw ApiException(message, answer.status, code, *parsed);
}

// The 404 and 405 checks come before the text is looked at, so an HTML error page with status 404
// still gets the 404 advice.
QString PanelApi::describeNonJson(int status, const QString& text)
{
    if (status == 404) {
        return QStringLiteral(
            "This panel does not expose the client API (404). Ask your provider to update the panel.");
    }
    if (status == 405) {
        return QStringLiteral(
            "The panel rejected the request method (405). Check that the address points straight at the panel.");
    }
    const QString trimmed = text.trimmed();
    if (trimmed.toLower().startsWith(u'<')) {
        return QStringLiteral("Got a web page instead of data (HTTP %1). Check the panel address.").arg(status);
    }
    QString message = QStringLiteral("Unexpected response from server (HTTP %1)").arg(status);
    if (!trimmed.isEmpty()) {
        // Quotes at most 120 characters, which keeps a long answer from flooding the message.
        message += QStringLiteral(": ") + trimmed.left(120);
    }
    return message;
}

QString PanelApi::readPing(const Json& answer)
{
    const auto ok = answer.find("ok");
    // Only a JSON true passes; 1 or "true" is refused.
    if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) {
        throw ApiException(QStringLiteral("That address is not a compatible panel"));
    }
    try {
        // A missing panel name falls back to the default, whereas one of the wrong type is a
        // failure.
        return textField(answer, "panel").value_or(QStringLiteral("Korvandish"));
    } catch (const std::exception&) {
        // Readers are not given the real status, so 200 stands for a successful answer with
        // unusable content.
        throw ApiException(unreadable, 200, std::nullopt, answer);
    }
}

LoginResult PanelApi::readLogin(const Json& answer, const QString& sourceId)
{
    try {
        const auto token = textField(answer, "token");
        if (!token || token->isEmpty()) {
            // Caught just below, so a missing token ends in the same ApiException as a malformed
            // session.
            throw std::runtime_error("no token");
        }
        return LoginResult{ClientSession::fromJson(answer, sourceId), *token};
    } catch (const std::exception&) {
        throw ApiException(unreadable, 200, std::nullopt, answer);
    }
}

ClientSession PanelApi::readSession(const Json& answer, const QString& sourceId)
{
    try {
        return ClientSession::fromJson(answer, sourceId);
    } catch (const std::exception&) {
        throw ApiException(unreadable, 200, std::nullopt, answer);
    }
}

HeartbeatResult PanelApi::readHeartbeat(const Json& answer)
{
    try {
        const auto profile = answer.find("profile");
        if (profile == answer.end() || !profile->is_object()) {
            throw std::runtime_error("no profile");
        }
        const auto canConnect = answer.find("can_connect");
        // A can_connect that is missing or not a boolean counts as false, but a mistyped
        // blocked_reason fails the whole heartbeat.
        return HeartbeatResult{textField(answer, "blocked_reason"),
                               canConnect != answer.end() && canConnect->is_boolean() && canConnect->get<bool>(),
                               Profile::fromJson(*profile)};
    } catch (const std::exception&) {
        throw ApiException(unreadable, 200, std::nullopt, answer);
    }
}

QList<ClientDevice> PanelApi::readDevices(const Json& answer)
{
    return devicesOf(answer);
}

QCoro::Task<QString> PanelApi::ping()
{
    const auto self = shared_from_this();
    QCoro::Task<QString> pinging =
        request<QString>("GET", QStringLiteral("/api/client/ping"), std::nullopt, false, readPing);
    co_return co_await std::move(pinging);
}

QCoro::Task<LoginResult> PanelApi::login(QString username, QString password)
{
    const auto self = shared_from_this();
    Json body = Json::object();
    body["username"] = JsonText::toStd(username);
    body["password"] = JsonText::toStd(password);
    // The reader captures a copy of m_sourceId, since it may run on a pool thread. The true marks
    // the body as holding a password, so send() refuses to carry it to another host.
    QCoro::Task<LoginResult> logging =
        request<LoginResult>("POST", QStringLiteral("/api/client/login"), std::move(body), true,
                             [sourceId = m_sourceId](const Json& answer) { return readLogin(answer, sourceId); });
    LoginResult result = co_await std::move(logging);
    // Set only after the answer was read in full; a failed login leaves the previous token in
    // place.
    m_token = result.token;
    co_return result;
}

QCoro::Task<ClientSession> PanelApi::session()
{
    const auto self = shared_from_this();
    QCoro::Task<ClientSession> reading =
        request<ClientSession>("GET", QStringLiteral("/api/client/session"), std::nullopt, false,
                               [sourceId = m_sourceId](const Json& answer) { return readSession(answer, sourceId); });
    co_return co_await std::move(reading);
}

QCoro::Task<HeartbeatResult> PanelApi::heartbeat()
{
    const auto self = shared_from_this();
    QCoro::Task<HeartbeatResult> beating =
        request<HeartbeatResult>("POST", QStringLiteral("/api/client/heartbeat"), Json::object(), false, readHeartbeat);
    co_return co_await std::move(beating);
}

QCoro::Task<void> PanelApi::logout()
{
    const auto self = shared_from_this();
    try {
        HttpLimits bounded = limits();
        // Both are lowered: with only the head bounded, a slow body could go on until the usual
        // total limit.
        bounded.head = bounded.total = m_options.logoutLimit;
        // Uses send() directly because the answer is not read, so an error status is ignored as
        // well.
        co_await send("POST", QStringLiteral("/api/client/logout"), Json::object(), false, bounded);
    } catch (...) {
        // Signing out locally goes on whatever the panel says.
    }
}

QCoro::Task<QList<ClientDevice>> PanelApi::releaseDevice(QString id, QString username, QString password)
{
    const auto self = shared_from_this();
    Json body = Json::object();
    body["id"] = JsonText::toStd(id);
    // Empty credentials are left out of the body rather than sent as empty strings. Without a
    // password the call is also allowed to follow a redirect to another host, minus the token.
    if (!username.isEmpty()) {
        body["username"] = JsonText::toStd(username);
    }
    if (!password.isEmpty()) {
        body["password"] = JsonText::toStd(password);
    }
    QCoro::Task<QList<ClientDevice>> releasing = request<QList<ClientDevice>>(
        "POST", QStringLiteral("/api/client/devices/release"), std::move(body), !password.isEmpty(), devicesOf);
    co_return co_await std::move(releasing);
}

// Returns the decoded object untouched. The version is not escaped, so it must hold no character
// with a meaning in a query, such as "&" or "#".
QCoro::Task<Json> PanelApi::checkUpdate(QString version)
{
    const auto self = shared_from_this();
    // The version goes on the wire as it is: "1.7.5+15" keeps its "+".
    QCoro::Task<Json> checking =
        request<Json>("GET", QStringLiteral("/api/client/update?platform=windows&version=") + version, std::nullopt,
                      false, [](const Json& answer) { return answer; });
    co_return co_await std::move(checking);
}

bool PanelApi::hasUserInfo(const QString& url)
{
    return !QUrl(url).userInfo().isEmpty();
}

// Looks only at the part before the first slash. Numeric addresses, localhost and anything with a
// port get http: "panel:8080/x" gives http, "panel/x" gives https.
QString PanelApi::guessScheme(const QString& text)
{
    static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}(:\\d+)?$"));
    static const QRegularExpression port(QStringLiteral(":\\d+$"));
    const QString host = text.section(u'/', 0, 0);
    if (ipv4.match(host).hasMatch() || port.match(host).hasMatch() || host == QLatin1String("localhost")) {
        return QStringLiteral("http");
    }
    return QStringLiteral("https");
}

QString PanelApi::normalizeBaseUrl(const QString& text)
{
    QString url = text.trimmed();
    if (url.isEmpty()) {
        return url;
    }
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        url = guessScheme(url) + QStringLiteral("://") + url;
    }
    // Request paths begin with a slash, so one left here would be doubled.
    while (url.endsWith(u'/')) {
        url.chop(1);
    }
    return url;
}

PanelApi::Candidates PanelApi::baseUrlCandidates(const QString& typed)
{
    QString text = typed.trimmed();
    if (text.isEmpty()) {
        return {{}, false};
    }
    // A typed scheme is respected: there is no second candidate, and no probe.
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
        return {{normalizeBaseUrl(text)}, false};
    }
    while (text.endsWith(u'/')) {
        text.chop(1);
    }
    const QString first = guessScheme(text);
    // The other scheme is the fallback: "panel" gives https then http, "panel:8080" gives http
    // then https.
    const QString second = first == QLatin1String("https") ? QStringLiteral("http") : QStringLiteral("https");
    return {{first + QStringLiteral("://") + text, second + QStringLiteral("://") + text}, true};
}

// Asks the candidates one after another and takes the first whose ping succeeds; the second is
// tried only once the first has failed.
QCoro::Task<ResolvedBase> PanelApi::probeCandidates(Candidates candidates, PanelApiOptions options)
{
    if (candidates.urls.isEmpty()) {
        co_return ResolvedBase{};
    }
    if (!candidates.probe) {
        co_return ResolvedBase{candidates.urls.first(), false};
    }
    for (qsizetype i = 0; i < candidates.urls.size(); ++i) {
        // Created without a token, so probing an address that is only guessed sends no
        // Authorization header.
        const auto probe = create(candidates.urls[i], std::nullopt, {}, options);
        try {
            co_await probe->ping();
        } catch (const std::exception&) {
            probe->close();
            continue;
        }
        // Read after the ping, because a redirect may have changed the base URL.
        const QString url = probe->baseUrl();
        probe->close();
        const bool guessedHttps = candidates.urls.first().startsWith(QLatin1String("https://"));
        // True only if https was guessed first and failed, and the address that answered is still
        // http. If the http candidate was redirected to https and adopted it, this is false; it is
        // also false when http was the first guess.
        co_return ResolvedBase{url, i > 0 && guessedHttps && url.startsWith(QLatin1String("http://"))};
    }
    // Nothing answered: the first guess is returned anyway, without an error from here.
    co_return ResolvedBase{candidates.urls.first(), false};
}

QCoro::Task<ResolvedBase> PanelApi::resolveBaseUrl(QString typed, PanelApiOptions options)
{
    co_return co_await probeCandidates(baseUrlCandidates(typed), options);
}
