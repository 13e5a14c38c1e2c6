// The bundle's start against the toolkit's alone (bare_window), each time a new process with a new profile, on a
// private X server with a window manager and a tray: spawn to the window's first frame (its first damage, on the
// server's clock, and what that frame shows), memory after 5 s idle, CPU over 10 s shown and 10 s hidden in the
// tray. Twenty rounds alternate the two; the first is dropped and the counters are the medians of the rest.
// The bundle keeps secrets: run it in a private session bus with a throw-away keyring (scripts/bench does).
// KORV_BENCH_GRABS, when set, names a folder for the first frames of the first round kept.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "process_usage.h"
#include "run_benchmarks.h"
#include "x_session.h"
#include "x_watcher.h"

namespace {

constexpr int rounds = 20;
constexpr int startLimitMs = 60000;
constexpr int idleMs = 5000;
constexpr int cpuWindowMs = 10000;
// As bench_runner: the window manager's answers to a hide settle first.
constexpr int hideSettleMs = 500;

// The private X server main() starts for the whole run.
korvtest::XSession* display = nullptr;

struct Subject
{
    const char* name;
    QString program;
    QString title;
    // The bundle closes to the tray only when its profile says so.
    bool closeToTray;
};

struct Figures
{
    double firstFrameMs = 0;
    // When the first frame's picture was taken, after the frame, and how many colours it has.
    double pictureLateMs = 0;
    double colours = 0;
    double rssMiB = 0;
    double pssMiB = 0;
    double shownCpuMs = 0;
    double hiddenCpuMs = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double distinctColours(const QImage& picture)
{
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            colours.insert(line[x]);
        }
    }
    return static_cast<double>(colours.size());
}

// One round: a fresh home, the program started, measured, hidden and ended. Figures, or why there are none.
class Round
{
public:
    Round(const Subject& subject, korvtest::XWatcher& watcher)
        : m_subject(subject)
        , m_watcher(watcher)
    { }

    ~Round()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(10000);
            }
        }
    }

    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;

    std::optional<Figures> run()
    {
        if (!start()) {
            return std::nullopt;
        }
        Figures figures;
        const bool shown = QTest::qWaitFor(
            [&] { return m_watcher.firstDamage() || m_process.state() == QProcess::NotRunning; }, startLimitMs);
        if (!m_watcher.firstDamage()) {
            return fail(shown ? "ended before it showed a frame" : "showed no frame within 60 s");
        }
        const korvtest::XWatcher::Damage damage = *m_watcher.firstDamage();
        // The server's clock wraps every 49 days: unsigned arithmetic reads across the wrap.
        figures.firstFrameMs = static_cast<double>(static_cast<quint32>(damage.serverTimeMs - m_startedMs));
        figures.pictureLateMs = static_cast<double>(static_cast<quint32>(damage.pictureTimeMs - damage.serverTimeMs));
        figures.colours = distinctColours(damage.picture);
        m_picture = damage.picture;

        QTest::qWait(idleMs);
        const qint64 pid = m_process.processId();
        figures.rssMiB = processMemoryMiB(pid, "status", "VmRSS");
        figures.pssMiB = processMemoryMiB(pid, "smaps_rollup", "Pss");
        figures.shownCpuMs = cpuOver(pid);

        const QString window = QStringLiteral("0x%1").arg(damage.window, 0, 16);
        display->tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
        const bool settled = QTest::qWaitFor(
            [&] { return !viewable(window) || m_process.state() == QProcess::NotRunning; }, startLimitMs);
        if (m_process.state() == QProcess::NotRunning) {
            return fail("ended on close instead of hiding");
        }
        if (!settled) {
            return fail("still shows its window 60 s after a close");
        }
        QTest::qWait(hideSettleMs);
        figures.hiddenCpuMs = cpuOver(pid);
        if (m_process.state() != QProcess::Running) {
            return fail("ended while measured");
        }
        return figures;
    }

    const std::string& error() const { return m_error; }
    const QImage& picture() const { return m_picture; }

private:
    bool start()
    {
        const QDir home(m_home.path());
        home.mkpath(QStringLiteral(".config/Korvandish"));
        home.mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (m_subject.closeToTray) {
            QFile prefs(home.filePath(QStringLiteral(".config/Korvandish/prefs.json")));
            if (!prefs.open(QIODevice::WriteOnly) || prefs.write("{\"close_to_tray\": true}\n") < 0) {
                m_error = "cannot write the profile";
                return false;
            }
        }
        QProcessEnvironment environment = display->environment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(home.path());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(home.filePath(QStringLiteral("stderr.log")));

        m_watcher.watchFirstDamage(m_subject.title);
        m_startedMs = m_watcher.serverTimeMs();
        m_process.start(m_subject.program, {});
        if (!m_process.waitForStarted(startLimitMs)) {
            m_error = "did not start: " + m_process.errorString().toStdString();
            return false;
        }
        return true;
    }

    double cpuOver(qint64 pid)
    {
        const double before = processCpuMs(pid);
        QTest::qWait(cpuWindowMs);
        return processCpuMs(pid) - before;
    }

    bool viewable(const QString& window) const
    {
        return display->tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
            .contains(QStringLiteral("IsViewable"));
    }

    std::nullopt_t fail(const char* what)
    {
        QFile log(QDir(m_home.path()).filePath(QStringLiteral("stderr.log")));
        const QByteArray said = log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : QByteArray();
        m_error = std::string(what) + "; its standard error: " + said.toStdString();
        return std::nullopt;
    }

    const Subject& m_subject;
    korvtest::XWatcher& m_watcher;
    QTemporaryDir m_home;
    QProcess m_process;
    quint32 m_startedMs = 0;
    QImage m_picture;
    std::string m_error;
};

// The medians of each figure over the rounds kept, as counters named "<subject>_<figure>".
void report(benchmark::State& state, const char* name, const std::vector<Figures>& kept)
{
    const auto counter = [&](const char* figure, double Figures::*field) {
        std::vector<double> values;
        values.reserve(kept.size());
        for (const Figures& figures : kept) {
            values.push_back(figures.*field);
        }
        const double value = median(values);
        state.counters[std::string(name) + "_" + figure] = value;
        return value;
    };
    counter("frame_ms", &Figures::firstFrameMs);
    counter("picture_late_ms", &Figures::pictureLateMs);
    counter("colours", &Figures::colours);
    counter("rss_MiB", &Figures::rssMiB);
    counter("pss_MiB", &Figures::pssMiB);
    counter("shown_cpu_ms", &Figures::shownCpuMs);
    counter("hidden_cpu_ms", &Figures::hiddenCpuMs);
}

void BM_AppStartAgainstBareWindow(benchmark::State& state)
{
    const std::vector<Subject> subjects{
        {"bundle", QStringLiteral(KORV_BUNDLE_DIR "/Korvandish"), QStringLiteral("Korvandish — Secure VPN"), true},
        {"bare", QStringLiteral(KORV_BARE_WINDOW), QStringLiteral("Korvandish bare window"), false},
    };
    korvtest::XWatcher watcher(display->display());
    if (!watcher.error().isEmpty()) {
        state.SkipWithError(qPrintable(watcher.error()));
        return;
    }
    const QString grabs = qEnvironmentVariable("KORV_BENCH_GRABS");
    for (auto _ : state) {
        std::vector<std::vector<Figures>> kept(subjects.size());
        for (int round = 0; round < rounds; ++round) {
            for (size_t i = 0; i < subjects.size(); ++i) {
                Round run(subjects[i], watcher);
                const std::optional<Figures> figures = run.run();
                if (!figures) {
                    const std::string error = std::string(subjects[i].name) + " " + run.error();
                    state.SkipWithError(error.c_str());
                    return;
                }
                std::fprintf(stderr,
                             "round %2d %-6s first frame %6.1f ms (picture %5.1f ms later, %6.0f colours), VmRSS %6.1f "
                             "MiB, Pss %6.1f MiB, "
                             "CPU shown %7.1f ms, hidden %5.1f ms\n",
                             round, subjects[i].name, figures->firstFrameMs, figures->pictureLateMs, figures->colours,
                             figures->rssMiB, figures->pssMiB, figures->shownCpuMs, figures->hiddenCpuMs);
                // The first round warms the disk cache and the server.
                if (round == 0) {
                    continue;
                }
                if (round == 1 && !grabs.isEmpty()) {
                    run.picture().save(QDir(grabs).filePath(QString::fromLatin1(subjects[i].name) + ".png"));
                }
                kept[i].push_back(*figures);
            }
        }
        for (size_t i = 0; i < subjects.size(); ++i) {
            report(state, subjects[i].name, kept[i]);
        }
        const double bundleFrame = state.counters["bundle_frame_ms"];
        state.counters["frame_ratio"] = bundleFrame / state.counters["bare_frame_ms"];
        state.counters["rss_ratio"] = state.counters["bundle_rss_MiB"] / state.counters["bare_rss_MiB"];
        state.SetIterationTime(bundleFrame / 1000.0);
    }
}

BENCHMARK(BM_AppStartAgainstBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    korvtest::XSession x(korvtest::XSession::Options{});
    if (!x.error().isEmpty()) {
        qCritical("%s", qPrintable(x.error()));
        return 1;
    }
    // The bundle hides to the tray only where there is one.
    if (!x.startTray()) {
        qCritical("%s", qPrintable(x.error()));
        return 1;
    }
    display = &x;
    return runBenchmarks(argc, argv);
}
