// Measures the map's real cost in a window on a display (run under Xvfb by scripts/bench): frames per second
// and process CPU while shown, then shown with the whole canvas updated on every tick (what frames cost before
// they repainted only what moved), then paints and CPU while hidden and while minimised.
// Usage: map_frame_probe [nodes] [shown seconds]

#include <cstdio>

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>

#include "paint_counter.h"
#include "services/assets.h"
#include "widgets/frame_clock.h"
#include "widgets/map/map_canvas.h"

namespace {

qint64 cpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec
        + usage.ru_stime.tv_usec;
}

QList<MapNode> probeNodes(int count)
{
    QList<MapNode> nodes;
    for (int i = 0; i < count; ++i) {
        const PlaceEntry& place = cityCoords[static_cast<size_t>(i) % cityCoords.size()];
        MapNode node;
        node.id = i;
        // Repeats of a city are spread a little so each label shows.
        node.lonLat = place.point + QPointF((i / 62) * 1.5, (i / 62) * -1.0);
        node.city = QString(place.key);
        node.title = QStringLiteral("Edge %1").arg(i);
        node.load = i % 5 == 0 ? 80 : 30;
        node.ping = 40;
        nodes.append(node);
    }
    return nodes;
}

// One phase: reset the counters, wait, report.
struct Phase
{
    const char* name;
    int seconds;
    std::function<void()> enter;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    const int shownSeconds = argc > 2 ? QByteArray(argv[2]).toInt() : 10;

    QWidget window;
    window.resize(1020, 700);
    auto* canvas = new MapCanvas(&window);
    canvas->resize(1020, 700);
    const QList<MapNode> nodes = probeNodes(count);
    canvas->setParams({.nodes = nodes,
                       .home = countryCentroid(QStringLiteral("DE")),
                       .selectedId = 1,
                       .arcState = ArcState::connected});
    korvtest::PaintCounter counter;
    canvas->installEventFilter(&counter);
    window.show();

    const auto hover = [&] {
        const QPointF at = canvas->projection().projectPoint(nodes.at(2).lonLat) * canvas->zoom() + canvas->pan();
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    };
    QMetaObject::Connection forced;
    const QList<Phase> phases{
        {"shown", shownSeconds, hover},
        {"whole", shownSeconds,
         [&] {
             forced = QObject::connect(canvas->findChild<FrameClock*>(), &FrameClock::ticked, canvas,
                                       [canvas] { canvas->update(); });
         }},
        {"hidden", 5,
         [&] {
             QObject::disconnect(forced);
             window.hide();
         }},
        {"minimised", 5, [&] { window.showMinimized(); }},
    };

    std::printf("map_frame_probe: %d labelled nodes, 1020x700, connected arc, tooltip\n", count);
    qsizetype next = 0;
    QElapsedTimer wall;
    qint64 cpuStart = 0;
    QTimer phaseTimer;
    phaseTimer.setSingleShot(true);
    const std::function<void()> step = [&] {
        if (next > 0) {
            const Phase& done = phases.at(next - 1);
            const double seconds = wall.nsecsElapsed() / 1e9;
            const double cpu = (cpuMicroseconds() - cpuStart) / 1e6;
            std::printf("%-10s %5.1f s  %6d paints  %6.1f fps  CPU %5.2f %% of a core\n", done.name, seconds,
                        counter.paints, counter.paints / seconds, 100 * cpu / seconds);
            std::fflush(stdout);
        }
        if (next == phases.size()) {
            QApplication::quit();
            return;
        }
        const Phase& phase = phases.at(next++);
        phase.enter();
        counter.paints = 0;
        cpuStart = cpuMicroseconds();
        wall.restart();
        phaseTimer.start(phase.seconds * 1000);
    };
    QObject::connect(&phaseTimer, &QTimer::timeout, &app, step);
    // Let the window appear and the intro and arc settle first.
    QTimer::singleShot(1500, &app, step);
    return QApplication::exec();
}
