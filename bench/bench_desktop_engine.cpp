// The engine's own cost: connect overhead over the stand-in core's start-up, the statistics poll's CPU time
// against a large connection listing, and the log under a flood of lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "base/app_paths.h"
#include "base/json_text.h"
#include "http_fixture.h"
#include "services/command_runner.h"
#include "services/vpn/desktop_engine.h"
#include "services/vpn/reachability.h"
#include "services/vpn/system_proxy.h"
#include "services/vpn/tcp_probe.h"

using namespace std::chrono_literals;

namespace {

// QCoreApplication keeps references to `argc` and `argv`, so both are static like the object
// itself. The first call builds it and later calls return the same one.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_desktop_engine";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Awaits `task`, stores its result in `*out` and then ends `loop`. The caller owns both pointers
// and must keep them alive until the returned task is ready.
template<typename T>
QCoro::Task<> into(QCoro::Task<T> task, T* out, QEventLoop* loop)
{
    *out = co_await std::move(task);
    loop->quit();
}

// The same bridge for a task without a result, which leaves nothing to assign.
QCoro::Task<> intoVoid(QCoro::Task<> task, QEventLoop* loop)
{
    co_await std::move(task);
    loop->quit();
}

// Runs one task on a nested loop (bench only).
void drive(QCoro::Task<> task)
{
    QEventLoop loop;
    auto driver = intoVoid(std::move(task), &loop);
    // A task can finish before it ever suspends. Its `quit()` then came before `exec()` and has no
    // effect, so entering the loop would wait forever.
    if (!driver.isReady()) {
        loop.exec();
    }
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 20 samples yield index 10, the 11th smallest. No samples give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

ServerConfig server()
{
    ServerConfig::Fields fields;
    fields.uid = QStringLiteral("bench#1");
    fields.name = QStringLiteral("Bench");
    fields.protocol = QStringLiteral("trojan");
    fields.address = QStringLiteral("127.0.0.1");
    fields.port = 443;
    // The parse result is dereferenced at once, so this literal has to stay valid JSON.
    fields.outbound = *JsonText::parse(R"({"protocol": "trojan",
        "settings": {"servers": [{"address": "127.0.0.1", "port": 443, "password": "p"}]},
        "streamSettings": {"network": "tcp", "security": "tls"}})");
    return ServerConfig(std::move(fields));
}

// Declare it before the engine in a benchmark: locals go in reverse order, so the engine is
// destroyed while the temporary folder and the web fixture still exist.
struct Setup
{
    // First: the fixture below needs the application object.
    QCoreApplication& app = application();
    QTemporaryDir dir;
    korvtest::HttpFixture web;

    Setup()
    {
        AppPaths::override(
            {.appData = dir.filePath("data"), .support = dir.filePath("support"), .logs = dir.filePath("logs")});
        CommandRunner::setCommandFolder(QStringLiteral(KORV_BUNDLE_DIR));
        // Probes go to the loopback fixture, whose port is known by now because members are built
        // before this body runs.
        Reachability::setProbeHosts({QStringLiteral("127.0.0.1:%1").arg(web.port())});
        // Clears what an earlier `pollCpu` run left here: the path of a file in a temporary folder
        // that is gone by now.
        qputenv("KORV_CORE_CUES", "{}");
    }
};

VpnEngineOptions options(bool systemProxy)
{
    VpnEngineOptions result;
    result.mode = TunnelMode::proxy;
    result.socksPort = 21808;
    result.httpPort = 21809;
    result.systemProxy = systemProxy;
    result.corePath = QStringLiteral(KORV_STAND_IN_CORE);
    return result;
}

// Keep this spacing equal to the pause in `listenTime`; `connectOverhead` subtracts one time from
// the other, and different spacings would show up as overhead.
DesktopEngineSettings benchSettings()
{
    DesktopEngineSettings settings;
    settings.portSpacing = 5ms;
    return settings;
}

// The stand-in alone: from its start to its SOCKS port accepting, with the same 5 ms spacing.
double listenTime(const QString& config, quint16 port)
{
    QProcess core;
    QElapsedTimer watch;
    watch.start();
    core.start(QStringLiteral(KORV_STAND_IN_CORE), {"run", "-c", config, "-D", QFileInfo(config).absolutePath()});
    double elapsed = -1;
    for (;;) {
        std::optional<QHostAddress> peer;
        QEventLoop loop;
        auto probing = into(TcpProbe::connect(QStringLiteral("127.0.0.1"), port, 400ms), &peer, &loop);
        if (!probing.isReady()) {
            loop.exec();
        }
        if (peer) {
            elapsed = double(watch.nsecsElapsed()) / 1e6;
            break;
        }
        // Waits on an event loop, not in a sleep, so the events of `core` are still handled
        // between probes.
        QEventLoop pause;
        QTimer::singleShot(5ms, &pause, &QEventLoop::quit);
        pause.exec();
    }
    core.terminate();
    // The port has to be free again before the next connect, which uses the same one.
    core.waitForFinished(5000);
    return elapsed;
}

// Each iteration times a full connect, then the bare core with the same configuration and port.
// The overhead is the difference of the medians: a 60 ms connect over a 45 ms listen gives 15 ms.
void connectOverhead(benchmark::State& state)
{
    const bool systemProxy = state.range(0) != 0;
    Setup setup;
    DesktopVpnEngine engine(benchSettings());
    const VpnEngineOptions chosen = options(systemProxy);
    std::vector<double> connects;
    std::vector<double> listens;
    std::vector<double> regs;
    for (auto _ : state) {
        QElapsedTimer watch;
        watch.start();
        drive(engine.connect(server(), chosen));
        connects.push_back(double(watch.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        // Disconnecting comes first because `listenTime` starts a second core on the same SOCKS
        // port.
        drive(engine.disconnect());
        listens.push_back(listenTime(engine.configPath(), quint16(chosen.socksPort)));
        if (systemProxy) {
            QElapsedTimer regWatch;
            regWatch.start();
            bool enabled = false;
            QEventLoop loop;
            auto enabling = into(SystemProxy::enable(quint16(chosen.httpPort)), &enabled, &loop);
            if (!enabling.isReady()) {
                loop.exec();
            }
            regs.push_back(double(regWatch.nsecsElapsed()) / 1e6);
            // Switched off again outside `regWatch`, so the next iteration starts without the
            // system proxy and `regs` holds the enabling alone.
            drive(SystemProxy::disable());
        }
        state.ResumeTiming();
    }
    const double connect = median(connects);
    const double listen = median(listens);
    state.counters["connect_ms"] = connect;
    state.counters["listen_ms"] = listen;
    state.counters["overhead_ms"] = connect - listen;
    if (systemProxy) {
        // A fraction of the median connect, not a percentage: 6 ms of 60 ms reads 0.1.
        state.counters["reg_share"] = median(regs) / connect;
    }
}

// User plus system time of all threads in this process. Child processes are not in RUSAGE_SELF, so
// a core running as one adds nothing.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A connected minute with the core listing that many connections on every poll.
void pollCpu(benchmark::State& state)
{
    Setup setup;
    // Starts as an explicit array so that the run with 0 connections still lists `[]` and not
    // null.
    Json listing = Json::array();
    for (int i = 0; i < state.range(1); ++i) {
        listing.push_back({{"id", QStringLiteral("c%1").arg(i).toStdString()},
                           {"metadata", {{"network", "tcp"}, {"host", "example.com"}, {"destinationPort", "443"}}},
                           {"upload", i * 100},
                           {"download", i * 1000},
                           {"chains", {"proxy"}},
                           {"rule", "final"}});
    }
    const Json body{{"downloadTotal", 123456789}, {"uploadTotal", 98765}, {"connections", listing}, {"memory", 0}};
    // The body goes in as a string, already serialized, not as a nested object.
    const Json cues{{"connections_body", body.dump()}};
    const QString cueFile = setup.dir.filePath("cues.json");
    QFile file(cueFile);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(cues.dump()));
    file.close();
    // Has to come after `Setup`, which resets the variable, and before the connect below. The file
    // is closed by then, so its content is fully written.
    qputenv("KORV_CORE_CUES", QFile::encodeName(cueFile));
    const std::chrono::milliseconds span(state.range(0) * 1000);
    double share = 0;
    int samples = 0;
    for (auto _ : state) {
        DesktopVpnEngine engine(benchSettings());
        QObject::connect(&engine, &DesktopVpnEngine::statsChanged, [&samples] { ++samples; });
        drive(engine.connect(server(), options(false)));
        // Read after the connect, and again before the disconnect, so neither counts towards the
        // share.
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(span, &loop, &QEventLoop::quit);
        loop.exec();
        // CPU seconds per wall second: 0.3 s of CPU over a 60 s span is 0.005, reported as 0.5
        // percent.
        share = (cpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
        drive(engine.disconnect());
    }
    state.counters["cpu_percent"] = share * 100;
    state.counters["samples"] = samples;
}

// The second field of `statm` is the resident size in pages, counted here as 4 KiB each: 5,000
// pages give 20,000 KiB. A missing field reads as 0.
long residentKib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * 4;
}

void logFlood(benchmark::State& state)
{
    const QString line = QStringLiteral("INFO[0001] [1234567890 12ms] outbound/trojan[proxy]: outbound connection to "
                                        "example.com:443");
    long growth = 0;
    for (auto _ : state) {
        EngineLog log;
        const long before = residentKib();
        for (int i = 0; i < 1000000; ++i) {
            log.add(line);
        }
        // Measured while `log` is still alive. The largest growth is kept because later iterations
        // can reuse memory the process already holds and show less.
        growth = std::max(growth, residentKib() - before);
        benchmark::DoNotOptimize(log.size());
    }
    state.counters["kept"] = 500;
    state.counters["rss_growth_kib"] = double(growth);
}

} // namespace

// Argument 0 connects without the system proxy, 1 with it. Real time is reported because much of a
// connect is waiting, which CPU time would miss.
BENCHMARK(connectOverhead)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
// Seconds connected and connections listed; the empty listing is the baseline of an idle connected engine.
BENCHMARK(pollCpu)->Args({60, 1000})->Args({60, 0})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(logFlood)->Iterations(5)->Unit(benchmark::kMillisecond);
