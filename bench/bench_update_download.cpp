// A 200 MiB installer from the loopback fixture: how much the download grows the peak resident memory, which
// must stay far below the file's size since the body is streamed to disk.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include "base/app_paths.h"
#include "http_fixture.h"
#include "process_usage.h"
#include "services/update_service.h"

namespace {

// Downloads a generated file through UpdateService in each iteration and compares the process's
// peak memory before and after. A coroutine stores the resulting path and quits the event loop
// that the benchmark is waiting in. The application paths point into a temporary folder for the
// whole run and are restored before that folder is deleted.
constexpr qint64 installerSize = 200LL * 1024 * 1024;

QCoro::Task<> downloadInto(UpdateInfo info, QString* file, QEventLoop* loop)
{
    *file = co_await UpdateService::download(info, [](double, qint64, qint64) {});
    loop->quit();
}

void downloadInstaller(benchmark::State& state)
{
    int argc = 1;
    char name[] = "bench_update_download";
    char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QTemporaryDir home;
    AppPaths::override({.appData = home.filePath("data"), .support = home.filePath("support"), .logs = home.path()});
    korvtest::HttpFixture server;
    korvtest::FixtureReply installer;
    installer.generatedSize = installerSize;
    server.route("/Setup.exe", installer);
    const UpdateInfo info({.available = true, .latest = "9.0", .url = server.url("/Setup.exe").toString()});

    double growth = 0;
    for (auto _ : state) {
        resetPeakMemory();
        // The peak was just reset, so this is the size before the download. The fixture runs in
        // this process, so its own allocations count towards the growth too.
        const double before = peakMemoryMiB();
        QString file;
        QEventLoop loop;
        auto task = downloadInto(info, &file, &loop);
        loop.exec();
        growth = std::max(growth, peakMemoryMiB() - before);
        // A complete file shows as 200, and a missing one as 0, since QFileInfo gives it size
        // zero.
        state.counters["file_mib"] = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
    }
    state.counters["peak_rss_growth_mib"] = growth;
    AppPaths::clearOverride();
}

} // namespace

BENCHMARK(downloadInstaller)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
