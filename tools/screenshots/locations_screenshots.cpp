// Writes pictures of the Locations page into a folder: `locations_screenshots <folder>`, offscreen, in both
// brightnesses, wide (1020 x 700) and narrow (600 x 860), over the real application state with loopback
// servers, as the page's suite drives it. It signs into a loopback panel, so it runs inside a session bus with
// an unlocked keyring (as the suites do). A run with QT_SCALE_FACTOR=2 writes beside a run at 1.

#include <cstdio>
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVBoxLayout>

#include "app_state_fixture.h"
#include "screens/location_list.h"
#include "screens/locations_screen.h"
#include "screens/locations_sheet.h"
#include "screens/test_all_button.h"
#include "services/assets.h"
#include "theme.h"
#include "widgets/frame_clock.h"
#include "widgets/icon_button.h"
#include "widgets/motion.h"
#include "widgets/prompt_field.h"

using korvtest::AppStateFixture;
using korvtest::FixtureReply;

namespace {

// Builds LocationsScreen pages over three fixtures, one empty, one with placed servers and one
// with ten thousand links, and saves them as PNG files. For each fixture main seeds the state,
// selects a server where there is one, and calls shootAll, which runs writeShot for each shot in
// dark and then in light. The window and page are made anew for each picture, while the fixture's
// state carries over from one to the next, so the order of seeding, selecting and shooting
// matters. Animation time is set by a manual clock, not by waiting.
constexpr QSize wide{1020, 700};
constexpr QSize narrow{600, 860};

// Adds a place to the server object the panel fixture makes. A missing load leaves the key out
// instead of writing 0, so the page also meets a server of unknown load, as with São Paulo.
Json placed(const char* name, quint16 port, const char* country, const char* region, double lat, double lon,
            std::optional<int> load)
{
    Json server = korvtest::PanelFixture::server(QString::fromUtf8(name), port);
    server["country"] = country;
    server["region"] = region;
    server["lat"] = lat;
    server["lon"] = lon;
    if (load) {
        server["load"] = *load;
    }
    return server;
}

// A listener whose queue is full: latency probes to it wait out their limit, so a test of all keeps running.
struct StallingListener
{
    StallingListener()
    {
        // The backlog is applied when listening starts, so it has to be set before listen.
        server.setListenBacklogSize(0);
        // Port 0 lets the system choose a free port, which serverPort reports afterwards.
        server.listen(QHostAddress::LocalHost, 0);
        // Without this Qt would accept connections as the event loop runs and free places in the
        // queue again.
        server.pauseAccepting();
        // These connections take up the queue and are held as members, so it stays full for as
        // long as the listener exists.
        for (auto& socket : fillers) {
            socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
    }
    QTcpServer server;
    QTcpSocket fillers[3];
};

// A signed-in account seen from Germany, a subscription of placed servers with loads, pasted configs, all tested.
void seedWorld(AppStateFixture& f)
{
    // The origin is set before signing in, so the panel already has it when the account connects.
    f.panel.setOrigin(QStringLiteral("203.0.113.9"), QStringLiteral("DE"));
    f.signIn();
    const quint16 up = f.listen();
    Json list = Json::array();
    list.push_back(placed("Frankfurt 1", up, "DE", "Frankfurt", 50.11, 8.68, 34));
    list.push_back(placed("Amsterdam 2", up, "NL", "Amsterdam", 52.37, 4.9, 58));
    list.push_back(placed("London", up, "GB", "London", 51.5, -0.12, 71));
    list.push_back(placed("Stockholm", up, "SE", "Stockholm", 59.33, 18.06, 12));
    list.push_back(placed("Tokyo Edge", up, "JP", "Tokyo", 35.68, 139.69, 46));
    list.push_back(placed("Singapore", up, "SG", "Singapore", 1.35, 103.82, 88));
    list.push_back(placed("New York", up, "US", "New York", 40.71, -74.0, 23));
    list.push_back(placed("São Paulo", up, "BR", "Sao Paulo", -23.55, -46.63, std::nullopt));
    list.push_back(placed("Sydney", up, "AU", "Sydney", -33.87, 151.21, 64));
    // The route must exist before the subscription is added, since that is the address it is
    // loaded from.
    f.web.route("/world", FixtureReply::json(QByteArray::fromStdString(list.dump())));
    f.run(f.state().addSubscription(f.web.url("/world").toString(), QStringLiteral("World edge")));
    // One link leads to an open port and one to a closed port, so the test below meets a success
    // and a failure. The picker shot finds "Old VPS" by this name.
    f.importLinks({f.linkToListener(QStringLiteral("Home router")), f.linkToClosedPort(QStringLiteral("Old VPS"))});
    // Runs last so that the pasted links are tested along with the subscription.
    f.run(f.state().pingAll());
}

void seedMany(AppStateFixture& f, int count)
{
    QStringList links;
    const char* cities[] = {"Frankfurt", "Tokyo", "Dallas", "Paris", "Sydney", "Toronto", "Mumbai", "Oslo"};
    // A server's id comes from its address and port: on one port the paste would keep a single server.
    for (int i = 0; i < count; ++i) {
        // Names cycle through the eight cities and carry the index, so "Frankfurt 8" is entry 8,
        // since 8 % 8 = 0. Ports run from 20000 to 29999 for 10000 links; a count above 45536
        // would overflow the 16-bit port and repeat values.
        links << AppStateFixture::link(QStringLiteral("%1 %2").arg(QString::fromLatin1(cities[i % 8])).arg(i),
                                       quint16(20000 + i));
    }
    f.importLinks(links);
}

// Compares the whole display name, case included. The first match wins, and nullptr means that
// there is none.
const ServerConfig* named(AppState& state, const QString& name)
{
    for (const ServerConfig& server : state.servers()) {
        if (server.displayName() == name) {
            return &server;
        }
    }
    return nullptr;
}

void selectNamed(AppStateFixture& f, const QString& name)
{
    // An unknown name leaves the selection as it was and reports nothing, so a renamed server
    // shows up as a picture without its selection.
    if (const ServerConfig* server = named(f.state(), name)) {
        f.run(f.state().selectServer(*server));
    }
}

// One picture to take. The optional act runs on the page once it is shown, to type, click or drag
// it into the wanted state, and frameMs is the clock time at which the picture is taken.
struct Shot
{
    QString name;
    QSize size;
    std::function<void(LocationsScreen&)> act = {};
    int frameMs = 3000;
};

// Puts the frame clocks found under the window on the manual one. It reaches just the clocks that
// exist at the time of the call, so writeShot calls it again after act, which may have created
// more widgets.
void followAll(QWidget& window, ManualFrameClock& line)
{
    for (FrameClock* clock : window.findChildren<FrameClock*>()) {
        clock->follow(&line);
    }
}

QString brightnessName(Brightness brightness)
{
    return brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

bool writeShot(AppStateFixture& f, const Shot& shot, Brightness brightness, const QString& ratio, const QDir& folder)
{
    KorvTheme::setBrightness(brightness);
    bool saved = false;
    QString file;
    {
        QWidget window;
        window.resize(shot.size);
        window.setPalette(buildKorvTheme(brightness).palette);
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // The window is the parent and deletes the page at the end of this block, so each picture
        // starts from a new page.
        auto* page = new LocationsScreen(
            f.state(), [] {}, &window);
        column->addWidget(page);
        ManualFrameClock line;
        window.show();
        followAll(window, line);
        // Handles the events queued by showing the window, so that act works on a page that is
        // already laid out.
        QCoreApplication::processEvents();
        if (shot.act) {
            shot.act(*page);
            // Lets widgets that act asked for come into being before their clocks are looked up.
            QCoreApplication::processEvents();
            followAll(window, line);
        }
        QCoreApplication::processEvents();
        // Jumps straight to the wanted time; the events handled next carry the resulting updates
        // out before the grab.
        line.setTime(shot.frameMs);
        QCoreApplication::processEvents();
        file =
            folder.filePath(QStringLiteral("locations-%1-%2-%3.png").arg(shot.name, brightnessName(brightness), ratio));
        saved = window.grab().toImage().save(file);
    }
    // Deleting the page completes an open editor; let its continuation run before the next picture.
    QCoreApplication::processEvents();
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

bool shootAll(AppStateFixture& f, const QList<Shot>& shots, const QString& ratio, const QDir& folder)
{
    bool ok = true;
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        for (const Shot& shot : shots) {
            // The call comes before && so that a failed picture does not skip the ones after it.
            ok = writeShot(f, shot, brightness, ratio, folder) && ok;
        }
    }
    return ok;
}

void openEditor(LocationsScreen& page, const QString& name)
{
    const LocationListModel& model = *page.list()->listModel();
    for (int row = 0; row < model.rowCount(); ++row) {
        // Rows without a server give null and are passed over.
        if (const ServerConfig* server = model.server(row); server && server->displayName() == name) {
            // Calls the list's own handler with the server's id. Returning straight afterwards
            // opens a single editor and avoids reading the model again after the handler has run.
            page.list()->onMore(server->id());
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    // Has to be set before QApplication is constructed, because the platform is chosen there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: locations_screenshots <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "could not create %s\n", argv[1]);
        return 1;
    }
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    setReducedMotionOverride(false);
    // The pixel ratio goes into the file names, so a run at scale 2 writes "dpr2" files and leaves
    // the "dpr1" ones in place.
    const QString ratio = QStringLiteral("dpr%1").arg(qRound(app.devicePixelRatio()));
    bool ok = true;

    {
        // The fixtures live in separate blocks, so one is gone before the next is created.
        AppStateFixture empty;
        ok = shootAll(empty, {{"empty-wide", wide}, {"empty-narrow", narrow}}, ratio, folder) && ok;
    }
    {
        AppStateFixture world;
        seedWorld(world);
        // The selection lives in the application state, not the page, so one call before the shots
        // serves the whole group.
        selectNamed(world, QStringLiteral("Tokyo Edge"));
        const auto search = [](const QString& text) {
            // The text is captured by copy, because the argument no longer exists when the shot
            // runs the function.
            return [text](LocationsScreen& page) { page.searchField()->setText(text); };
        };
        ok = shootAll(world,
                      {
                          {"selected-wide", wide},
                          {"selected-narrow", narrow},
                          {"search-wide", wide, search(QStringLiteral("o"))},
                          {"search-narrow", narrow, search(QStringLiteral("o"))},
                          {"nomatch-wide", wide, search(QStringLiteral("atlantis"))},
                          {"sheet-open-narrow", narrow,
                           [](LocationsScreen& page) {
                               // Drags by the full height of the page, negative because y grows
                               // downwards, and then lets the sheet come to rest.
                               page.sheet()->dragBy(-page.height());
                               page.sheet()->settle();
                           }},
                          {"actions-wide", wide, [](LocationsScreen& page) { openEditor(page, "Singapore"); }},
                          {"actions-narrow", narrow, [](LocationsScreen& page) { openEditor(page, "Singapore"); }},
                          {"picker-wide", wide,
                           [](LocationsScreen& page) {
                               // The editor has to be open, and its events handled, before its
                               // "geo" button can be found.
                               openEditor(page, "Old VPS");
                               QCoreApplication::processEvents();
                               // Searching from the window also finds widgets placed outside the
                               // page. If the button is missing, the picture is taken without the
                               // picker.
                               if (auto* geo = page.window()->findChild<QAbstractButton*>(QStringLiteral("geo"))) {
                                   geo->click();
                               }
                           }},
                      },
                      ratio, folder)
            && ok;
        // A test running: probes to a full listener keep it going while the pictures are taken.
        StallingListener stall;
        // Added after the earlier pictures so that this link does not appear in them.
        world.importLinks({AppStateFixture::link(QStringLiteral("Slow link"), stall.server.serverPort())});
        const auto testing = [](LocationsScreen& page) { page.testAll()->button()->click(); };
        ok = shootAll(world, {{"testing-wide", wide, testing}, {"testing-narrow", narrow, testing}}, ratio, folder)
            && ok;
        // Runs the event loop until the test has ended, because the listener and the fixture it
        // uses are destroyed at the end of this block.
        while (world.state().pingingAll()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
    }
    {
        AppStateFixture many;
        // A long list, to show the page with far more rows than fit on it.
        seedMany(many, 10000);
        selectNamed(many, QStringLiteral("Frankfurt 8"));
        ok = shootAll(many, {{"many-wide", wide}, {"many-narrow", narrow}}, ratio, folder) && ok;
    }
    // Failures were collected along the way, so a single unsaved picture gives exit status 1 even
    // though the others were written.
    return ok ? 0 : 1;
}
