// The sign-in, sources and statistics pages over the real state, offscreen at 1020×700: each page built and first
// painted; 10,000 sources (a wheel step painted, a notification changing one card, objects and memory from 50
// up); the statistics page connected through the stand-in core with three sources and the log open, one new log
// line a sample (sample to page painted), and its CPU over 30 s against the engine alone; and the paste sheet
// opened over a 5 MB clipboard.
#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "app_state_fixture.h"
#include "process_usage.h"
#include "run_benchmarks.h"
#include "screen_bench.h"
#include "screens/add_source_sheets.h"
#include "screens/login_screen.h"
#include "screens/source_list.h"
#include "screens/sources_screen.h"
#include "screens/stats_parts.h"
#include "screens/stats_screen.h"
#include "services/assets.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/modal_overlay.h"

using korvbench::nowNs;
using korvtest::AppStateFixture;
using namespace std::chrono_literals;

namespace {

const QSize pageSize(1020, 700);

QString link(int i)
{
    const QString host =
        QString::number(i / 65536 % 256) + u'.' + QString::number(i / 256 % 256) + u'.' + QString::number(i % 256);
    return QStringLiteral("vless://11111111-2222-3333-4444-555555555555@10.") + host
        + QStringLiteral(":443?encryption=none&security=tls&sni=edge.example&type=ws&path=%2Fws#Node%20")
        + QString::number(i);
}

// Three sources: the panel's account, a subscription and pasted configs.
void addThreeSources(AppStateFixture& fixture)
{
    if (!fixture.signIn()) {
        qFatal("bench: the sign-in failed");
    }
    QStringList feed;
    for (int i = 0; i < 40; ++i) {
        feed << link(i);
    }
    if (const std::optional<QString> failure = fixture.addSubscription("/feed", feed)) {
        qFatal("bench: the subscription failed: %s", qPrintable(*failure));
    }
    fixture.importLinks(
        {fixture.linkToListener(QStringLiteral("Pasted A")), fixture.linkToListener(QStringLiteral("Pasted B"))});
}

void addSources(AppStateFixture& fixture, int count)
{
    QList<LocationSource> many;
    for (int i = 0; i < count; ++i) {
        many.append(LocationSource({.id = QStringLiteral("sub-%1").arg(i),
                                    .kind = SourceKind::subscription,
                                    .label = QStringLiteral("Feed %1").arg(i),
                                    .url = QStringLiteral("https://feeds.invalid/%1").arg(i)}));
    }
    fixture.run(fixture.storage().setSources(many));
    fixture.run(fixture.state().registry().load());
}

// Builds one page in the window and waits for its first frame; the time from the start of the build.
template<typename Make>
double buildAndPaint(QWidget& host, Make make)
{
    korvbench::PaintClock clock;
    const qint64 start = nowNs();
    QWidget* page = make(&host);
    page->setGeometry(host.rect());
    // The whole page: where its children cover it, the page itself gets no paint event.
    clock.watchTree(page);
    page->show();
    korvbench::spinUntil([&] { return clock.paints > 0; });
    const double seconds = double(clock.lastEndNs - start) / 1e9;
    delete page;
    QApplication::processEvents();
    return seconds;
}

template<typename Page>
void pageBuiltAndPainted(benchmark::State& run)
{
    AppStateFixture fixture;
    fixture.bootstrap();
    if constexpr (!std::is_same_v<Page, LoginScreen>) {
        addThreeSources(fixture);
    }
    const auto host = korvbench::window(pageSize);
    AppState& state = fixture.state();
    for (auto _ : run) {
        run.SetIterationTime(buildAndPaint(*host, [&](QWidget* parent) { return new Page(state, parent); }));
    }
    korvbench::settle(fixture);
}

void BM_LoginPageBuiltAndPainted(benchmark::State& run)
{
    pageBuiltAndPainted<LoginScreen>(run);
}
BENCHMARK(BM_LoginPageBuiltAndPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void BM_SourcesPageBuiltAndPainted(benchmark::State& run)
{
    pageBuiltAndPainted<SourcesScreen>(run);
}
BENCHMARK(BM_SourcesPageBuiltAndPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void BM_StatsPageBuiltAndPainted(benchmark::State& run)
{
    pageBuiltAndPainted<StatsScreen>(run);
}
BENCHMARK(BM_StatsPageBuiltAndPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// A page of the state's, shown in a window of the page's size; its end lets the state's work finish.
template<typename Page>
struct PageWorld
{
    explicit PageWorld(AppStateFixture::Options options = {})
        : fixture(std::move(options))
    { }
    ~PageWorld()
    {
        delete page;
        korvbench::settle(fixture);
    }
    PageWorld(const PageWorld&) = delete;
    PageWorld& operator=(const PageWorld&) = delete;

    AppStateFixture fixture;
    std::unique_ptr<QWidget> host = korvbench::window(pageSize);
    Page* page = nullptr;
};

// The sources page over `count` sources, shown.
struct SourcesWorld : PageWorld<SourcesScreen>
{
    explicit SourcesWorld(int count)
    {
        fixture.bootstrap();
        addSources(fixture, count);
        page = new SourcesScreen(fixture.state(), host.get());
        page->setGeometry(host->rect());
        page->show();
        QApplication::processEvents();
    }
};

void BM_SourcesWheelStep(benchmark::State& run)
{
    SourcesWorld world(10000);
    SourceList* list = world.page->list();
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
    run.counters["pool"] = list->poolSize();
}
BENCHMARK(BM_SourcesWheelStep)->Unit(benchmark::kMillisecond);

// A rename of the first card's source: from the state's first notification to the card painted with the new
// label. The store's write in between is not counted.
void BM_SourcesNotificationChangingOneCard(benchmark::State& run)
{
    SourcesWorld world(10000);
    AppState& state = world.fixture.state();
    SourceList* list = world.page->list();
    const QString id = list->rows().first().id;
    korvbench::FirstNotice notice(state);
    korvbench::PaintClock clock;
    for (SourceCard* card : list->viewport()->findChildren<SourceCard*>()) {
        clock.watch(card);
    }
    QString wanted;
    qint64 painted = -1;
    qint64 paintedCpu = 0;
    clock.afterPaint = [&](QObject* widget) {
        auto* card = static_cast<SourceCard*>(widget);
        if (painted < 0 && card->look().id == id && card->shownLabel() == wanted) {
            painted = nowNs();
            paintedCpu = korvbench::threadCpuNs();
        }
    };
    std::vector<double> cpu;
    int round = 0;
    for (auto _ : run) {
        wanted = QStringLiteral("Renamed %1").arg(++round);
        notice.at = -1;
        painted = -1;
        korvbench::Pending renaming(state.renameSource(id, wanted));
        korvbench::spinUntil([&] { return renaming.done() && painted >= 0; });
        run.SetIterationTime(double(painted - notice.at) / 1e9);
        cpu.push_back(double(paintedCpu - notice.cpuAt) / 1e6);
    }
    run.counters["ui_cpu_median_ms"] = korvbench::percentile(cpu, 0.5);
    run.counters["ui_cpu_worst_ms"] = korvbench::percentile(cpu, 1.0);
}
BENCHMARK(BM_SourcesNotificationChangingOneCard)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// Objects under the window and the resident memory the page added, by the number of sources.
void BM_SourcesObjectsAndMemory(benchmark::State& run)
{
    AppStateFixture fixture;
    fixture.bootstrap();
    addSources(fixture, int(run.range(0)));
    const auto host = korvbench::window(pageSize);
    for (auto _ : run) {
        const double before = korvbench::residentKb();
        auto* page = new SourcesScreen(fixture.state(), host.get());
        page->setGeometry(host->rect());
        page->show();
        QApplication::processEvents();
        page->list()->verticalScrollBar()->setValue(page->list()->verticalScrollBar()->maximum() / 2);
        QApplication::processEvents();
        run.counters["objects"] = double(host->findChildren<QObject*>().size());
        run.counters["widgets"] = double(host->findChildren<QWidget*>().size());
        run.counters["page_kb"] = korvbench::residentKb() - before;
        delete page;
        QApplication::processEvents();
    }
    korvbench::settle(fixture);
}
BENCHMARK(BM_SourcesObjectsAndMemory)->Unit(benchmark::kMillisecond)->Arg(50)->Arg(1000)->Arg(10000)->Iterations(1);

// The core's own error output, where the bench adds a line as the core would print it.
class CoreOutput
{
public:
    explicit CoreOutput(qint64 pid)
        : m_file(QStringLiteral("/proc/%1/fd/2").arg(pid))
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            qFatal("bench: cannot write to the core's error output");
        }
    }
    void print(const QByteArray& line) { m_file.write(line + '\n'); }

private:
    QFile m_file;
};

QByteArray logLine(int i)
{
    QByteArray line = "INFO[" + QByteArray::number(i).rightJustified(6, '0')
        + "] [1234567890 12ms] outbound/vless[proxy]: outbound connection to www.example.com:443 ";
    while (line.size() < 120) {
        line += 'x';
    }
    return line.left(120);
}

// Connected through the stand-in core with three sources and its log of 500 lines, the statistics page shown with
// the log open or closed. `interval` is the engine's sampling; unset, a user's.
struct StatsWorld : PageWorld<StatsScreen>
{
    StatsWorld(bool logOpen, std::optional<std::chrono::milliseconds> interval)
        : PageWorld({.systemProxy = false, .adjust = [interval](AppStateOptions& options) {
                         if (interval) {
                             options.engine.stats.interval = *interval;
                         }
                     }})
    {
        fixture.bootstrap();
        addThreeSources(fixture);
        QByteArray cue = R"({"lines": [)";
        for (int i = 0; i < 500; ++i) {
            cue += (i ? ",\"" : "\"") + logLine(i) + '"';
        }
        cue += "]}";
        fixture.cueCore(cue);
        AppState& state = fixture.state();
        const QList<LocationSource> accounts = state.registry().accounts();
        std::optional<ServerConfig> server;
        for (const ServerConfig& candidate : state.servers()) {
            if (!server && candidate.sourceId() == accounts.first().id()) {
                server = candidate;
            }
        }
        page = new StatsScreen(state, host.get());
        page->setGeometry(host->rect());
        page->show();
        page->setLogExpanded(logOpen);
        QApplication::processEvents();
        fixture.run(state.connect(server));
        // The engine's state arrives queued after the connect's last step.
        korvbench::spinUntil([&] { return state.vpnState() == VpnState::connected; });
        if (state.vpnState() != VpnState::connected) {
            qFatal("bench: the tunnel did not come up: %s", qPrintable(state.connectionError().value_or(QString())));
        }
        korvbench::spinUntil([&] { return state.engine().log().size() >= 500; });
        // Who opens the log reads it: the page is scrolled to its end, where the box shows the newest lines.
        if (logOpen) {
            QApplication::processEvents();
            page->findChild<QScrollArea*>()->ensureWidgetVisible(page->logView());
            QApplication::processEvents();
        }
    }
};

// Connected, the log open or closed: per statistics sample (every 100 ms from the core's API), the time from the
// engine's sample to the page painted. Before each sample the core prints a line.
void BM_StatsSampleToPainted(benchmark::State& run)
{
    StatsWorld world(run.range(0) != 0, 100ms);
    StatsScreen* page = world.page;
    DesktopVpnEngine& engine = world.fixture.state().engine();
    CoreOutput core(AppStateFixture::corePid().value_or(0));

    korvbench::PaintClock clock;
    clock.watchTree(page);
    qint64 logPaintNs = 0;
    QWidget* logViewport = page->logView()->viewport();
    clock.afterPaint = [&](QObject* painted) {
        if (painted == logViewport) {
            logPaintNs += clock.lastPaintNs;
        }
    };
    qint64 sampled = -1;
    qint64 sampledCpu = 0;
    const QObject context;
    QObject::connect(&engine, &DesktopVpnEngine::statsChanged, &context, [&] {
        sampled = nowNs();
        sampledCpu = korvbench::threadCpuNs();
    });
    std::vector<double> times;
    std::vector<double> cpu;
    int line = 500;
    int unpainted = 0;
    for (auto _ : run) {
        const DesktopVpnEngine::LogStamp before = engine.logStamp();
        core.print(logLine(line++));
        korvbench::spinUntil([&] { return !(engine.logStamp() == before); });
        sampled = -1;
        korvbench::spinUntil([&] { return sampled >= 0; });
        const qint64 start = sampled;
        // The sync is queued and the repaint posted: both run in the turns right after the sample.
        for (int turn = 0; turn < 3; ++turn) {
            QApplication::processEvents();
        }
        // A sample that changes nothing shown paints nothing: it counts as the time of its turns.
        if (clock.lastEndNs < start) {
            ++unpainted;
        }
        const double seconds = double(std::max(clock.lastEndNs, start) - start) / 1e9;
        times.push_back(seconds * 1e3);
        cpu.push_back(double(std::max(clock.lastEndCpuNs, sampledCpu) - sampledCpu) / 1e6);
        run.SetIterationTime(seconds);
    }
    run.counters["median_ms"] = korvbench::percentile(times, 0.5);
    run.counters["p99_ms"] = korvbench::percentile(times, 0.99);
    run.counters["ui_cpu_median_ms"] = korvbench::percentile(cpu, 0.5);
    run.counters["ui_cpu_p99_ms"] = korvbench::percentile(cpu, 0.99);
    run.counters["log_paint_ms"] = double(logPaintNs) / 1e6 / double(times.size());
    run.counters["unpainted"] = unpainted;
    run.counters["log_lines"] = page->logView()->lineCount();
}
BENCHMARK(BM_StatsSampleToPainted)
    ->ArgName("log_open")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(150);

// Connected at a user's sampling with the log open: this process's CPU over 30 s with the statistics page shown,
// then over 30 s with the page gone, the engine alone.
void BM_StatsShownCpu(benchmark::State& run)
{
    StatsWorld world(true, std::nullopt);
    const qint64 self = QCoreApplication::applicationPid();
    const auto spentOver = [self](std::chrono::milliseconds span) {
        const double before = processCpuMs(self);
        QEventLoop loop;
        QTimer::singleShot(span, &loop, &QEventLoop::quit);
        loop.exec();
        return processCpuMs(self) - before;
    };
    for (auto _ : run) {
        run.counters["shown_cpu_ms"] = spentOver(30s);
        delete std::exchange(world.page, nullptr);
        QApplication::processEvents();
        run.counters["engine_alone_cpu_ms"] = spentOver(30s);
    }
}
BENCHMARK(BM_StatsShownCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// The paste sheet over a 5 MB clipboard of links: from the tap to the sheet's first paint.
void BM_PasteSheetFiveMegabytes(benchmark::State& run)
{
    AppStateFixture fixture;
    fixture.bootstrap();
    QString text;
    for (int i = 0; text.size() < 5 * 1024 * 1024; ++i) {
        text += link(i) + QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(text);
    const auto host = korvbench::window(pageSize);
    auto* page = new SourcesScreen(fixture.state(), host.get());
    page->setGeometry(host->rect());
    page->show();
    QApplication::processEvents();
    for (auto _ : run) {
        korvbench::PaintClock clock;
        const qint64 start = nowNs();
        korvbench::Pending sheet(showImportConfigsSheet(page, fixture.state()));
        SheetBody* body = host->findChild<SheetBody*>();
        if (!body) {
            qFatal("bench: no sheet");
        }
        clock.watch(body);
        korvbench::spinUntil([&] { return clock.paints > 0; });
        run.SetIterationTime(double(clock.lastEndNs - start) / 1e9);
        ModalOverlay::of(body)->dismiss();
        korvbench::spinUntil([&] { return sheet.done(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    run.counters["clipboard_mb"] = double(text.size()) / (1024 * 1024);
    delete page;
    korvbench::settle(fixture);
}
BENCHMARK(BM_PasteSheetFiveMegabytes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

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
