// Every HTTP client of the program against every kind of hostile server, with the program's own limits: how far
// the peak resident memory rises, the longest the event loop stood still, when the request ended, and whether
// memory still grows once it has failed. Targets: peak under 300 MB above normal, no stall over 500 ms, a drip
// ended within the request's total limit, no growth after the failure.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "base/app_paths.h"
#include "client_attempts.h"
#include "hostile_server.h"
#include "loop_gap.h"
#include "process_usage.h"
#include "release_server.h"
#include "run_task.h"
#include "services/vpn/core_manager.h"

namespace {

using korvtest::HostileServer;
using korvtest::HttpClientKind;
using Mode = HostileServer::Mode;

// Built on the first call and shared by every later one. argc and argv are static too, because
// QCoreApplication keeps referring to them for as long as it exists.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_hostile_servers";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

double residentMiB()
{
    return processMemoryMiB(QCoreApplication::applicationPid(), "status", "VmRSS");
}

// The servers live on a thread of their own, so their writing is not counted as a stall of the clients' loop.
class Servers
{
public:
    // Returns only once both servers exist on the other thread, so url() and releaseBase() are
    // filled in before a caller can read them and need no lock.
    explicit Servers(Mode mode)
    {
        m_thread.start();
        // The context has to live on the started thread before the call below: a blocking queued
        // call to an object of the calling thread would deadlock.
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, mode] {
                m_hostile = std::make_unique<HostileServer>(mode);
                m_releases = std::make_unique<korvtest::ReleaseServer>();
                m_releases->publish(QStringLiteral("v1.13.18"), QStringLiteral("sing-box-1.13.18-linux-amd64.tar.gz"),
                                    QByteArray(4096, 'a'));
                m_url = m_hostile->url();
                m_releaseBase = m_releases->base();
            },
            Qt::BlockingQueuedConnection);
    }

    // The servers are destroyed on the thread that created them, while its loop still runs to take
    // the call. Only then is the loop told to quit, and wait() is needed because a QThread must
    // not be destroyed while running.
    ~Servers()
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_hostile.reset();
                m_releases.reset();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QUrl url() const { return m_url; }
    QUrl releaseBase() const { return m_releaseBase; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<HostileServer> m_hostile;
    std::unique_ptr<korvtest::ReleaseServer> m_releases;
    QUrl m_url;
    QUrl m_releaseBase;
};

// Keeps the event loop turning for the given time instead of sleeping, so pending network events,
// timers and deferred deletions are still handled.
void settle(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// Measures one client against one server mode. The application has to exist before the servers and
// event loops, and the temporary folder is declared first so that it outlives everything that uses
// it.
void againstHostileServer(benchmark::State& state, HttpClientKind client, Mode mode)
{
    application();
    const QTemporaryDir home;
    AppPaths::override({.appData = home.filePath("data"), .support = home.filePath("support"), .logs = home.path()});
    const Servers servers(mode);
    CoreManagerOptions core;
    // Downloads go to the hostile server, while the release API is the ordinary one, so the core's
    // client can learn of a release before it meets the hostile answer.
    core.releaseHost = servers.url();
    core.apiHost = servers.releaseBase();
    core.mirrorPrefixes = {};
    // Fixed rather than taken from the machine, to match the linux-amd64 archive that the release
    // server publishes.
    core.system = QStringLiteral("linux");
    core.arch = QStringLiteral("amd64");
    core.coreFolder = home.filePath("core");
    CoreManager::setOptions(core);
    settle(std::chrono::milliseconds(200));

    for (auto _ : state) {
        // The peak is reset before the baseline is read, so start-up memory does not count: 40 MiB
        // before and a peak of 95 MiB give a growth of 55.
        resetPeakMemory();
        const double before = residentMiB();
        korvbench::LoopGap gap;
        QElapsedTimer clock;
        clock.start();
        const QString outcome = korvtest::runTask(korvtest::attempt(client, servers.url()), std::chrono::minutes(5));
        const double endedMs = double(clock.elapsed());
        // Ended before the settling below, so those two seconds are not part of the stall figures.
        gap.end();
        const double peak = peakMemoryMiB() - before;
        const double atEnd = residentMiB();
        // A client that goes on reading after its failure gets two seconds of running loop to show
        // it. The difference may be negative: 90 MiB at the end and 80 after settling give -10.
        settle(std::chrono::seconds(2));
        state.counters["peak_growth_mib"] = peak;
        state.counters["stall_ms"] = gap.ms();
        state.counters["stall_cpu_ms"] = gap.cpuMs();
        state.counters["ended_ms"] = endedMs;
        state.counters["growth_after_mib"] = residentMiB() - atEnd;
        state.SetLabel(outcome.toStdString());
    }
    AppPaths::clearOverride();
}

// Runs during static initialisation, so the benchmarks are registered before main starts. Six
// clients by nine modes give 54 benchmarks, with names such as "signIn/drip".
const bool registered = [] {
    const std::pair<const char*, HttpClientKind> clients[] = {
        {"signIn", HttpClientKind::signIn},
        {"updateCheck", HttpClientKind::updateCheck},
        {"updateDownload", HttpClientKind::updateDownload},
        {"coreDownload", HttpClientKind::coreDownload},
        {"subscription", HttpClientKind::subscription},
        {"probe", HttpClientKind::probe},
    };
    const std::pair<const char*, Mode> modes[] = {
        {"endlessBody", Mode::endlessBody}, {"endlessHead", Mode::endlessHead}, {"drip", Mode::drip},
        {"gzipBomb", Mode::gzipBomb},       {"badLength", Mode::badLength},     {"garbageStatus", Mode::garbageStatus},
        {"http09", Mode::http09},           {"tlsOnPlain", Mode::tlsOnPlain},   {"plainOnTls", Mode::plainOnTls},
    };
    for (const auto& [clientName, client] : clients) {
        for (const auto& [modeName, mode] : modes) {
            // One iteration, as the library would otherwise repeat quick failures many times, each
            // with its two seconds of settling. Real time is used because waiting on a socket
            // costs hardly any CPU time; it includes the settling, so ended_ms is the figure for
            // the request itself.
            benchmark::RegisterBenchmark((std::string(clientName) + "/" + modeName).c_str(), againstHostileServer,
                                         client, mode)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

} // namespace
