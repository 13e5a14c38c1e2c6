// The settings page and the pages it pushes, shown offscreen at 1020×700 as a window shows them:
// - the settings page over an account of 10 devices and 5,000 servers: built and first painted; one switch's
//   setting changed through the state, from the state's notification to the switch painted (with UI-thread CPU);
//   a notification changing nothing, handled, with the paints it caused;
// - a wheel step, painted: 10,000 rules, 2,000 running applications on the split page and in the per-app page's
//   application picker, 10,000 servers in the per-app page's location picker;
// - a search keystroke, painted, over the same applications and servers;
// - the longest stall of the event loop (the gap of a 1 ms timer) while the split page scans 500 real processes
//   through the bundle's tasklist, and while 10,000 pasted rules are added and stored.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app_state_fixture.h"
#include "engine_support.h"
#include "host_recorders.h"
#include "run_benchmarks.h"
#include "run_task.h"
#include "screen_bench.h"
#include "screens/account_card.h"
#include "screens/app_tunnel_pickers.h"
#include "screens/app_tunnels_screen.h"
#include "screens/routing_rules_screen.h"
#include "screens/settings_screen.h"
#include "screens/split_tunnel_screen.h"
#include "services/assets.h"
#include "services/command_runner.h"
#include "services/storage.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/modal_overlay.h"
#include "widgets/page_stack.h"
#include "widgets/row_list.h"

using korvbench::nowNs;
using korvtest::AppStateFixture;

namespace {

const QSize pageSize(1020, 700);

// A store alone, for the pages that take no state.
struct Folder
{
    QTemporaryDir dir;
    std::unique_ptr<Storage> storage =
        korvtest::runTask(Storage::open({.folder = dir.path(), .credentialService = QStringLiteral("KorvBench")}));
};

// Puts `page` into the window, filling it, and lets it lay out and paint.
template<typename Page>
Page* place(QWidget& host, Page* page)
{
    page->setParent(&host);
    page->setGeometry(host.rect());
    page->show();
    QApplication::processEvents();
    return page;
}

// Awaits a picker's answer, which the bench does not need.
template<typename T>
QCoro::Task<> ignoring(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Steps timed from the input to the end of the paint that follows it under the watched widgets.
class PaintedSteps
{
public:
    explicit PaintedSteps(QWidget* root) { m_clock.watchTree(root); }

    double step(const std::function<void()>& act)
    {
        m_clock.reset();
        const qint64 start = nowNs();
        act();
        if (!korvbench::spinUntil([this] { return m_clock.paints > 0; }, 5000)) {
            qFatal("bench: the step painted nothing");
        }
        const double seconds = double(m_clock.lastEndNs - start) / 1e9;
        m_ms.push_back(seconds * 1e3);
        return seconds;
    }
    void report(benchmark::State& run) const
    {
        run.counters["median_ms"] = korvbench::percentile(m_ms, 0.5);
        run.counters["worst_ms"] = korvbench::percentile(m_ms, 1.0);
    }

private:
    korvbench::PaintClock m_clock;
    std::vector<double> m_ms;
};

// Wheel steps on `target` that turn back at either end of `bar`, each painted under `root`.
void wheelSteps(benchmark::State& run, QWidget* root, QWidget* target, QScrollBar* bar)
{
    PaintedSteps steps(root);
    int direction = -120;
    for (auto _ : run) {
        if (bar->value() >= bar->maximum()) {
            direction = 120;
        } else if (bar->value() == 0) {
            direction = -120;
        }
        run.SetIterationTime(steps.step([&] { korvbench::wheel(target, direction); }));
    }
    steps.report(run);
    run.counters["range_px"] = bar->maximum();
}

void key(QWidget* field, int code, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
}

// Keystrokes in a search field, each painted under `root`: `typed` narrows the list, Backspace widens it again.
void searchKeystrokes(benchmark::State& run, QWidget* root, QLineEdit* field, QChar typed)
{
    PaintedSteps steps(root);
    bool narrowing = true;
    for (auto _ : run) {
        run.SetIterationTime(steps.step([&] {
            if (narrowing) {
                key(field, typed.toUpper().unicode(), QString(typed));
            } else {
                key(field, Qt::Key_Backspace);
            }
        }));
        narrowing = !narrowing;
    }
    steps.report(run);
}

// The bundle's commands, with a tasklist that lists `count` programs of their own names.
QString commandsListing(const QString& parent, int count)
{
    const QString folder = korvtest::commandFolderWith(parent, {});
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        lines += "\"app" + QByteArray::number(i) + ".exe\",\"" + QByteArray::number(1000 + i)
            + "\",\"Console\",\"1\",\"1,024 K\"\r\n";
    }
    const QString listing = QDir(parent).filePath(QStringLiteral("listing.csv"));
    QFile file(listing);
    if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size()) {
        qFatal("bench: cannot write the listing");
    }
    file.close();
    korvtest::writeScript(QDir(folder).filePath(QStringLiteral("tasklist")),
                          "exec cat '" + QFile::encodeName(listing) + "'");
    return folder;
}

template<typename Page>
void waitForScan(Page* page)
{
    if (!korvbench::spinUntil([page] { return !page->isLoading(); }, 20000)) {
        qFatal("bench: the scan of running applications never ended");
    }
    QApplication::processEvents();
}

QStringList manyRules(int count)
{
    QStringList rules;
    for (int i = 0; i < count; ++i) {
        rules.append(i % 3 == 0 ? QStringLiteral("10.%1.%2.0/24").arg(i / 256 % 256).arg(i % 256)
                                : QStringLiteral("host%1.example.com").arg(i));
    }
    return rules;
}

// Servers of the panel's account, spread over a few places.
QList<korvtest::PanelFixture::Json> panelServers(int count)
{
    static const std::pair<const char*, const char*> places[] = {
        {"Berlin", "DE"},  {"Paris", "FR"},  {"Amsterdam", "NL"}, {"Tokyo", "JP"},
        {"Toronto", "CA"}, {"Madrid", "ES"}, {"Warsaw", "PL"},    {"Oslo", "NO"}};
    QList<korvtest::PanelFixture::Json> servers;
    servers.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto& [city, country] = places[i % std::size(places)];
        korvtest::PanelFixture::Json server =
            korvtest::PanelFixture::server(QStringLiteral("%1 %2").arg(QLatin1String(city)).arg(i), 10000 + i);
        server["country"] = country;
        servers.append(std::move(server));
    }
    return servers;
}

// Signs in to an account with `devices` devices (this one among them) and `servers` servers.
void signInWithAccount(AppStateFixture& fixture, int devices, int servers)
{
    fixture.panel.addAccount("alice", "secret", devices);
    for (int i = 1; i < devices; ++i) {
        fixture.panel.addDevice("alice",
                                {.id = "device-" + QByteArray::number(i),
                                 .name = "Laptop " + QByteArray::number(i),
                                 .platform = i % 2 ? "windows" : "linux"});
    }
    fixture.panel.setServers("alice", panelServers(servers));
    if (!fixture.signIn()) {
        qFatal("bench: the sign-in failed");
    }
    if (fixture.state().servers().size() != servers) {
        qFatal("bench: the state lists %d servers", int(fixture.state().servers().size()));
    }
}

// The settings page's world as the shell holds it: the state signed in, a window with the page stack over the
// page, and the program around it.
struct SettingsWorld
{
    SettingsWorld()
    {
        fixture.bootstrap();
        signInWithAccount(fixture, 10, 5000);
        stack = new PageStack(host.get());
        stack->setGeometry(host->rect());
    }
    ~SettingsWorld()
    {
        delete page;
        korvbench::settle(fixture);
    }

    SettingsScreen* make() { return new SettingsScreen(fixture.state(), services, *stack, host.get()); }
    SettingsScreen* show()
    {
        page = make();
        page->setGeometry(host->rect());
        stack->raise();
        page->show();
        korvbench::spinUntil([this] { return !page->appVersion().isEmpty(); }, 10000);
        // Switches built off slide to their stored values once shown; those frames belong to no notification.
        const QList<KorvSwitch*> switches = page->findChildren<KorvSwitch*>();
        korvbench::spinUntil(
            [&] {
                return std::all_of(switches.begin(), switches.end(), [](const KorvSwitch* control) {
                    return std::abs(control->knobPosition() - (control->value() ? 1 : 0)) < 1e-6;
                });
            },
            2000);
        QApplication::processEvents();
        return page;
    }

    AppStateFixture fixture;
    korvtest::RecordingHost program;
    HostServices services = program.services();
    std::unique_ptr<QWidget> host = korvbench::window(pageSize);
    PageStack* stack = nullptr;
    SettingsScreen* page = nullptr;
};

void BM_SettingsPageBuiltAndPainted(benchmark::State& run)
{
    SettingsWorld world;
    int devices = 0;
    std::vector<double> times;
    std::vector<double> cpu;
    std::vector<double> built;
    for (auto _ : run) {
        korvbench::PaintClock clock;
        const qint64 start = nowNs();
        const qint64 startCpu = korvbench::threadCpuNs();
        SettingsScreen* page = world.make();
        built.push_back(double(nowNs() - start) / 1e6);
        page->setGeometry(world.host->rect());
        world.stack->raise();
        // The whole page: where its children cover it, the page itself gets no paint event.
        clock.watchTree(page);
        page->show();
        korvbench::spinUntil([&] { return clock.paints > 0; });
        run.SetIterationTime(double(clock.lastEndNs - start) / 1e9);
        times.push_back(double(clock.lastEndNs - start) / 1e6);
        cpu.push_back(double(clock.lastEndCpuNs - startCpu) / 1e6);
        devices = int(page->findChild<AccountCard*>()->devices()->count());
        delete page;
        // The version read the page started ends before the next page is built, so each build meets its own.
        korvbench::spinUntil([] { return !korvbench::childrenRunning(); }, 10000);
        QApplication::processEvents();
    }
    run.counters["median_ms"] = korvbench::percentile(times, 0.5);
    run.counters["constructor_median_ms"] = korvbench::percentile(built, 0.5);
    run.counters["ui_cpu_median_ms"] = korvbench::percentile(cpu, 0.5);
    run.counters["devices"] = devices;
    run.counters["servers"] = double(world.fixture.state().servers().size());
}
BENCHMARK(BM_SettingsPageBuiltAndPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// "Detailed connect page" flipped through the state: from the state's first notification to the first paint of
// its switch in the new position. The store's write before the notification is not counted.
void BM_SettingsOneChangeToPainted(benchmark::State& run)
{
    SettingsWorld world;
    SettingsScreen* page = world.show();
    AppState& state = world.fixture.state();
    auto* toggle = page->findChild<KorvSwitch*>(QStringLiteral("Detailed connect page"));
    korvbench::FirstNotice notice(state);
    korvbench::PaintClock clock;
    clock.watch(toggle);
    bool wanted = toggle->value();
    qint64 painted = -1;
    qint64 paintedCpu = 0;
    clock.afterPaint = [&](QObject*) {
        if (painted < 0 && notice.at >= 0 && toggle->value() == wanted) {
            painted = clock.lastEndNs;
            paintedCpu = clock.lastEndCpuNs;
        }
    };
    std::vector<double> times;
    std::vector<double> cpu;
    for (auto _ : run) {
        wanted = !wanted;
        notice.at = -1;
        painted = -1;
        korvbench::Pending flipping(state.setDetailedHome(wanted));
        korvbench::spinUntil([&] { return flipping.done() && painted >= 0; });
        run.SetIterationTime(double(painted - notice.at) / 1e9);
        times.push_back(double(painted - notice.at) / 1e6);
        cpu.push_back(double(paintedCpu - notice.cpuAt) / 1e6);
        // The slide ends before the next change, so its frames are not counted in the next.
        korvbench::spinUntil([&] { return std::abs(toggle->knobPosition() - (wanted ? 1 : 0)) < 1e-6; }, 1000);
    }
    run.counters["median_ms"] = korvbench::percentile(times, 0.5);
    run.counters["worst_ms"] = korvbench::percentile(times, 1.0);
    run.counters["ui_cpu_median_ms"] = korvbench::percentile(cpu, 0.5);
    run.counters["ui_cpu_worst_ms"] = korvbench::percentile(cpu, 1.0);
}
BENCHMARK(BM_SettingsOneChangeToPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// A notification with nothing changed: from the signal to the end of the turn whose sync handled it, or of the
// repaint it caused, and the paints (none is right).
void BM_SettingsUnchangedNotification(benchmark::State& run)
{
    SettingsWorld world;
    SettingsScreen* page = world.show();
    AppState& state = world.fixture.state();
    korvbench::PaintClock clock;
    clock.watchTree(world.host.get());
    std::vector<double> cpu;
    for (auto _ : run) {
        const int syncs = page->syncCount();
        const int paints = clock.paints;
        const qint64 start = nowNs();
        const qint64 startCpu = korvbench::threadCpuNs();
        emit state.changed();
        for (int turn = 0; turn < 100 && page->syncCount() == syncs; ++turn) {
            QApplication::processEvents();
        }
        qint64 end = nowNs();
        qint64 endCpu = korvbench::threadCpuNs();
        // A repaint it asked for comes in the turns right after, and counts until painted.
        for (int turn = 0; turn < 3; ++turn) {
            QApplication::processEvents();
        }
        if (clock.paints > paints) {
            end = std::max(end, clock.lastEndNs);
            endCpu = std::max(endCpu, clock.lastEndCpuNs);
        }
        run.SetIterationTime(double(end - start) / 1e9);
        cpu.push_back(double(endCpu - startCpu) / 1e6);
    }
    run.counters["paints"] = clock.paints;
    run.counters["paints_per_notification"] = double(clock.paints) / double(run.iterations());
    run.counters["ui_cpu_median_ms"] = korvbench::percentile(cpu, 0.5);
}
BENCHMARK(BM_SettingsUnchangedNotification)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

void BM_RulesWheelStep(benchmark::State& run)
{
    Folder folder;
    korvtest::runTask(folder.storage->setTunnelRules(manyRules(10000)));
    const auto host = korvbench::window(pageSize);
    auto* page = place(*host, new RoutingRulesScreen(*folder.storage, {}, {}));
    auto* area = page->findChild<QScrollArea*>();
    wheelSteps(run, host.get(), area->viewport(), area->verticalScrollBar());
}
BENCHMARK(BM_RulesWheelStep)->Unit(benchmark::kMillisecond)->UseManualTime();

// The split page over 2,000 running applications, scanned, in the mode that lists them.
struct SplitWorld
{
    SplitWorld()
    {
        CommandRunner::setCommandFolder(commandsListing(commands.path(), 2000));
        korvtest::runTask(folder.storage->setSplitMode(SplitMode::onlyListed));
        page = place(*host, new SplitTunnelScreen(*folder.storage, {}, {}));
        waitForScan(page);
    }
    ~SplitWorld() { CommandRunner::setCommandFolder(std::nullopt); }

    Folder folder;
    QTemporaryDir commands;
    std::unique_ptr<QWidget> host = korvbench::window(pageSize);
    SplitTunnelScreen* page = nullptr;
};

void BM_SplitWheelStep(benchmark::State& run)
{
    SplitWorld world;
    auto* area = world.page->findChild<QScrollArea*>();
    wheelSteps(run, world.host.get(), area->viewport(), area->verticalScrollBar());
    run.counters["apps"] = double(world.page->visibleApps().size());
}
BENCHMARK(BM_SplitWheelStep)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_SplitSearchKeystroke(benchmark::State& run)
{
    SplitWorld world;
    auto* search = world.page->findChild<QLineEdit*>(QStringLiteral("searchField"));
    search->setText(QStringLiteral("app"));
    QApplication::processEvents();
    searchKeystrokes(run, world.host.get(), search, u'1');
    run.counters["apps"] = double(world.page->visibleApps().size());
}
BENCHMARK(BM_SplitSearchKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime();

// The per-app tunnels page over the state with `servers` servers and 2,000 running applications, scanned.
struct AppTunnelsWorld
{
    explicit AppTunnelsWorld(int servers)
    {
        fixture.bootstrap();
        signInWithAccount(fixture, 1, servers);
        CommandRunner::setCommandFolder(commandsListing(commands.path(), 2000));
        page = place(*host, new AppTunnelsScreen(fixture.state(), {}, {}));
        waitForScan(page);
    }
    ~AppTunnelsWorld()
    {
        if (ModalOverlay* open = host->findChild<ModalOverlay*>()) {
            open->dismiss();
        }
        if (picking) {
            korvbench::spinUntil([this] { return picking->done(); });
        }
        delete page;
        korvbench::settle(fixture);
        // The listing's folder goes before the fixture, whose end still runs the bundle's commands.
        CommandRunner::setCommandFolder(korvtest::bundleFolder());
    }

    // Opens a picker over the page and waits for it to show.
    template<typename T>
    QListView* open(QCoro::Task<T> picker, const QString& list)
    {
        picking = std::make_unique<korvbench::Pending>(ignoring(std::move(picker)));
        QApplication::processEvents();
        auto* view = host->findChild<QListView*>(list);
        if (!view) {
            qFatal("bench: the picker did not open");
        }
        return view;
    }

    AppStateFixture fixture;
    QTemporaryDir commands;
    std::unique_ptr<QWidget> host = korvbench::window(pageSize);
    AppTunnelsScreen* page = nullptr;
    std::unique_ptr<korvbench::Pending> picking;
};

void BM_AppPickerWheelStep(benchmark::State& run)
{
    AppTunnelsWorld world(2);
    QListView* list = world.open(pickApp(world.page), QStringLiteral("appList"));
    wheelSteps(run, ModalOverlay::of(list), list->viewport(), list->verticalScrollBar());
    run.counters["apps"] = list->model()->rowCount();
}
BENCHMARK(BM_AppPickerWheelStep)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_AppPickerSearchKeystroke(benchmark::State& run)
{
    AppTunnelsWorld world(2);
    QListView* list = world.open(pickApp(world.page), QStringLiteral("appList"));
    auto* search = world.host->findChild<QLineEdit*>(QStringLiteral("appSearch"));
    searchKeystrokes(run, ModalOverlay::of(list), search, u'1');
    run.counters["apps"] = double(world.page->running().size());
}
BENCHMARK(BM_AppPickerSearchKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime();

QCoro::Task<std::optional<ServerConfig>> pickLocation(AppTunnelsWorld& world)
{
    return pickServer(world.page, QStringLiteral("Where should app1.exe come out?"), world.fixture.state().servers(),
                      std::nullopt);
}

void BM_LocationPickerWheelStep(benchmark::State& run)
{
    AppTunnelsWorld world(10000);
    QListView* list = world.open(pickLocation(world), QStringLiteral("serverList"));
    wheelSteps(run, ModalOverlay::of(list), list->viewport(), list->verticalScrollBar());
    run.counters["servers"] = list->model()->rowCount();
}
BENCHMARK(BM_LocationPickerWheelStep)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_LocationPickerSearchKeystroke(benchmark::State& run)
{
    AppTunnelsWorld world(10000);
    QListView* list = world.open(pickLocation(world), QStringLiteral("serverList"));
    auto* search = world.host->findChild<QLineEdit*>(QStringLiteral("serverSearch"));
    searchKeystrokes(run, ModalOverlay::of(list), search, u'b');
    run.counters["servers"] = double(world.fixture.state().servers().size());
}
BENCHMARK(BM_LocationPickerSearchKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime();

// `count` sleeping processes, each under a name of its own (a hard link to one copy of sleep), so tasklist finds
// them in /proc as that many programs. One shell starts them and reports their ids: children of ours, they would
// each add a process notifier to every turn of the loop, which other programs' processes never do.
class Sleepers
{
public:
    explicit Sleepers(int count)
    {
        const QString first = m_dir.filePath(QStringLiteral("sleeper.exe"));
        if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), first)) {
            qFatal("bench: cannot copy sleep");
        }
        QFile::setPermissions(first, QFile::ReadOwner | QFile::ExeOwner);
        for (int i = 0; i < count; ++i) {
            const QString name = m_dir.filePath(QStringLiteral("sleeper%1.exe").arg(i, 3, 10, QLatin1Char('0')));
            if (::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData()) != 0) {
                qFatal("bench: cannot link %s", qPrintable(name));
            }
        }
        m_shell.setStandardInputFile(QProcess::nullDevice());
        m_shell.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("for f in \"$1\"/sleeper???.exe; do \"$f\" 600 & echo $!; done; wait"),
                       QStringLiteral("sh"), m_dir.path()});
        QByteArray ids;
        const bool started = korvbench::spinUntil([&] {
            ids += m_shell.readAllStandardOutput();
            return ids.count('\n') >= count;
        });
        if (!started) {
            qFatal("bench: the sleepers did not start");
        }
        for (const QByteArray& id : ids.trimmed().split('\n')) {
            m_ids.push_back(id.toInt());
        }
    }
    ~Sleepers()
    {
        for (const pid_t id : m_ids) {
            ::kill(id, SIGKILL);
        }
        // The shell's wait ends with the last of them.
        korvbench::spinUntil([this] { return m_shell.state() == QProcess::NotRunning; });
    }

private:
    QTemporaryDir m_dir;
    QProcess m_shell;
    std::vector<pid_t> m_ids;
};

// The split page's rescan through the bundle's own tasklist while 500 real processes run: the longest gap of a
// 1 ms timer from the rescan to the list painted. The time is the scan's.
void BM_SplitScanFiveHundredProcessesStall(benchmark::State& run)
{
    const Sleepers sleepers(500);
    Folder folder;
    CommandRunner::setCommandFolder(QStringLiteral(KORV_BUNDLE_DIR));
    korvtest::runTask(folder.storage->setSplitMode(SplitMode::onlyListed));
    const auto host = korvbench::window(pageSize);
    auto* page = place(*host, new SplitTunnelScreen(*folder.storage, {}, {}));
    waitForScan(page);
    std::vector<double> gaps;
    std::vector<double> gapsCpu;
    for (auto _ : run) {
        korvbench::LoopGap gap;
        page->loadRunning();
        waitForScan(page);
        for (int turn = 0; turn < 3; ++turn) {
            QApplication::processEvents();
        }
        gap.end();
        run.SetIterationTime(gap.elapsedMs() / 1e3);
        gaps.push_back(gap.ms());
        gapsCpu.push_back(gap.cpuMs());
    }
    run.counters["longest_gap_ms"] = korvbench::percentile(gaps, 1.0);
    run.counters["median_gap_ms"] = korvbench::percentile(gaps, 0.5);
    // The UI thread's own CPU time inside the longest gap of each scan, at worst.
    run.counters["gap_ui_cpu_worst_ms"] = korvbench::percentile(gapsCpu, 1.0);
    run.counters["apps"] = double(page->visibleApps().size());
    CommandRunner::setCommandFolder(std::nullopt);
}
BENCHMARK(BM_SplitScanFiveHundredProcessesStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The longest gap between the ticks of a 1 ms timer while 10,000 rules go in through the add dialog and are
// written: how long the loop stood still.
void BM_PasteTenThousandRulesStall(benchmark::State& run)
{
    QStringList many;
    for (int i = 0; i < 10000; ++i) {
        many.append(QStringLiteral("host%1.example.com").arg(i));
    }
    const QString text = many.join(QLatin1Char('\n'));
    for (auto _ : run) {
        run.PauseTiming();
        Folder folder;
        const auto host = korvbench::window(pageSize);
        auto* page = place(*host, new RoutingRulesScreen(*folder.storage, {}, {}));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(), Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 20), QPointF(), Qt::LeftButton, Qt::NoButton, {});
        QWidget* addRow = page->findChild<QWidget*>(QStringLiteral("tunnelAddRow"));
        QApplication::sendEvent(addRow, &press);
        QApplication::sendEvent(addRow, &release);
        QApplication::processEvents();
        auto* field = host->findChild<QPlainTextEdit*>(QStringLiteral("rulesField"));
        field->setPlainText(text);
        QAbstractButton* add = nullptr;
        for (auto* button : host->findChildren<QAbstractButton*>()) {
            if (button->text() == QLatin1String("Add")) {
                add = button;
            }
        }
        run.ResumeTiming();

        korvbench::LoopGap gap;
        add->click();
        korvbench::spinUntil([&] { return folder.storage->tunnelRules().size() >= 10000; }, 20000);
        korvtest::runTask(folder.storage->flush());
        gap.end();
        run.counters["longest_stall_ms"] = gap.ms();
        run.counters["stall_ui_cpu_ms"] = gap.cpuMs();
    }
}
BENCHMARK(BM_PasteTenThousandRulesStall)->Unit(benchmark::kMillisecond)->Iterations(3);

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
    return runBenchmarks(argc, argv);
}
