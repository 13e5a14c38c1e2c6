// The application state at size: 5 subscriptions × 2,000 servers, 200 app bindings and 1,000 routing rules.
// Engine events through `changed()` with no listener (p99 per event), a refresh of the five subscriptions served
// from a fixture on its own thread (the longest gap of a 1 ms timer on the UI thread meanwhile), the parse of one
// body, which the refresh runs on a worker thread, and building the engine options for a connect.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include "base/app_paths.h"
#include "http_fixture.h"
#include "loop_gap.h"
#include "manual_clock.h"
#include "manual_timers.h"
#include "models/app_binding.h"
#include "run_task.h"
#include "services/storage.h"
#include "services/subscription_service.h"
#include "state/app_state.h"

namespace {

constexpr int subscriptions = 5;
constexpr int serversPerSubscription = 2000;

void application()
{
    static int argc = 1;
    static char name[] = "bench_app_state";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

QByteArray subscriptionBody(int index)
{
    QByteArray body;
    for (int i = 0; i < serversPerSubscription; ++i) {
        body += "vless://11111111-2222-3333-4444-555555555555@10." + QByteArray::number(index) + '.'
            + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250)
            + ":443?encryption=none&security=tls&sni=edge.example&type=ws&path=%2Fws#Node%20"
            + QByteArray::number(index) + '-' + QByteArray::number(i) + '\n';
    }
    return body;
}

// The subscriptions' server, on a thread of its own so that serving them costs the UI thread nothing.
class ServerThread
{
public:
    ServerThread()
    {
        m_thread.start();
        QMetaObject::invokeMethod(
            m_context.get(),
            [this] {
                m_server = std::make_unique<korvtest::HttpFixture>();
                for (int i = 0; i < subscriptions; ++i) {
                    m_server->route("/sub" + QByteArray::number(i), korvtest::FixtureReply::text(subscriptionBody(i)));
                }
                m_port = m_server->port();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString url(int index) const { return QStringLiteral("http://127.0.0.1:%1/sub%2").arg(m_port).arg(index); }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context = [this] {
        auto context = std::make_unique<QObject>();
        context->moveToThread(&m_thread);
        return context;
    }();
    std::unique_ptr<korvtest::HttpFixture> m_server;
    quint16 m_port = 0;
};

// One state at size, made once for every benchmark.
struct World
{
    QTemporaryDir dir;
    ServerThread server;
    korvtest::ManualClock clock;
    korvtest::ManualTimers timers;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<AppState> state;

    World()
    {
        AppPaths::override(
            {.appData = dir.filePath("data"), .support = dir.filePath("support"), .logs = dir.filePath("logs")});
        storage = korvtest::runTask(
            Storage::open({.folder = dir.filePath("data"), .credentialService = QStringLiteral("korvandish-bench")}));
        QStringList rules;
        for (int i = 0; i < 1000; ++i) {
            rules << QStringLiteral("domain:site%1.example").arg(i);
        }
        korvtest::runTask(storage->setTunnelRules(rules));
        state = std::make_unique<AppState>(*storage, clock, timers);
        for (int i = 0; i < subscriptions; ++i) {
            const std::optional<QString> failure =
                korvtest::runTask(state->addSubscription(server.url(i), QStringLiteral("Subscription %1").arg(i)),
                                  std::chrono::minutes(5));
            if (failure) {
                qFatal("bench: the subscription failed: %s", qPrintable(*failure));
            }
        }
        QList<AppBinding> bindings;
        for (int i = 0; i < 200; ++i) {
            const ServerConfig& server = state->servers().at(i * 37 % state->servers().size());
            bindings.append(AppBinding({.id = newBindingId(),
                                        .process = QStringLiteral("app%1.exe").arg(i),
                                        .serverUid = server.uid(),
                                        .label = {},
                                        .enabled = true}));
        }
        korvtest::runTask(storage->setAppBindings(bindings));
    }

    static World& instance()
    {
        application();
        static World world;
        return world;
    }
};

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(fraction * double(values.size()))));
}

// Times 1,000 engine events one by one; the p99 and the slowest are the figures.
template<typename Emit>
void timeEvents(benchmark::State& run, Emit emitOne)
{
    std::vector<double> perEvent;
    for (auto _ : run) {
        perEvent.clear();
        for (int i = 0; i < 1000; ++i) {
            QElapsedTimer watch;
            watch.start();
            emitOne(i);
            perEvent.push_back(double(watch.nsecsElapsed()) / 1e6);
        }
    }
    run.counters["p99_ms"] = percentile(perEvent, 0.99);
    run.counters["max_ms"] = percentile(perEvent, 1.0);
}

// Statistics samples, each through the state's reaction to `changed()`.
void BM_EngineStatsEvents(benchmark::State& run)
{
    DesktopVpnEngine& engine = World::instance().state->engine();
    timeEvents(run, [&](int i) {
        VpnStats sample;
        sample.downloadRate = 1000 + i;
        sample.uploadRate = 10 + i;
        emit engine.statsChanged(sample);
    });
}
BENCHMARK(BM_EngineStatsEvents)->Unit(benchmark::kMillisecond);

// State events (disconnected, error, …): none may parse the rules or index the servers again.
void BM_EngineStateEvents(benchmark::State& run)
{
    DesktopVpnEngine& engine = World::instance().state->engine();
    timeEvents(run, [&](int i) {
        emit engine.stateChanged(i % 2 ? VpnState::error : VpnState::disconnected, engine.latestCall());
    });
}
BENCHMARK(BM_EngineStateEvents)->Unit(benchmark::kMillisecond);

// A refresh of the five subscriptions while a 1 ms timer on the UI thread records its longest gap. On a shared
// machine a gap also holds time other processes took from the core, so the UI thread's own CPU time between two
// ticks is the second figure: the work that ran on the loop in one go.
void BM_RefreshKeepsTheLoopMoving(benchmark::State& run)
{
    World& world = World::instance();
    double longestGap = 0;
    double longestBusy = 0;
    for (auto _ : run) {
        korvbench::LoopGap gap;
        korvtest::runTask(world.state->refresh(), std::chrono::minutes(5));
        gap.end();
        longestGap = std::max(longestGap, gap.ms());
        longestBusy = std::max(longestBusy, gap.busiestMs());
    }
    run.counters["longest_gap_ms"] = longestGap;
    run.counters["longest_busy_ms"] = longestBusy;
}
BENCHMARK(BM_RefreshKeepsTheLoopMoving)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the parse of one subscription's body costs where it runs (a worker thread): the gap the UI thread would
// see per body if it parsed there itself.
void BM_ParseOneSubscriptionBody(benchmark::State& run)
{
    const QString body = QString::fromUtf8(subscriptionBody(0));
    for (auto _ : run) {
        ParsedLinks parsed = SubscriptionService::parseBody(body, QStringLiteral("sub_bench"));
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseOneSubscriptionBody)->Unit(benchmark::kMillisecond);

void BM_EngineOptions(benchmark::State& run)
{
    World& world = World::instance();
    for (auto _ : run) {
        VpnEngineOptions options = world.state->engineOptions();
        benchmark::DoNotOptimize(options);
    }
}
BENCHMARK(BM_EngineOptions)->Unit(benchmark::kMillisecond);

} // namespace
