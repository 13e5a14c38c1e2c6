// The Locations page over the real state, offscreen at 1280×800, with servers in three sources (60 countries,
// 10 % aliased, 200 favourites, every one with a latency): built and first painted; "frankfurt" typed and deleted
// key by key (to rows and map painted, with the split); the list's viewport of the sheet into an image; a wheel
// step on the list and on the map; objects and memory by the number of servers; and the latency test of 2,000
// servers against accepting loopback listeners (the prober's connections open at once, the longest gap of a 1 ms
// timer and the UI thread's CPU time in it, wall time, rebuilds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QMetaObject>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <sched.h>
#include <sys/socket.h>

#include "app_state_fixture.h"
#include "run_benchmarks.h"
#include "screen_bench.h"
#include "screens/location_list.h"
#include "screens/locations_screen.h"
#include "screens/test_all_button.h"
#include "services/assets.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/icon_button.h"
#include "widgets/map/map_canvas.h"
#include "widgets/map/server_nodes.h"
#include "widgets/prompt_field.h"

using korvbench::nowNs;
using korvtest::AppStateFixture;

namespace {

const QSize pageSize(1280, 800);

// Loopback listeners that accept every connect and count how many of the prober's connections are open at once.
// They stand for servers elsewhere: their thread runs off the cores the bench is pinned to where the machine has
// others, so their work does not show as the page's stall.
class Listeners
{
public:
    explicit Listeners(int count)
    {
        m_thread.start();
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, count] {
                leavePinnedCores();
                for (int i = 0; i < count; ++i) {
                    auto* server = new QTcpServer(m_context.get());
                    server->listen(QHostAddress::LocalHost, 0);
                    QObject::connect(server, &QTcpServer::newConnection, server, [this, server] { accept(server); });
                    m_ports.append(server->serverPort());
                }
            },
            Qt::BlockingQueuedConnection);
    }
    ~Listeners()
    {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { m_context.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    const QList<quint16>& ports() const { return m_ports; }
    void resetPeak() { m_peak = 0; }
    int peak() const { return m_peak; }

private:
    static void leavePinnedCores()
    {
        cpu_set_t pinned;
        if (sched_getaffinity(0, sizeof pinned, &pinned) != 0) {
            return;
        }
        cpu_set_t others;
        CPU_ZERO(&others);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &pinned)) {
                CPU_SET(cpu, &others);
            }
        }
        // The kernel keeps the cores that exist; with none besides the pinned ones it refuses and the listeners stay.
        sched_setaffinity(0, sizeof others, &others);
    }

    // Whether the prober closed its end. The listener's own socket learns it a turn of this thread's loop later,
    // which would count connections the prober ended long ago; a peek at the queue knows at once.
    static bool proberClosed(const QTcpSocket* socket)
    {
        const qintptr descriptor = socket->socketDescriptor();
        if (descriptor < 0) {
            return true;
        }
        char byte = 0;
        const ssize_t got = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    void accept(QTcpServer* server)
    {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            m_open.append(socket);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                m_open.removeOne(socket);
                socket->deleteLater();
            });
        }
        m_open.removeIf([](const QTcpSocket* socket) { return proberClosed(socket); });
        m_peak = std::max(m_peak.load(), int(m_open.size()));
    }

    QThread m_thread;
    std::unique_ptr<QObject> m_context = [this] {
        auto context = std::make_unique<QObject>();
        context->moveToThread(&m_thread);
        return context;
    }();
    QList<quint16> m_ports;
    // The accepted connections whose prober end may still be open; on the listeners' thread only.
    QList<QTcpSocket*> m_open;
    std::atomic<int> m_peak = 0;
};

QList<QString> countryCodes()
{
    QList<QString> codes;
    for (const PlaceEntry& entry : countryCentroids) {
        if (codes.size() < 60) {
            codes.append(QString(entry.key));
        }
    }
    if (!codes.contains(QStringLiteral("DE"))) {
        codes.last() = QStringLiteral("DE");
    }
    return codes;
}

// The state with `count` servers in three subscriptions, every one tested against the listeners.
struct World
{
    explicit World(int count)
        : size(count)
    {
        fixture.bootstrap();
        Storage& storage = fixture.storage();
        const QList<QString> codes = countryCodes();
        const QStringList sourceIds = {QStringLiteral("sub-europe"), QStringLiteral("sub-world"),
                                       QStringLiteral("sub-extra")};
        QList<LocationSource> sources;
        for (const QString& id : sourceIds) {
            sources.append(LocationSource({.id = id,
                                           .kind = SourceKind::subscription,
                                           .label = QStringLiteral("Feed ") + id.mid(4),
                                           .url = QStringLiteral("https://feeds.invalid/") + id}));
        }
        QMap<QString, QList<ServerConfig>> servers;
        QList<qint64> favourites;
        for (int i = 0; i < count; ++i) {
            const QString& sourceId = sourceIds[i % 3];
            const QString& country = codes[i % codes.size()];
            const bool frankfurt = country == QLatin1String("DE") && i / int(codes.size()) % 2 == 0;
            const QString uid = sourceId + u'-' + QString::number(i);
            servers[sourceId].append(ServerConfig({
                .uid = uid,
                .sourceId = sourceId,
                .tag = QStringLiteral("proxy"),
                .name = (frankfurt ? QStringLiteral("Frankfurt ") : country + QStringLiteral(" Node "))
                    + QString::number(i),
                .region = frankfurt ? QStringLiteral("Frankfurt") : QStringLiteral("Region %1").arg(i % 7),
                .country = country,
                .protocol = QStringLiteral("vless"),
                .address = QStringLiteral("127.0.0.1"),
                .port = listeners.ports()[i % listeners.ports().size()],
            }));
            if (i % 10 == 5) {
                fixture.run(storage.setAlias(uid, QStringLiteral("My node %1").arg(i)));
            }
            if (favourites.size() < 200 && i % 7 == 3) {
                favourites.append(ServerConfig::localId(uid));
            }
        }
        fixture.run(storage.setFavourites(favourites));
        fixture.run(storage.setSources(sources));
        fixture.run(storage.setCachedSourceServers(servers));
        fixture.run(fixture.state().registry().load());
        fixture.run(fixture.state().pingAll(), std::chrono::minutes(5));
        QApplication::processEvents();
    }
    ~World() { korvbench::settle(fixture); }

    int size;
    Listeners listeners{8};
    AppStateFixture fixture;
};

std::unique_ptr<World>& currentWorld()
{
    static std::unique_ptr<World> world;
    return world;
}

World& world(int count)
{
    std::unique_ptr<World>& current = currentWorld();
    if (!current || current->size != count) {
        current.reset();
        current = std::make_unique<World>(count);
    }
    return *current;
}

// The page in a window, as the shell shows it.
struct Page
{
    explicit Page(World& world)
    {
        screen = new LocationsScreen(world.fixture.state(), {}, host.get());
        screen->setGeometry(host->rect());
        screen->show();
        korvbench::spinUntil([&] { return screen->map()->isVisible(); });
        korvbench::pastMapIntro(*screen->map());
    }
    std::unique_ptr<QWidget> host = korvbench::window(pageSize);
    LocationsScreen* screen = nullptr;
};

void BM_LocationsBuiltAndPainted(benchmark::State& run)
{
    World& servers = world(10000);
    const auto host = korvbench::window(pageSize);
    std::vector<double> cpu;
    for (auto _ : run) {
        korvbench::PaintClock clock;
        const qint64 startCpu = korvbench::threadCpuNs();
        const qint64 start = nowNs();
        auto* screen = new LocationsScreen(servers.fixture.state(), {}, host.get());
        screen->setGeometry(host->rect());
        clock.watch(screen->map());
        clock.watch(screen->list()->viewport());
        screen->show();
        korvbench::spinUntil([&] { return clock.paints >= 2; });
        run.SetIterationTime(double(clock.lastEndNs - start) / 1e9);
        cpu.push_back(double(clock.lastEndCpuNs - startCpu) / 1e6);
        delete screen;
        QApplication::processEvents();
    }
    run.counters["ui_cpu_median_ms"] = korvbench::percentile(cpu, 0.5);
}
BENCHMARK(BM_LocationsBuiltAndPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// One iteration types "frankfurt" and deletes it, key by key; each keystroke is timed to the end of the list's
// and the map's first paints after it. The split: the page's own work on the key (search, rows, map parameters),
// the list's paint, the map's paint; and the map's next frame after that paint (the frame clock's tick may fall
// in the same turn of the loop when the key took long: it is the next frame, not the key's).
void BM_LocationsKeystroke(benchmark::State& run)
{
    World& servers = world(10000);
    Page page(servers);
    PromptField* search = page.screen->searchField();
    search->setFocus();
    korvbench::PaintClock listClock;
    listClock.watch(page.screen->list()->viewport());
    korvbench::PaintClock mapClock;
    mapClock.watch(page.screen->map());
    // The first paint of each after a key, and the map's second.
    struct Painted
    {
        qint64 endNs = 0;
        qint64 endCpuNs = 0;
        qint64 ns = 0;
    };
    Painted listFirst;
    Painted mapFirst;
    Painted mapSecond;
    const auto keep = [](const korvbench::PaintClock& clock, Painted& first, Painted* second) {
        Painted& into = clock.paints == 1 ? first : *second;
        into = {clock.lastEndNs, clock.lastEndCpuNs, clock.lastPaintNs};
    };
    listClock.afterPaint = [&](QObject*) {
        if (listClock.paints == 1) {
            keep(listClock, listFirst, nullptr);
        }
    };
    mapClock.afterPaint = [&](QObject*) {
        if (mapClock.paints <= 2) {
            keep(mapClock, mapFirst, &mapSecond);
        }
    };
    std::vector<double> total;
    std::vector<double> handled;
    std::vector<double> listPaint;
    std::vector<double> mapPaint;
    std::vector<double> nextFrame;
    std::vector<double> cpu;
    const QString word = QStringLiteral("frankfurt");
    int shown = 0;
    for (auto _ : run) {
        double iteration = 0;
        for (int key = 0; key < 2 * word.size(); ++key) {
            listClock.reset();
            mapClock.reset();
            listFirst = mapFirst = mapSecond = {};
            const qint64 startCpu = korvbench::threadCpuNs();
            const qint64 start = nowNs();
            if (key < word.size()) {
                QTest::keyClick(search, word[key].toLatin1());
            } else {
                QTest::keyClick(search, Qt::Key_Backspace);
            }
            const qint64 keyDone = nowNs();
            const qint64 keyDoneCpu = korvbench::threadCpuNs();
            QApplication::processEvents();
            QApplication::processEvents();
            const qint64 end = std::max({keyDone, listFirst.endNs, mapFirst.endNs});
            total.push_back(double(end - start) / 1e6);
            cpu.push_back(double(std::max({keyDoneCpu, listFirst.endCpuNs, mapFirst.endCpuNs}) - startCpu) / 1e6);
            handled.push_back(double(keyDone - start) / 1e6);
            listPaint.push_back(double(listFirst.ns) / 1e6);
            mapPaint.push_back(double(mapFirst.ns) / 1e6);
            iteration += double(end - start) / 1e9;
            if (key == word.size() - 1) {
                shown = int(page.screen->visibleIds().size());
            }
            // The map's next frame, when one comes within 50 ms.
            if (mapClock.paints >= 2) {
                nextFrame.push_back(double(mapSecond.ns) / 1e6);
                continue;
            }
            mapClock.reset();
            const qint64 waitFrom = nowNs();
            while (mapClock.paints == 0 && nowNs() - waitFrom < 50'000'000) {
                QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            }
            if (mapClock.paints > 0) {
                nextFrame.push_back(double(mapFirst.ns) / 1e6);
            }
        }
        run.SetIterationTime(iteration);
    }
    run.counters["median_ms"] = korvbench::percentile(total, 0.5);
    run.counters["worst_ms"] = korvbench::percentile(total, 1.0);
    run.counters["ui_cpu_median_ms"] = korvbench::percentile(cpu, 0.5);
    run.counters["ui_cpu_worst_ms"] = korvbench::percentile(cpu, 1.0);
    run.counters["handled_ms"] = korvbench::percentile(handled, 0.5);
    run.counters["list_paint_ms"] = korvbench::percentile(listPaint, 0.5);
    run.counters["map_paint_ms"] = korvbench::percentile(mapPaint, 0.5);
    run.counters["worst_handled_ms"] = korvbench::percentile(handled, 1.0);
    run.counters["worst_map_paint_ms"] = korvbench::percentile(mapPaint, 1.0);
    run.counters["next_frame_worst_ms"] = korvbench::percentile(nextFrame, 1.0);
    run.counters["next_frames"] = double(nextFrame.size());
    run.counters["frankfurt_rows"] = shown;
}
BENCHMARK(BM_LocationsKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The sheet's list, 252×900, with the page's rows, painted into an image.
void BM_LocationsListIntoImage(benchmark::State& run)
{
    World& servers = world(10000);
    Page page(servers);
    LocationListView view;
    view.resize(252, 900);
    view.setContent(page.screen->list()->listModel()->content());
    view.show();
    QApplication::processEvents();
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : run) {
        view.viewport()->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    run.counters["rows"] = view.listModel()->rowCount();
}
BENCHMARK(BM_LocationsListIntoImage)->Unit(benchmark::kMillisecond);

void BM_LocationsWheelStepList(benchmark::State& run)
{
    World& servers = world(10000);
    Page page(servers);
    LocationListView* list = page.screen->list();
    QScrollBar* bar = list->verticalScrollBar();
    int direction = -120;
    for (auto _ : run) {
        if (bar->value() >= bar->maximum()) {
            direction = 120;
        } else if (bar->value() == 0) {
            direction = -120;
        }
        korvbench::wheel(list->viewport(), direction);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_LocationsWheelStepList)->Unit(benchmark::kMillisecond);

// Zooms in and out by turns.
void BM_LocationsWheelStepMap(benchmark::State& run)
{
    World& servers = world(10000);
    Page page(servers);
    MapCanvas* map = page.screen->map();
    int direction = 120;
    for (auto _ : run) {
        korvbench::wheel(map, direction);
        direction = -direction;
        QApplication::processEvents();
    }
}
BENCHMARK(BM_LocationsWheelStepMap)->Unit(benchmark::kMillisecond);

// Objects under the window and the resident memory the page added, by the number of servers.
void BM_LocationsObjectsAndMemory(benchmark::State& run)
{
    World& servers = world(int(run.range(0)));
    for (auto _ : run) {
        const double before = korvbench::residentKb();
        Page page(servers);
        page.screen->list()->verticalScrollBar()->setValue(page.screen->list()->verticalScrollBar()->maximum() / 2);
        QApplication::processEvents();
        run.counters["objects"] = double(page.host->findChildren<QObject*>().size());
        run.counters["widgets"] = double(page.host->findChildren<QWidget*>().size());
        run.counters["page_kb"] = korvbench::residentKb() - before;
    }
}
BENCHMARK(BM_LocationsObjectsAndMemory)->Unit(benchmark::kMillisecond)->Arg(50)->Arg(1000)->Arg(10000)->Iterations(1);

// "Test all" on the page over 2,000 servers: the most of its connections open at once, the longest gap
// between the ticks of a 1 ms timer with the UI thread's CPU time in it, and the page's rebuilds.
void BM_LocationsTestAll(benchmark::State& run)
{
    World& servers = world(2000);
    Page page(servers);
    AppState& state = servers.fixture.state();
    double longestGap = 0;
    double gapCpu = 0;
    double busiest = 0;
    int rebuilds = 0;
    for (auto _ : run) {
        servers.listeners.resetPeak();
        const int rebuildsBefore = page.screen->rebuildCount();
        korvbench::LoopGap gap;
        page.screen->testAll()->button()->click();
        korvbench::spinUntil([&] { return !state.pingingAll(); }, 120000);
        gap.end();
        // The page follows on its next sync; a click before it would find the button still busy.
        korvbench::spinUntil([&] { return !page.screen->testAll()->isBusy(); });
        if (gap.ms() > longestGap) {
            longestGap = gap.ms();
            gapCpu = gap.cpuMs();
        }
        busiest = std::max(busiest, gap.busiestMs());
        rebuilds = page.screen->rebuildCount() - rebuildsBefore;
    }
    run.counters["most_open"] = servers.listeners.peak();
    run.counters["longest_gap_ms"] = longestGap;
    // The page's own share of that gap, and its longest run of work between two ticks.
    run.counters["gap_ui_cpu_ms"] = gapCpu;
    run.counters["busiest_ui_ms"] = busiest;
    run.counters["rebuilds"] = rebuilds;
}
BENCHMARK(BM_LocationsTestAll)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    const korvtest::TestHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    KorvTheme::setBrightness(Brightness::dark);
    const int status = runBenchmarks(argc, argv);
    currentWorld().reset();
    return status;
}
