#include <csignal>

#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include "app_state_fixture.h"
#include "home_support.h"
#include "host_recorders.h"
#include "paint_check.h"
#include "screens/home_detailed.h"
#include "screens/home_detailed_parts.h"
#include "screens/home_detailed_texts.h"
#include "services/vpn/elevation.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/common.h"
#include "widgets/error_panel.h"
#include "widgets/frame_clock.h"
#include "widgets/map/server_nodes.h"
#include "widgets/update_banner.h"

using korvtest::AppStateFixture;
using namespace DetailedHomeTexts;

namespace {

ServerConfig server(const QString& name, std::optional<int> load = {}, const QString& country = QStringLiteral("JP"))
{
    ServerConfig::Fields fields;
    fields.uid = name;
    fields.name = name;
    fields.region = QStringLiteral("Tokyo");
    fields.country = country;
    fields.protocol = QStringLiteral("vless");
    fields.address = QStringLiteral("203.0.113.5");
    fields.port = 443;
    fields.load = load;
    return ServerConfig(fields);
}

LeakReport reportWith(GuardState state)
{
    LeakReport report = LeakReport::allOff();
    report.dns = state;
    return report;
}

QString chipValue(const QList<Chip>& chips, const QString& label)
{
    for (const Chip& chip : chips) {
        if (chip.label == label) {
            return chip.value;
        }
    }
    return QStringLiteral("<none>");
}

// Counts the paint events that repaint less than the whole widget.
class PartialPaints : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint
            && static_cast<QPaintEvent*>(event)->region() != QRegion(static_cast<QWidget*>(watched)->rect())) {
            ++count;
        }
        return false;
    }
};

} // namespace

Q_DECLARE_METATYPE(Brightness)

class TestHomeDetailed : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<korvtest::RecordingHost> m_host;
    std::unique_ptr<korvtest::HomeWindow> m_window;
    DetailedHome* m_home = nullptr;
    int m_opened = 0;

    AppState& state() { return m_fixture->state(); }

    void show(int width = 1020, int height = 700, ManualFrameClock* timeLine = nullptr)
    {
        m_window = std::make_unique<korvtest::HomeWindow>(QSize(width, height));
        m_home = new DetailedHome(state(), m_host->services(), [this] { ++m_opened; }, m_window.get(),
                                  {.timeLine = timeLine});
        m_home->setGeometry(0, 0, width, height);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // One pasted server reachable on loopback, selected.
    void addServer(const QString& name = QStringLiteral("Tokyo 1"))
    {
        m_fixture->importLinks({m_fixture->linkToListener(name)});
    }

    // Lets the queued rebuilds run.
    void settle() { QCoreApplication::processEvents(); }

private slots:
    void initTestCase() { korvtest::registerAssets(); }
    void init()
    {
        m_host = std::make_unique<korvtest::RecordingHost>();
        m_opened = 0;
    }
    void cleanup()
    {
        if (m_fixture) {
            korvtest::settleStore(*m_fixture);
        }
        m_window.reset();
        m_home = nullptr;
        m_fixture.reset();
        m_host.reset();
        KorvTheme::setBrightness(Brightness::dark);
    }

    void guardValues_data()
    {
        QTest::addColumn<GuardState>("state");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("value");
        QTest::addColumn<Tone>("tone");
        QTest::newRow("off") << GuardState::off << true << "Off" << Tone::off;
        QTest::newRow("checking") << GuardState::checking << true << "Checking…" << Tone::checking;
        QTest::newRow("checking, idle") << GuardState::checking << false << "Idle" << Tone::checking;
        QTest::newRow("leaking") << GuardState::leaking << true << "Leaking" << Tone::bad;
        QTest::newRow("verified") << GuardState::verified << true << "Through tunnel" << Tone::good;
        QTest::newRow("enforced") << GuardState::enforced << true << "Through tunnel" << Tone::good;
        QTest::newRow("unmeasured") << GuardState::unmeasured << true << "Not measured" << Tone::unmeasured;
    }
    void guardValues()
    {
        QFETCH(GuardState, state);
        QFETCH(bool, connected);
        QFETCH(QString, value);
        QFETCH(Tone, tone);
        const QList<Chip> chips = guardChips({.report = reportWith(state), .connected = connected});
        QCOMPARE(chips[1].label, QStringLiteral("DNS"));
        QCOMPARE(chips[1].value, value);
        QCOMPARE(chips[1].tone, tone);
    }

    void chipRows()
    {
        LeakReport report = LeakReport::allOff();
        report.timezone = GuardState::verified;
        report.timezoneDetail = QStringLiteral("<b>UTC+1</b> vs UTC+9");
        QList<Chip> chips = guardChips({.report = report, .quicGuard = false});
        QCOMPARE(chips.size(), 8);
        QCOMPARE(chipValue(chips, QStringLiteral("Timezone")), QStringLiteral("<b>UTC+1</b> vs UTC+9"));
        QCOMPARE(chips[4].tone, Tone::good);
        QCOMPARE(chipValue(chips, QStringLiteral("Ads")), QStringLiteral("Off"));
        QCOMPARE(chipValue(chips, QStringLiteral("Kill switch")), QStringLiteral("Off"));
        chips = guardChips({.report = report, .killSwitchEnabled = true, .quicGuard = true, .blockAds = true});
        QCOMPARE(chips.size(), 9);
        QCOMPARE(chipValue(chips, QStringLiteral("QUIC")), QStringLiteral("Off"));
        QCOMPARE(chipValue(chips, QStringLiteral("Ads")), QStringLiteral("Blocked"));
        QCOMPARE(chips[0].value, QStringLiteral("On"));
        QCOMPARE(chips[0].tone, Tone::good);
        chips = guardChips({.killSwitchEnabled = true, .killSwitchEngaged = true, .engagedChip = "held"});
        QCOMPARE(chips[0].value, QStringLiteral("held"));
        QCOMPARE(chips[0].tone, Tone::warn);
    }

    // Fault 2: "All guards holding" only when every guard holds.
    void summaries_data()
    {
        QTest::addColumn<GuardState>("state");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Role>("role");
        QTest::newRow("idle") << GuardState::verified << false << "Idle" << Role::muted;
        QTest::newRow("holding") << GuardState::verified << true << "All guards holding" << Role::muted;
        QTest::newRow("off holds") << GuardState::off << true << "All guards holding" << Role::muted;
        QTest::newRow("checking") << GuardState::checking << true << "Checking guards…" << Role::muted;
        QTest::newRow("unmeasured") << GuardState::unmeasured << true << "Some guards not measured" << Role::warn;
        QTest::newRow("leaking") << GuardState::leaking << true << "A guard is leaking" << Role::danger;
        QTest::newRow("leaking, idle") << GuardState::leaking << false << "A guard is leaking" << Role::danger;
    }
    void summaries()
    {
        QFETCH(GuardState, state);
        QFETCH(bool, connected);
        QFETCH(QString, text);
        QFETCH(Role, role);
        const Summary summary = securitySummary(reportWith(state), connected);
        QCOMPARE(summary.text, text);
        QCOMPARE(summary.role, role);
        QCOMPARE(summary.leaking, state == GuardState::leaking);
    }

    void cardAndRouteTexts()
    {
        const ClientOrigin none = ClientOrigin::empty();
        const ClientOrigin de = ClientOrigin::fromJson(Json{{"ip", "198.51.100.7"}, {"country", "DE"}});
        QCOMPARE(routeTitle(std::nullopt, de), QStringLiteral("No location selected"));
        QCOMPARE(routeTitle(server("a"), de), QStringLiteral("Germany → Tokyo"));
        QCOMPARE(routeTitle(server("a"), none), QStringLiteral("Tokyo"));
        const QString place = server("a").place();
        QVERIFY(!place.isEmpty());
        QCOMPARE(cardSubtitle(server("a", 0), std::nullopt), place + QStringLiteral(" · 203.0.113.5 · 0% load"));
        QCOMPARE(cardSubtitle(server("a"), -1), place + QStringLiteral(" · 203.0.113.5"));
        QCOMPARE(cardSubtitle(server("a"), 42), place + QStringLiteral(" · 203.0.113.5 · 42 ms"));
        QCOMPARE(cardSubtitle(std::nullopt, 42), QStringLiteral("Tap to pick a server"));
        QCOMPARE(cardTitle(std::nullopt), QStringLiteral("Choose a location"));

        const auto ip = [](const QList<MetaItem>& items) { return items[2].value; };
        QCOMPARE(ip(metaItems(VpnState::connected, VpnStats::zero, server("a"), de)), QStringLiteral("203.0.113.5"));
        QCOMPARE(ip(metaItems(VpnState::connected, VpnStats::zero, std::nullopt, de)), QStringLiteral("—"));
        QCOMPARE(ip(metaItems(VpnState::disconnected, VpnStats::zero, server("a"), de)),
                 QStringLiteral("198.51.100.7"));
        QCOMPARE(ip(metaItems(VpnState::disconnected, VpnStats::zero, server("a"), none)), QStringLiteral("—"));
        QCOMPARE(metaItems(VpnState::disconnected, VpnStats::zero, std::nullopt, none).size(), 3);
        QCOMPARE(metaItems(VpnState::disconnected, VpnStats::zero, server("a"), none).last().value,
                 QStringLiteral("VLESS"));
    }

    void layoutFollowsTheWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("819") << 819 << false;
        QTest::newRow("1020") << 1020 << true;
        QTest::newRow("600") << 600 << false;
    }
    void layoutFollowsTheWindow()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        m_fixture = std::make_unique<AppStateFixture>();
        addServer();
        show(width);
        QCOMPARE(m_home->isWide(), wide);
        QCOMPARE(m_home->connectButton()->isVisible(), !wide);
        QCOMPARE(m_home->barButton()->isVisible(), wide);
        QCOMPARE(m_home->map()->params().showLabels, wide);
        QCOMPARE(m_home->map()->params().cover, !wide);
        for (QWidget* view : m_home->findChildren<QWidget*>()) {
            QVERIFY(view->width() >= 0 && view->height() >= 0);
        }
        QVERIFY(m_home->serverCard()->geometry().bottom() <= 700);
        // Wide, the cards float over the map and its labels keep out from under them.
        const QList<QRectF> cover = m_home->map()->labelCover();
        QCOMPARE(cover.contains(QRectF(m_home->serverCard()->geometry().translated(-m_home->map()->pos()))), wide);
        QCOMPARE(cover.contains(QRectF(m_home->securityPanel()->geometry().translated(-m_home->map()->pos()))), wide);
        // Crossing the threshold changes the layout in place, with the same map.
        MapCanvas* map = m_home->map();
        m_window->resize(wide ? 819 : 820, 700);
        QTRY_COMPARE(m_home->isWide(), !wide);
        QCOMPARE(m_home->map(), map);
    }

    void metaLineWrapsInsideTheBar_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wraps");
        QTest::newRow("1020") << 1020 << false;
        QTest::newRow("600") << 600 << false;
        QTest::newRow("420") << 420 << true;
    }
    // Items that do not fit move whole to the next line, and the bar grows to hold every line.
    void metaLineWrapsInsideTheBar()
    {
        QFETCH(int, width);
        QFETCH(bool, wraps);
        m_fixture = std::make_unique<AppStateFixture>();
        addServer();
        show(width);
        HomeMetaLine* meta = m_home->metaLine();
        QTRY_COMPARE(meta->shownItems().size(), 4);
        QVERIFY(meta->shownItems().contains(QStringLiteral("Protocol VLESS")));
        const int oneLine = meta->heightForWidth(100000);
        QCOMPARE(meta->height() > oneLine, wraps);
        QWidget* bar = meta->parentWidget();
        QVERIFY(bar->rect().contains(meta->geometry()));
        QVERIFY(meta->geometry().bottom() <= bar->height() - 12);
    }

    void noServers()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        show();
        QCOMPARE(m_home->routeText(), QStringLiteral("No location selected"));
        QCOMPARE(m_home->serverCard()->titleText(), QStringLiteral("Choose a location"));
        QCOMPARE(m_home->serverCard()->subtitleText(), QStringLiteral("Tap to pick a server"));
        QVERIFY(m_home->map()->params().nodes.isEmpty());
        QCOMPARE(m_home->map()->params().arcState, ArcState::none);
        QCOMPARE(m_home->metaLine()->shownItems().size(), 3);
        QCOMPARE(m_home->statePill()->text(), QStringLiteral("OFFLINE"));
        QVERIFY(!m_home->banner()->isVisible());
        QVERIFY(!m_home->errorPanel()->isVisible());
        // The card still opens the locations, by click and by key.
        QTest::mouseClick(m_home->serverCard(), Qt::LeftButton, {}, m_home->serverCard()->rect().center());
        QCOMPARE(m_opened, 1);
        m_home->serverCard()->setFocus();
        QTest::keyClick(m_home->serverCard(), Qt::Key_Space);
        QCOMPARE(m_opened, 2);
    }

    void connectedThroughTheStandIn()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        m_fixture->panel.setOrigin(QStringLiteral("198.51.100.7"), QStringLiteral("DE"));
        QVERIFY(m_fixture->signIn());
        show();
        QVERIFY(m_home->routeText().startsWith(QStringLiteral("Germany → ")));
        QVERIFY(m_home->metaLine()->shownItems().contains(QStringLiteral("Public IP 198.51.100.7")));
        QCOMPARE(m_home->map()->params().arcState, ArcState::selected);
        QVERIFY(m_home->map()->params().home.has_value());
        QTest::mouseClick(m_home->barButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, 30000);
        QTRY_COMPARE(m_home->statePill()->text(), QStringLiteral("CONNECTED"));
        QVERIFY(!m_home->statePill()->pulsing());
        QCOMPARE(m_home->barButton()->text(), QStringLiteral("Disconnect"));
        QCOMPARE(m_home->map()->params().arcState, ArcState::connected);
        QVERIFY(m_home->metaLine()->shownItems().contains(QStringLiteral("Public IP 127.0.0.1")));
        // The exit is seen from the server's country and the clock agrees with it.
        QTRY_COMPARE_WITH_TIMEOUT(m_home->securityPanel()->summary().text, QStringLiteral("All guards holding"), 15000);
        QCOMPARE(m_home->securityPanel()->chips().first()->chip().value, QStringLiteral("On"));
        QTest::mouseClick(m_home->barButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::disconnected, 30000);
        QTRY_COMPARE(m_home->barButton()->text(), QStringLiteral("Connect"));
        QTRY_COMPARE(m_home->securityPanel()->summary().text, QStringLiteral("Idle"));
    }

    void connectingShowsCancel()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        addServer();
        m_fixture->cueCore("{\"listen_delay_ms\": 20000}");
        show();
        QTest::mouseClick(m_home->barButton(), Qt::LeftButton);
        QTRY_COMPARE(m_home->statePill()->text(), QStringLiteral("CONNECTING"));
        QVERIFY(m_home->statePill()->pulsing());
        QVERIFY(m_home->barButton()->isBusy());
        QCOMPARE(m_home->barButton()->text(), QStringLiteral("Cancel"));
        QCOMPARE(m_home->map()->params().arcState, ArcState::connecting);
        QTest::mouseClick(m_home->barButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::disconnected, 30000);
        QTRY_VERIFY(!m_home->barButton()->isBusy());
    }

    // Fault 2 against the real guards: a held lookup is checking; a server without a country leaves the exit
    // unmeasured, never holding.
    void guardsWhileConnected()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        m_fixture->panel.setOrigin(QStringLiteral("198.51.100.7"), QStringLiteral("DE"));
        korvtest::PanelFixture::Json nowhere = korvtest::PanelFixture::server(QStringLiteral("Nowhere"), 443);
        nowhere["country"] = "";
        QVERIFY(m_fixture->signIn());
        m_fixture->panel.setServers("alice", {nowhere});
        m_fixture->run(state().refresh());
        QCOMPARE(state().servers().size(), 1);
        m_fixture->run(state().setGuard({.dns = true}));
        m_fixture->holdLookups(true);
        show();
        m_fixture->run(state().connect());
        QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, 30000);
        QTRY_COMPARE(m_home->securityPanel()->summary().text, QStringLiteral("Checking guards…"));
        QTRY_VERIFY(m_fixture->heldLookups() > 0);
        m_fixture->releaseLookups();
        QTRY_COMPARE_WITH_TIMEOUT(m_home->securityPanel()->summary().text, QStringLiteral("Some guards not measured"),
                                  15000);
        QCOMPARE(m_home->securityPanel()->summary().role, Role::warn);
        QCOMPARE(state().leakReport().exit, GuardState::unmeasured);
        const QList<HomeGuardChip*> chips = m_home->securityPanel()->chips();
        const auto exit = std::find_if(chips.cbegin(), chips.cend(),
                                       [](HomeGuardChip* chip) { return chip->chip().label == "Exit IP"; });
        QVERIFY(exit != chips.cend());
        QCOMPARE((*exit)->chip().tone, Tone::unmeasured);
        QVERIFY((*exit)->toolTip().contains(QStringLiteral("Seen from")));
        // Later checks answer at once, so none is left waiting when the suite ends.
        m_fixture->holdLookups(false);
        m_fixture->releaseLookups();
    }

    // Fault 1: the chip says what the kill switch holds in each mode.
    void killSwitchChip_data()
    {
        QTest::addColumn<bool>("vpnMode");
        QTest::addColumn<QString>("chip");
        QTest::newRow("proxy") << false << "Engaged — system proxy held";
        QTest::newRow("vpn") << true << "Engaged — traffic not held";
    }
    void killSwitchChip()
    {
        QFETCH(bool, vpnMode);
        QFETCH(QString, chip);
        m_fixture = std::make_unique<AppStateFixture>(AppStateFixture::Options{.vpnMode = vpnMode});
        addServer();
        show();
        m_fixture->run(state().connect());
        QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, 30000);
        // The core crashes while connected.
        const std::optional<qint64> pid = AppStateFixture::corePid();
        QVERIFY(pid);
        ::kill(pid_t(*pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(state().killSwitchEngaged(), 15000);
        QTRY_COMPARE(m_home->securityPanel()->chips().first()->chip().value, chip);
        QCOMPARE(m_home->securityPanel()->chips().first()->chip().tone, Tone::warn);
    }

    void nodesBuildOnlyWhenServersOrPingsChange()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        addServer(QStringLiteral("Tokyo 1"));
        show();
        const int first = m_home->nodeBuilds();
        QCOMPARE(m_home->map()->params().nodes.size(), 1);
        state().dismissUpdateNotice();
        state().clearConnectionError();
        settle();
        QCOMPARE(m_home->nodeBuilds(), first);
        m_fixture->run(state().refreshSelectedPing());
        QTRY_COMPARE(m_home->nodeBuilds(), first + 1);
        QVERIFY(m_home->map()->params().nodes.first().ping.has_value());
        addServer(QStringLiteral("Osaka 2"));
        QTRY_COMPARE(m_home->map()->params().nodes.size(), 2);
    }

    void mapTapSelects()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        addServer(QStringLiteral("Tokyo 1"));
        addServer(QStringLiteral("Osaka 2"));
        show();
        const QList<ServerConfig> servers = state().servers();
        QCOMPARE(state().selectedServer()->id(), servers.first().id());
        const MapNode node = m_home->map()->params().nodes.last();
        MapPainter view;
        view.projection = m_home->map()->projection();
        view.zoom = m_home->map()->zoom();
        view.pan = m_home->map()->pan();
        const QPoint at = view.toScreen(node.lonLat).toPoint();
        QTest::mouseClick(m_home->map(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(state().selectedServer()->id(), servers.last().id());
        QTRY_COMPARE(m_home->map()->params().selectedId, std::optional<int>(node.id));
    }

    // The bar and the panels over the map repaint only the bands a map frame marks, yet the window ends as a
    // whole repaint paints it: a pulse under a panel's translucent box or shadow shows through it.
    void partialFramesUnderThePanelsAddUpToAWholeRepaint_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("dark") << Brightness::dark;
        QTest::newRow("light") << Brightness::light;
    }
    void partialFramesUnderThePanelsAddUpToAWholeRepaint()
    {
        QFETCH(Brightness, brightness);
        KorvTheme::setBrightness(brightness);
        m_fixture = std::make_unique<AppStateFixture>();
        // Every city of the table once, so nodes lie under the bar, the card, the security panel and their shadows.
        const quint16 port = m_fixture->listen();
        QStringList links;
        for (size_t i = 0; i < cityCoords.size(); ++i) {
            QString city = QString(cityCoords[i].key);
            city[0] = city[0].toUpper();
            links.append(AppStateFixture::link(city + QStringLiteral(" 1"), quint16(port + i)));
        }
        m_fixture->importLinks(links);
        ManualFrameClock line;
        show(1020, 700, &line);
        settle();
        QCOMPARE(m_home->map()->params().nodes.size(), qsizetype(cityCoords.size()));
        // Past the intro and the arc's drawing, which repaint the whole map.
        line.advance(1000);
        settle();
        PartialPaints partial;
        m_home->map()->installEventFilter(&partial);
        for (int i = 0; i < 240; ++i) {
            line.advance(16);
            settle();
        }
        QVERIFY(partial.count > 150);
        // No node lies under the bar's texts: bands across the route and the meta line, as a frame marks them.
        const QRect bar = m_home->findChild<QWidget*>(QStringLiteral("statusBar"))->geometry();
        const QRect meta(m_home->metaLine()->mapTo(m_home, QPoint()), m_home->metaLine()->size());
        const QPoint canvas = m_home->map()->pos();
        QRegion bands(QRect(0, bar.top() + 18, bar.right(), 5).translated(-canvas.x(), -canvas.y()));
        bands += QRect(0, meta.center().y(), bar.right(), 3).translated(-canvas.x(), -canvas.y());
        m_home->map()->update(bands);
        settle();
        const QImage shown = m_window->screen()->grabWindow(m_window->winId()).toImage();
        const auto [difference, at] = korvtest::largestDifference(shown, m_window->grab().toImage());
        QVERIFY2(difference <= 2,
                 qPrintable(QStringLiteral("%1 per channel at %2, %3").arg(difference).arg(at.x()).arg(at.y())));
    }

    void noticesStackUnderTheBar()
    {
        // VPN mode without administrator rights: the connect is refused at once.
        m_fixture = std::make_unique<AppStateFixture>(AppStateFixture::Options{.vpnMode = true});
        Elevation::overrideElevated(false);
        QVERIFY(m_fixture->signIn());
        m_fixture->update.setUpdateAnswer(korvtest::UpdateFixture::Answer::installable);
        m_fixture->run(state().checkForUpdate());
        m_fixture->run(state().connect());
        QVERIFY(state().connectionError());
        show();
        QVERIFY(m_home->banner()->isVisible());
        QVERIFY(m_home->errorPanel()->isVisible());
        const QRect bar = m_home->findChild<QWidget*>(QStringLiteral("statusBar"))->geometry();
        QCOMPARE(m_home->banner()->geometry().top(), bar.bottom() + 1 + 8);
        QCOMPARE(m_home->errorPanel()->geometry().top(), m_home->banner()->geometry().bottom() + 1 + 8);
        state().clearConnectionError();
        QTRY_VERIFY(!m_home->errorPanel()->isVisible());
    }
};

const korvtest::SuiteRegistration testHomeDetailedSuite{"test_home_detailed",
                                                        korvtest::run<TestHomeDetailed, korvtest::AppKind::widgets>};

#include "test_home_detailed.moc"
