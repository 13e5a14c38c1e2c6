/*
 * Tests HttpExchange::send against local servers: which replies count as answers, which
 * HttpFailure kind each fault gives, and that messages name the host but not the path or query.
 * Most cases go through exchange(), which runs one request to its end and turns the result or the
 * thrown failure into an Outcome. The fixture server and the client are made anew around each data
 * row. Further tests cover TLS, a tunnelling proxy, time limits that follow the transfer rate,
 * body sinks and a client closed during a request.
 */
#include <memory>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "free_port.h"
#include "hostile_server.h"
#include "http_fixture.h"
#include "run_task.h"
#include "services/http_client.h"
#include "services/http_exchange.h"
#include "services/vpn/local_proxy.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::FixtureReply;
using korvtest::HttpFixture;
using Kind = HttpFailure::Kind;

// Needed for the kind column of failures_data(), and it has to stand at global scope because it
// specialises a Qt template.
Q_DECLARE_METATYPE(HttpFailure::Kind)

namespace {

// The replies below are sized around these values: a head later than 1500 ms, a silence of 1000 ms
// or a body over 65536 bytes must fail. The zero total does not act as a deadline, since a head
// delayed by 100 ms still gets its answer.
const HttpLimits shortLimits{.head = 1500ms, .stall = 1000ms, .total = 0ms, .maxBody = 64 * 1024};

// exchange() fills exactly one of the two, so a test that finds no answer may read the failure.
struct Outcome
{
    std::optional<HttpAnswer> answer;
    std::optional<HttpFailure> failure;
};

// Only HttpFailure is caught; any other exception leaves the function and fails the test. The body
// is optional so that a request without one differs from a request with an empty one, and a
// content type is set only when there is a body.
Outcome exchange(HttpClient* client, const QUrl& url, HttpLimits limits = shortLimits, HttpBodySink sink = {},
                 QByteArray method = "GET", std::optional<QByteArray> body = std::nullopt)
{
    QNetworkRequest request(url);
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    }
    try {
        return {korvtest::runTask(HttpExchange::send(client, request, method, body, limits, sink)), {}};
    } catch (const HttpFailure& failure) {
        return {{}, failure};
    }
}

// An HTTP proxy that only tunnels: it opens the CONNECT target it is asked for and relays both ways.
class TunnelProxy : public QTcpServer
{
public:
    TunnelProxy()
    {
        connect(this, &QTcpServer::newConnection, this, &TunnelProxy::accept);
        // Port 0 lets the system pick a free port, which the test reads back through serverPort().
        listen(QHostAddress::LocalHost, 0);
    }

    // The CONNECT targets in the order they were asked for, as host:port.
    QList<QByteArray> targets;

private:
    void accept()
    {
        // One newConnection signal can stand for several waiting connections, so the loop takes
        // them until there are none left.
        while (QTcpSocket* client = nextPendingConnection()) {
            // The CONNECT head may arrive in several pieces, so each connection has its own
            // buffer, shared by the calls of its readyRead handler and freed with it.
            auto head = std::make_shared<QByteArray>();
            connect(client, &QTcpSocket::readyRead, client, [this, client, head] { onClient(client, head); });
        }
    }

    void onClient(QTcpSocket* client, const std::shared_ptr<QByteArray>& head)
    {
        // The upstream socket is a child of the client socket, and its presence marks that the
        // CONNECT has been read. From then on bytes are passed along untouched, as they belong to
        // the TLS session.
        if (auto* upstream = client->findChild<QTcpSocket*>()) {
            upstream->write(client->readAll());
            return;
        }
        head->append(client->readAll());
        const qsizetype end = head->indexOf("\r\n\r\n");
        // The head is not complete yet; the next readyRead adds to the same buffer.
        if (end < 0) {
            return;
        }
        // For "CONNECT localhost:8443 HTTP/1.1" the second word is "localhost:8443" and the port
        // taken from it below is 8443. value() gives an empty result for a missing part, so a
        // malformed line leads to port 0 and not to an index out of range.
        const QList<QByteArray> request = head->left(head->indexOf("\r\n")).split(' ');
        targets.append(request.value(1));
        auto* upstream = new QTcpSocket(client);
        // The client starts TLS only after this reply, so it must wait until the upstream can take
        // the bytes.
        connect(upstream, &QTcpSocket::connected, client,
                [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        // Connects to the loopback address whatever host was named; the name is only recorded in
        // targets.
        upstream->connectToHost(QHostAddress::LocalHost, request.value(1).split(':').value(1).toUShort());
    }
};

} // namespace

class TestHttpExchange : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void failures_data();
    void failures();
    void refusedConnectionNamesOnlyTheHost();
    void secureConnections_data();
    void secureConnections();
    void secureRequestsTunnelThroughAProxy();
    void wholeExchangeLimit();
    void rateBoundsADrip_data();
    void rateBoundsADrip();
    void sinkReceivesPiecesAndMayRefuse();
    void recordsRequestsAsSent();
    void closingTheClientEndsTheWait();

private:
    std::unique_ptr<HttpFixture> m_server;
    // Obtained from LocalProxy and given back through LocalProxy::close, never deleted here. It is
    // null once closingTheClientEndsTheWait() has closed it.
    HttpClient* m_client = nullptr;
};

void TestHttpExchange::init()
{
    m_server = std::make_unique<HttpFixture>();
    m_client = LocalProxy::client();
}

void TestHttpExchange::cleanup()
{
    // The client goes before the server, so no exchange is left talking to a destroyed fixture.
    LocalProxy::close(m_client);
    m_client = nullptr;
    m_server.reset();
}

void TestHttpExchange::answers_data()
{
    QTest::addColumn<FixtureReply>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("json") << FixtureReply::json(R"({"ok":true})") << 200 << QByteArray(R"({"ok":true})");
    // Send throws for a failed exchange, not for an unwelcome status: a 500, 404 or 401 arrives
    // with its body, and the caller has to look at the status.
    QTest::newRow("error status is an answer")
        << FixtureReply::json(R"({"error":"no"})", 500) << 500 << QByteArray(R"({"error":"no"})");
    QTest::newRow("not found is an answer")
        << FixtureReply::text("gone", "text/plain", 404) << 404 << QByteArray("gone");
    QTest::newRow("unauthorized is an answer") << FixtureReply::json("{}", 401) << 401 << QByteArray("{}");
    QTest::newRow("no content") << FixtureReply::empty(204) << 204 << QByteArray();
    // Without an announced length, the end of the connection is the end of the body and not an
    // error. Compare "body cut short", where a length was announced.
    FixtureReply unsized = FixtureReply::text("until close");
    unsized.withoutLength = true;
    QTest::newRow("body ends with the connection") << unsized << 200 << QByteArray("until close");
    // 2500 + 3 = 2503 bytes; the distinct ending shows that the last chunk is neither lost nor out
    // of place.
    FixtureReply chunked = FixtureReply::text(QByteArray(2500, 'c') + "end");
    chunked.chunked = true;
    QTest::newRow("chunks are joined") << chunked << 200 << QByteArray(QByteArray(2500, 'c') + "end");
    FixtureReply slow = FixtureReply::text("late");
    slow.headDelay = 100ms;
    QTest::newRow("head within the limit") << slow << 200 << QByteArray("late");
}

void TestHttpExchange::answers()
{
    QFETCH(FixtureReply, reply);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_server->route("/x", reply);
    const Outcome outcome = exchange(m_client, m_server->url("/x"));
    QVERIFY2(outcome.answer, outcome.failure ? outcome.failure->what() : "");
    QCOMPARE(outcome.answer->status, status);
    QCOMPARE(outcome.answer->body, body);
}

void TestHttpExchange::failures_data()
{
    QTest::addColumn<FixtureReply>("reply");
    QTest::addColumn<Kind>("kind");

    FixtureReply late = FixtureReply::text("late");
    late.headDelay = 3s;
    QTest::newRow("head too late") << late << Kind::headTimeout;
    // The head arrives and the 1000 bytes do not, so the 1000 ms stall limit ends it and not the
    // head limit.
    FixtureReply stall = FixtureReply::text(QByteArray(1000, 'x'));
    stall.stallAfterHead = true;
    QTest::newRow("body stalls") << stall << Kind::stalled;
    FixtureReply cut = FixtureReply::text(QByteArray(1000, 'x'));
    cut.cutShort = true;
    QTest::newRow("body cut short") << cut << Kind::connection;
    FixtureReply reset;
    reset.reset = true;
    QTest::newRow("reset") << reset << Kind::connection;
    FixtureReply endless = FixtureReply::text({});
    endless.generatedSize = -1;
    QTest::newRow("endless body") << endless << Kind::tooLarge;
    // 65 * 1024 = 66560 bytes is 1024 over the limit, and the announced length already tells so.
    FixtureReply oversized = FixtureReply::text({});
    oversized.generatedSize = 65 * 1024;
    QTest::newRow("announced too large") << oversized << Kind::tooLarge;
    // The same size with no length announced, so the excess can only be noticed by counting the
    // bytes as they arrive.
    FixtureReply oversizedUnannounced = oversized;
    oversizedUnannounced.withoutLength = true;
    QTest::newRow("grows too large") << oversizedUnannounced << Kind::tooLarge;
    // Compressed bytes never become an answer, small or a bomb.
    FixtureReply gzip = FixtureReply::text(QByteArray(20000, 'z'));
    gzip.gzip = true;
    QTest::newRow("gzip not asked for") << gzip << Kind::malformed;
    // A mebibyte of one repeated character compresses to far less than 64 KiB, so the size limit
    // is not what refuses it.
    FixtureReply bomb = FixtureReply::text(QByteArray(1024 * 1024, '0'));
    bomb.gzip = true;
    QTest::newRow("gzip bomb") << bomb << Kind::malformed;
    FixtureReply bigChunks = FixtureReply::text(QByteArray(65 * 1024, 'c'));
    bigChunks.chunked = true;
    QTest::newRow("chunks grow too large") << bigChunks << Kind::tooLarge;
    // Points back to the path that failures() routes this reply to, so each redirect leads to the
    // next. The two paths must stay the same.
    FixtureReply redirectLoop = FixtureReply::redirect(302, "/secret/path");
    QTest::newRow("redirect loop") << redirectLoop << Kind::network;
}

void TestHttpExchange::failures()
{
    QFETCH(FixtureReply, reply);
    QFETCH(Kind, kind);
    m_server->route("/secret/path", reply);
    // The path and the token are markers: the checks below make sure that neither reaches the
    // message, which must end with the bare host.
    const Outcome outcome = exchange(m_client, m_server->url("/secret/path?token=abc123"));
    QVERIFY(outcome.failure);
    QCOMPARE(outcome.failure->kind(), kind);
    const QString text = outcome.failure->message();
    QVERIFY2(text.endsWith(QStringLiteral(": 127.0.0.1")), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("secret")) && !text.contains(QStringLiteral("abc123")));
}

void TestHttpExchange::refusedConnectionNamesOnlyTheHost()
{
    // Nobody listens on this port, so the connection is refused at once and no time limit comes
    // into it.
    const quint16 closed = korvtest::freePort();
    const Outcome outcome = exchange(m_client, QUrl(QStringLiteral("http://127.0.0.1:%1/p?token=t0k").arg(closed)));
    QVERIFY(outcome.failure);
    QCOMPARE(outcome.failure->kind(), Kind::connection);
    QCOMPARE(outcome.failure->message(), QStringLiteral("Connection refused: 127.0.0.1"));
}

void TestHttpExchange::secureConnections_data()
{
    QTest::addColumn<HttpFixture::Trust>("trust");
    QTest::addColumn<bool>("answered");
    QTest::newRow("trusted certificate") << HttpFixture::Trust::trusted << true;
    QTest::newRow("untrusted certificate") << HttpFixture::Trust::untrusted << false;
}

void TestHttpExchange::secureConnections()
{
    QFETCH(HttpFixture::Trust, trust);
    QFETCH(bool, answered);
    HttpFixture::trustTestCertificate();
    HttpFixture secure(HttpFixture::Scheme::https, trust);
    secure.route("/x", FixtureReply::json("{}"));
    // Wider limits than shortLimits, to leave time for the TLS handshake on a slow machine.
    const Outcome outcome = exchange(m_client, secure.url("/x"), {.head = 5s, .stall = 5s});
    QCOMPARE(bool(outcome.answer), answered);
    if (!answered) {
        // The failure can be read without a check: the comparison above has established that there
        // is no answer, and exchange() then always sets a failure.
        QCOMPARE(outcome.failure->kind(), Kind::tls);
        QCOMPARE(outcome.failure->message(), QStringLiteral("Secure connection failed: localhost"));
    }
}

void TestHttpExchange::secureRequestsTunnelThroughAProxy()
{
    HttpFixture::trustTestCertificate();
    HttpFixture secure(HttpFixture::Scheme::https);
    secure.route("/x", FixtureReply::json(R"({"through":"tunnel"})"));
    TunnelProxy tunnel;
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), tunnel.serverPort());
    // The client asks this function for the proxy of each URL; it names the tunnel for all of
    // them.
    HttpClient client([proxy](const QUrl&) { return proxy; });
    const Outcome outcome = exchange(&client, secure.url("/x"), {.head = 5s, .stall = 5s});
    QVERIFY2(outcome.answer, outcome.failure ? outcome.failure->what() : "");
    QCOMPARE(outcome.answer->body, QByteArray(R"({"through":"tunnel"})"));
    // The certificate was checked against the host asked for, which the proxy only relayed.
    QCOMPARE(tunnel.targets, QList<QByteArray>{"localhost:" + QByteArray::number(secure.port())});
}

void TestHttpExchange::wholeExchangeLimit()
{
    FixtureReply trickle = FixtureReply::text(QByteArray(100, 'x'));
    trickle.stallAfterHead = true;
    m_server->route("/x", trickle);
    // The head arrives and the body never does. The kind shows that the total ended it, which
    // requires the default head and stall limits to be longer than 300 ms.
    const Outcome outcome = exchange(m_client, m_server->url("/x"), {.total = 300ms});
    QVERIFY(outcome.failure);
    QCOMPARE(outcome.failure->kind(), Kind::totalTimeout);
}

void TestHttpExchange::rateBoundsADrip_data()
{
    QTest::addColumn<qint64>("minRate");
    QTest::addColumn<int>("atLeastBytes");
    // A byte every 50 ms: none of them is a stall, and the total ends the drip.
    QTest::newRow("fixed total") << qint64(0) << 1;
    // Each byte adds 1/minRate s: at 40 bytes a second the drip earns 25 ms a byte and falls behind in turn.
    QTest::newRow("total follows the rate") << qint64(40) << 8;
}

// With a rate of 40, the deadline after n bytes is 300 + 25n ms, while the n-th byte arrives at
// about 50n ms. The two meet at n = 12, after some 600 ms. The row asks for 8 bytes, which is more
// than the fixed total could give and leaves a margin below 12.
void TestHttpExchange::rateBoundsADrip()
{
    QFETCH(qint64, minRate);
    QFETCH(int, atLeastBytes);
    korvtest::HostileServer drip(korvtest::HostileServer::Mode::drip);
    drip.dripGap = 50ms;
    qint64 received = 0;
    // Counts the bytes and refuses nothing: returning nullopt means carry on.
    HttpBodySink counting{.onHead = {}, .onPiece = [&received](QByteArrayView piece) -> std::optional<QString> {
                              received += piece.size();
                              return std::nullopt;
                          }};
    const Outcome outcome = exchange(
        m_client, drip.url(), {.head = 1s, .stall = 1s, .total = 300ms, .minRate = minRate, .maxBody = 4096}, counting);
    QVERIFY(outcome.failure);
    QCOMPARE(outcome.failure->kind(), Kind::totalTimeout);
    QVERIFY2(received >= atLeastBytes, qPrintable(QString::number(received)));
    // The server would drip on, so the count falls to zero only if the client closes its side
    // after the failure.
    QTRY_COMPARE(drip.openConnections(), 0);
}

void TestHttpExchange::sinkReceivesPiecesAndMayRefuse()
{
    FixtureReply big = FixtureReply::text({});
    big.generatedSize = 3 * 1024 * 1024;
    m_server->route("/big", big);
    m_server->route("/missing", FixtureReply::text("nope", "text/plain", 404));

    qint64 received = 0;
    int pieces = 0;
    // Called with the head before any of the body; a returned text refuses the answer and becomes
    // the message of the failure.
    HttpBodySink sink{.onHead = [](const HttpAnswer& head) -> std::optional<QString> {
                          if (head.status >= 400) {
                              return QStringLiteral("refused %1").arg(head.status);
                          }
                          return std::nullopt;
                      },
                      .onPiece = [&](QByteArrayView piece) -> std::optional<QString> {
                          received += piece.size();
                          ++pieces;
                          return std::nullopt;
                      }};
    // The body limit applies to streamed answers too, so it is set above the 3 MiB that are sent.
    const HttpLimits limits{.head = 5s, .stall = 5s, .maxBody = 4 * 1024 * 1024};
    const Outcome streamed = exchange(m_client, m_server->url("/big"), limits, sink);
    QVERIFY(streamed.answer);
    QCOMPARE(received, 3 * 1024 * 1024);
    // More than one piece shows that the body was handed over as it came and not collected first.
    QVERIFY(pieces > 1);
    // The pieces went to the sink, so the answer does not hold a second copy.
    QVERIFY(streamed.answer->body.isEmpty());

    received = 0;
    const Outcome refused = exchange(m_client, m_server->url("/missing"), limits, sink);
    QVERIFY(refused.failure);
    QCOMPARE(refused.failure->kind(), Kind::rejected);
    QCOMPARE(refused.failure->message(), QStringLiteral("refused 404"));
    // The refusal came at the head, so not a single byte of the 404 body reached the sink.
    QCOMPARE(received, 0);
}

void TestHttpExchange::recordsRequestsAsSent()
{
    m_server->route("/api/x", FixtureReply::json("{}"));
    // The URL is built from encoded bytes because "+" and "%2B" mean different things in a query.
    // Both must arrive exactly as written, with neither turned into the other.
    const Outcome outcome = exchange(
        m_client,
        QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(m_server->port()) + "/api/x?v=1.7.5+15&w=%2B"),
        shortLimits, {}, "POST", QByteArray("{\"a\":1}"));
    QVERIFY(outcome.answer);
    QCOMPARE(m_server->requests().size(), 1);
    const korvtest::RecordedRequest& request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/api/x?v=1.7.5+15&w=%2B"));
    QCOMPARE(request.query(), QByteArray("v=1.7.5+15&w=%2B"));
    QCOMPARE(request.body, QByteArray("{\"a\":1}"));
}

void TestHttpExchange::closingTheClientEndsTheWait()
{
    FixtureReply never = FixtureReply::text("x");
    never.stallAfterHead = true;
    m_server->route("/hang", never);
    auto task = HttpExchange::send(m_client, QNetworkRequest(m_server->url("/hang")));
    // The request must be under way before the client is closed, so this waits until the server
    // has seen it. It also relies on send starting the work before anyone waits for the task.
    QTRY_COMPARE(m_server->requests().size(), 1);
    LocalProxy::close(m_client);
    // Keeps cleanup() from closing the same client a second time.
    m_client = nullptr;
    try {
        // The reply would hang for good, so the 5 s bound turns a wait that was not ended into a
        // failed test.
        korvtest::runTask(std::move(task), 5s);
        QFAIL("a closed client still answered");
    } catch (const HttpFailure& failure) {
        QCOMPARE(failure.error(), QNetworkReply::OperationCanceledError);
    }
}

const korvtest::SuiteRegistration testHttpExchangeSuite{"test_http_exchange", korvtest::run<TestHttpExchange>};

#include "test_http_exchange.moc"
