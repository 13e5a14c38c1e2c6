// The common components, the title bar and the tunnel orb painted into an image as a screen paints them, with
// warm caches (elided texts, blurred shadows, flag pixmaps), and the orb's frame with everything it paints past
// its square.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>

#include "recording_window_manager.h"
#include "run_benchmarks.h"
#include "services/assets.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/text_prompt.h"
#include "widgets/toast.h"
#include "widgets/tunnel_orb.h"
#include "widgets/window_chrome.h"

namespace {

QImage target(QSize size, qreal dpr)
{
    QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

// A shown host holding one component with room around it for the shadows it paints past its box; a frame
// renders the host's children into an image, effects included.
class Stage
{
public:
    Stage(QWidget* component, QSize size, int margin = 0)
        : m_host(std::make_unique<QWidget>())
        , m_painted(m_host.get())
    {
        component->setParent(m_host.get());
        component->setGeometry(QRect(QPoint(margin, margin), size));
        m_host->resize(size + QSize(2 * margin, 2 * margin));
        m_host->show();
        QApplication::processEvents();
        m_image = target(m_host->size(), 1);
    }

    // A host standing for a window, painting only the overlay `objectName` that `open` puts on it.
    Stage(QSize windowSize, const std::function<void(QWidget*)>& open, const QString& objectName)
        : m_host(std::make_unique<QWidget>())
    {
        m_host->resize(windowSize);
        m_host->show();
        open(m_host.get());
        QApplication::processEvents();
        m_painted = m_host->findChild<QWidget*>(objectName);
        m_image = target(m_painted ? m_painted->size() : QSize(1, 1), 1);
    }

    bool ready() const { return m_painted != nullptr; }

    void paint()
    {
        m_painted->render(&m_image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(m_image.constBits());
    }

    // The window goes first: overlays and prompts on it settle before the caller's state goes.
    void close()
    {
        m_host.reset();
        QApplication::processEvents();
    }

private:
    std::unique_ptr<QWidget> m_host;
    QWidget* m_painted;
    QImage m_image;
};

void paintFrames(benchmark::State& state, Stage& stage)
{
    if (!stage.ready()) {
        state.SkipWithError("the component did not open");
        return;
    }
    stage.paint(); // warms the caches
    for (auto _ : state) {
        stage.paint();
    }
}

QList<qreal> speeds(int count)
{
    QList<qreal> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        values.append(20 + (i * 37 % 23) + (i % 7) * 3.5);
    }
    return values;
}

KorvListRow* settingsRow(const QString& title, bool withSwitch)
{
    return new KorvListRow({.title = title,
                            .subtitle = QStringLiteral("Block all traffic while the tunnel is down"),
                            .icon = KorvIcons::shield,
                            .trailing = withSwitch ? new KorvSwitch(true, [](bool) {}) : nullptr,
                            .onTap = [] {},
                            .divider = true});
}

void BM_ListRow(benchmark::State& state)
{
    Stage stage(settingsRow(QStringLiteral("Kill switch"), true), QSize(360, 57));
    paintFrames(state, stage);
}

void BM_Section4Rows(benchmark::State& state)
{
    QList<QWidget*> rows;
    for (const QString& title : {QStringLiteral("Kill switch"), QStringLiteral("Start with the system"),
                                 QStringLiteral("Reconnect on wake"), QStringLiteral("Local network access")}) {
        rows.append(settingsRow(title, true));
    }
    auto* section = new KorvSection(QStringLiteral("Connection"), rows);
    const int height = section->hasHeightForWidth() ? section->heightForWidth(360) : section->sizeHint().height();
    Stage stage(section, QSize(360, height));
    paintFrames(state, stage);
}

void BM_Card(benchmark::State& state)
{
    Stage stage(new KorvCard(new QWidget, 16, 16, [] {}), QSize(360, 120));
    paintFrames(state, stage);
}

void BM_SwitchMidSlide(benchmark::State& state)
{
    ManualFrameClock timeLine;
    auto* toggle = new KorvSwitch(false, [](bool) {});
    toggle->clock()->follow(&timeLine);
    Stage stage(toggle, QSize(40, 23));
    toggle->setValue(true);
    timeLine.setTime(90); // half of the 180 ms slide
    paintFrames(state, stage);
}

void BM_Mark52(benchmark::State& state)
{
    Stage stage(new KorvMark(52), QSize(52, 52), 40);
    paintFrames(state, stage);
}

void button(benchmark::State& state, PrimaryActionButton::Options options)
{
    ManualFrameClock timeLine;
    auto* action = new PrimaryActionButton(std::move(options));
    action->clock()->follow(&timeLine);
    timeLine.setTime(1300); // the sheen's band in the middle of its sweep
    Stage stage(action, QSize(320, 44), 40);
    paintFrames(state, stage);
}

void BM_ButtonMidSheen(benchmark::State& state)
{
    button(state, {.label = QStringLiteral("Connect"), .onTap = [] {}});
}

void BM_ButtonBusy(benchmark::State& state)
{
    button(state,
           {.label = QStringLiteral("Connect"),
            .busy = true,
            .busyLabel = QStringLiteral("Connecting\u2026"),
            .onCancel = [] {}});
}

void BM_StatusPillPulsing(benchmark::State& state)
{
    ManualFrameClock timeLine;
    auto* pill = new StatusPill(QStringLiteral("Protected"), KorvColors::accent(), true);
    pill->clock()->follow(&timeLine);
    timeLine.setTime(1100);
    Stage stage(pill, pill->sizeHint(), 8);
    paintFrames(state, stage);
}

void BM_QuotaBar(benchmark::State& state)
{
    Stage stage(new QuotaBar(78, 4), QSize(320, 4));
    paintFrames(state, stage);
}

void BM_Spark60(benchmark::State& state)
{
    const QList<qreal> values = speeds(60);
    QImage image = target(QSize(240, 18), 1);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSpark(painter, QRectF(0, 0, 240, 18), values, KorvColors::accent(), 1.4, true);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_SpeedTile(benchmark::State& state)
{
    auto* tile = new SpeedTile({.label = QStringLiteral("Download"),
                                .value = QStringLiteral("48.6"),
                                .unit = QStringLiteral("Mbit/s"),
                                .icon = KorvIcons::add,
                                .color = KorvColors::accent(),
                                .history = speeds(60)});
    Stage stage(tile, QSize(240, tile->sizeHint().height()));
    paintFrames(state, stage);
}

void BM_SignalBars(benchmark::State& state)
{
    Stage stage(new SignalBars(22), QSize(15, 11));
    paintFrames(state, stage);
}

void BM_ProtoChip(benchmark::State& state)
{
    auto* chip = new ProtoChip(QStringLiteral("vless"), QStringLiteral("VLESS"));
    Stage stage(chip, chip->sizeHint());
    paintFrames(state, stage);
}

void BM_FlagBox40x30(benchmark::State& state)
{
    Stage stage(new CountryFlagBox({.code = QStringLiteral("JP"), .name = QStringLiteral("Japan")}), QSize(40, 30));
    paintFrames(state, stage);
}

void BM_FlagChip38(benchmark::State& state)
{
    Stage stage(new FlagChip(QStringLiteral("DE"), QStringLiteral("Germany")), QSize(38, 38));
    paintFrames(state, stage);
}

void BM_TitleBar1280(benchmark::State& state)
{
    korvtest::RecordingWindowManager windowManager;
    Stage stage(new KorvTitleBar(windowManager, QStringLiteral("Korvandish"), QStringLiteral("Connected"), true),
                QSize(1280, 40));
    paintFrames(state, stage);
    stage.close();
}

void BM_Toast(benchmark::State& state)
{
    Stage stage(
        QSize(1020, 700),
        [](QWidget* window) { showKorvToast(window, QStringLiteral("Copied the link of Frankfurt 2")); },
        QStringLiteral("korvToast"));
    paintFrames(state, stage);
}

void BM_TextPrompt(benchmark::State& state)
{
    std::optional<QCoro::Task<std::optional<QString>>> answer;
    Stage stage(
        QSize(1020, 700),
        [&answer](QWidget* window) {
            answer.emplace(promptForText(window, QStringLiteral("Frankfurt 2"), QStringLiteral("Rename server"),
                                         {.hint = QStringLiteral("Name")}));
        },
        QStringLiteral("korvTextPrompt"));
    paintFrames(state, stage);
    stage.close();
}

// One frame of the orb as its effect paints it, in an image that holds the glow and ripples past the square.
void orbFrames(benchmark::State& state, VpnState vpnState, qreal size, qreal dpr, bool moving)
{
    const int reach = static_cast<int>(std::ceil(TunnelOrb::overflow(size)));
    const int side = static_cast<int>(std::ceil(size)) + 80 + 2 * reach;
    QImage image = target(QSize(side, side), dpr);
    const QPointF centre(side / 2.0, side / 2.0);
    int frame = 0;
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // 60 frames a second of breathing glow, turning orbits and growing ripples.
        TunnelOrb::paintFrame(painter, centre, vpnState, size, moving ? 16 * frame++ : 0);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_OrbConnected236(benchmark::State& state)
{
    orbFrames(state, VpnState::connected, 236, 1, true);
}

void BM_OrbIdle96Ratio2(benchmark::State& state)
{
    orbFrames(state, VpnState::disconnected, 96, 2, false);
}

// The flag box's first paint: the flag's pixmap is rendered from its (already parsed) picture and masked.
void paintFlagBox(QImage& image, const QString& code)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    CountryFlagBox::paint(painter, QRectF(0, 0, 40, 30), {.code = code});
}

// The flag whose first paint takes longest, of the bundled set.
QString slowestFlag()
{
    QImage image = target(QSize(40, 30), 1);
    QString slowest;
    qint64 longest = -1;
    const QStringList files = QDir(Assets::folder() + QStringLiteral("/flags")).entryList({QStringLiteral("*.svg")});
    for (const QString& file : files) {
        const QString code = QFileInfo(file).baseName().toUpper();
        if (!CountryFlagBox::hasFlag(code)) {
            continue;
        }
        paintFlagBox(image, code); // parses the picture once
        qint64 best = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 5; ++run) {
            QPixmapCache::clear();
            QElapsedTimer timer;
            timer.start();
            paintFlagBox(image, code);
            best = std::min(best, timer.nsecsElapsed());
        }
        if (best > longest) {
            longest = best;
            slowest = code;
        }
    }
    return slowest;
}

// The slowest flag's first paint, named in the label; the flag is found at the first run, outside the timing.
void BM_FlagBoxColdSlowest(benchmark::State& state)
{
    static const QString code = slowestFlag();
    state.SetLabel(code.toStdString());
    QImage image = target(QSize(40, 30), 1);
    paintFlagBox(image, code);
    for (auto _ : state) {
        QPixmapCache::clear();
        paintFlagBox(image, code);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// Qt's raster engine hands large fills to its thread pool: real time is the frame's cost, and CPU time counts
// every thread.
void paintTimes(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_ListRow)->Apply(paintTimes);
BENCHMARK(BM_Section4Rows)->Apply(paintTimes);
BENCHMARK(BM_Card)->Apply(paintTimes);
BENCHMARK(BM_SwitchMidSlide)->Apply(paintTimes);
BENCHMARK(BM_Mark52)->Apply(paintTimes);
BENCHMARK(BM_ButtonMidSheen)->Apply(paintTimes);
BENCHMARK(BM_ButtonBusy)->Apply(paintTimes);
BENCHMARK(BM_StatusPillPulsing)->Apply(paintTimes);
BENCHMARK(BM_QuotaBar)->Apply(paintTimes);
BENCHMARK(BM_Spark60)->Apply(paintTimes);
BENCHMARK(BM_SpeedTile)->Apply(paintTimes);
BENCHMARK(BM_SignalBars)->Apply(paintTimes);
BENCHMARK(BM_ProtoChip)->Apply(paintTimes);
BENCHMARK(BM_FlagBox40x30)->Apply(paintTimes);
BENCHMARK(BM_FlagChip38)->Apply(paintTimes);
BENCHMARK(BM_TitleBar1280)->Apply(paintTimes);
BENCHMARK(BM_Toast)->Apply(paintTimes);
BENCHMARK(BM_TextPrompt)->Apply(paintTimes);
BENCHMARK(BM_OrbConnected236)->Apply(paintTimes);
BENCHMARK(BM_OrbIdle96Ratio2)->Apply(paintTimes);
BENCHMARK(BM_FlagBoxColdSlowest)->Apply(paintTimes);

} // namespace

// Widgets need an application with the bundle's fonts, icon font and flags.
int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    KorvTheme::setBrightness(Brightness::dark);
    return runBenchmarks(argc, argv);
}
