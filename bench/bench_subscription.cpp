// A subscription of 5,000 and 10,000 links in each body form, served by the loopback fixture: the time to read
// the body once its last byte has arrived (decoding and `parseBody`, as `fetch` does), and the whole fetch. And
// what a body past the server cap costs before it is refused.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "http_fixture.h"
#include "process_usage.h"
#include "services/http_exchange.h"
#include "services/subscription_service.h"
#include "services/vpn/local_proxy.h"

namespace {

// Builds a subscription body in memory, then times it being parsed, fetched and parsed, or
// refused. The two network benchmarks start a coroutine that writes its result through a pointer
// and then quits a QEventLoop, so loop.exec() is where the benchmark waits. One of them fetches a
// single time before timing starts, while the other repeats the fetch in each iteration; the cap
// benchmark uses no network. Form values travel as integer benchmark arguments and are cast back
// from state.range(0).
enum Form { outbounds, jsonLinks, lines, base64 };

QCoreApplication& application()
{
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    // The static instance is shared, as a process may hold only one.
    static int argc = 1;
    static char name[] = "bench_subscription";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

QByteArray link(int i)
{
    // Adding i to a twelve-digit base keeps the last UUID group at twelve digits and makes each id
    // distinct: i = 7 gives 100000000007.
    return "vless://11111111-2222-3333-4444-" + QByteArray::number(100000000000LL + i) + "@node-"
        + QByteArray::number(i) + ".example.com:443?type=ws&security=tls&path=%2Fws&host=cdn.example.com#Node%20"
        + QByteArray::number(i);
}

QByteArray outbound(int i)
{
    const QByteArray n = QByteArray::number(i);
    return R"({"uid":"u)" + n + R"(","tag":"t)" + n + R"(","name":"Node )" + n
        + R"(","country":"DE","protocol":"vless","address":"node-)" + n + R"(.example.com","port":443,)"
        + R"("outbound":{"protocol":"vless","settings":{"vnext":[{"address":"node-)" + n
        + R"(.example.com","port":443,"users":[{"id":"11111111-2222-3333-4444-555555555555","encryption":"none"}]}]}}})";
}

QByteArray body(Form form, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        switch (form) {
        case outbounds:
            // The first entry brings the opening bracket and later ones a comma, so the JSON forms
            // need a count of at least one.
            text += (i ? "," : "[") + outbound(i);
            break;
        case jsonLinks:
            text += (i ? R"(,{"link":")" : R"({"servers":[{"link":")") + link(i) + R"("})";
            break;
        case lines:
        case base64:
            text += link(i) + '\n';
            break;
        }
    }
    if (form == outbounds) {
        text += ']';
    } else if (form == jsonLinks) {
        text += "]}";
    }
    // Base64 wraps the whole list of lines at once, not each link.
    return form == base64 ? text.toBase64() : text;
}

// The URL is taken by value because the caller passes a temporary that is gone once the coroutine
// suspends. The pointers must stay valid until the loop quits.
QCoro::Task<> fetchInto(HttpClient* client, QUrl url, QByteArray* received, QEventLoop* loop)
{
    QNetworkRequest request(url);
    *received = (co_await HttpExchange::send(client, request, "GET", std::nullopt, {.maxBody = 64LL << 20})).body;
    // Quit comes after the result is stored. It only works once exec() is running, so the await
    // must have suspended first.
    loop->quit();
}

QCoro::Task<> fetchResult(SubscriptionService* service, QString url, qsizetype* servers, QEventLoop* loop)
{
    *servers = (co_await service->fetch(url, QStringLiteral("bench"))).servers.size();
    loop->quit();
}

void readBody(benchmark::State& state)
{
    application();
    const auto form = Form(state.range(0));
    const int count = int(state.range(1));
    korvtest::HttpFixture server;
    server.route("/sub", korvtest::FixtureReply::text(body(form, count)));
    HttpClient* client = LocalProxy::client();
    QByteArray received;
    QEventLoop loop;
    auto task = fetchInto(client, server.url("/sub"), &received, &loop);
    loop.exec();
    LocalProxy::close(client);

    qsizetype servers = 0;
    for (auto _ : state) {
        servers = SubscriptionService::parseBody(QString::fromUtf8(received), QStringLiteral("bench")).servers.size();
    }
    state.counters["servers"] = double(servers);
    state.counters["body_kib"] = double(received.size()) / 1024.0;
}

void wholeFetch(benchmark::State& state)
{
    application();
    korvtest::HttpFixture server;
    server.route("/sub", korvtest::FixtureReply::text(body(Form(state.range(0)), int(state.range(1)))));
    SubscriptionService service;
    qsizetype servers = 0;
    for (auto _ : state) {
        QEventLoop loop;
        auto task = fetchResult(&service, server.url("/sub").toString(), &servers, &loop);
        loop.exec();
    }
    state.counters["servers"] = double(servers);
}

// One million short share links (30 MB, about the body cap) or outbounds past the cap: reading stops at the
// first server past it. The figure is the peak growth above the body itself.
void pastTheCap(benchmark::State& state)
{
    const Form form = Form(state.range(0));
    QByteArray text;
    if (form == lines) {
        for (int i = 0; i < 1'000'000; ++i) {
            // Each line is 25 bytes plus the digits of i, 30,888,890 bytes in all.
            text += "trojan://p@h" + QByteArray::number(i) + ".example:1#n\n";
        }
    } else {
        text = body(form, 60'000);
    }
    const qsizetype cap = SubscriptionOptions{}.maxServers;
    double growth = 0;
    bool refused = false;
    for (auto _ : state) {
        resetPeakMemory();
        // Read straight after the reset, this is the current size with the body already in it. The
        // UTF-16 copy made by fromUtf8 comes later and so counts as growth.
        const double before = peakMemoryMiB();
        refused = SubscriptionService::parseBody(QString::fromUtf8(text), QStringLiteral("bench"), cap).tooMany;
        growth = std::max(growth, peakMemoryMiB() - before);
    }
    // Without a refusal the figures would describe a full parse, so the run is reported as an
    // error instead.
    if (!refused) {
        state.SkipWithError("the body was not refused");
    }
    state.counters["body_MiB"] = double(text.size()) / (1024.0 * 1024.0);
    state.counters["peak_growth_MiB"] = growth;
}

void forms(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"form", "links"});
    for (const int form : {outbounds, jsonLinks, lines, base64}) {
        bench->Args({form, 5000})->Args({form, 10000});
    }
}

} // namespace

BENCHMARK(readBody)->Apply(forms)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is what matters here, since the thread sleeps in the loop while it waits for the
// reply.
BENCHMARK(wholeFetch)->Apply(forms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(pastTheCap)->ArgName("form")->Arg(lines)->Arg(outbounds)->Unit(benchmark::kMillisecond)->Iterations(2);
