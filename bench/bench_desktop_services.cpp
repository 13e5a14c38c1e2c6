// The desktop services at size. The tray over 10,000 servers, all measured, 50 of them favourites: its own work
// for a notification of the state that changes nothing it shows. The single-instance claim of a later start
// against a live primary (another process holding the guard): from the first connect to the handed-over answer.
#include <algorithm>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "base/app_paths.h"
#include "manual_clock.h"
#include "manual_timers.h"
#include "recording_window_manager.h"
#include "run_benchmarks.h"
#include "run_task.h"
#include "services/single_instance.h"
#include "services/storage.h"
#include "services/tray_service.h"
#include "state/app_state.h"

namespace {

// The server count is used for the links, the import check and the check of the measurements, so
// all three move together. The addresses built from it hold up to 51,200 servers, where i / 200
// would pass 255.
constexpr int serverCount = 10000;
constexpr int favouriteCount = 50;

// The plug-in's side, doing nothing: what is timed is the service's own work.
class CountingTray final : public Tray
{
public:
    std::optional<QString> setIcon(const QString&) override { return std::nullopt; }
    // Menus and tooltips are counted together and icons are not. The notification benchmark
    // compares this count before and after its loop.
    std::optional<QString> setContextMenu(const QList<TrayMenuItem>&) override
    {
        ++handOvers;
        return std::nullopt;
    }
    std::optional<QString> setToolTip(const QString&) override
    {
        ++handOvers;
        return std::nullopt;
    }
    void popUpContextMenu() override { }
    void destroy() override { }
    void addListener(TrayListener*) override { }
    void removeListener(TrayListener*) override { }

    int handOvers = 0;
};

// Distinct loopback addresses on one listening port: distinct servers that all answer a latency probe.
QString links(quint16 port)
{
    QStringList lines;
    for (int i = 0; i < serverCount; ++i) {
        lines << QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.1.%1.%2:%3?encryption=none"
                                "&type=tcp#Node%20%4")
                     .arg(i / 200)
                     .arg(i % 200 + 1)
                     .arg(port)
                     .arg(i);
    }
    return lines.join(QLatin1Char('\n'));
}

// Both benchmarks share this one setup. Members are destroyed in reverse order, so the order here
// matters: the service goes before the tray, window and state it refers to, the state before its
// storage, clock and timers, and the folder last.
struct World
{
    QTemporaryDir dir;
    QTcpServer listener;
    korvtest::ManualClock clock;
    korvtest::ManualTimers timers;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<AppState> state;
    CountingTray tray;
    korvtest::RecordingWindowManager window;
    std::unique_ptr<TrayService> service;
    QProcess primary;

    World()
    {
        const QString config = dir.filePath(QStringLiteral("config"));
        AppPaths::override({.appData = config + QStringLiteral("/Korvandish"),
                            .support = dir.filePath(QStringLiteral("support")),
                            .logs = dir.filePath(QStringLiteral("logs"))});
        // Port 0 lets the system pick a free port, and listening on every IPv4 address lets one
        // listener answer for all the 127.1.x.y servers.
        if (!listener.listen(QHostAddress::AnyIPv4, 0)) {
            qFatal("bench: cannot listen");
        }
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [this] {
            // Empties the queue each time, because QTcpServer stops accepting while too many
            // connections are pending. The sockets are children of the listener and would pile up
            // over 10,000 probes without deleteLater.
            while (QTcpSocket* socket = listener.nextPendingConnection()) {
                socket->disconnectFromHost();
                socket->deleteLater();
            }
        });
        storage = korvtest::runTask(Storage::open(
            {.folder = dir.filePath(QStringLiteral("data")), .credentialService = QStringLiteral("korvandish-bench")}));
        state = std::make_unique<AppState>(*storage, clock, timers);
        const ImportOutcome imported =
            korvtest::runTask(state->importConfigs(links(listener.serverPort())), std::chrono::minutes(5));
        if (imported.added != serverCount) {
            qFatal("bench: %d servers imported", imported.added);
        }
        QList<qint64> favourites;
        // Spreads the favourites evenly over the list: the step is 10000 / 50 = 200, so the
        // positions are 7, 207, 407 and so on up to 9807.
        for (int i = 0; i < favouriteCount; ++i) {
            favourites << state->servers().at(i * (serverCount / favouriteCount) + 7).id();
        }
        korvtest::runTask(storage->setFavourites(favourites));
        korvtest::runTask(state->pingAll(), std::chrono::minutes(10));
        qsizetype measured = 0;
        for (const ServerConfig& server : state->servers()) {
            // A server without an entry reads as -1 and is not counted, while a ping of 0 ms is.
            measured += state->pings().value(server.id(), -1) >= 0 ? 1 : 0;
        }
        if (measured != serverCount) {
            qFatal("bench: only %lld servers measured", qlonglong(measured));
        }
        service = std::make_unique<TrayService>(*state, tray, window, [] {});
        if (!service->install()) {
            qFatal("bench: the tray service did not install");
        }

        // The primary: another process of ours holding the guard in the same folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The helper must arrive at the folder given to AppPaths::override above, or it would hold
        // a different guard and the claims here would find no primary.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        primary.setProcessEnvironment(environment);
        primary.start(QStringLiteral(KORV_SINGLE_INSTANCE_HELPER), {});
        QByteArray said;
        // Output may arrive in pieces, so it is collected until the whole phrase is there. The
        // loop also ends when 10 seconds pass without output or the helper exits, hence the second
        // check below.
        while (!said.contains("claim true") && primary.waitForReadyRead(10000)) {
            said += primary.readAllStandardOutput();
        }
        if (!said.contains("claim true")) {
            qFatal("bench: the primary did not claim: %s", said.constData());
        }
    }
    ~World()
    {
        primary.write("quit\n");
        if (!primary.waitForFinished(5000)) {
            primary.kill();
            primary.waitForFinished(5000);
        }
    }

    // Built on the first call, so after main has made the application object, and before the timed
    // loop of whichever benchmark runs first.
    static World& instance()
    {
        static World world;
        return world;
    }
};

// Sorts its own copy. An even count gives the upper of the two middle values: for 200 samples,
// index 100, the 101st. No samples give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A notification of the state (as a statistics sample sends) that changes nothing the tray shows.
void BM_TrayNotificationChangingNothing(benchmark::State& run)
{
    World& world = World::instance();
    const int before = world.tray.handOvers;
    std::vector<double> each;
    for (auto _ : run) {
        QElapsedTimer watch;
        watch.start();
        // Directly connected slots run before emit returns, so their work is inside the measured
        // time; anything they queue for the event loop is not.
        emit world.state->changed();
        each.push_back(double(watch.nsecsElapsed()) / 1e6);
    }
    if (world.tray.handOvers != before) {
        run.SkipWithError("a notification that changed nothing was handed over");
    }
    run.counters["median_ms"] = median(each);
    run.counters["max_ms"] = *std::max_element(each.begin(), each.end());
}
BENCHMARK(BM_TrayNotificationChangingNothing)->Unit(benchmark::kMillisecond);

void noActivation() { }

// A later start against the live primary: its claim answers false.
void BM_ClaimAgainstLivePrimary(benchmark::State& run)
{
    World::instance();
    std::vector<double> each;
    for (auto _ : run) {
        QElapsedTimer watch;
        watch.start();
        const bool mayRun = korvtest::runTask(SingleInstance::claim(noActivation));
        each.push_back(double(watch.nsecsElapsed()) / 1e6);
        // True means this process got the guard itself, so no handover was timed and further
        // rounds would measure the wrong thing.
        if (mayRun) {
            run.SkipWithError("the claim did not hand over");
            break;
        }
    }
    run.counters["median_ms"] = median(each);
}
BENCHMARK(BM_ClaimAgainstLivePrimary)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
