#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <csignal>

#include "app_state_fixture.h"
#include "host_recorders.h"
#include "paint_check.h"
#include "screens/home_banner.h"
#include "screens/home_connect_button.h"
#include "screens/home_detailed.h"
#include "screens/home_screen.h"
#include "screens/home_texts.h"
#include "screens/shell.h"
#include "screens/simple_home.h"
#include "screens/simple_server_card.h"
#include "screens/state_headline.h"
#include "services/assets.h"
#include "services/vpn/elevation.h"
#include "standin/controls.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/elevated_restart.h"
#include "widgets/tunnel_orb.h"

using korvtest::AppStateFixture;

namespace {

QString toastText(QWidget* window)
{
    auto* toast = window->findChild<QWidget*>(QStringLiteral("korvToast"));
    auto* label = toast ? toast->findChild<QLabel*>() : nullptr;
    return label ? label->text() : QString();
}

} // namespace

class TestHomeScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<korvtest::RecordingHost> m_host;
    std::unique_ptr<KorvShell> m_shell;

    void makeFixture(AppStateFixture::Options options = {})
    {
        m_fixture = std::make_unique<AppStateFixture>(options);
        m_fixture->run(m_fixture->storage().setDetailedHome(false));
    }
    KorvShell& shell(QSize size = {1020, 700})
    {
        m_shell = std::make_unique<KorvShell>(m_fixture->state(), m_host->services());
        m_shell->resize(size);
        m_shell->show();
        if (!QTest::qWaitForWindowExposed(m_shell.get())) {
            qFatal("shell not exposed");
        }
        return *m_shell;
    }
    HomeScreen* home() const { return qobject_cast<HomeScreen*>(m_shell->page()); }
    SimpleHome* simple() const { return home() ? home()->simpleHome() : nullptr; }
    HomeBanner* banner() const { return simple()->banner(); }
    bool bannerShown() const { return simple() && !banner()->isHidden(); }
    // A disconnect refreshes the sources without waiting: let that end before the store goes.
    void awaitRefreshAfter(const std::optional<QDateTime>& before)
    {
        // Not every disconnect refreshes (a dead tunnel in VPN mode leaves nothing to refresh through).
        const bool refreshed = QTest::qWaitFor([&] { return m_fixture->state().lastRefresh() != before; }, 5000);
        Q_UNUSED(refreshed);
        m_fixture->run(m_fixture->storage().flush());
    }
    void connectThroughTheButton()
    {
        QTest::mouseClick(simple()->connectButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->state().vpnState(), VpnState::connected, 20000);
    }

private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
    }
    void init() { m_host = std::make_unique<korvtest::RecordingHost>(); }
    void cleanup()
    {
        m_shell.reset();
        // Writes the state started without waiting (the last server, cached servers) end before the store goes.
        for (int round = 0; m_fixture && round < 6; ++round) {
            try {
                m_fixture->run(m_fixture->storage().flush());
            } catch (const StorageError&) { }
            QCoreApplication::processEvents();
        }
        m_host.reset();
        m_fixture.reset();
        standin::setElevationHelper("/usr/bin/pkexec");
    }

    void connectLooks_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<VpnState>("state");
        QTest::addColumn<bool>("canConnect");
        QTest::addColumn<QString>("label");
        QTest::addColumn<ConnectLook::Mark>("mark");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<ConnectLook::Fill>("fill");
        QTest::addColumn<bool>("glow");
        using M = ConnectLook::Mark;
        using F = ConnectLook::Fill;
        QTest::newRow("idle") << false << VpnState::disconnected << true << "Connect" << M::bolt << true << F::accent
                              << true;
        QTest::newRow("connected") << false << VpnState::connected << true << "Disconnect" << M::power << true
                                   << F::danger << false;
        QTest::newRow("connecting") << true << VpnState::connecting << true << "Connecting… tap to cancel" << M::spinner
                                    << true << F::accent << true;
        QTest::newRow("disconnecting") << true << VpnState::disconnecting << true << "Stopping…" << M::spinner << false
                                       << F::disabled << false;
        QTest::newRow("unavailable") << false << VpnState::disconnected << false << "Unavailable" << M::bolt << false
                                     << F::disabled << false;
        QTest::newRow("unavailable connected")
            << false << VpnState::connected << false << "Unavailable" << M::power << false << F::disabled << false;
        QTest::newRow("busy unavailable") << true << VpnState::connecting << false << "Connecting… tap to cancel"
                                          << M::spinner << true << F::disabled << false;
        QTest::newRow("error") << false << VpnState::error << true << "Connect" << M::bolt << true << F::accent << true;
    }
    void connectLooks()
    {
        QFETCH(bool, busy);
        QFETCH(VpnState, state);
        QFETCH(bool, canConnect);
        const ConnectLook look = connectLook(busy, state, canConnect);
        QTEST(look.label, "label");
        QTEST(look.mark, "mark");
        QTEST(look.enabled, "enabled");
        QTEST(look.fill, "fill");
        QTEST(look.glow, "glow");
    }

    void headlines_data()
    {
        QTest::addColumn<VpnState>("state");
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("idle") << VpnState::disconnected << true << "Disconnected"
                              << "Not connected"
                              << "Your traffic is not being protected";
        QTest::newRow("connecting") << VpnState::connecting << true << "Connecting"
                                    << "Establishing tunnel…"
                                    << "Negotiating with Frankfurt, Germany";
        QTest::newRow("connecting, no server") << VpnState::connecting << false << "Connecting"
                                               << "Establishing tunnel…"
                                               << "Negotiating with the server";
        QTest::newRow("connected") << VpnState::connected << true << "Connected"
                                   << "You're protected"
                                   << "Routed through Frankfurt, Germany";
        QTest::newRow("connected, no server") << VpnState::connected << false << "Connected"
                                              << "You're protected"
                                              << "Encrypted tunnel active";
        QTest::newRow("disconnecting") << VpnState::disconnecting << true << "Disconnecting"
                                       << "Closing tunnel…"
                                       << "Restoring your direct connection";
        QTest::newRow("error") << VpnState::error << true << "Error"
                               << "Connection failed"
                               << "Check the details below";
    }
    void headlines()
    {
        QFETCH(VpnState, state);
        QFETCH(bool, withServer);
        ServerConfig::Fields fields;
        fields.uid = QStringLiteral("u");
        fields.name = QStringLiteral("Edge");
        fields.region = QStringLiteral("Frankfurt");
        fields.country = QStringLiteral("DE");
        const std::optional<ServerConfig> server =
            withServer ? std::optional(ServerConfig(fields)) : std::optional<ServerConfig>();
        const HomeHeadline headline = homeHeadline(state, server);
        QTEST(headline.pill, "pill");
        QTEST(headline.title, "title");
        if (withServer && (state == VpnState::connecting || state == VpnState::connected)) {
            QVERIFY(headline.subtitle.endsWith(server->displayLocation()));
        } else {
            QTEST(headline.subtitle, "subtitle");
        }
        QCOMPARE(headline.pulse, state == VpnState::connected);
    }

    void latencyTexts()
    {
        QCOMPARE(homeLatencyText(std::nullopt), QStringLiteral("— ms"));
        QCOMPARE(homeLatencyText(-1), QStringLiteral("unreachable"));
        QCOMPARE(homeLatencyText(0), QStringLiteral("0 ms"));
        QCOMPARE(homeLatencyText(37), QStringLiteral("37 ms"));
    }

    // The shown sections by the height left for the body: 34 px above it and 18 (wide) or 86 (narrow) below.
    void sectionsByAvailableHeight_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("tiles");
        QTest::addColumn<bool>("quota");
        QTest::newRow("wide 559") << QSize(1020, 40 + 34 + 18 + 559) << false << false;
        QTest::newRow("wide 560") << QSize(1020, 40 + 34 + 18 + 560) << true << false;
        QTest::newRow("wide 659") << QSize(1020, 40 + 34 + 18 + 659) << true << false;
        QTest::newRow("wide 660") << QSize(1020, 40 + 34 + 18 + 660) << true << true;
        QTest::newRow("narrow 559") << QSize(600, 40 + 34 + 86 + 559) << false << false;
        QTest::newRow("narrow 560") << QSize(600, 40 + 34 + 86 + 560) << true << false;
        QTest::newRow("narrow 660") << QSize(600, 40 + 34 + 86 + 660) << true << true;
    }
    void sectionsByAvailableHeight()
    {
        QFETCH(QSize, window);
        makeFixture();
        QVERIFY(m_fixture->signIn());
        shell(window);
        QVERIFY(simple());
        QCOMPARE(simple()->height(), window.height() - 40 - 34 - (window.width() >= 900 ? 18 : 86));
        QTEST(simple()->showsSpeedTiles(), "tiles");
        QTEST(simple()->showsQuota(), "quota");
        // Without an account there is no quota card, however tall.
        if (simple()->showsQuota()) {
            QCOMPARE(simple()->quotaText(), QStringLiteral("12.50 / 100 GB 87.50 GB remaining"));
        }
    }

    void orbSizeFollowsTheMiddle_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<qreal>("size");
        QTest::newRow("short") << QSize(1020, 500) << 96.0;
        QTest::newRow("wide tall") << QSize(1020, 1400) << 200.0;
        QTest::newRow("narrow tall") << QSize(600, 1400) << 236.0;
    }
    void orbSizeFollowsTheMiddle()
    {
        QFETCH(QSize, window);
        makeFixture();
        shell(window);
        QTEST(simple()->orb()->orbSize(), "size");
        // Nothing laid out overlaps the button and the card.
        QVERIFY(simple()->connectButton()->geometry().bottom() < simple()->serverCard()->geometry().top());
    }

    void noServerAndTheCardOpensLocations()
    {
        makeFixture();
        KorvShell& s = shell();
        QCOMPARE(simple()->serverCard()->text(), QStringLiteral("No servers assigned to your account yet"));
        QCOMPARE(simple()->headerText(), QStringLiteral("Korvandish"));
        QVERIFY(!bannerShown());
        QCOMPARE(simple()->connectButton()->text(), QStringLiteral("Connect"));
        QTest::mouseClick(simple()->serverCard()->body(), Qt::LeftButton);
        QTRY_COMPARE(s.currentPage(), PageKey::locations);
    }

    void connectAndDisconnectThroughTheButton()
    {
        makeFixture();
        m_fixture->importLinks({m_fixture->linkToListener("Edge")});
        shell();
        QTRY_COMPARE(simple()->serverCard()->text(), QStringLiteral("Edge"));
        connectThroughTheButton();
        QTRY_COMPARE(simple()->connectButton()->text(), QStringLiteral("Disconnect"));
        QCOMPARE(simple()->headline()->headline().title, QStringLiteral("You're protected"));
        QVERIFY(simple()->orb()->state() == VpnState::connected);
        QTRY_VERIFY(simple()->serverCard()->latencyText().endsWith(QStringLiteral(" ms")));
        const std::optional<QDateTime> refreshed = m_fixture->state().lastRefresh();
        QTest::keyClick(simple()->connectButton(), Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->state().vpnState(), VpnState::disconnected, 20000);
        awaitRefreshAfter(refreshed);
        QTRY_COMPARE(simple()->connectButton()->text(), QStringLiteral("Connect"));
        QCOMPARE(simple()->headline()->headline().title, QStringLiteral("Not connected"));
    }

    void elevationComesFirst()
    {
        makeFixture();
        m_fixture->importLinks({m_fixture->linkToListener("Edge")});
        m_fixture->run(m_fixture->storage().setVpnMode(true));
        Elevation::overrideElevated(false);
        m_fixture->run(m_fixture->state().connect());
        QVERIFY(m_fixture->state().connectionError().has_value());
        shell();
        QTRY_VERIFY(bannerShown());
        QCOMPARE(banner()->alert().title, QStringLiteral("VPN mode needs administrator rights"));
        QCOMPARE(banner()->alert().tone, HomeTone::warn);
        QVERIFY(banner()->primaryButton());
        QVERIFY(!banner()->secondaryButton());
    }

    void restartElevated_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("declined") << false;
    }
    void restartElevated()
    {
        QFETCH(bool, accepted);
        makeFixture();
        m_fixture->importLinks({m_fixture->linkToListener("Edge")});
        m_fixture->run(m_fixture->storage().setVpnMode(true));
        Elevation::overrideElevated(false);
        emit m_fixture->state().changed();
        standin::setElevationHelper(accepted ? "/bin/true" : "/nonexistent/helper");
        KorvShell& s = shell();
        QTRY_VERIFY(bannerShown());
        QWidget* restart = banner()->primaryButton();
        QTest::mouseClick(restart, Qt::LeftButton);
        // The restart shuts the state down, then waits on the elevation helper, a child process: seconds on a
        // loaded machine under the sanitizers.
        QTRY_VERIFY_WITH_TIMEOUT(!elevatedRestartRunning(), 30000);
        if (accepted) {
            QCOMPARE(m_host->endCodes, QList<int>{0});
        } else {
            QVERIFY(m_host->endCodes.isEmpty());
            QTRY_COMPARE(toastText(&s), QString::fromUtf8(notRestartedText));
            QCOMPARE(m_fixture->state().vpnState(), VpnState::disconnected);
            QCOMPARE(simple()->connectButton()->text(), QStringLiteral("Connect"));
        }
    }

    void blockedAccount()
    {
        makeFixture();
        m_fixture->panel.addAccount("alice", "secret");
        QVERIFY(m_fixture->signIn("alice", "secret"));
        // A reason from the panel with markup, controls and blank lines is shown as typed, in two lines.
        const QString reason = QStringLiteral("<img src=x> <b>Payment</b>\n\noverdue\t") + QString(10000, u'x');
        m_fixture->panel.setCanConnect("alice", false, reason);
        m_fixture->run(m_fixture->state().refresh());
        shell();
        QTRY_VERIFY(bannerShown());
        QCOMPARE(banner()->alert().title, QStringLiteral("Account not active"));
        QCOMPARE(banner()->alert().tone, HomeTone::warn);
        QCOMPARE(banner()->alert().body, reason);
        const QStringList lines = banner()->bodyLines();
        QVERIFY(lines.size() <= 2);
        QVERIFY(lines.first().startsWith(QStringLiteral("<img src=x>")));
        QCOMPARE(simple()->connectButton()->text(), QStringLiteral("Unavailable"));
        QVERIFY(!simple()->connectButton()->look().enabled);
        QVERIFY(simple()->headerText().startsWith(QStringLiteral("Korvandish alice")));
        // A refused connect adds its error: same title, the reason, in danger.
        m_fixture->run(m_fixture->state().connect());
        QTRY_COMPARE(banner()->alert().tone, HomeTone::danger);
        QCOMPARE(banner()->alert().body, reason);
    }

    // At the window's height, the state words start under the alert and the session line ends above the button.
    void theMiddleBlockStaysBetweenAlertAndButton_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1020, 700);
        QTest::newRow("narrow") << QSize(860, 700);
        QTest::newRow("phone") << QSize(600, 700);
    }
    void theMiddleBlockStaysBetweenAlertAndButton()
    {
        QFETCH(QSize, size);
        makeFixture();
        m_fixture->importLinks({m_fixture->linkToListener("Edge")});
        m_fixture->cueCore(R"({"fail_line": "FATAL[0000] start service: listen tcp: address already in use"})");
        m_fixture->run(m_fixture->state().connect());
        shell(size);
        QTRY_VERIFY(bannerShown());
        QApplication::processEvents();
        QVERIFY(simple()->headline()->geometry().top() > banner()->geometry().bottom());
        QVERIFY(simple()->orb()->geometry().center().y() < simple()->connectButton()->geometry().top());
        QVERIFY(simple()->sessionRect().bottom() < simple()->connectButton()->geometry().top());
        // The port sentence is followed by the core's log in the error; the alert says the sentence alone.
        QVERIFY(m_fixture->state().connectionError()->contains(QStringLiteral("[app] ")));
        QCOMPARE(banner()->alert().body, m_fixture->state().connectionError()->section(QLatin1Char('\n'), 0, 0));
    }

    void connectionError()
    {
        makeFixture();
        m_fixture->importLinks({m_fixture->linkToListener("Edge")});
        m_fixture->cueCore(R"({"fail_line": "FATAL[0000] start service: bad things", "fail_code": 1})");
        shell();
        m_fixture->run(m_fixture->state().connect());
        QTRY_VERIFY(bannerShown());
        QCOMPARE(banner()->alert().title, QStringLiteral("Could not connect"));
        QCOMPARE(banner()->alert().tone, HomeTone::danger);
        // The sentence alone: the core's log lines after it stay in the log views.
        const QString error = m_fixture->state().connectionError().value_or(QString());
        QTRY_COMPARE(banner()->alert().body, error.section(QLatin1Char('\n'), 0, 0));
        QVERIFY(!banner()->alert().body.isEmpty());
    }

    // The kill switch's banner says what is held: the system proxy in proxy mode, nothing in VPN mode.
    void killSwitchBanner_data()
    {
        QTest::addColumn<bool>("vpnMode");
        QTest::addColumn<QString>("title");
        QTest::newRow("proxy, held") << false << "Kill switch active — proxy traffic blocked";
        QTest::newRow("vpn, not held") << true << "Tunnel dropped — traffic is not protected";
    }
    void killSwitchBanner()
    {
        QFETCH(bool, vpnMode);
        makeFixture({.vpnMode = vpnMode});
        m_fixture->importLinks({m_fixture->linkToListener("Edge")});
        shell();
        connectThroughTheButton();
        const std::optional<qint64> pid = AppStateFixture::corePid();
        QVERIFY(pid);
        ::kill(static_cast<pid_t>(*pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture->state().killSwitchEngaged(), 20000);
        QTRY_VERIFY(bannerShown() && banner()->alert().kind == HomeAlert::Kind::killSwitch);
        QTEST(banner()->alert().title, "title");
        QCOMPARE(banner()->alert().body, m_fixture->state().killSwitchTexts().bannerBody);
        QCOMPARE(banner()->alert().tone, HomeTone::danger);
        QVERIFY(banner()->primaryButton());
        const std::optional<QDateTime> refreshed = m_fixture->state().lastRefresh();
        QTest::mouseClick(banner()->secondaryButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->state().killSwitchEngaged(), 20000);
        awaitRefreshAfter(refreshed);
        QTRY_VERIFY(!bannerShown() || banner()->alert().kind != HomeAlert::Kind::killSwitch);
        QTRY_COMPARE(m_fixture->windowsProxy(), QStringLiteral("on ") + AppStateFixture::userProxy());
    }

    void viewModeBarSwitchesTheStoredMode()
    {
        makeFixture();
        shell();
        QVERIFY(!home()->isDetailed());
        QWidget* bar = home()->viewModeBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 4, bar->height() / 2));
        QTRY_VERIFY(home()->isDetailed());
        QVERIFY(m_fixture->storage().detailedHome());
        QVERIFY(qobject_cast<DetailedHome*>(home()->body()));
        QVERIFY(!home()->simpleHome());
        // The current segment does nothing; Space switches back.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 4, bar->height() / 2));
        QApplication::processEvents();
        QVERIFY(m_fixture->storage().detailedHome());
        QTest::keyClick(bar, Qt::Key_Space);
        QTRY_VERIFY(!home()->isDetailed());
        QVERIFY(home()->simpleHome());
    }

    void aThemeChangeKeepsThePage()
    {
        makeFixture();
        KorvShell& s = shell();
        const QPointer<QWidget> page = s.page();
        const QColor darkCorner = korvtest::pixel(s, QPoint(s.width() - 3, s.height() - 3));
        KorvTheme::setBrightness(Brightness::light);
        s.setPalette(buildKorvTheme(Brightness::light).palette);
        QApplication::processEvents();
        QCOMPARE(s.page(), page.data());
        QVERIFY(korvtest::pixel(s, QPoint(s.width() - 3, s.height() - 3)) != darkCorner);
        KorvTheme::setBrightness(Brightness::dark);
    }

    // A subtitle's descenders are drawn whole: the widget is as tall as the pill and both lines.
    void theSubtitleFitsTheHeadline()
    {
        StateHeadline headline(HomeHeadline{.pill = QStringLiteral("CONNECTED"),
                                            .tone = HomeTone::accent,
                                            .title = QStringLiteral("You're protected"),
                                            .subtitle = QStringLiteral("gypsy jigs quietly")});
        headline.resize(400, headline.height());
        const QImage image = headline.grab().toImage();
        const QRgb background = image.pixel(0, 0);
        int lowest = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != background) {
                    lowest = y;
                    break;
                }
            }
        }
        QVERIFY(lowest > headline.pill()->geometry().bottom());
        QVERIFY2(lowest < image.height() - 1,
                 qPrintable(QStringLiteral("ink on row %1 of %2").arg(lowest).arg(image.height())));
    }

    // After a theme change and a focus move the page, its views' kept pictures too, shows what a page built in that
    // state shows.
    void aThemeChangeShowsWhatANewPageShows()
    {
        makeFixture();
        const auto settled = [this] {
            QVERIFY(QTest::qWaitFor([this] {
                return !simple()->headline()->isFading()
                    && simple()->connectButton()->clock()->state() == QAbstractAnimation::Stopped;
            }));
            QApplication::processEvents();
        };
        shell();
        settled();
        simple()->grab();
        KorvTheme::setBrightness(Brightness::light);
        m_shell->setPalette(buildKorvTheme(Brightness::light).palette);
        m_shell->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_shell.get()));
        simple()->connectButton()->setFocus(Qt::TabFocusReason);
        QVERIFY(simple()->connectButton()->hasFocus());
        settled();
        const QImage warm = simple()->grab().toImage();
        KorvShell& fresh = shell();
        fresh.setPalette(buildKorvTheme(Brightness::light).palette);
        fresh.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&fresh));
        simple()->connectButton()->setFocus(Qt::TabFocusReason);
        settled();
        const QImage cold = simple()->grab().toImage();
        KorvTheme::setBrightness(Brightness::dark);
        const auto [difference, at] = korvtest::largestDifference(warm, cold);
        QVERIFY2(difference <= 2, qPrintable(QStringLiteral("%1 at %2, %3").arg(difference).arg(at.x()).arg(at.y())));
    }
};

const korvtest::SuiteRegistration testHomeScreenSuite{"test_home_screen",
                                                      korvtest::run<TestHomeScreen, korvtest::AppKind::widgets>};

#include "test_home_screen.moc"
