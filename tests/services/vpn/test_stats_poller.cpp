#include <chrono>

#include <QSignalSpy>
#include <QTest>

#include "http_fixture.h"
#include "services/vpn/stats_poller.h"
#include "services/vpn/stats_totals.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::FixtureReply;
using korvtest::HttpFixture;

namespace {

StatsPollerSettings quick()
{
    return {.interval = 50ms, .limit = 900ms, .maxBodyBytes = 16LL * 1024 * 1024};
}

VpnStats sampleAt(const QSignalSpy& spy, qsizetype index)
{
    return spy.at(index).at(0).value<VpnStats>();
}

} // namespace

class TestStatsPoller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<VpnStats>(); }
    void parse_data();
    void parse();
    void ratesFromSuccessiveTotals();
    void badAnswerKeepsTheLastTotals_data();
    void badAnswerKeepsTheLastTotals();
    void neverTwoRequestsAtOnce();
    void nothingFromAnEarlierSession();
};

void TestStatsPoller::parse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("upload"); // -1: missing
    QTest::addColumn<qint64>("download");
    QTest::newRow("both") << QByteArray(R"({"uploadTotal":1000,"downloadTotal":400})") << 1000LL << 400LL;
    QTest::newRow("with a listing") << QByteArray(R"({"connections":[{"upload":5,"uploadTotal":9}],)"
                                                  R"("uploadTotal":7,"downloadTotal":8,"memory":1})")
                                    << 7LL << 8LL;
    QTest::newRow("nested totals ignored") << QByteArray(R"({"x":{"uploadTotal":3},"downloadTotal":2})") << -1LL << 2LL;
    QTest::newRow("not an object") << QByteArray("[1,2]") << -1LL << -1LL;
    QTest::newRow("not JSON") << QByteArray("oops") << -1LL << -1LL;
    QTest::newRow("empty") << QByteArray() << -1LL << -1LL;
    QTest::newRow("no keys") << QByteArray("{}") << -1LL << -1LL;
    QTest::newRow("strings") << QByteArray(R"({"uploadTotal":"5","downloadTotal":"6"})") << -1LL << -1LL;
    QTest::newRow("negative") << QByteArray(R"({"uploadTotal":-5,"downloadTotal":6})") << -1LL << 6LL;
    QTest::newRow("fraction cut") << QByteArray(R"({"uploadTotal":1000.7,"downloadTotal":0.2})") << 1000LL << 0LL;
    QTest::newRow("2^62 kept") << QByteArray(R"({"uploadTotal":4611686018427387904})") << 4611686018427387904LL << -1LL;
    QTest::newRow("above 2^62") << QByteArray(R"({"uploadTotal":4611686018427387905})") << -1LL << -1LL;
    QTest::newRow("above 2^64") << QByteArray(R"({"uploadTotal":99999999999999999999999})") << -1LL << -1LL;
    QTest::newRow("huge float") << QByteArray(R"({"uploadTotal":1e300,"downloadTotal":-1e300})") << -1LL << -1LL;
    QTest::newRow("null and true") << QByteArray(R"({"uploadTotal":null,"downloadTotal":true})") << -1LL << -1LL;
    QTest::newRow("cut off") << QByteArray(R"({"uploadTotal":12,"downloadTotal":)") << -1LL << -1LL;
    QTest::newRow("at the depth limit") << R"({"uploadTotal":1,"x":)" + korvtest::nestedArrays(JsonText::maxDepth - 1)
            + "}" << 1LL << -1LL;
    QTest::newRow("past the depth limit")
        << R"({"uploadTotal":1,"x":)" + korvtest::nestedArrays(JsonText::maxDepth) + "}" << -1LL << -1LL;
}

void TestStatsPoller::parse()
{
    QFETCH(QByteArray, body);
    QFETCH(qint64, upload);
    QFETCH(qint64, download);
    const StatsTotals totals = StatsTotals::parse(body);
    QCOMPARE(totals.upload.value_or(-1), upload);
    QCOMPARE(totals.download.value_or(-1), download);
}

void TestStatsPoller::ratesFromSuccessiveTotals()
{
    HttpFixture core;
    int calls = 0;
    const QList<QByteArray> bodies{R"({"uploadTotal":400,"downloadTotal":50})",
                                   R"({"uploadTotal":1000,"downloadTotal":80})",
                                   R"({"uploadTotal":900,"downloadTotal":80})"};
    core.route("/connections", [&](const korvtest::RecordedRequest&) {
        return FixtureReply::json(bodies.value(calls++, bodies.last()));
    });
    std::chrono::milliseconds clock{5000ms};
    StatsPoller poller(
        quick(), [&clock] { return clock; }, [] { return true; });
    QSignalSpy samples(&poller, &StatsPoller::sampled);
    poller.start(core.port(), "s3cret", 2000ms);
    QTRY_VERIFY(samples.size() >= 3);
    poller.stop();
    QCOMPARE(sampleAt(samples, 0), (VpnStats{400, 50, 400, 50, 3000ms}));
    QCOMPARE(sampleAt(samples, 1), (VpnStats{600, 30, 1000, 80, 3000ms}));
    // A smaller total than before is no negative rate.
    QCOMPARE(sampleAt(samples, 2), (VpnStats{0, 0, 900, 80, 3000ms}));
    const korvtest::RecordedRequest first = core.requestsTo("/connections").first();
    QCOMPARE(first.header("Authorization"), QByteArray("Bearer s3cret"));
    QCOMPARE(first.method, QByteArray("GET"));
}

void TestStatsPoller::badAnswerKeepsTheLastTotals_data()
{
    QTest::addColumn<FixtureReply>("reply");
    QTest::addColumn<qint64>("upload");
    QTest::newRow("status 500") << FixtureReply::json(R"({"uploadTotal":9000})", 500) << 500LL;
    QTest::newRow("401") << FixtureReply::json(R"({"message":"Unauthorized"})", 401) << 500LL;
    QTest::newRow("not an object") << FixtureReply::json("[]") << 500LL;
    QTest::newRow("strings") << FixtureReply::json(R"({"uploadTotal":"9000"})") << 500LL;
    QTest::newRow("fraction") << FixtureReply::json(R"({"uploadTotal":800.9})") << 800LL;
    FixtureReply large = FixtureReply::json({});
    large.generatedSize = 20LL * 1024 * 1024;
    QTest::newRow("20 MiB") << large << 500LL;
    FixtureReply endless = FixtureReply::json({});
    endless.generatedSize = -1;
    QTest::newRow("endless body") << endless << 500LL;
    FixtureReply stalled = FixtureReply::json(R"({"uploadTotal":9000})");
    stalled.stallAfterHead = true;
    QTest::newRow("body never comes") << stalled << 500LL;
    FixtureReply late = FixtureReply::json(R"({"uploadTotal":9000})");
    late.headDelay = 3s;
    QTest::newRow("head too late") << late << 500LL;
    FixtureReply reset = FixtureReply::json({});
    reset.reset = true;
    QTest::newRow("reset") << reset << 500LL;
}

void TestStatsPoller::badAnswerKeepsTheLastTotals()
{
    QFETCH(FixtureReply, reply);
    QFETCH(qint64, upload);
    HttpFixture core;
    int calls = 0;
    core.route("/connections", [&](const korvtest::RecordedRequest&) {
        return calls++ == 0 ? FixtureReply::json(R"({"uploadTotal":500,"downloadTotal":700})") : reply;
    });
    StatsPoller poller(
        quick(), [] { return 0ms; }, [] { return true; });
    QSignalSpy samples(&poller, &StatsPoller::sampled);
    poller.start(core.port(), "s", 0ms);
    QTRY_VERIFY_WITH_TIMEOUT(samples.size() >= 2, 10000);
    poller.stop();
    const VpnStats second = sampleAt(samples, 1);
    QCOMPARE(second.uploadTotal, upload);
    QCOMPARE(second.uploadRate, upload - 500);
    QCOMPARE(second.downloadTotal, 700LL);
    QCOMPARE(second.downloadRate, 0LL);
}

void TestStatsPoller::neverTwoRequestsAtOnce()
{
    HttpFixture core;
    FixtureReply slow = FixtureReply::json(R"({"uploadTotal":1})");
    slow.headDelay = 5s;
    core.route("/connections", slow);
    // Ticks come every 20 ms; each request may take up to 400 ms before it is given up.
    StatsPoller poller(
        {.interval = 20ms, .limit = 400ms, .maxBodyBytes = 1024}, [] { return 0ms; }, [] { return true; });
    QSignalSpy samples(&poller, &StatsPoller::sampled);
    poller.start(core.port(), "s", 0ms);
    QTRY_VERIFY_WITH_TIMEOUT(samples.size() >= 3, 10000);
    poller.stop();
    // One request per sample, and at most the one still out.
    QVERIFY(core.requestsTo("/connections").size() <= samples.size() + 1);
    QCOMPARE(sampleAt(samples, 2), VpnStats::zero);
}

void TestStatsPoller::nothingFromAnEarlierSession()
{
    HttpFixture first;
    FixtureReply late = FixtureReply::json(R"({"uploadTotal":111})");
    late.headDelay = 200ms;
    first.route("/connections", late);
    HttpFixture second;
    second.route("/connections", FixtureReply::json(R"({"uploadTotal":222})"));
    StatsPoller poller(
        {.interval = 400ms, .limit = 5s, .maxBodyBytes = 1024}, [] { return 0ms; }, [] { return true; });
    QSignalSpy samples(&poller, &StatsPoller::sampled);
    poller.start(first.port(), "s", 0ms);
    QTRY_COMPARE(first.requestsTo("/connections").size(), 1);
    poller.stop();
    poller.start(second.port(), "s", 0ms);
    QTRY_COMPARE(samples.size(), 1);
    QCOMPARE(sampleAt(samples, 0).uploadTotal, 222LL);
    QTRY_COMPARE(second.requestsTo("/connections").size(), 2);
    poller.stop();
    for (const QList<QVariant>& sample : samples) {
        QCOMPARE(sample.at(0).value<VpnStats>().uploadTotal, 222LL);
    }
}

const korvtest::SuiteRegistration testStatsPollerSuite{"test_stats_poller", korvtest::run<TestStatsPoller>};

#include "test_stats_poller.moc"
