// Event-loop stalls while the core downloads, verifies and installs from a loopback release server: the loop
// must keep ticking (no stall over 50 ms) while a 40 MB core arrives, is hashed and is unpacked. `idleLoop`
// gives the machine's own noise for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "release_server.h"
#include "run_task.h"
#include "services/vpn/core_manager.h"

namespace {

const QString asset = QStringLiteral("sing-box-1.13.18-linux-amd64.tar.gz");
constexpr qsizetype coreBytes = 40LL * 1024 * 1024;

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_core_download";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Random bytes, as incompressible as a real executable's worst case: the archive is as big as the core.
QByteArray coreImage()
{
    QByteArray bytes(coreBytes, Qt::Uninitialized);
    std::mt19937_64 generator(42);
    auto* words = reinterpret_cast<std::uint64_t*>(bytes.data());
    std::generate(words, words + coreBytes / 8, generator);
    return bytes;
}

// The server lives on a thread of its own, so its writing is not counted as a stall of the client's loop.
class ServerThread
{
public:
    explicit ServerThread(const QByteArray& archive)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, &archive] {
                m_server = std::make_unique<korvtest::ReleaseServer>();
                m_server->publish(QStringLiteral("v1.13.18"), asset, archive);
                m_base = m_server->base();
                m_mirrors = m_server->mirrorPrefixes();
            },
            Qt::BlockingQueuedConnection);
    }

    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QUrl base() const { return m_base; }
    QStringList mirrors() const { return m_mirrors; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<korvtest::ReleaseServer> m_server;
    QUrl m_base;
    QStringList m_mirrors;
};

// A fine timer on the loop: any gap between its ticks beyond the interval is time the loop could not run.
class StallProbe
{
public:
    StallProbe()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worstGap = std::max(m_worstGap, now - m_lastTick);
            m_lastTick = now;
        });
        m_clock.start();
        m_ticker.start();
    }

    double worstStallMs() const { return static_cast<double>(m_worstGap) / 1e6 - 1.0; }

private:
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0;
    qint64 m_worstGap = 0;
};

// The same probe on a loop with nothing to do: what the machine's own scheduling costs.
void idleLoop(benchmark::State& state)
{
    application();
    double worstStallMs = 0;
    for (auto _ : state) {
        StallProbe probe;
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(3), &loop, &QEventLoop::quit);
        loop.exec();
        worstStallMs = std::max(worstStallMs, probe.worstStallMs());
    }
    state.counters["worst_stall_ms"] = worstStallMs;
}

void downloadAndInstall(benchmark::State& state)
{
    application();
    const QByteArray archive = korvtest::makeArchive(
        korvtest::ArchiveFormat::tarGz,
        {{.name = QStringLiteral("sing-box-1.13.18-linux-amd64/sing-box"), .content = coreImage()}});
    const ServerThread server(archive);
    double worstStallMs = 0;
    for (auto _ : state) {
        const QTemporaryDir folder;
        CoreManagerOptions options;
        options.releaseHost = server.base();
        options.apiHost = server.base();
        options.mirrorPrefixes = server.mirrors();
        options.system = QStringLiteral("linux");
        options.arch = QStringLiteral("amd64");
        options.coreFolder = folder.filePath(QStringLiteral("core"));
        CoreManager::setOptions(options);
        StallProbe probe;
        const QString path = korvtest::runTask(CoreManager::download(), std::chrono::minutes(2));
        benchmark::DoNotOptimize(path);
        worstStallMs = std::max(worstStallMs, probe.worstStallMs());
    }
    state.counters["worst_stall_ms"] = worstStallMs;
    state.counters["archive_MB"] = static_cast<double>(archive.size()) / (1024.0 * 1024.0);
    state.SetBytesProcessed(state.iterations() * archive.size());
}

} // namespace

BENCHMARK(idleLoop)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(downloadAndInstall)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
