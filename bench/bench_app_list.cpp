// AppList::running with 500 extra processes: how long it takes, and the longest the event loop went without a
// turn meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "loop_gap.h"
#include "services/app_list.h"
#include "services/command_runner.h"

// Each iteration starts the listing as a coroutine and runs a local event loop until the coroutine
// quits it, keeping the worst loop gap of all passes, while child processes spawned before the
// timing add to the process table.
extern char** environ;

namespace {

// 500 sleeping children for the length of the benchmark.
class Crowd
{
public:
    explicit Crowd(int size)
    {
        for (int i = 0; i < size; ++i) {
            char program[] = "/bin/sleep";
            char seconds[] = "600";
            char* argv[] = {program, seconds, nullptr};
            pid_t pid = 0;
            // Only a pid whose spawn returned 0 is kept, so the destructor signals and reaps its
            // own children alone.
            if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0) {
                m_pids.push_back(pid);
            }
        }
    }
    ~Crowd()
    {
        // All are signalled before the first wait, so no waitpid sits out a 600 s sleep.
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : m_pids) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    // A copy would kill the same pids again after they were reaped and perhaps reused.
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// Both pointers must stay valid until the listing resumes this coroutine.
QCoro::Task<> listInto(qsizetype* count, QEventLoop* loop)
{
    *count = (co_await AppList::running()).size();
    loop->quit();
}

void appListRunning(benchmark::State& state)
{
    int argc = 1;
    char name[] = "bench_app_list";
    char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    CommandRunner::setCommandFolder(QStringLiteral(KORV_BUNDLE_DIR));
    const Crowd crowd(500);

    double worstStall = 0;
    qsizetype count = 0;
    for (auto _ : state) {
        QEventLoop loop;
        korvbench::LoopGap gap;
        auto task = listInto(&count, &loop);
        loop.exec();
        gap.end();
        worstStall = std::max(worstStall, gap.ms());
    }
    state.counters["entries"] = double(count);
    state.counters["max_stall_ms"] = worstStall;
}

} // namespace

// Wall time includes waits in the event loop, which CPU time would miss.
BENCHMARK(appListRunning)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
