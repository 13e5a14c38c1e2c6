// Writes pictures of the world map (both palettes, two window sizes, the arc states, a Pacific arc, a zoomed
// view, reduced motion) into a folder, or opens the map in a window on the display with `--window`.

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>

#include "services/assets.h"
#include "theme.h"
#include "widgets/frame_clock.h"
#include "widgets/map/map_canvas.h"
#include "widgets/motion.h"

namespace {

// Draws MapCanvas over made-up nodes and saves it as PNG files, or shows the same canvas in a live
// window. In folder mode main walks a table of these values, where a field left out keeps its
// default, and writeShot turns one entry into a theme, a motion override, a size and canvas
// parameters. Time comes from a manual clock advanced in fixed steps, so a picture shows a chosen
// moment of the animation and not whatever the wall clock gives. Brightness and reduced motion are
// set outside the canvas, so writeShot sets both anew before it builds one.
struct Shot
{
    QString name;
    Brightness brightness = Brightness::dark;
    QSize size{1020, 700};
    ArcState arc = ArcState::connected;
    QString home = QStringLiteral("DE");
    // A negative value makes paramsFor look New York up by name; zero or more is taken as a node
    // id.
    int selected = -1; // New York
    // The map is first shown with no selection and then given one, so the flight to it happens
    // under the manual clock.
    bool zoomed = false;
    bool reduced = false;
    // Sends a mouse move over Singapore before the picture is taken.
    bool tooltip = true;
    // The dense European cluster of a demo panel instead of the sample cities.
    bool cluster = false;
};

QList<MapNode> sampleNodes()
{
    QList<MapNode> nodes;
    // Integer division gives table indices 0, 1, 3, 4, 6 and so on up to 58 for i = 39, so the
    // table needs at least 59 entries.
    for (int i = 0; i < 40; ++i) {
        // Every other city and a half: 40 spread over the table.
        const PlaceEntry& place = cityCoords[static_cast<size_t>(i * 3 / 2)];
        MapNode node;
        node.id = i;
        node.lonLat = place.point;
        const QString key = QString(place.key);
        // Only the first letter is raised, so a key "new york" becomes "New york"; indexOf ignores
        // case for this reason.
        node.city = key.left(1).toUpper() + key.mid(1);
        node.title = QStringLiteral("%1 %2").arg(node.city).arg(i % 3 + 1);
        // The formulas vary the values without randomness, so runs agree: load is 85 at 0, 6, 12
        // and so on, otherwise 20 + i, which reaches 59.
        node.load = i % 6 == 0 ? 85 : 20 + i;
        // Nodes 0, 8, 16, 24 and 32 get -1; the others run from 25 at i = 1 to 291 at i = 39.
        node.ping = i % 8 == 0 ? -1 : 18 + 7 * i;
        node.dimmed = i % 9 == 4;
        node.address = QStringLiteral("edge%1.example.net").arg(i);
        nodes.append(node);
    }
    return nodes;
}

QList<MapNode> clusterNodes()
{
    struct City
    {
        const char* name;
        QPointF lonLat;
    };
    static constexpr City cities[] = {
        {"Frankfurt", {8.68, 50.11}}, {"Amsterdam", {4.90, 52.37}},  {"London", {-0.13, 51.51}},
        {"Paris", {2.35, 48.86}},     {"Stockholm", {18.07, 59.33}}, {"Warsaw", {21.01, 52.23}},
        {"Madrid", {-3.70, 40.42}},   {"Milan", {9.19, 45.46}},      {"Zurich", {8.54, 47.38}},
        {"Helsinki", {24.94, 60.17}}, {"Istanbul", {28.98, 41.01}},  {"New York", {-74.01, 40.71}},
        {"Toronto", {-79.38, 43.65}}, {"Tokyo", {139.69, 35.68}},    {"Singapore", {103.82, 1.35}},
    };
    QList<MapNode> nodes;
    for (const City& city : cities) {
        MapNode node;
        // The size before the append makes the id equal to the list position, as in sampleNodes.
        // paramsFor depends on this when it uses an index from indexOf as a selected id.
        node.id = static_cast<int>(nodes.size());
        node.lonLat = city.lonLat;
        node.city = QString::fromLatin1(city.name);
        node.title = node.city + QStringLiteral(" 1");
        node.load = 30;
        node.address = QStringLiteral("edge%1.example.net").arg(node.id);
        nodes.append(node);
    }
    return nodes;
}

int indexOf(const QList<MapNode>& nodes, const QString& city)
{
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (nodes[i].city.compare(city, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    // An unknown city falls back to the first node, so callers need no error path, but the list
    // must not be empty when the result is used as an index.
    return 0;
}

MapCanvas::Params paramsFor(const Shot& shot, const QList<MapNode>& nodes)
{
    return MapCanvas::Params{.nodes = nodes,
                             .home = countryCentroid(shot.home),
                             .selectedId =
                                 shot.selected >= 0 ? shot.selected : indexOf(nodes, QStringLiteral("new york")),
                             .arcState = shot.arc,
                             .cornerRadius = 16};
}

bool writeShot(const Shot& shot, const QList<MapNode>& nodes, const QDir& folder)
{
    KorvTheme::setBrightness(shot.brightness);
    setReducedMotionOverride(shot.reduced);
    // Declared before the canvas, which is given its address, so that it is destroyed after the
    // canvas.
    ManualFrameClock line;
    MapCanvas canvas(nullptr, {.timeLine = &line});
    canvas.resize(shot.size);
    MapCanvas::Params params = paramsFor(shot, nodes);
    if (shot.zoomed) {
        // Clears the selection for the first frames; the full parameters follow once the opening
        // time has passed.
        params.selectedId = std::nullopt;
    }
    canvas.setParams(params);
    canvas.show();
    line.advance(0);
    // The later advance counts on this 1600 and on the 800 of a zoomed shot. Plain shots add 750 +
    // 2400 - 1600 = 1550 and end at 3150; zoomed ones add 3150 to 2400 and end at 5550. Both are
    // 750 past a multiple of 2400, so a changed step here must be changed in that formula too.
    line.advance(1600);
    if (shot.zoomed) {
        // A selection flies the view in.
        canvas.setParams(paramsFor(shot, nodes));
        line.advance(800);
    }
    // Half way along the travelling dot's run.
    line.advance(750 + 2400 - (1600 + (shot.zoomed ? 800 : 0)) % 2400);
    if (shot.tooltip) {
        const MapNode& hovered = nodes.at(indexOf(nodes, QStringLiteral("singapore")));
        // Turns map coordinates into a widget position by scaling with the zoom and shifting by
        // the pan. It has to come after the clock steps, because a zoomed shot moves the view
        // during them.
        const QPointF at = canvas.projection().projectPoint(hovered.lonLat) * canvas.zoom() + canvas.pan();
        QMouseEvent move(QEvent::MouseMove, at, canvas.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the move before it returns, so the canvas has handled it by the time
        // of the grab.
        QApplication::sendEvent(&canvas, &move);
    }
    const QString file = folder.filePath(shot.name + QStringLiteral(".png"));
    const bool saved = canvas.grab().toImage().save(file);
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    // Tested before QApplication is built, because the choice of platform below depends on it.
    const bool window = argc == 2 && QByteArray(argv[1]) == "--window";
    if (!window) {
        // Qt picks its platform plugin while QApplication is constructed, so setting this later
        // would have no effect. Window mode keeps the user's own platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    const QList<MapNode> nodes = sampleNodes();
    const QList<MapNode> cluster = clusterNodes();

    if (window) {
        // Allocated on the heap because WA_DeleteOnClose deletes the canvas when its window
        // closes.
        auto* canvas = new MapCanvas;
        canvas->setAttribute(Qt::WA_DeleteOnClose);
        canvas->resize(1020, 700);
        canvas->setWindowTitle(QStringLiteral("Korvandish map"));
        // Taps select; the arc follows.
        const auto select = [canvas](int id) {
            // Starting from a copy of the current parameters keeps the nodes, the home point and
            // onSelect itself, so later taps still reach this function.
            MapCanvas::Params params = canvas->params();
            params.selectedId = id;
            params.arcState = ArcState::connected;
            canvas->setParams(params);
        };
        MapCanvas::Params params = paramsFor(Shot{}, nodes);
        params.onSelect = select;
        canvas->setParams(params);
        canvas->show();
        return QApplication::exec();
    }

    if (argc != 2) {
        std::fprintf(stderr, "usage: mapshot <folder> | mapshot --window\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Making "." creates the folder itself with any missing parents, and succeeds when it already
    // exists.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "could not create %s\n", argv[1]);
        return 1;
    }
    // Looked up in the sample list, which is the list the Pacific shot is drawn with.
    const int pacificServer = indexOf(nodes, QStringLiteral("los angeles"));
    // Ids refer to the list a shot uses: 0 in the cluster shots is Frankfurt, the first entry of
    // clusterNodes.
    const QList<Shot> shots{
        {.name = QStringLiteral("dark-1020-connected")},
        {.name = QStringLiteral("light-1020-connected"), .brightness = Brightness::light},
        {.name = QStringLiteral("dark-1920-connecting"), .size = {1920, 1080}, .arc = ArcState::connecting},
        {.name = QStringLiteral("light-1920-connecting"),
         .brightness = Brightness::light,
         .size = {1920, 1080},
         .arc = ArcState::connecting},
        {.name = QStringLiteral("dark-1020-pacific"), .home = QStringLiteral("JP"), .selected = pacificServer},
        {.name = QStringLiteral("light-1020-zoomed"), .brightness = Brightness::light, .zoomed = true},
        {.name = QStringLiteral("dark-1020-reduced-motion"), .reduced = true, .tooltip = false},
        {.name = QStringLiteral("dark-1020-cluster"),
         .arc = ArcState::selected,
         .selected = 0,
         .tooltip = false,
         .cluster = true},
        {.name = QStringLiteral("light-600-cluster"),
         .brightness = Brightness::light,
         .size = {600, 700},
         .arc = ArcState::selected,
         .selected = 0,
         .tooltip = false,
         .cluster = true},
    };
    bool ok = true;
    for (const Shot& shot : shots) {
        // writeShot stands on the left of && so that one failed picture does not stop the rest.
        ok = writeShot(shot, shot.cluster ? cluster : nodes, folder) && ok;
    }
    return ok ? 0 : 1;
}
