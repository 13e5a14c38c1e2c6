/*
 * Times opening a store, reading from it and the calling thread's share of its writes. One folder,
 * seeded with 5,000 servers on first use, serves all the benchmarks; each opens its own store on
 * it, so a later one starts from what earlier ones wrote. wait() drives the asynchronous calls to
 * their end and needs the application object that the fixture creates, so fixture() has to come
 * first.
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include "services/share_link.h"
#include "services/storage.h"

namespace {

// Runs a task on a nested loop; benchmarks only.
template<typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> result;
    bool done = false;
    QEventLoop loop;
    // Everything comes in as parameters, not captures: a coroutine keeps its parameters in its own
    // frame, while captures would die with the lambda at the end of this statement.
    auto driver = [](QCoro::Task<T> t, std::optional<T>* out, bool* finished, QEventLoop* l) -> QCoro::Task<> {
        *out = co_await std::move(t);
        *finished = true;
        l->quit();
    }(std::move(task), &result, &done, &loop);
    // The task may have ended without suspending. quit() before exec() has no effect, so entering
    // the loop then would block for good.
    if (!done) {
        loop.exec();
    }
    return std::move(*result);
}

// A void task leaves no value to store, so the flag alone tells that it ended.
void wait(QCoro::Task<> task)
{
    bool done = false;
    QEventLoop loop;
    auto driver = [](QCoro::Task<> t, bool* finished, QEventLoop* l) -> QCoro::Task<> {
        co_await std::move(t);
        *finished = true;
        l->quit();
    }(std::move(task), &done, &loop);
    if (!done) {
        loop.exec();
    }
}

QList<ServerConfig> servers(int count)
{
    QStringList links;
    for (int i = 0; i < count; ++i) {
        links << QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@host%1.example.com:443?type=ws"
                                "&security=tls&sni=sni.example.com&host=cdn.example.com&path=%2Fws&fp=chrome"
                                "&alpn=h2,http/1.1#Server%20%1")
                     .arg(i);
    }
    return ShareLink::parseMany(links.join(u'\n'), QStringLiteral("sub_bench")).servers;
}

struct Fixture
{
    Fixture()
    {
        // Static because QCoreApplication refers to argc and argv for as long as it exists.
        static int argc = 1;
        static char name[] = "bench_storage";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            new QCoreApplication(argc, argv);
        }
        options = {.folder = dir.path(), .credentialService = QStringLiteral("korvandish-bench")};
        // This store goes out of scope with the constructor, after its write was waited for; the
        // benchmarks then open the seeded folder themselves.
        auto storage = wait(Storage::open(options));
        wait(storage->setCachedSourceServers({{QStringLiteral("sub_bench"), servers(5000)}}));
    }
    QTemporaryDir dir;
    Storage::Options options;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void init(benchmark::State& state)
{
    // The fixture's own set-up stays out of the timing.
    const Storage::Options options = fixture().options;
    for (auto _ : state) {
        // The store is destroyed at the end of this statement, so closing it counts as well.
        benchmark::DoNotOptimize(wait(Storage::open(options)));
    }
}

// The first read after a start decodes the file's records; later reads reuse them.
void cachedSourceServers(benchmark::State& state)
{
    const Storage::Options options = fixture().options;
    for (auto _ : state) {
        state.PauseTiming();
        auto storage = wait(Storage::open(options));
        state.ResumeTiming();
        benchmark::DoNotOptimize(storage->cachedSourceServers());
        state.PauseTiming();
        // Without this the store would be destroyed at the end of the block, with the clock
        // running.
        storage.reset();
        state.ResumeTiming();
    }
}

void setCachedSourceServers(benchmark::State& state)
{
    const auto storage = wait(Storage::open(fixture().options));
    const QMap<QString, QList<ServerConfig>> map{{QStringLiteral("sub_bench"), servers(5000)}};
    for (auto _ : state) {
        // Only the part on the calling thread; the write itself runs on the writer thread.
        auto task = storage->setCachedSourceServers(map);
        state.PauseTiming();
        // Ending each write here keeps it from running into the next timed call.
        wait(std::move(task));
        state.ResumeTiming();
    }
}

// One source renamed among 10,000: the part on the calling thread.
void setSources(benchmark::State& state)
{
    const auto storage = wait(Storage::open(fixture().options));
    QList<LocationSource> sources;
    for (int i = 0; i < 10000; ++i) {
        sources.append(LocationSource({.id = QStringLiteral("sub-%1").arg(i),
                                       .kind = SourceKind::subscription,
                                       .label = QStringLiteral("Feed %1").arg(i),
                                       .url = QStringLiteral("https://feeds.example/%1").arg(i)}));
    }
    // Stored once up front, so each timed call differs from the stored list in one record.
    wait(storage->setSources(sources));
    int round = 0;
    for (auto _ : state) {
        // The counter gives a new label each round, Renamed 1, then Renamed 2, so no call repeats
        // the list before it. Making the copy is timed too.
        sources[0] = sources[0].copyWith({.label = QStringLiteral("Renamed %1").arg(++round)});
        auto task = storage->setSources(sources);
        state.PauseTiming();
        wait(std::move(task));
        state.ResumeTiming();
    }
}

void toggleFavourite(benchmark::State& state)
{
    const auto storage = wait(Storage::open(fixture().options));
    for (auto _ : state) {
        auto task = storage->toggleFavourite(42);
        state.PauseTiming();
        wait(std::move(task));
        state.ResumeTiming();
    }
}

void plainGetter(benchmark::State& state)
{
    const auto storage = wait(Storage::open(fixture().options));
    for (auto _ : state) {
        // The getter returns directly, with no task to drive.
        benchmark::DoNotOptimize(storage->httpPort());
    }
}

} // namespace

BENCHMARK(init)->Unit(benchmark::kMillisecond);
BENCHMARK(cachedSourceServers)->Unit(benchmark::kMillisecond);
// Each iteration waits for a whole 5 MB write outside the timing, so the counts stay fixed.
BENCHMARK(setCachedSourceServers)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(setSources)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(toggleFavourite)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(plainGetter)->Unit(benchmark::kNanosecond);
