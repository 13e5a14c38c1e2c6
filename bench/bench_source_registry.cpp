// The source registry at size, on a store in a temporary folder: refreshing a 5,000-link subscription from the
// loopback fixture with its parts (parse, merge, persist), the merged list of 5 sources × 2,000 servers with 10 %
// of them aliased or placed by hand, and pasting links into a manual source that already holds as many.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include "http_fixture.h"
#include "services/share_link.h"
#include "services/source_registry.h"
#include "services/storage.h"
#include "services/subscription_service.h"

namespace {

void application()
{
    static int argc = 1;
    static char name[] = "bench_source_registry";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

template<typename T>
QCoro::Task<> into(QCoro::Task<T> task, std::optional<T>* result, QEventLoop* loop)
{
    *result = co_await std::move(task);
    loop->quit();
}

QCoro::Task<> done(QCoro::Task<> task, QEventLoop* loop)
{
    co_await std::move(task);
    loop->quit();
}

// Benchmarks drive the event loop themselves; a task that already finished needs no turn.
template<typename T>
T run(QCoro::Task<T> task)
{
    std::optional<T> result;
    QEventLoop loop;
    auto driver = into(std::move(task), &result, &loop);
    if (!result) {
        loop.exec();
    }
    return std::move(*result);
}

void run(QCoro::Task<> task)
{
    QEventLoop loop;
    auto driver = done(std::move(task), &loop);
    if (!driver.isReady()) {
        loop.exec();
    }
}

QByteArray links(const QByteArray& prefix, int from, int count)
{
    QByteArray text;
    for (int i = from; i < from + count; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += "vless://11111111-2222-3333-4444-555555555555@" + prefix + n + ".example.com:443?type=ws&security=tls"
            + "&path=%2Fws#" + prefix + "%20" + n + '\n';
    }
    return text;
}

// A store of its own in a fresh folder, without the credential store (nothing here carries a secret).
struct Bench
{
    Bench()
    {
        const Storage::Options options{.folder = dir.path(), .credentialService = QStringLiteral("korv-bench")};
        storage = run(Storage::open(options));
        registry = std::make_unique<SourceRegistry>(*storage);
        run(registry->load());
    }
    ~Bench()
    {
        registry.reset();
        run(storage->flush());
    }
    QString addSubscription(const QByteArray& path)
    {
        run(registry->addSubscription(server.url(QString::fromLatin1(path)).toString(), QStringLiteral("S")));
        return registry->sources().last().id();
    }

    // First: the fixture below needs the application object.
    struct App
    {
        App() { application(); }
    } app;
    QTemporaryDir dir;
    korvtest::HttpFixture server;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<SourceRegistry> registry;
};

void subscriptionRefresh(benchmark::State& state)
{
    Bench bench;
    const QByteArray body = links("node", 0, 5000);
    bench.server.route("/sub", korvtest::FixtureReply::text(body));
    const QString id = bench.addSubscription("/sub");
    double parse = 0;
    double merge = 0;
    double persist = 0;
    for (auto _ : state) {
        run(bench.registry->refresh(id));
        state.PauseTiming();
        QElapsedTimer timer;
        timer.start();
        SubscriptionService::parseBody(QString::fromUtf8(body), id);
        parse += double(timer.nsecsElapsed());
        timer.restart();
        benchmark::DoNotOptimize(bench.registry->servers().size());
        merge += double(timer.nsecsElapsed());
        timer.restart();
        // A rename changes one record and persists the whole state, as the refresh's last step does.
        run(bench.registry->rename(id, QStringLiteral("S")));
        persist += double(timer.nsecsElapsed());
        state.ResumeTiming();
    }
    const double n = double(state.iterations()) * 1e6;
    state.counters["parse_ms"] = parse / n;
    state.counters["merge_ms"] = merge / n;
    state.counters["persist_ms"] = persist / n;
}

struct Merged : Bench
{
    Merged()
    {
        for (int source = 0; source < 5; ++source) {
            const QByteArray path = "/s" + QByteArray::number(source);
            server.route(path, korvtest::FixtureReply::text(links("n" + QByteArray::number(source), 0, 2000)));
            addSubscription(path);
        }
        std::vector<QCoro::Task<>> writes;
        const QList<ServerConfig> all = registry->servers();
        for (qsizetype i = 0; i < all.size(); i += 10) {
            // Started together, the store writes them in one go.
            if (i % 20 == 0) {
                writes.push_back(storage->setAlias(all[i].uid(), QStringLiteral("Alias %1").arg(i)));
            } else {
                writes.push_back(storage->setGeoOverride(all[i].uid(), GeoOverride("DE", 50.1, 8.7)));
            }
        }
        run(storage->flush());
        run(registry->load());
    }
};

void mergedRebuild(benchmark::State& state)
{
    Merged bench;
    QStringList ids;
    for (const LocationSource& source : bench.registry->sources()) {
        ids << source.id();
    }
    qsizetype count = 0;
    for (auto _ : state) {
        // The same override pass over every server that a rebuild of the merged list makes.
        count = 0;
        for (const QString& id : ids) {
            count += bench.registry->serversOf(id).size();
        }
    }
    state.counters["servers"] = double(count);
}

void mergedCachedRead(benchmark::State& state)
{
    Merged bench;
    bench.registry->servers();
    for (auto _ : state) {
        QList<ServerConfig> copy = bench.registry->servers();
        benchmark::DoNotOptimize(copy.size());
    }
}

void manualPaste(benchmark::State& state)
{
    const int size = int(state.range(0));
    // Half of the paste replaces servers already there, half is new.
    const QString paste = QString::fromUtf8(links("m", size / 2, size));
    double parse = 0;
    double persist = 0;
    double persistAfter = 0; // of the merged list
    std::unique_ptr<Bench> bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.reset();
        bench = std::make_unique<Bench>();
        run(bench->registry->addManual(QString::fromUtf8(links("m", 0, size))));
        const QString id = bench->registry->sources().first().id();
        QElapsedTimer timer;
        timer.start();
        ShareLink::parseMany(paste, id);
        parse += double(timer.nsecsElapsed());
        timer.restart();
        run(bench->registry->rename(id, QString()));
        persist += double(timer.nsecsElapsed());
        state.ResumeTiming();
        run(bench->registry->addManual(paste));
        state.PauseTiming();
        timer.restart();
        run(bench->registry->rename(id, QString()));
        persistAfter += double(timer.nsecsElapsed());
        state.ResumeTiming();
    }
    const double n = double(state.iterations()) * 1e6;
    state.counters["parse_ms"] = parse / n;
    state.counters["persist_ms"] = persist / n;
    state.counters["persist_after_ms"] = persistAfter / n;
}

} // namespace

BENCHMARK(subscriptionRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(mergedRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(mergedCachedRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(manualPaste)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
