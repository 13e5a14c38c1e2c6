// Measures what the moving pictures of the Connect page cost in real windows on a display (run by scripts/bench
// under Xvfb with a window manager, in a session bus with a keyring): frames per second, paints and the process's
// CPU, the state's own work included (a connected tunnel's statistics arrive every second).
// The shell runs over the real state, signed in to the loopback panel with the stand-in core connected:
//   canvas, canvas-whole  a bare MapCanvas as the window (labels, hover card), then with the whole canvas updated
//                         on every tick (what frames cost before they repainted only what moved)
//   map, map-whole        the map home in the shell, the same two ways
//   simple, orb           the simple home in the shell, then its orb alone in a bare window
//   locations             the Locations page at 1280x800, the connected server selected (arc, cards, dock)
//   map-many              the map home once the list holds `many` servers
//   locations-many        Locations over those `many` servers
//   minimised, hidden     the shell minimised, then hidden: no frames, no paints
// A line gives the window's frames per second, the paint events of all its widgets, the mean share of the measured
// view (canvas or orb) a paint of its own covered, and whether that view's frame clock still runs at the end.
// Usage: map_frame_probe [servers] [many servers] [shown seconds]

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include <sys/resource.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QTimer>

#include "app_state_fixture.h"
#include "host_recorders.h"
#include "screen_bench.h"
#include "screens/locations_screen.h"
#include "screens/shell.h"
#include "services/assets.h"
#include "theme.h"
#include "widgets/frame_clock.h"
#include "widgets/map/map_canvas.h"
#include "widgets/tunnel_orb.h"

namespace {

constexpr QSize windowSize{1020, 700};
constexpr QSize locationsSize{1280, 800};
// Long enough for a page switch, the map's intro and the arc's drawing to end before a phase is measured.
constexpr int settleMs = 2000;
constexpr int stillSeconds = 5;

qint64 cpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec
        + usage.ru_stime.tv_usec;
}

// Turns of the loop for `ms`, sleeping between events as the application's own loop does.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Cities the map places, cycled, so the servers spread over the world as a large list does.
QString serverName(int i)
{
    QString city = QString(cityCoords[static_cast<size_t>(i) % cityCoords.size()].key);
    city[0] = city[0].toUpper();
    return QStringLiteral("%1 %2").arg(city).arg(i);
}

QStringList serverLinks(int from, int to, quint16 port)
{
    QStringList links;
    links.reserve(to - from);
    for (int i = from; i < to; ++i) {
        links.append(korvtest::AppStateFixture::link(serverName(i), korvbench::serverPort(i, port)));
    }
    return links;
}

QList<MapNode> bareNodes(int count)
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

// A frameless top-level painted `bg`, as the application's window is.
void makeWindow(QWidget& window)
{
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.setAutoFillBackground(true);
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, KorvColors::bg());
    window.setPalette(colours);
    window.resize(windowSize);
}

// Counts, over the whole application, the frames of one window (its backing store's repaints), the paint events
// of every widget in it and the share of the subject's area its own paints covered. The orb paints through its
// graphics effect and gets no paint event of its own, so a frame is counted at the window.
class PaintTally : public QObject
{
public:
    void watch(QWidget* subject)
    {
        m_subject = subject;
        m_window = subject->window();
        frames = 0;
        paints = 0;
        subjectPaints = 0;
        paintedShare = 0;
    }
    // The mean share of the subject a paint of its own covered, or nothing when it got none.
    std::optional<double> meanShare() const
    {
        return subjectPaints > 0 ? std::optional(paintedShare / subjectPaints) : std::nullopt;
    }

    int frames = 0;
    int paints = 0;
    int subjectPaints = 0;
    double paintedShare = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_window) {
            return false;
        }
        if (event->type() == QEvent::UpdateRequest && watched == m_window) {
            ++frames;
        } else if (event->type() == QEvent::Paint && watched->isWidgetType()
                   && static_cast<QWidget*>(watched)->window() == m_window) {
            ++paints;
            if (watched == m_subject) {
                qint64 area = 0;
                for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) {
                    area += qint64(rect.width()) * rect.height();
                }
                ++subjectPaints;
                paintedShare += double(area) / (qint64(m_subject->width()) * m_subject->height());
            }
        }
        return false;
    }

private:
    QPointer<QWidget> m_subject;
    QPointer<QWidget> m_window;
};

FrameClock* clockOf(QWidget* view)
{
    return view ? view->findChild<FrameClock*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// One measured stretch: `enter` sets the scene up, then after the settle time `subject`'s frames, every widget's
// paints and the process's CPU are counted for `seconds`.
struct Phase
{
    const char* name;
    int seconds;
    std::function<void()> enter;
};

struct Figures
{
    double fps = 0;
    int paints = 0;
    double cpuPercent = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    KorvTheme::setBrightness(Brightness::dark);
    const int servers = argc > 1 ? QByteArray(argv[1]).toInt() : 300;
    const int many = argc > 2 ? QByteArray(argv[2]).toInt() : 10000;
    const int shownSeconds = argc > 3 ? QByteArray(argv[3]).toInt() : 10;

    korvtest::AppStateFixture fixture;
    korvtest::RecordingHost host;
    AppState& state = fixture.state();
    // The panel's own two servers stay out, so the list holds exactly the counts asked for; the origin it reports
    // is the map's home point, where the arc starts.
    fixture.panel.addAccount("alice", "secret");
    fixture.panel.setServers("alice", {});
    fixture.panel.setOrigin(QStringLiteral("203.0.113.7"), QStringLiteral("DE"));
    if (!fixture.signIn()) {
        qFatal("map_frame_probe: the sign-in failed");
    }
    const quint16 port = fixture.listen();
    const auto addServers = [&](const QByteArray& path, int from, int to) {
        if (const std::optional<QString> failure = fixture.addSubscription(path, serverLinks(from, to, port))) {
            qFatal("map_frame_probe: the subscription failed: %s", qPrintable(*failure));
        }
        if (state.servers().size() != to) {
            qFatal("map_frame_probe: %d servers listed, not %d", int(state.servers().size()), to);
        }
    };
    addServers("/servers", 0, servers);
    fixture.run(state.connect());
    if (!korvbench::spinUntil([&] { return state.vpnState() == VpnState::connected; }, korvtest::connectWait)) {
        qFatal("map_frame_probe: the stand-in core did not connect");
    }
    fixture.run(state.setDetailedHome(true));

    QWidget canvasWindow;
    makeWindow(canvasWindow);
    auto* bareCanvas = new MapCanvas(&canvasWindow);
    bareCanvas->resize(windowSize);
    const QList<MapNode> nodes = bareNodes(servers);
    bareCanvas->setParams({.nodes = nodes,
                           .home = countryCentroid(QStringLiteral("DE")),
                           .selectedId = 1,
                           .arcState = ArcState::connected});
    auto shell = std::make_unique<KorvShell>(state, host.services());
    makeWindow(*shell);
    QWidget orbWindow;
    makeWindow(orbWindow);

    QWidget* subject = nullptr;
    QMetaObject::Connection forced;
    const auto forceWholeUpdates = [&] {
        forced = QObject::connect(clockOf(subject), &FrameClock::ticked, subject, [&subject] { subject->update(); });
    };
    const auto showShell = [&](bool map) {
        QObject::disconnect(forced);
        canvasWindow.hide();
        orbWindow.hide();
        fixture.run(state.setDetailedHome(map));
        shell->resize(windowSize);
        shell->go(PageKey::connect);
        shell->show();
        // The home builds its new body on a later turn.
        const auto found = [&] {
            subject = map ? static_cast<QWidget*>(shell->findChild<MapCanvas*>()) : shell->findChild<TunnelOrb*>();
            return subject != nullptr;
        };
        if (!korvbench::spinUntil(found, 5000)) {
            qFatal("map_frame_probe: the home shows no %s", map ? "map" : "orb");
        }
    };
    // Locations at its own test size, the connected server selected: its map with the arc, the cards and the dock.
    const auto showLocations = [&] {
        QObject::disconnect(forced);
        canvasWindow.hide();
        orbWindow.hide();
        shell->resize(locationsSize);
        shell->show();
        shell->go(PageKey::locations);
        const auto found = [&] {
            const auto* page = shell->findChild<LocationsScreen*>();
            subject = page ? page->map() : nullptr;
            return subject != nullptr;
        };
        if (!korvbench::spinUntil(found, 5000)) {
            qFatal("map_frame_probe: Locations shows no map");
        }
    };
    const QList<Phase> phases{
        {"canvas", shownSeconds,
         [&] {
             subject = bareCanvas;
             canvasWindow.show();
             // The hover card needs the nodes where the intro leaves them.
             pause(settleMs);
             const QPointF at =
                 bareCanvas->projection().projectPoint(nodes.at(2).lonLat) * bareCanvas->zoom() + bareCanvas->pan();
             QMouseEvent move(QEvent::MouseMove, at, bareCanvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                              Qt::NoModifier);
             QApplication::sendEvent(bareCanvas, &move);
         }},
        {"canvas-whole", shownSeconds, forceWholeUpdates},
        {"map", shownSeconds, [&] { showShell(true); }},
        {"map-whole", shownSeconds, forceWholeUpdates},
        {"simple", shownSeconds, [&] { showShell(false); }},
        {"orb", shownSeconds,
         [&] {
             // The size the simple home gave its orb.
             auto* orb =
                 new TunnelOrb(VpnState::connected, static_cast<TunnelOrb*>(subject)->orbSize(), {}, &orbWindow);
             orb->move((windowSize.width() - orb->width()) / 2, (windowSize.height() - orb->height()) / 2);
             shell->hide();
             orbWindow.show();
             subject = orb;
         }},
        {"locations", shownSeconds, showLocations},
        {"map-many", shownSeconds,
         [&] {
             addServers("/more", servers, many);
             showShell(true);
         }},
        {"locations-many", shownSeconds, showLocations},
        {"minimised", stillSeconds, [&] { shell->showMinimized(); }},
        {"hidden", stillSeconds,
         [&] {
             shell->showNormal();
             shell->hide();
         }},
    };

    PaintTally tally;
    app.installEventFilter(&tally);
    QHash<QByteArray, Figures> figures;
    const auto measure = [&](const Phase& phase) {
        phase.enter();
        pause(settleMs);
        tally.watch(subject);
        const qint64 cpuStart = cpuMicroseconds();
        QElapsedTimer wall;
        wall.start();
        pause(phase.seconds * 1000);
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double cpu = (cpuMicroseconds() - cpuStart) / 1e6;
        const FrameClock* clock = clockOf(subject);
        const bool running = clock && clock->state() == QAbstractAnimation::Running;
        const Figures measured{tally.frames / seconds, tally.paints, 100 * cpu / seconds};
        figures.insert(phase.name, measured);
        const std::optional<double> share = tally.meanShare();
        const QByteArray shareText = share ? QByteArray::number(100 * *share, 'f', 0) + " %" : "-";
        std::printf("%-12s %5.1f s  %6.1f fps  %6d paints  painted %5s  CPU %5.2f %% of a core  clock %s\n", phase.name,
                    seconds, measured.fps, measured.paints, shareText.constData(), measured.cpuPercent,
                    running ? "running" : "stopped");
        std::fflush(stdout);
    };

    std::printf("map_frame_probe: %d and then %d servers, %dx%d, connected, dark\n", servers, many, windowSize.width(),
                windowSize.height());
    QTimer::singleShot(0, &app, [&] {
        for (const Phase& phase : phases) {
            measure(phase);
        }
        const auto met = [](bool ok) { return ok ? "met" : "MISSED"; };
        const Figures map = figures.value("map");
        const double ratio = map.cpuPercent / figures.value("map-whole").cpuPercent;
        const double simple = figures.value("simple").cpuPercent / figures.value("orb").cpuPercent;
        const Figures large = figures.value("map-many");
        const Figures locations = figures.value("locations");
        const Figures locationsMany = figures.value("locations-many");
        const int still = figures.value("minimised").paints + figures.value("hidden").paints;
        std::printf("map CPU %.2f %% (at most 12): %s\n", map.cpuPercent, met(map.cpuPercent <= 12));
        std::printf("map / map-whole CPU %.2f (at most 0.6): %s\n", ratio, met(ratio <= 0.6));
        std::printf("simple / orb CPU %.2f (at most 1.2): %s\n", simple, met(simple <= 1.2));
        std::printf("map-many %.1f fps (at least 55): %s\n", large.fps, met(large.fps >= 55));
        std::printf("locations CPU %.2f %% (at most 12): %s\n", locations.cpuPercent, met(locations.cpuPercent <= 12));
        std::printf("locations-many %.1f fps (at least 55), CPU %.2f %%: %s\n", locationsMany.fps,
                    locationsMany.cpuPercent, met(locationsMany.fps >= 55));
        std::printf("minimised and hidden %d paints (none): %s\n", still, met(still == 0));
        std::fflush(stdout);
        shell.reset();
        korvbench::settle(fixture);
        QApplication::quit();
    });
    return QApplication::exec();
}
