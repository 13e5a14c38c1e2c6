#include <QTest>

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

namespace {

// A recording HTTP proxy that answers every forwarded request itself, naming itself in the body.
void actAsProxy(HttpFixture& proxy, const QByteArray& name)
{
    proxy.fallback([name](const korvtest::RecordedRequest&) { return FixtureReply::json(name); });
}

QByteArray fetch(HttpClient* client, const QUrl& url)
{
    return korvtest::runTask(HttpExchange::send(client, QNetworkRequest(url), "GET", std::nullopt, {.head = 5s})).body;
}

} // namespace

class TestLocalProxy : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { LocalProxy::clear(); }
    void findsTheProxyForNonLocalHosts_data();
    void findsTheProxyForNonLocalHosts();
    void directWithoutActiveProxy();
    void useAndClear();
    void existingClientsFollowUse();
};

void TestLocalProxy::findsTheProxyForNonLocalHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("proxied");

    QTest::newRow("panel name") << "panel.example.com" << true;
    QTest::newRow("single label") << "intranet" << false;
    QTest::newRow("localhost any case") << "LOCALHOST" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("loopback") << "127.0.0.1" << false;
    QTest::newRow("link-local") << "169.254.1.1" << false;
    QTest::newRow("10/8") << "10.2.3.4" << false;
    QTest::newRow("172.16/12") << "172.20.0.1" << false;
    QTest::newRow("172.16/12 upper edge") << "172.31.255.255" << false;
    QTest::newRow("past 172.16/12") << "172.32.0.1" << true;
    QTest::newRow("192.168/16") << "192.168.1.1" << false;
    QTest::newRow("shared range") << "100.100.1.1" << false;
    QTest::newRow("past shared range") << "100.128.0.1" << true;
    QTest::newRow("public address") << "8.8.8.8" << true;
    QTest::newRow("ipv6 literal") << "2001:db8::1" << false;
    QTest::newRow("ipv6 with ipv4 part") << "::ffff:8.8.8.8" << true;
    QTest::newRow("ipv6 loopback with ipv4 part") << "::ffff:127.0.0.1" << false;
}

void TestLocalProxy::findsTheProxyForNonLocalHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, proxied);
    LocalProxy::use(10809);
    QUrl url(QStringLiteral("https://x/api"));
    url.setHost(host);
    QCOMPARE(LocalProxy::isLocalHost(host), !proxied);
    QCOMPARE(LocalProxy::find(url), proxied ? QStringLiteral("PROXY 127.0.0.1:10809") : QStringLiteral("DIRECT"));
}

void TestLocalProxy::directWithoutActiveProxy()
{
    for (const char* url : {"https://panel.example.com/a", "http://8.8.8.8/", "http://localhost/"}) {
        QCOMPARE(LocalProxy::find(QUrl(QString::fromLatin1(url))), QStringLiteral("DIRECT"));
    }
}

void TestLocalProxy::useAndClear()
{
    QCOMPARE(LocalProxy::use(2080), QStringLiteral("127.0.0.1:2080"));
    QCOMPARE(LocalProxy::active(), QStringLiteral("127.0.0.1:2080"));
    LocalProxy::clear();
    QVERIFY(!LocalProxy::active());
}

void TestLocalProxy::existingClientsFollowUse()
{
    HttpFixture first;
    HttpFixture second;
    HttpFixture direct;
    actAsProxy(first, R"("first")");
    actAsProxy(second, R"("second")");
    direct.route("/x", FixtureReply::json(R"("direct")"));
    // The name is handed to the proxy unresolved; nothing leaves loopback.
    const QUrl outside(QStringLiteral("http://panel.example.test/api/client/ping?x=1"));

    HttpClient* client = LocalProxy::client();
    LocalProxy::use(first.port());
    QCOMPARE(fetch(client, outside), QByteArray(R"("first")"));
    LocalProxy::use(second.port());
    QCOMPARE(fetch(client, outside), QByteArray(R"("second")"));
    // Loopback stays direct even while a proxy is active.
    QCOMPARE(fetch(client, direct.url("/x")), QByteArray(R"("direct")"));
    LocalProxy::close(client);

    QCOMPARE(first.requests().size(), 1);
    QCOMPARE(second.requests().size(), 1);
    const korvtest::RecordedRequest& forwarded = second.requests().first();
    QCOMPARE(forwarded.url.host(), QStringLiteral("panel.example.test"));
    QCOMPARE(forwarded.target, QByteArray("/api/client/ping?x=1"));
}

const korvtest::SuiteRegistration testLocalProxySuite{"test_local_proxy", korvtest::run<TestLocalProxy>};

#include "test_local_proxy.moc"
