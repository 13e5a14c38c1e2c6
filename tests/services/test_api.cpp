/*
 * Exercises the client for the panel's HTTP API against servers on the local machine. A typical
 * test sets a route or an account on a server, creates a client for its origin, runs one coroutine
 * to its end with runTask, and then checks the result or the ApiException and the requests that
 * the server recorded. The decode and candidate tests need no request at all. The tests pin down
 * the exact requests, the wording of failures, which redirects are followed and what they may
 * carry, the time limits, and how a typed address becomes a base address.
 */
#include <QTest>

#include "free_port.h"
#include "http_fixture.h"
#include "panel_fixture.h"
#include "run_task.h"
#include "services/api.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::FixtureReply;
using korvtest::HttpFixture;
using korvtest::PanelFixture;
using korvtest::RecordedRequest;

namespace {

// A small bound on an answer's values, so that a body past it is cheap to serve and read.
const PanelApiOptions quickPanel{.requestLimit = 3s, .stallLimit = 2s, .logoutLimit = 300ms, .maxValues = 1000};

// Turns the expected exception into a return value, so a test can compare its text and status
// directly. A call that succeeds yields a marker text that equals none of the expected messages,
// so the comparison fails. Exceptions of other types pass through.
template<typename T>
ApiException failureOf(QCoro::Task<T> task)
{
    try {
        korvtest::runTask(std::move(task), 10s);
    } catch (const ApiException& failure) {
        return failure;
    }
    return ApiException(QStringLiteral("<the call did not fail>"));
}

// Lets data rows name a call by text and gives the calls one return type by dropping their
// results. Both parameters are taken by value, because the coroutine suspends and would otherwise
// hold references to things the caller may have destroyed. An unknown name does nothing and ends
// without a failure.
QCoro::Task<void> runOperation(std::shared_ptr<PanelApi> api, QString operation)
{
    if (operation == "ping") {
        co_await api->ping();
    } else if (operation == "login") {
        co_await api->login("ann", "pässword");
    } else if (operation == "session") {
        co_await api->session();
    } else if (operation == "heartbeat") {
        co_await api->heartbeat();
    } else if (operation == "logout") {
        co_await api->logout();
    } else if (operation == "release with credentials") {
        co_await api->releaseDevice("dev-1", "ann", "secret");
    } else if (operation == "release by token") {
        co_await api->releaseDevice("dev-1", "", "");
    } else if (operation == "update") {
        co_await api->checkUpdate("1.7.5+15");
    }
}

// Header names ignore case in HTTP, so they are lowered before a search. The order in which they
// arrived is kept, since a test depends on it.
QList<QByteArray> headerNames(const RecordedRequest& request)
{
    QList<QByteArray> names;
    for (const auto& header : request.headers) {
        names.append(header.first.toLower());
    }
    return names;
}

} // namespace

// Qt Test runs the private slots by itself and feeds a slot from the one with the same name plus
// _data, one run per row. Renaming one of such a pair without the other breaks the link.
class TestApi : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void requestsAsSent_data();
    void requestsAsSent();
    void decode_data();
    void decode();
    void deviceLimitCarriesTheDevices();
    void panelFlow();
    void readingErrorsAreApiFailures_data();
    void readingErrorsAreApiFailures();
    void pingNeedsTrueOk_data();
    void pingNeedsTrueOk();
    void redirects_data();
    void redirects();
    void sameOriginRedirectsKeepTheToken();
    void crossOriginRedirects();
    void failureTexts_data();
    void failureTexts();
    void logoutIsBounded();
    void ownerMayDropTheClientMidCall();
    void candidates_data();
    void candidates();
    void probing();

private:
    // The panel fixture is built on the server, so it is declared second: members are destroyed in
    // reverse order, which takes the panel down first.
    std::unique_ptr<HttpFixture> m_server;
    std::unique_ptr<PanelFixture> m_panel;
};

// Qt Test calls this before each data row, so routes, accounts and recorded requests do not carry
// over. The _data slots run earlier, when m_server is not yet set, and must not use it.
void TestApi::init()
{
    m_server = std::make_unique<HttpFixture>();
    m_panel = std::make_unique<PanelFixture>(*m_server);
    m_panel->addAccount("ann", "secret", 3);
}

void TestApi::cleanup()
{
    m_panel.reset();
    m_server.reset();
}

// Calls without anything to send still post {}. The release call adds credentials only when it was
// given some, and otherwise leaves the bearer token to identify the user. The plus in the version
// must reach the panel unescaped, and the umlaut in the password as plain UTF-8.
void TestApi::requestsAsSent_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("ping") << "ping" << QByteArray("GET") << QByteArray("/api/client/ping") << QByteArray();
    QTest::newRow("login") << "login" << QByteArray("POST") << QByteArray("/api/client/login")
                           << QByteArray(R"({"username":"ann","password":"pässword"})");
    QTest::newRow("session") << "session" << QByteArray("GET") << QByteArray("/api/client/session") << QByteArray();
    QTest::newRow("heartbeat") << "heartbeat" << QByteArray("POST") << QByteArray("/api/client/heartbeat")
                               << QByteArray("{}");
    QTest::newRow("logout") << "logout" << QByteArray("POST") << QByteArray("/api/client/logout") << QByteArray("{}");
    QTest::newRow("release with credentials")
        << "release with credentials" << QByteArray("POST") << QByteArray("/api/client/devices/release")
        << QByteArray(R"({"id":"dev-1","username":"ann","password":"secret"})");
    QTest::newRow("release by token") << "release by token" << QByteArray("POST")
                                      << QByteArray("/api/client/devices/release") << QByteArray(R"({"id":"dev-1"})");
    QTest::newRow("update keeps the plus")
        << "update" << QByteArray("GET") << QByteArray("/api/client/update?platform=windows&version=1.7.5+15")
        << QByteArray();
}

void TestApi::requestsAsSent()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    HttpFixture bare;
    // The same empty object answers whatever path is asked for. Some calls reject it, which is why
    // the failure below is ignored.
    bare.fallback([](const RecordedRequest&) { return FixtureReply::json("{}"); });
    const auto api = PanelApi::create(bare.origin(), QStringLiteral("tok"), {}, quickPanel);
    try {
        korvtest::runTask(runOperation(api, operation));
    } catch (const ApiException&) {
        // The answers here are whatever the panel gives; only the request matters.
    }
    QCOMPARE(bare.requests().size(), 1);
    const RecordedRequest& sent = bare.requests().first();
    QCOMPARE(sent.method, method);
    QCOMPARE(sent.target, target);
    QCOMPARE(sent.body, body);
    // The charset is named only when there is a body; a GET still states the plain type.
    QCOMPARE(sent.header("Content-Type"),
             body.isEmpty() ? QByteArray("application/json") : QByteArray("application/json; charset=utf-8"));
    QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
    QCOMPARE(sent.header("User-Agent"), QByteArray("Korvandish/1.0"));
    QCOMPARE(sent.header("X-Device-Platform"), QByteArray("windows"));
    QCOMPARE(sent.header("X-Device-Id").size(), 32);
    QVERIFY(!sent.header("X-Device-Name").isEmpty());
    QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok"));
    const QList<QByteArray> names = headerNames(sent);
    const QList<QByteArray> ours = {"content-type",      "accept",       "user-agent", "x-device-id", "x-device-name",
                                    "x-device-platform", "authorization"};
    qsizetype last = -1;
    // Checks relative order only, so other headers may stand in between. A missing header gives
    // index -1, which is never greater than last and therefore fails as well, even for the first
    // name.
    for (const QByteArray& name : ours) {
        const qsizetype at = names.indexOf(name);
        QVERIFY2(at > last, name.constData());
        last = at;
    }
}

// An HTML body is recognised after leading spaces, and its message depends on the status: 200
// points to a wrong address, 404 to a panel without this API. Other text is trimmed, cut to 120
// characters and quoted. For JSON errors the panel's own text wins, but a value of the wrong kind,
// such as "error":5, counts as absent. An empty code in a row means that the failure carries none.
void TestApi::decode_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // empty: success
    QTest::addColumn<QString>("code");

    QTest::newRow("object") << 200 << QByteArray(R"({"a":1})") << ""
                            << "";
    QTest::newRow("web page") << 200 << QByteArray("  <!DOCTYPE html><html>")
                              << "Got a web page instead of data (HTTP 200). Check the panel address."
                              << "";
    QTest::newRow("404 page")
        << 404 << QByteArray("<html>")
        << "This panel does not expose the client API (404). Ask your provider to update the panel."
        << "";
    QTest::newRow("405")
        << 405 << QByteArray("no")
        << "The panel rejected the request method (405). Check that the address points straight at the panel."
        << "";
    QTest::newRow("plain text") << 502 << QByteArray("  bad gateway  ")
                                << "Unexpected response from server (HTTP 502): bad gateway"
                                << "";
    QTest::newRow("long text is cut") << 200 << QByteArray(300, 'x')
                                      << "Unexpected response from server (HTTP 200): " + QString(120, u'x') << "";
    QTest::newRow("empty body") << 200 << QByteArray() << "Unexpected response from server (HTTP 200)"
                                << "";
    QTest::newRow("list is no object") << 200 << QByteArray("[1]") << "Unexpected response from server (HTTP 200): [1]"
                                       << "";
    QTest::newRow("error without text") << 500 << QByteArray("{}") << "Request failed (500)"
                                        << "";
    QTest::newRow("error with text and code") << 400 << QByteArray(R"({"error":"Nope.","code":"bad"})") << "Nope."
                                              << "bad";
    QTest::newRow("error of a wrong kind") << 400 << QByteArray(R"({"error":5,"code":[]})") << "Request failed (400)"
                                           << "";
    // The nesting is too deep to read, so even the readable "Nope." in front of it is not used.
    QTest::newRow("deep error answer") << 500 << R"({"error":"Nope.","a":)" + korvtest::nestedArrays(100000) + "}"
                                       << "The panel sent an answer this app cannot read."
                                       << "";
    QTest::newRow("malformed utf-8") << 200 << QByteArray("\xff\xfe{")
                                     << "Unexpected response from server (HTTP 200): \uFFFD\uFFFD{"
                                     << "";
}

void TestApi::decode()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(QString, code);
    HttpAnswer answer;
    answer.status = status;
    answer.body = body;
    try {
        PanelApi::decode(answer);
        // Reached only when nothing was thrown, so a row that expects a failure is caught here by
        // its message not being empty.
        QVERIFY(message.isEmpty());
    } catch (const ApiException& failure) {
        QCOMPARE(failure.message(), message);
        QCOMPARE(failure.statusCode(), std::optional<int>(status));
        QCOMPARE(failure.code().value_or(QString()), code);
        QVERIFY(!failure.isDeviceLimit());
    }
}

// Besides its text, this failure has to carry the list of devices, so that a caller can offer one
// for release.
void TestApi::deviceLimitCarriesTheDevices()
{
    HttpAnswer answer;
    answer.status = 403;
    answer.body = R"({"error":"Too many.","code":"device_limit","devices":[{"id":"a","name":"Laptop"},{"id":"b"}]})";
    try {
        PanelApi::decode(answer);
        QFAIL("no failure");
    } catch (const ApiException& failure) {
        QVERIFY(failure.isDeviceLimit());
        QCOMPARE(failure.devices().size(), 2);
        QCOMPARE(failure.devices().first().name(), QStringLiteral("Laptop"));
    }
    answer.body = R"({"code":"device_limit","devices":{"id":"a"}})";
    try {
        PanelApi::decode(answer);
    } catch (const ApiException& failure) {
        QVERIFY(failure.isDeviceLimit());
        QVERIFY(failure.devices().isEmpty());
    }
}

// The steps build on each other: login stores the token in the client, and the later calls send
// it. The source id given to create has to reappear on the servers of the session.
void TestApi::panelFlow()
{
    const auto api = PanelApi::create(m_server->origin(), std::nullopt, QStringLiteral("src-1"), quickPanel);
    QCOMPARE(korvtest::runTask(api->ping()), QStringLiteral("Demo Panel"));
    QCOMPARE(failureOf(api->login("ann", "wrong")).message(), QStringLiteral("Wrong user name or password."));

    const LoginResult login = korvtest::runTask(api->login("ann", "secret"));
    QVERIFY(!login.token.isEmpty());
    QCOMPARE(api->token(), login.token);
    QCOMPARE(login.session.servers().size(), 2);
    QCOMPARE(login.session.servers().first().sourceId(), QStringLiteral("src-1"));

    QCOMPARE(korvtest::runTask(api->session()).profile().username(), QStringLiteral("ann"));
    const HeartbeatResult beat = korvtest::runTask(api->heartbeat());
    QVERIFY(beat.canConnect);
    QVERIFY(!beat.blockedReason);

    // The client still holds its token here, so only the panel's answer can reveal that it is no
    // longer valid. The next login replaces it.
    m_panel->expireTokens("ann");
    const ApiException expired = failureOf(api->session());
    QCOMPARE(expired.statusCode(), std::optional<int>(401));
    QCOMPARE(expired.code(), std::optional<QString>("unauthorized"));

    korvtest::runTask(api->login("ann", "secret"));
    // The token is copied before logout, so the last check can ask the panel about it whatever the
    // client does with its own copy.
    const QByteArray token = api->token()->toUtf8();
    QVERIFY(m_panel->tokenValid(token));
    korvtest::runTask(api->logout());
    QVERIFY(!m_panel->tokenValid(token));
}

// The rows hold valid JSON with a wrong shape, with extreme nesting, or with too many values. The
// deep ping rows say "ok":true first, so they would pass if the nested part were skipped.
void TestApi::readingErrorsAreApiFailures_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("login without token") << "login" << QByteArray(R"({"profile":{}})");
    QTest::newRow("login with a numeric token") << "login" << QByteArray(R"({"profile":{},"token":5})");
    QTest::newRow("session without profile") << "session" << QByteArray(R"({"servers":[]})");
    QTest::newRow("heartbeat profile not an object") << "heartbeat" << QByteArray(R"({"profile":[]})");
    QTest::newRow("heartbeat blocked reason of a wrong kind")
        << "heartbeat" << QByteArray(R"({"profile":{},"blocked_reason":1})");
    QTest::newRow("ping panel not text") << "ping" << QByteArray(R"({"ok":true,"panel":7})");
    const QByteArray deepArrays = R"({"ok":true,"a":)" + korvtest::nestedArrays(20000) + "}";
    const QByteArray deepObjects = R"({"ok":true,"a":)" + korvtest::nestedObjects(100000) + "}";
    QTest::newRow("ping 20,000 arrays deep") << "ping" << deepArrays;
    QTest::newRow("ping 100,000 objects deep") << "ping" << deepObjects;
    QTest::newRow("login deep") << "login" << deepArrays;
    QTest::newRow("session deep") << "session" << deepObjects;
    QTest::newRow("heartbeat deep") << "heartbeat" << deepArrays;
    QTest::newRow("device release deep") << "release by token" << deepArrays;
    QTest::newRow("update check deep") << "update" << deepObjects;
    // Past a megabyte, so read off the UI thread; refused at the bound, as ten million elements once read into
    // gigabytes and signed in.
    const QByteArray wide = korvtest::wideArray(600'000, "{}");
    // At three bytes or so per element, 600,000 elements make about 1.8 MB. Everything the call
    // needs is present, so only the bound on values can refuse the answer.
    QTest::newRow("login past the value bound") << "login"
                                                << R"({"token":"t","profile":{},"servers":)" + wide + "}";
    QTest::newRow("update check past the value bound") << "update"
                                                       << R"({"latest":"9.0","a":)" + wide + "}";
    // The 1000 elements equal the bound in quickPanel, and the values around them take the count
    // past it. This body is short, so the bound is tested without the size that moves reading to
    // another thread.
    QTest::newRow("ping past the value bound") << "ping"
                                               << R"({"ok":true,"a":)" + korvtest::wideArray(1000) + "}";
}

void TestApi::readingErrorsAreApiFailures()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, answer);
    HttpFixture bare;
    // The lambda keeps its own copy of the answer, because it runs later, when the request
    // arrives.
    bare.fallback([answer](const RecordedRequest&) { return FixtureReply::json(answer); });
    const auto api = PanelApi::create(bare.origin(), QStringLiteral("t"), {}, quickPanel);
    const ApiException failure = failureOf(runOperation(api, operation));
    QCOMPARE(failure.message(), QStringLiteral("The panel sent an answer this app cannot read."));
    // The status stays 200: the transfer itself worked and only the reading failed.
    QCOMPARE(failure.statusCode(), std::optional<int>(200));
    // A document too deep to read carries no body.
    QVERIFY(failure.body() == JsonText::parse(QByteArrayView(answer), quickPanel.maxValues).value_or(Json::object()));
}

// Only the boolean true marks a panel; the text "true" does not. A panel that gives no name gets a
// default one. The two long rows check that the other reading path follows the same rules.
void TestApi::pingNeedsTrueOk_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result"); // empty: not a panel
    QTest::newRow("true") << QByteArray(R"({"ok":true})") << "Korvandish";
    QTest::newRow("named") << QByteArray(R"({"ok":true,"panel":"Acme"})") << "Acme";
    QTest::newRow("text true") << QByteArray(R"({"ok":"true"})") << "";
    QTest::newRow("false") << QByteArray(R"({"ok":false,"panel":"Acme"})") << "";
    QTest::newRow("missing") << QByteArray(R"({"panel":"Acme"})") << "";
    // Read off the UI thread, as every answer past a megabyte.
    const QByteArray longName(2 * 1024 * 1024, 'A');
    QTest::newRow("named at length") << R"({"ok":true,"panel":")" + longName + R"("})" << QString::fromLatin1(longName);
    QTest::newRow("false at length") << R"({"ok":false,"panel":")" + longName + R"("})"
                                     << "";
}

void TestApi::pingNeedsTrueOk()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);
    m_server->route("/api/client/ping", FixtureReply::json(answer));
    const auto api = PanelApi::create(m_server->origin(), std::nullopt, {}, quickPanel);
    if (result.isEmpty()) {
        QCOMPARE(failureOf(api->ping()).message(), QStringLiteral("That address is not a compatible panel"));
    } else {
        QCOMPARE(korvtest::runTask(api->ping()), result);
    }
}

// The base address moves only if the new location ends in the path that was asked for:
// {other}/api/client/ping leaves {other} as the base, while {other}/v2/ping is followed for this
// call alone. Locations with another scheme or without a host are refused.
void TestApi::redirects_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location"); // "{other}" is the second fixture's origin
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QString>("failure");
    QTest::newRow("same path elsewhere moves the base") << 308 << "{other}/api/client/ping" << true << "";
    QTest::newRow("other path does not move") << 302 << "{other}/v2/ping" << false << "";
    QTest::newRow("relative location") << 301 << "/v2/ping" << false << "";
    QTest::newRow("file location") << 302 << "file:///etc/passwd" << false
                                   << "Network error: the panel redirected to an address this app cannot use.";
    QTest::newRow("data location") << 302 << "data:text/plain,x" << false
                                   << "Network error: the panel redirected to an address this app cannot use.";
    QTest::newRow("location without host") << 302 << "http:///api/client/ping" << false
                                           << "Network error: the panel redirected to an address this app cannot use.";
    QTest::newRow("loop") << 302 << "/api/client/ping" << false << "Too many redirects from the panel";
}

void TestApi::redirects()
{
    QFETCH(int, status);
    QFETCH(QString, location);
    QFETCH(bool, moved);
    QFETCH(QString, failure);
    HttpFixture other;
    PanelFixture otherPanel(other);
    otherPanel.setPanelName("Other");
    other.route("/v2/ping", FixtureReply::json(R"({"ok":true,"panel":"Other v2"})"));
    m_server->route("/v2/ping", FixtureReply::json(R"({"ok":true,"panel":"Here v2"})"));
    // The second server starts inside this slot and picks its port then, so the rows can only hold
    // a placeholder for its origin.
    location.replace("{other}", other.origin());
    m_server->route("/api/client/ping", FixtureReply::redirect(status, location.toUtf8()));

    const auto api = PanelApi::create(m_server->origin(), std::nullopt, {}, quickPanel);
    if (!failure.isEmpty()) {
        QCOMPARE(failureOf(api->ping()).message(), failure);
        if (failure.startsWith("Too many")) {
            // The route points to itself, so the client would go round forever. It gives up after
            // five requests: the first one and four that follow redirects.
            QCOMPARE(m_server->requests().size(), 5);
        }
        return;
    }
    korvtest::runTask(api->ping());
    QCOMPARE(api->baseUrl(), moved ? other.origin() : m_server->origin());
}

// Both addresses share scheme, host and port, so the token may go along to the new path.
void TestApi::sameOriginRedirectsKeepTheToken()
{
    m_server->route("/api/client/heartbeat", FixtureReply::redirect(303, "/api/client/heartbeat2"));
    m_server->route("/api/client/heartbeat2", FixtureReply::json(R"({"profile":{},"can_connect":true})"));
    const auto api = PanelApi::create(m_server->origin(), QStringLiteral("tok"), {}, quickPanel);
    QVERIFY(korvtest::runTask(api->heartbeat()).canConnect);
    const RecordedRequest followed = m_server->requestsTo("/api/client/heartbeat2").first();
    // 303 keeps the method and body here.
    QCOMPARE(followed.method, QByteArray("POST"));
    QCOMPARE(followed.body, QByteArray("{}"));
    QCOMPARE(followed.header("Authorization"), QByteArray("Bearer tok"));
}

// The two servers differ only in their port, which is enough to make another origin. The account
// exists on both, so a sign-in that was followed would succeed and be noticed. Because the request
// body holds the password, the client stops and names the new host instead.
void TestApi::crossOriginRedirects()
{
    HttpFixture other;
    PanelFixture otherPanel(other);
    otherPanel.addAccount("ann", "secret");
    m_server->route("/api/client/login", FixtureReply::redirect(307, other.url("/api/client/login").toEncoded()));
    m_server->route("/api/client/session", FixtureReply::redirect(307, other.url("/api/client/session").toEncoded()));
    const auto api = PanelApi::create(m_server->origin(), QStringLiteral("tok"), {}, quickPanel);

    const ApiException signIn = failureOf(api->login("ann", "secret"));
    QCOMPARE(signIn.message(),
             QStringLiteral("The panel redirected the sign-in to 127.0.0.1. Sign in with that address instead."));
    QVERIFY(other.requestsTo("/api/client/login").isEmpty());

    // The token stays home; the other origin sees the request without it.
    failureOf(api->session());
    QCOMPARE(other.requestsTo("/api/client/session").size(), 1);
    QVERIFY(!other.requestsTo("/api/client/session").first().hasHeader("Authorization"));

    // The certificate has to be trusted before the client connects, or the TLS handshake would
    // fail and hide the redirect message under test.
    HttpFixture::trustTestCertificate();
    HttpFixture secure(HttpFixture::Scheme::https);
    secure.route("/api/client/ping", FixtureReply::redirect(302, m_server->url("/api/client/ping").toEncoded()));
    const auto secureApi = PanelApi::create(secure.origin(), std::nullopt, {}, quickPanel);
    QCOMPARE(failureOf(secureApi->ping()).message(),
             QStringLiteral("Network error: the panel redirected to an insecure address."));
    // The refusal must come before any request leaves over plain HTTP, not after the answer.
    QVERIFY(m_server->requestsTo("/api/client/ping").isEmpty());
}

// The first two rows hit different limits but share one message: a head without its body runs into
// the 2 s stall limit, and a head held back for 5 s outlasts the 3 s allowed for the request.
void TestApi::failureTexts_data()
{
    QTest::addColumn<FixtureReply>("reply");
    QTest::addColumn<QString>("message");
    FixtureReply stall = FixtureReply::json("{}");
    stall.stallAfterHead = true;
    QTest::newRow("stalled body") << stall << "The server took too long to respond";
    FixtureReply late = FixtureReply::json("{}");
    late.headDelay = 5s;
    QTest::newRow("late head") << late << "The server took too long to respond";
    FixtureReply reset;
    reset.reset = true;
    QTest::newRow("reset") << reset << "Cannot reach the server (Connection closed by the server: 127.0.0.1)";
    FixtureReply huge;
    huge.generatedSize = 33LL * 1024 * 1024;
    QTest::newRow("too large") << huge << "Network error: the panel's answer is too large.";
}

void TestApi::failureTexts()
{
    QFETCH(FixtureReply, reply);
    QFETCH(QString, message);
    m_server->route("/api/client/session", reply);
    // The base address may have a path of its own, which calls put in front of the API path. The
    // path and the token hold words that are easy to search for, so the last check can show that
    // neither leaks into a message.
    const auto api = PanelApi::create(m_server->origin() + "/secret-path", QStringLiteral("t0ken"), {}, quickPanel);
    m_server->route("/secret-path/api/client/session", reply);
    const ApiException failure = failureOf(api->session());
    QCOMPARE(failure.message(), message);
    QVERIFY(!failure.message().contains("secret") && !failure.message().contains("t0ken"));
}

// Signing out must end quickly and without an exception, whatever the panel does. The cases are a
// server that keeps the client waiting, a port where nothing listens, and an address that is not
// valid. For the last one ping does fail, which shows that logout held back a real error.
void TestApi::logoutIsBounded()
{
    FixtureReply never = FixtureReply::json("{}");
    // This outlasts both the 300 ms limit for logout and the 3 s given to runTask, so the client's
    // own limit has to end the call.
    never.headDelay = 20s;
    m_server->route("/api/client/logout", never);
    const auto api = PanelApi::create(m_server->origin(), QStringLiteral("t"), {}, quickPanel);
    korvtest::runTask(api->logout(), 3s);

    const auto refused =
        PanelApi::create(QStringLiteral("http://127.0.0.1:%1").arg(korvtest::freePort()), {}, {}, quickPanel);
    korvtest::runTask(refused->logout(), 3s);

    const auto invalid = PanelApi::create(QStringLiteral("not a url"), {}, {}, quickPanel);
    korvtest::runTask(invalid->logout(), 3s);
    QCOMPARE(failureOf(invalid->ping()).message(), QStringLiteral("Network error: the panel address is not valid."));
}

// QCoro tasks start at once, so the request is under way when reset drops the caller's only
// reference. The running call must keep what it needs alive until the answer comes. The 200 ms
// delay ensures that the answer is still outstanding at that moment.
void TestApi::ownerMayDropTheClientMidCall()
{
    FixtureReply slow = FixtureReply::json(R"({"ok":true,"panel":"Slow"})");
    slow.headDelay = 200ms;
    m_server->route("/api/client/ping", slow);
    auto api = PanelApi::create(m_server->origin(), std::nullopt, {}, quickPanel);
    auto task = api->ping();
    api.reset();
    QCOMPARE(korvtest::runTask(std::move(task)), QStringLiteral("Slow"));
}

// A typed scheme leaves one candidate and nothing to probe. Otherwise both schemes are offered in
// order of preference: a bare host name puts https first, while localhost and the addresses with a
// port put http first. Surrounding spaces and trailing slashes go, but a path such as /sub stays.
void TestApi::candidates_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<bool>("probe");
    QTest::newRow("empty") << "  " << QStringList() << false;
    QTest::newRow("explicit https") << "https://panel.example.com///" << QStringList{"https://panel.example.com"}
                                    << false;
    QTest::newRow("explicit http") << " http://10.0.0.1:8080/ " << QStringList{"http://10.0.0.1:8080"} << false;
    QTest::newRow("host name") << "panel.example.com/"
                               << QStringList{"https://panel.example.com", "http://panel.example.com"} << true;
    QTest::newRow("ipv4 with port") << "10.0.0.1:8080" << QStringList{"http://10.0.0.1:8080", "https://10.0.0.1:8080"}
                                    << true;
    QTest::newRow("name with port") << "panel.example.com:2053/sub"
                                    << QStringList{"http://panel.example.com:2053/sub",
                                                   "https://panel.example.com:2053/sub"}
                                    << true;
    QTest::newRow("localhost") << "localhost" << QStringList{"http://localhost", "https://localhost"} << true;
}

void TestApi::candidates()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, urls);
    QFETCH(bool, probe);
    const PanelApi::Candidates candidates = PanelApi::baseUrlCandidates(typed);
    QCOMPARE(candidates.urls, urls);
    QCOMPARE(candidates.probe, probe);
}

// Covers how candidates are tried in order and what is returned when none answers. The steps share
// m_server, so their order matters: the redirect set up later changes its ping for the rest of the
// test.
void TestApi::probing()
{
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(korvtest::freePort());
    const QString open = m_server->origin();

    ResolvedBase second = korvtest::runTask(PanelApi::probeCandidates({{closed, open}, true}, quickPanel));
    QCOMPARE(second.url, open);
    // The candidate that failed was plain http as well, so settling for http here is not a step
    // down from https.
    QVERIFY(!second.insecureFallback);

    const QString closedToo = QStringLiteral("http://127.0.0.1:%1").arg(korvtest::freePort());
    ResolvedBase neither = korvtest::runTask(PanelApi::probeCandidates({{closed, closedToo}, true}, quickPanel));
    // When nobody answers, the first candidate is returned instead of an error, and a later call
    // reports the problem.
    QCOMPARE(neither.url, closed);

    // Guessed https, answered only over plain http.
    const QString tlsOnPlain = QStringLiteral("https://127.0.0.1:%1").arg(m_server->port());
    // The https address uses the port of the plain HTTP server, so the TLS handshake fails and the
    // second candidate answers. The flag tells the caller that the connection is weaker than the
    // first choice.
    ResolvedBase insecure = korvtest::runTask(PanelApi::probeCandidates({{tlsOnPlain, open}, true}, quickPanel));
    QCOMPARE(insecure.url, open);
    QVERIFY(insecure.insecureFallback);

    HttpFixture moved;
    PanelFixture movedPanel(moved);
    m_server->route("/api/client/ping", FixtureReply::redirect(301, moved.url("/api/client/ping").toEncoded()));
    ResolvedBase redirected = korvtest::runTask(PanelApi::probeCandidates({{open}, true}, quickPanel));
    // The redirect keeps the path that was probed, so the result is the new origin and not the
    // address that was tried.
    QCOMPARE(redirected.url, moved.origin());

    // The probes above left entries in the record. Without clearing them the check below could not
    // show that an address with a scheme is resolved without any request.
    m_server->clearRequests();
    QCOMPARE(korvtest::runTask(PanelApi::resolveBaseUrl(open + "/", quickPanel)).url, open);
    QVERIFY(m_server->requests().isEmpty());

    // An address with user-info is never probed nor called: the address test shows the refusal.
    const QString withUserInfo = QStringLiteral("ann:secret@127.0.0.1:%1").arg(m_server->port());
    const ResolvedBase typed = korvtest::runTask(PanelApi::resolveBaseUrl(withUserInfo, quickPanel));
    QCOMPARE(typed.url, QStringLiteral("http://") + withUserInfo);
    QCOMPARE(failureOf(PanelApi::create(typed.url, std::nullopt, {}, quickPanel)->ping()).message(),
             PanelApi::userInfoRefused);
    QVERIFY(m_server->requests().isEmpty());
}

const korvtest::SuiteRegistration testApiSuite{"test_api", korvtest::run<TestApi>};

#include "test_api.moc"
