// The real runner with the stand-in application, on a private X server with a window manager: process start to
// the application's entry point, show() to the first paint, and the CPU a hidden, idle window costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "process_usage.h"
#include "run_benchmarks.h"
#include "x_session.h"

using Json = nlohmann::ordered_json;

namespace {

constexpr int waitMs = 30000;

// The private X server main() starts for the whole run.
korvtest::XSession* display = nullptr;

// One runner process in a bundle of its own (a copy: its real folder decides where its application is), and
// what the stand-in application reports over the local socket.
class RunnerSession
{
public:
    RunnerSession()
    {
        const QDir root(m_dir.path());
        root.mkpath(QStringLiteral("bundle/data/assets"));
        root.mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString runner = root.filePath(QStringLiteral("bundle/Korvandish"));
        if (!QFile::copy(QStringLiteral(KORV_BUNDLE_DIR "/Korvandish"), runner)
            || !QFile::copy(QStringLiteral(KORV_FIXTURE_APP), root.filePath(QStringLiteral("bundle/data/libapp.so")))) {
            m_error = "cannot make the bundle";
            return;
        }
        if (!m_server.listen(root.filePath(QStringLiteral("fixture.sock")))) {
            m_error = "cannot listen for the application";
            return;
        }
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
            m_client = m_server.nextPendingConnection();
            QObject::connect(m_client, &QLocalSocket::readyRead, m_client, [this] {
                while (m_client->canReadLine()) {
                    m_messages.append(Json::parse(m_client->readLine().toStdString(), nullptr, false));
                }
            });
        });
        QProcessEnvironment environment = display->environment();
        environment.insert(QStringLiteral("KORV_FIXTURE_SOCKET"), m_server.fullServerName());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        m_runner.setProcessEnvironment(environment);
        m_runner.setWorkingDirectory(m_dir.path());
        m_runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_startedMs = QDateTime::currentMSecsSinceEpoch();
        m_runner.start(runner, {});
        if (!m_runner.waitForStarted(waitMs)) {
            m_error = "the runner did not start";
        }
    }

    ~RunnerSession()
    {
        if (m_client && m_runner.state() == QProcess::Running) {
            send({{"op", "exit"}, {"code", 0}});
            m_runner.waitForFinished(waitMs);
        }
        if (m_runner.state() != QProcess::NotRunning) {
            m_runner.kill();
            m_runner.waitForFinished(waitMs);
        }
    }

    RunnerSession(const RunnerSession&) = delete;
    RunnerSession& operator=(const RunnerSession&) = delete;

    // Empty while all is well; else what went wrong.
    const std::string& error() const { return m_error; }
    qint64 startedMs() const { return m_startedMs; }
    qint64 pid() const { return m_runner.processId(); }

    // The first message whose `key` is `value`, taken from those not yet read; an empty one when none came.
    Json waitFor(const std::string& key, const std::string& value)
    {
        Json found;
        const bool came = QTest::qWaitFor(
            [&] {
                const auto match = std::find_if(m_messages.begin(), m_messages.end(), [&](const Json& message) {
                    return message.is_object() && message.value(key, "") == value;
                });
                if (match != m_messages.end()) {
                    found = *match;
                    m_messages.erase(match);
                    return true;
                }
                return m_runner.state() == QProcess::NotRunning;
            },
            waitMs);
        if (found.is_null() && m_error.empty()) {
            m_error = (came ? "the runner ended before " : "no ") + key + " \"" + value + "\" from the application";
        }
        return found;
    }

    void send(const Json& command)
    {
        m_client->write(QByteArray::fromStdString(command.dump() + "\n"));
        m_client->flush();
    }

private:
    QTemporaryDir m_dir;
    QLocalServer m_server;
    QLocalSocket* m_client = nullptr;
    QProcess m_runner;
    QList<Json> m_messages;
    qint64 m_startedMs = 0;
    std::string m_error;
};

// Reports each iteration's milliseconds as its time, and the slowest as a counter.
class ManualTimes
{
public:
    explicit ManualTimes(benchmark::State& state)
        : m_state(state)
    { }
    ~ManualTimes() { m_state.counters["worst_ms"] = m_worst; }

    void add(qint64 ms)
    {
        m_state.SetIterationTime(static_cast<double>(ms) / 1000.0);
        m_worst = std::max(m_worst, static_cast<double>(ms));
    }

private:
    benchmark::State& m_state;
    double m_worst = 0;
};

bool failed(benchmark::State& state, const RunnerSession& session)
{
    if (session.error().empty()) {
        return false;
    }
    state.SkipWithError(session.error().c_str());
    return true;
}

// The options the application gives its window before it shows it.
void makeReady(RunnerSession& session)
{
    session.send({{"op", "ready"},
                  {"width", 1020},
                  {"height", 700},
                  {"center", true},
                  {"title", "Korvandish \u2014 Secure VPN"},
                  {"background", "#0b0f14"},
                  {"hidden", true}});
    session.waitFor("reply", "ready");
}

void BM_StartToEntry(benchmark::State& state)
{
    ManualTimes times(state);
    for (auto _ : state) {
        RunnerSession session;
        const Json entry = session.waitFor("event", "entry");
        if (failed(state, session)) {
            break;
        }
        times.add(entry.value("time_ms", qint64(0)) - session.startedMs());
    }
}

void BM_ShowToFirstPaint(benchmark::State& state)
{
    ManualTimes times(state);
    for (auto _ : state) {
        RunnerSession session;
        session.waitFor("event", "entry");
        if (failed(state, session)) {
            break;
        }
        makeReady(session);
        // The show command crosses the local socket too: well under a millisecond.
        const qint64 shownMs = QDateTime::currentMSecsSinceEpoch();
        session.send({{"op", "show"}});
        const Json paint = session.waitFor("event", "paint");
        if (failed(state, session)) {
            break;
        }
        times.add(paint.value("time_ms", qint64(0)) - shownMs);
    }
}

// state.range(0): 0 for a window never shown, 1 for one shown and then hidden (to the tray).
void BM_HiddenIdleCpu10s(benchmark::State& state)
{
    for (auto _ : state) {
        RunnerSession session;
        session.waitFor("event", "first_frame");
        if (state.range(0) == 1) {
            makeReady(session);
            session.send({{"op", "show"}});
            session.waitFor("event", "paint");
            session.send({{"op", "hide"}});
            session.waitFor("reply", "hide");
        }
        if (failed(state, session)) {
            break;
        }
        // Let the window manager's answers to the hide settle first.
        QTest::qWait(500);
        const double before = processCpuMs(session.pid());
        QTest::qWait(10000);
        state.counters["cpu_ms"] = processCpuMs(session.pid()) - before;
    }
}

BENCHMARK(BM_StartToEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ShowToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HiddenIdleCpu10s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    korvtest::XSession x(korvtest::XSession::Options{});
    if (!x.error().isEmpty()) {
        qCritical("%s", qPrintable(x.error()));
        return 1;
    }
    display = &x;
    return runBenchmarks(argc, argv);
}
