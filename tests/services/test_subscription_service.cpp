#include <QTest>

#include "free_port.h"
#include "http_fixture.h"
#include "panel_fixture.h"
#include "run_task.h"
#include "services/subscription_service.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::FixtureReply;
using korvtest::HttpFixture;

namespace {

const SubscriptionOptions quickFetch{.limit = 2s, .maxBody = 256 * 1024, .maxServers = 3};

const QByteArray threeLinks = "vless://11111111-2222-3333-4444-555555555555@example.com:443?security=tls#A\n"
                              "# a comment\n"
                              "trojan://pw@h.example:8443#B\r\n"
                              "ss://YWVzLTEyOC1nY206cGFzcw==@1.2.3.4:8388#C\n";

QByteArray outboundList(int count)
{
    QByteArray list = "[";
    for (int i = 0; i < count; ++i) {
        list += (i ? "," : "") + korvtest::PanelFixture::serverJson("node-" + QByteArray::number(i), 1000 + i);
    }
    return list + ']';
}

} // namespace

class TestSubscriptionService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void normalise_data();
    void normalise();
    void fetchesServers_data();
    void fetchesServers();
    void failures_data();
    void failures();
    void refusedAndRedirected();
    void title_data();
    void title();
    void usage_data();
    void usage();

private:
    std::unique_ptr<HttpFixture> m_server;
    std::unique_ptr<SubscriptionService> m_service;
};

void TestSubscriptionService::init()
{
    m_server = std::make_unique<HttpFixture>();
    m_service = std::make_unique<SubscriptionService>(quickFetch);
}

void TestSubscriptionService::cleanup()
{
    m_service.reset();
    m_server.reset();
}

void TestSubscriptionService::normalise_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url"); // empty: not a URL
    QTest::newRow("no scheme goes https") << " sub.example.com/s/abc "
                                          << "https://sub.example.com/s/abc";
    QTest::newRow("http kept") << "http://10.0.0.1:2096/sub"
                               << "http://10.0.0.1:2096/sub";
    QTest::newRow("blank") << "   "
                           << "";
    QTest::newRow("no host") << "https:///path"
                             << "";
    QTest::newRow("not a uri") << "http://exa mple.com"
                               << "";
}

void TestSubscriptionService::normalise()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    const auto normalised = SubscriptionService::normalise(text);
    QCOMPARE(normalised ? normalised->toString() : QString(), url);
}

void TestSubscriptionService::fetchesServers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    QTest::newRow("list of outbounds") << outboundList(3) << 3;
    QTest::newRow("object with servers") << "{\"servers\":" + outboundList(2) + "}" << 2;
    QTest::newRow("entries without links are skipped") << "[{\"name\":\"x\"}," + outboundList(1).mid(1) << 1;
    QTest::newRow("json links") << QByteArray(
        R"({"servers":[{"link":"vless://u@h.example:1#a"},{"url":"trojan://p@t:2"},)"
        R"({"link":"no scheme here"}]})")
                                << 2;
    QTest::newRow("share link lines") << threeLinks << 3;
    QTest::newRow("one base64 block") << threeLinks.toBase64() << 3;
    QTest::newRow("base64 block in lines") << "  " + threeLinks.toBase64(QByteArray::Base64UrlEncoding) + "\n" << 3;
}

void TestSubscriptionService::fetchesServers()
{
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    FixtureReply reply = FixtureReply::json(body);
    reply.withHeader("profile-title", "base64:" + QByteArray("Мой VPN").toBase64())
        .withHeader("subscription-userinfo", "upload=100; download=300; total=1000; expire=0");
    m_server->route("/sub", reply);
    const SubscriptionResult result = korvtest::runTask(m_service->fetch(m_server->url("/sub").toString(), "s1"));
    QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    QCOMPARE(result.servers.size(), count);
    QCOMPARE(result.servers.first().sourceId(), QStringLiteral("s1"));
    QCOMPARE(result.title, std::optional<QString>(QStringLiteral("Мой VPN")));
    QVERIFY(result.usage);
    QCOMPARE(result.usage->usedPct(), 40.0);
    const korvtest::RecordedRequest& sent = m_server->requests().first();
    QCOMPARE(sent.header("User-Agent"), QByteArray("Korvandish/1.0"));
    QCOMPARE(sent.header("Accept"), QByteArray("*/*"));
}

void TestSubscriptionService::failures_data()
{
    QTest::addColumn<FixtureReply>("reply");
    QTest::addColumn<QString>("error");
    QTest::newRow("http error") << FixtureReply::text("gone", "text/plain", 404)
                                << "The subscription answered HTTP 404.";
    QTest::newRow("empty body") << FixtureReply::text("  \n ") << "The subscription returned nothing this app can use.";
    FixtureReply slow = FixtureReply::text("x");
    slow.stallAfterHead = true;
    QTest::newRow("too slow") << slow << "The subscription took too long to answer.";
    FixtureReply bomb = FixtureReply::text(QByteArray(4 * 1024 * 1024, 'A'));
    bomb.gzip = true;
    QTest::newRow("compressed though not asked for")
        << bomb
        << "Could not fetch the subscription: The server sent a compressed answer this app did not ask for: "
           "127.0.0.1.";
    FixtureReply reset;
    reset.reset = true;
    QTest::newRow("reset") << reset << "Cannot reach the subscription (Connection closed by the server: 127.0.0.1).";
    QTest::newRow("outbound not an object")
        << FixtureReply::json(R"([{"outbound":"vless"}])") << "The subscription returned nothing this app can use.";
    // One bad link spoils the JSON reading; the body's one line is then no link of a known kind.
    QTest::newRow("one bad link in json")
        << FixtureReply::json(R"([{"link":"vless://u@h.example:1#a"},{"link":"bogus://x"}])")
        << "No usable configs. First problem: [{\"link\":\"vless://u@h.example:1#a\"},{\"link… — not a valid link";
    QTest::newRow("three failing lines")
        << FixtureReply::text("bogus://1\nvless://\nfoo://x\n")
        << "No usable configs. First problem: bogus://1 — Format error: BOGUS links are not supported yet";
    // Too deep to read as JSON, the body is one line, and far too long for a link.
    const auto deep = [](const QByteArray& body) {
        QTest::newRow(body.startsWith("[[") ? "arrays 100,000 deep" : "an outbound nesting 30,000 objects")
            << FixtureReply::json(body)
            << "No usable configs. First problem: " + QString::fromLatin1(body.left(42)) + "… — link too long";
    };
    deep(korvtest::nestedArrays(100000));
    deep(R"([{"outbound":{"protocol":"vless","settings":)" + korvtest::nestedObjects(30000) + "}}]");
    const QString tooMany = QStringLiteral("The subscription lists more than 3 servers; this app takes at most 3.");
    QTest::newRow("share links past the cap")
        << FixtureReply::text(threeLinks + "trojan://pw@d.example:1#D\n") << tooMany;
    QTest::newRow("base64 past the cap") << FixtureReply::text((threeLinks + "trojan://pw@d.example:1#D").toBase64())
                                         << tooMany;
    QTest::newRow("outbounds past the cap") << FixtureReply::json(outboundList(4)) << tooMany;
    QTest::newRow("json links past the cap")
        << FixtureReply::json(R"({"servers":[{"link":"trojan://a@h.example:1"},{"url":"trojan://b@h.example:1"},)"
                              R"({"link":"trojan://c@h.example:1"},{"link":"trojan://d@h.example:1"}]})")
        << tooMany;
    QTest::newRow("binary base64") << FixtureReply::text(QByteArray::fromHex("00ff10e3").toBase64().repeated(8)) << "";
    QTest::newRow("one huge line") << FixtureReply::text("vless://" + QByteArray(200 * 1024, 'a')) << "";
}

void TestSubscriptionService::failures()
{
    QFETCH(FixtureReply, reply);
    QFETCH(QString, error);
    m_server->route("/s/secret-token", reply);
    const SubscriptionResult result =
        korvtest::runTask(m_service->fetch(m_server->url("/s/secret-token?key=k3y").toString(), "s1"));
    QVERIFY(result.servers.isEmpty());
    QVERIFY(!result.title && !result.usage);
    QVERIFY(result.error);
    if (!error.isEmpty()) {
        QCOMPARE(*result.error, error);
    }
    QVERIFY(!result.error->contains("secret") && !result.error->contains("k3y"));
}

void TestSubscriptionService::refusedAndRedirected()
{
    const QString closed = QStringLiteral("http://127.0.0.1:%1/sub?token=abc").arg(korvtest::freePort());
    QCOMPARE(korvtest::runTask(m_service->fetch(closed, "s")).error,
             std::optional<QString>("Cannot reach the subscription (Connection refused: 127.0.0.1)."));
    QCOMPARE(korvtest::runTask(m_service->fetch("  ", "s")).error,
             std::optional<QString>("That does not look like a URL."));
    m_server->route("/private", FixtureReply::json(outboundList(1)));
    QString withUserInfo = m_server->url("/private").toString();
    withUserInfo.replace(QLatin1String("http://"), QLatin1String("http://ann:secret@"));
    QCOMPARE(korvtest::runTask(m_service->fetch(withUserInfo, "s")).error,
             std::optional<QString>("Use a subscription address without a user name or password in it."));
    QVERIFY(m_server->requestsTo("/private").isEmpty());
    QCOMPARE(SubscriptionService::tooManyServers(SubscriptionOptions{}.maxServers),
             "The subscription lists more than 50,000 servers; this app takes at most 50,000.");

    m_server->route("/old", FixtureReply::redirect(302, "/new"));
    m_server->route("/new", FixtureReply::json(outboundList(1)));
    QCOMPARE(korvtest::runTask(m_service->fetch(m_server->url("/old").toString(), "s")).servers.size(), 1);

    HttpFixture::trustTestCertificate();
    HttpFixture secure(HttpFixture::Scheme::https);
    secure.route("/sub", FixtureReply::redirect(302, m_server->url("/new").toEncoded()));
    m_server->clearRequests();
    const SubscriptionResult downgraded = korvtest::runTask(m_service->fetch(secure.url("/sub").toString(), "s"));
    QVERIFY(downgraded.error);
    QVERIFY(m_server->requests().isEmpty());
}

void TestSubscriptionService::title_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("title");
    QTest::newRow("missing") << QByteArray() << false << "";
    QTest::newRow("as sent") << QByteArray("Acme Fast") << true << "Acme Fast";
    QTest::newRow("base64") << "base64:" + QByteArray("Düsseldorf").toBase64() << true << "Düsseldorf";
    QTest::newRow("invalid base64") << QByteArray("base64:@@not base64@@") << true << "";
    QTest::newRow("empty base64") << QByteArray("base64:") << true << "";
}

void TestSubscriptionService::title()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, present);
    QFETCH(QString, title);
    const auto result = SubscriptionService::title(present ? std::optional(header) : std::nullopt);
    QCOMPARE(result.value_or(QString()), title);
    QCOMPARE(bool(result), !title.isEmpty());
}

void TestSubscriptionService::usage_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("present");
    QTest::addColumn<qint64>("upload");
    QTest::addColumn<qint64>("download");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("expire"); // 0: none
    QTest::addColumn<double>("usedPct");
    QTest::newRow("example") << "upload=100; download=300; total=1000; expire=0" << true << 100LL << 300LL << 1000LL
                             << 0LL << 40.0;
    QTest::newRow("no valid piece") << "upload=abc; total=" << false << 0LL << 0LL << 0LL << 0LL << 0.0;
    QTest::newRow("blank") << "  " << false << 0LL << 0LL << 0LL << 0LL << 0.0;
    QTest::newRow("exponent is no integer") << "upload=1e3; download=5" << true << 0LL << 5LL << 0LL << 0LL << 0.0;
    QTest::newRow("past 64 bits is skipped")
        << "upload=1180591620717411303424; total=10" << true << 0LL << 0LL << 10LL << 0LL << 0.0;
    QTest::newRow("64-bit values") << "Download=5000000000000; TOTAL=10000000000000" << true << 0LL << 5000000000000LL
                                   << 10000000000000LL << 0LL << 50.0;
    QTest::newRow("later key wins") << "total=10;total=20;upload=30" << true << 30LL << 0LL << 20LL << 0LL << 100.0;
    QTest::newRow("negative") << "upload=-5;total=100" << true << -5LL << 0LL << 100LL << 0LL << 0.0;
    QTest::newRow("expire") << "expire=1700000000" << true << 0LL << 0LL << 0LL << 1700000000LL << 0.0;
    QTest::newRow("two equals signs") << "upload=1=2;download=3" << true << 0LL << 3LL << 0LL << 0LL << 0.0;
}

void TestSubscriptionService::usage()
{
    QFETCH(QString, header);
    QFETCH(bool, present);
    QFETCH(qint64, upload);
    QFETCH(qint64, download);
    QFETCH(qint64, total);
    QFETCH(qint64, expire);
    QFETCH(double, usedPct);
    const auto usage = SubscriptionUsage::fromHeader(header);
    QCOMPARE(bool(usage), present);
    if (!usage) {
        return;
    }
    QCOMPARE(usage->upload(), upload);
    QCOMPARE(usage->download(), download);
    QCOMPARE(usage->total(), total);
    QCOMPARE(usage->expire() ? usage->expire()->toSecsSinceEpoch() : 0, expire);
    QCOMPARE(usage->usedPct(), usedPct);
}

const korvtest::SuiteRegistration testSubscriptionServiceSuite{"test_subscription_service",
                                                               korvtest::run<TestSubscriptionService>};

#include "test_subscription_service.moc"
