// The shell and its Connect page over the real state (the stand-in core, loopback fixtures), offscreen as a
// window shows them: a page switch to its first frame, the sidebar's collapse over the map home, what one
// statistics sample and a change of servers, pings or state cost the views, the redaction of a long core log,
// and the objects and memory after 10,000 notifications.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QUuid>
#include <QWindow>

#include "app_state_fixture.h"
#include "host_recorders.h"
#include "run_benchmarks.h"
#include "screen_bench.h"
#include "screens/desktop_sidebar.h"
#include "screens/shell.h"
#include "services/assets.h"
#include "services/secret_redaction.h"
#include "services/share_link.h"
#include "theme.h"
#include "widgets/error_report.h"
#include "widgets/frame_clock.h"
#include "widgets/keyed_switch.h"
#include "widgets/motion.h"

namespace {

// The UI thread's processor time: the builds that share the bench's core stretch wall times, not this.
qint64 cpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Every event the loop hands out passes here. The handling of the outermost ones is the loop's busy time (in
// processor time of the UI thread); the share delivered to the watched window (its widgets' rebuilds, layouts
// and paints) is what the views cost.
class MeteredApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Other threads (the network's) deliver their own events here too.
        if (m_depth > 0 || QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);
        }
        // Asked first: the event may delete its receiver.
        const bool view = m_window && isInWindow(receiver);
        const bool paint = receiver == m_window && event->type() == QEvent::UpdateRequest;
        ++m_depth;
        const qint64 start = cpuNs();
        const bool result = QApplication::notify(receiver, event);
        const qint64 spent = cpuNs() - start;
        --m_depth;
        m_busyNs += spent;
        ++m_events;
        if (view) {
            m_viewNs += spent;
        }
        m_lastWasPaint = paint;
        if (afterEvent) {
            afterEvent();
        }
        return result;
    }

    void watch(QWidget* window) { m_window = window; }
    void reset()
    {
        m_busyNs = 0;
        m_viewNs = 0;
    }
    void addBusy(qint64 ns) { m_busyNs += ns; }
    qint64 busyNs() const { return m_busyNs; }
    qint64 viewNs() const { return m_viewNs; }
    qint64 events() const { return m_events; }
    // The last event painted the watched window.
    bool lastWasPaint() const { return m_lastWasPaint; }

    std::function<void()> afterEvent;

private:
    bool isInWindow(QObject* receiver) const
    {
        if (receiver == static_cast<QObject*>(m_window->windowHandle())) {
            return true;
        }
        auto* widget = qobject_cast<QWidget*>(receiver);
        return widget && (widget == m_window || m_window->isAncestorOf(widget));
    }

    bool m_lastWasPaint = false;
    int m_depth = 0;
    qint64 m_busyNs = 0;
    qint64 m_viewNs = 0;
    qint64 m_events = 0;
    QPointer<QWidget> m_window;
};

MeteredApplication& meter()
{
    return *static_cast<MeteredApplication*>(qApp);
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Runs what is pending, and what that posted, until a pass handles nothing new.
void drain()
{
    for (int pass = 0; pass < 20; ++pass) {
        const qint64 before = meter().events();
        QCoreApplication::processEvents();
        if (meter().events() == before) {
            return;
        }
    }
}

bool waitFor(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Server names the map places: each carries a city it knows.
QString serverName(int i)
{
    static const QStringList cities = {u"Frankfurt"_qs, u"Tokyo"_qs,  u"New York"_qs, u"Sao Paulo"_qs, u"Zurich"_qs,
                                       u"Singapore"_qs, u"Sydney"_qs, u"Toronto"_qs,  u"Amsterdam"_qs, u"Seoul"_qs};
    return QStringLiteral("%1 %2").arg(cities[i % cities.size()]).arg(i);
}

// The real state with `servers` servers of one subscription, all reachable on one loopback listener, and the
// shell over it as the top-level window.
class World
{
public:
    World(int servers, bool connected)
    {
        const quint16 port = fixture.listen();
        QStringList links;
        links.reserve(servers);
        for (int i = 0; i < servers; ++i) {
            links.append(korvtest::AppStateFixture::link(serverName(i), korvbench::serverPort(i, port)));
        }
        if (const std::optional<QString> failure = fixture.addSubscription("/servers", links)) {
            qFatal("bench: the subscription failed: %s", qPrintable(*failure));
        }
        if (state().servers().size() != servers) {
            qFatal("bench: %d servers listed, not %d", int(state().servers().size()), servers);
        }
        if (connected) {
            fixture.run(state().connect());
            if (!waitFor([this] { return state().vpnState() == VpnState::connected; })) {
                qFatal("bench: the stand-in core did not connect");
            }
        }
    }
    ~World()
    {
        meter().watch(nullptr);
        meter().afterEvent = {};
        shell.reset();
        if (state().vpnState() != VpnState::disconnected) {
            fixture.run(state().disconnect());
        }
        fixture.run(fixture.storage().flush());
        QCoreApplication::processEvents();
    }

    AppState& state() { return fixture.state(); }

    // The shell on the Connect page, the map home or the simple one, shown and painted.
    KorvShell& show(QSize size, bool map)
    {
        fixture.run(state().setDetailedHome(map));
        shell = std::make_unique<KorvShell>(state(), host.services());
        shell->resize(size);
        shell->show();
        settle();
        if (map) {
            korvbench::pastMapIntro(*shell->findChild<MapCanvas*>());
        }
        meter().watch(shell.get());
        return *shell;
    }
    // Lets a running page switch or collapse end.
    void settle()
    {
        waitFor([this] {
            return !shell->pageSwitch()->isSwitching() && !shell->sidebar()->isAnimating()
                && !shell->sidebar()->isResizing();
        });
        drain();
    }

    korvtest::AppStateFixture fixture;
    korvtest::RecordingHost host;
    std::unique_ptr<KorvShell> shell;
};

// Records when a widget paints.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return false;
    }
};

// From the call of `go` to the end of the event that painted the new page the first time, in processor time
// (`wall_ms`: the wall time, stretched by whatever else runs on the core). The first switch in
// the process is the cold one: run one configuration per process (--benchmark_filter) for its cold figure.
void pageSwitch(benchmark::State& run, QSize size, bool map)
{
    World world(300, true);
    KorvShell& shell = world.show(size, map);
    double cold = -1;
    double worst = 0;
    double wall = 0;
    for (auto _ : run) {
        shell.go(PageKey::accounts);
        world.settle();

        bool done = false;
        std::unique_ptr<PaintWatch> watch;
        QElapsedTimer clock;
        qint64 frame = 0;
        qint64 frameWall = 0;
        const qint64 started = cpuNs();
        meter().afterEvent = [&] {
            if (!done && watch && watch->painted) {
                done = true;
                frame = cpuNs() - started;
                frameWall = clock.nsecsElapsed();
            }
        };
        clock.start();
        shell.go(PageKey::connect);
        watch = std::make_unique<PaintWatch>(shell.page());
        while (!done) {
            QCoreApplication::processEvents();
        }
        meter().afterEvent = {};
        run.SetIterationTime(double(frame) / 1e9);
        cold = cold < 0 ? ms(frame) : cold;
        worst = std::max(worst, ms(frame));
        wall += ms(frameWall);
        world.settle();
    }
    run.counters["cold_ms"] = cold;
    run.counters["max_ms"] = worst;
    run.counters["wall_ms"] = wall / double(run.iterations());
}

void BM_PageSwitchMap1020(benchmark::State& run)
{
    pageSwitch(run, {1020, 700}, true);
}
void BM_PageSwitchSimple1020(benchmark::State& run)
{
    pageSwitch(run, {1020, 700}, false);
}
void BM_PageSwitchMap600(benchmark::State& run)
{
    pageSwitch(run, {600, 700}, true);
}
void BM_PageSwitchSimple600(benchmark::State& run)
{
    pageSwitch(run, {600, 700}, false);
}
BENCHMARK(BM_PageSwitchMap1020)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PageSwitchSimple1020)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PageSwitchMap600)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PageSwitchSimple600)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The 220 ms collapse (or expansion) of the sidebar over the connected map home, in real time. A frame is the
// loop's busy time up to and including a paint of the window (the clocks' ticks, the layout, the paint); the
// collapse's frames are those from the toggle to the first paint after the sidebar stopped. The iteration's
// time is its worst frame.
void collapse(benchmark::State& run, int servers)
{
    World world(servers, true);
    KorvShell& shell = world.show({1020, 700}, true);
    DesktopSidebar& sidebar = *shell.sidebar();
    double worst = 0;
    double frames = 0;
    for (auto _ : run) {
        qint64 worstFrame = 0;
        bool collapsing = true;
        meter().afterEvent = [&] {
            if (!collapsing || !meter().lastWasPaint()) {
                return;
            }
            worstFrame = std::max(worstFrame, meter().busyNs());
            meter().reset();
            ++frames;
            collapsing = sidebar.isAnimating() || sidebar.isResizing();
        };
        meter().reset();
        const qint64 toggle = cpuNs();
        shell.toggleSidebar();
        meter().addBusy(cpuNs() - toggle);
        waitFor([&] { return !collapsing; });
        meter().afterEvent = {};
        world.settle();
        run.SetIterationTime(double(worstFrame) / 1e9);
        worst = std::max(worst, ms(worstFrame));
    }
    run.counters["worst_frame_ms"] = worst;
    run.counters["frames"] = frames / double(run.iterations());
}

void BM_SidebarCollapseMap300(benchmark::State& run)
{
    collapse(run, 300);
}
void BM_SidebarCollapseMap10000(benchmark::State& run)
{
    collapse(run, 10000);
}
BENCHMARK(BM_SidebarCollapseMap300)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_SidebarCollapseMap10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A change's cost to the views: the time of the events delivered to the window from `change` until the loop
// is idle (the queued rebuilds and the paint). Motion is off, so no frame of an animation lands in between;
// `total_ms` is the loop's whole busy time, the state's own work included.
template<typename Change>
void timeChange(benchmark::State& run, Change change)
{
    double total = 0;
    double worst = 0;
    // The first changes after the show build what later ones keep.
    for (int i = 0; i < 3; ++i) {
        change();
        drain();
    }
    for (auto _ : run) {
        meter().reset();
        change();
        drain();
        const double views = ms(meter().viewNs());
        run.SetIterationTime(views / 1e3);
        worst = std::max(worst, views);
        total += ms(meter().busyNs());
    }
    run.counters["max_ms"] = worst;
    run.counters["total_ms"] = total / double(run.iterations());
}

struct QuietMotion
{
    QuietMotion() { setReducedMotionOverride(true); }
    ~QuietMotion() { setReducedMotionOverride(false); }
};

// One statistics sample into the connected state, as the engine publishes it every second.
void statsSample(benchmark::State& run, int servers, bool map)
{
    const QuietMotion quiet;
    World world(servers, true);
    world.show({1020, 700}, map);
    DesktopVpnEngine& engine = world.state().engine();
    qint64 i = 0;
    timeChange(run, [&] {
        VpnStats sample;
        ++i;
        sample.downloadRate = 100000 + i * 37 % 90000;
        sample.uploadRate = 20000 + i * 11 % 9000;
        sample.downloadTotal = i * 100000;
        sample.uploadTotal = i * 20000;
        sample.connectedFor = std::chrono::seconds(i);
        emit engine.statsChanged(sample);
    });
}

void BM_StatsSampleMap(benchmark::State& run)
{
    statsSample(run, int(run.range(0)), true);
}
void BM_StatsSampleSimple(benchmark::State& run)
{
    statsSample(run, int(run.range(0)), false);
}
BENCHMARK(BM_StatsSampleMap)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_StatsSampleSimple)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();

// One pasted server joins the list (the map's nodes are built again).
void serversChanged(benchmark::State& run, int servers, bool map)
{
    const QuietMotion quiet;
    World world(servers, false);
    world.show({1020, 700}, map);
    const quint16 port = world.fixture.listen();
    int added = 0;
    timeChange(run, [&] {
        const int i = servers + added++;
        world.fixture.importLinks({korvtest::AppStateFixture::link(serverName(i), korvbench::serverPort(i, port))});
    });
}

void BM_ServersChangedMap(benchmark::State& run)
{
    serversChanged(run, int(run.range(0)), true);
}
void BM_ServersChangedSimple(benchmark::State& run)
{
    serversChanged(run, int(run.range(0)), false);
}
BENCHMARK(BM_ServersChangedMap)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ServersChangedSimple)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// A new latency measurement lands: the next server is selected, and what the views do once its ping is in
// is the figure (the selection's own rebuild, when it ran before, is not).
void pingsChanged(benchmark::State& run, int servers, bool map)
{
    const QuietMotion quiet;
    World world(servers, false);
    world.show({1020, 700}, map);
    AppState& state = world.state();
    qsizetype measured = state.pings().size();
    bool landed = false;
    const QMetaObject::Connection watch = QObject::connect(&state, &AppState::changed, [&] {
        if (state.pings().size() != measured) {
            measured = state.pings().size();
            landed = true;
            meter().reset();
        }
    });
    int next = 1;
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        landed = false;
        world.fixture.run(state.selectServer(state.servers().at(next++ % state.servers().size())));
        waitFor([&] { return landed; });
        drain();
    }
    for (auto _ : run) {
        landed = false;
        world.fixture.run(state.selectServer(state.servers().at(next++ % state.servers().size())));
        waitFor([&] { return landed; });
        drain();
        const double views = ms(meter().viewNs());
        run.SetIterationTime(views / 1e3);
        worst = std::max(worst, views);
    }
    QObject::disconnect(watch);
    run.counters["max_ms"] = worst;
}

void BM_PingsChangedMap(benchmark::State& run)
{
    pingsChanged(run, int(run.range(0)), true);
}
void BM_PingsChangedSimple(benchmark::State& run)
{
    pingsChanged(run, int(run.range(0)), false);
}
BENCHMARK(BM_PingsChangedMap)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_PingsChangedSimple)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The tunnel's state moves between connecting and idle.
void stateChanged(benchmark::State& run, int servers, bool map)
{
    const QuietMotion quiet;
    World world(servers, false);
    world.show({1020, 700}, map);
    DesktopVpnEngine& engine = world.state().engine();
    bool connecting = false;
    timeChange(run, [&] {
        connecting = !connecting;
        emit engine.stateChanged(connecting ? VpnState::connecting : VpnState::disconnected, engine.latestCall());
    });
}

void BM_StateChangedMap(benchmark::State& run)
{
    stateChanged(run, int(run.range(0)), true);
}
void BM_StateChangedSimple(benchmark::State& run)
{
    stateChanged(run, int(run.range(0)), false);
}
BENCHMARK(BM_StateChangedMap)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_StateChangedSimple)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();

// The known values of 10,000 servers (each its own UUID, half of them trojan passwords).
QList<ServerConfig> secretServers()
{
    QList<ServerConfig> servers;
    servers.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        const QString secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString link = i % 2 == 0
            ? QStringLiteral("vless://%1@10.%2.%3.1:443?encryption=none&security=tls&sni=edge%4.example#%5")
                  .arg(secret)
                  .arg(i / 256 % 256)
                  .arg(i % 256)
                  .arg(i)
                  .arg(QString(QUrl::toPercentEncoding(serverName(i))))
            : QStringLiteral("trojan://pw-%1@10.%2.%3.2:443?sni=edge%4.example#%5")
                  .arg(secret)
                  .arg(i / 256 % 256)
                  .arg(i % 256)
                  .arg(i)
                  .arg(QString(QUrl::toPercentEncoding(serverName(i))));
        std::optional<ServerConfig> server = ShareLink::parse(link, QStringLiteral("sub_bench"));
        if (!server) {
            qFatal("bench: a link did not parse");
        }
        servers.append(*server);
    }
    return servers;
}

// 500 core lines of 4,000 characters: ordinary output with, now and then, a credential, a link and a URL.
QStringList longCoreLog(const QList<ServerConfig>& servers)
{
    QStringList lines;
    lines.reserve(500);
    for (int i = 0; i < 500; ++i) {
        QString line = QStringLiteral("+0000 2026-12-16 17:00:%1 INFO [%2] outbound/vless[proxy]: ")
                           .arg(i % 60, 2, 10, QLatin1Char('0'))
                           .arg(1000 + i);
        const ServerConfig& server = servers.at(i * 97 % servers.size());
        while (line.size() < 4000) {
            line += QStringLiteral("inbound connection from 127.0.0.1:%1 to edge%2.example:443 ").arg(40000 + i).arg(i);
            if (line.size() % 7 == 0) {
                line += server.link() + QLatin1Char(' ');
            }
            if (line.size() % 5 == 0) {
                line += QStringLiteral("GET https://panel.example/api/sub/%1?token=abc ").arg(i);
            }
        }
        line.truncate(4000);
        lines.append(line);
    }
    return lines;
}

// The core log's dialog and the report: every line redacted against the known values of 10,000 servers.
void BM_RedactLongLog(benchmark::State& run)
{
    const QList<ServerConfig> servers = secretServers();
    const QStringList lines = longCoreLog(servers);
    const qint64 gather = cpuNs();
    const KnownSecrets known = reportSecrets(servers, {}, {});
    const double gathered = ms(cpuNs() - gather);
    qsizetype redactions = 0;
    for (auto _ : run) {
        redactions = 0;
        for (const QString& line : lines) {
            const QString out = redactSecrets(line, known);
            redactions += out.count(QStringLiteral("\u2039redacted\u203A"));
            benchmark::DoNotOptimize(out.constData());
        }
    }
    run.counters["gather_ms"] = gathered;
    run.counters["redactions"] = double(redactions);
}
BENCHMARK(BM_RedactLongLog)->Unit(benchmark::kMillisecond);

// The same lines with no known values: the patterns' share of the pass above.
void BM_RedactLongLogPatternsOnly(benchmark::State& run)
{
    const QStringList lines = longCoreLog(secretServers());
    for (auto _ : run) {
        for (const QString& line : lines) {
            benchmark::DoNotOptimize(redactSecrets(line).constData());
        }
    }
}
BENCHMARK(BM_RedactLongLogPatternsOnly)->Unit(benchmark::kMillisecond);

// Objects under the application's windows and the process's resident memory.
qsizetype objectCount()
{
    qsizetype count = qApp->children().size();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        count += 1 + window->findChildren<QObject*>().size();
    }
    return count;
}

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / (1024 * 1024) : 0;
}

// 10,000 statistics samples into the connected map home, each rebuilt and painted: nothing may pile up.
void BM_TenThousandNotifications(benchmark::State& run)
{
    const QuietMotion quiet;
    World world(300, true);
    world.show({1020, 700}, true);
    DesktopVpnEngine& engine = world.state().engine();
    const auto sample = [&](qint64 i) {
        VpnStats stats;
        stats.downloadRate = 100000 + i * 37 % 90000;
        stats.uploadRate = 20000 + i * 11 % 9000;
        stats.connectedFor = std::chrono::seconds(i);
        emit engine.statsChanged(stats);
        drain();
    };
    for (int i = 0; i < 200; ++i) {
        sample(i);
    }
    const qsizetype objectsBefore = objectCount();
    const double rssBefore = residentMb();
    for (auto _ : run) {
        for (int i = 0; i < 10000; ++i) {
            sample(i);
        }
    }
    run.counters["objects_before"] = double(objectsBefore);
    run.counters["objects_after"] = double(objectCount());
    run.counters["rss_before_mb"] = rssBefore;
    run.counters["rss_after_mb"] = residentMb();
}
BENCHMARK(BM_TenThousandNotifications)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    MeteredApplication app(argc, argv);
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    KorvTheme::setBrightness(Brightness::dark);
    return runBenchmarks(argc, argv);
}
