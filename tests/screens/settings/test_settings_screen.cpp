#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app_state_fixture.h"
#include "engine_support.h"
#include "host_recorders.h"
#include "release_server.h"
#include "screens/account_card.h"
#include "screens/app_tunnels_screen.h"
#include "screens/settings_pages.h"
#include "screens/settings_screen.h"
#include "screens/shell.h"
#include "screens/split_tunnel_screen.h"
#include "screens/theme_picker.h"
#include "services/assets.h"
#include "services/command_runner.h"
#include "services/storage.h"
#include "services/vpn/core_manager.h"
#include "services/vpn/elevation.h"
#include "standin/controls.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/keyed_switch.h"
#include "widgets/modal_overlay.h"
#include "widgets/page_stack.h"
#include "widgets/row_list.h"
#include "widgets/window_chrome.h"

using korvtest::AppStateFixture;
using korvtest::FixtureReply;

namespace {

// The settings page as the shell shows it: in a window, with the page stack over it.
struct Page
{
    explicit Page(AppStateFixture::Options options = {})
        : fixture(options)
    {
        // Wide enough for every subtitle to show whole.
        window.resize(2400, 1200);
        stack = new PageStack(&window);
        screen = new SettingsScreen(fixture.state(), services, *stack, &window);
        screen->setGeometry(window.rect());
        stack->raise();
        window.show();
    }

    // The writes the page started end before their store goes.
    ~Page()
    {
        // So does the versions' read the page started.
        const bool read = QTest::qWaitFor([this] { return !screen || !screen->appVersion().isEmpty(); }, 3000);
        Q_UNUSED(read);
        fixture.run(fixture.storage().flush());
    }

    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        return window.findChild<T*>(name);
    }
    KorvListRow* row(const QString& title) const { return screen->findChild<KorvListRow*>(title); }
    KorvSwitch* toggle(const QString& title) const { return screen->findChild<KorvSwitch*>(title); }

    // The dialog, sheet or prompt open now.
    ModalOverlay* overlay() const
    {
        for (auto* open : window.findChildren<ModalOverlay*>()) {
            if (!open->isFinished()) {
                return open;
            }
        }
        return nullptr;
    }
    QAbstractButton* dialogButton(const QString& text) const
    {
        if (ModalOverlay* open = overlay()) {
            for (auto* button : open->findChildren<QAbstractButton*>()) {
                if (button->text() == text) {
                    return button;
                }
            }
        }
        return nullptr;
    }
    // Takes the toasts away, so the next one is the next change's.
    void clearToasts() { qDeleteAll(window.findChildren<QWidget*>(QStringLiteral("korvToast"))); }
    // The toast showing now, or "".
    QString toast() const
    {
        QWidget* shown = window.findChild<QWidget*>(QStringLiteral("korvToast"));
        QLabel* label = shown ? shown->findChild<QLabel*>() : nullptr;
        return label ? label->text() : QString();
    }
    // Types `text` into the open prompt and saves it.
    void answerPrompt(const QString& text)
    {
        QTRY_VERIFY(overlay());
        auto* field = overlay()->findChild<QLineEdit*>();
        QVERIFY(field);
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!overlay());
    }

    AppStateFixture fixture;
    korvtest::RecordingHost host;
    HostServices services = host.services();
    QWidget window;
    PageStack* stack = nullptr;
    QPointer<SettingsScreen> screen;
};

bool stored(Page& page, const QString& key)
{
    const SettingsValues values = readSettingsValues(page.fixture.state(), nullptr);
    const QHash<QString, bool> byKey{
        {"home_detailed", values.detailedHome},   {"kill_switch", values.killSwitch},
        {"auto_connect", values.autoConnect},     {"guard_dns", values.guardDns},
        {"guard_ipv6", values.guardIpv6},         {"guard_webrtc", values.guardWebRtc},
        {"guard_timezone", values.guardTimezone}, {"guard_lan", values.guardLan},
        {"guard_quic", values.guardQuic},         {"bypass_lan", values.bypassLan},
        {"block_ads", values.blockAds},           {"system_proxy", values.systemProxy},
        {"close_to_tray", values.closeToTray},    {"start_minimised", values.startMinimised}};
    return byKey.value(key);
}

void tap(QWidget* widget)
{
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The pushed page's scan of running applications ends before its test does.
void waitForScans(QWidget* page)
{
    if (auto* split = qobject_cast<SplitTunnelScreen*>(page)) {
        QTRY_VERIFY_WITH_TIMEOUT(!split->isLoading(), 20000);
    } else if (auto* tunnels = qobject_cast<AppTunnelsScreen*>(page)) {
        QTRY_VERIFY_WITH_TIMEOUT(!tunnels->isLoading(), 20000);
    }
}

const QString coreAsset = QStringLiteral("sing-box-1.13.18-linux-amd64.tar.gz");

// The stand-in core as a release asset; packing it takes a while, so once per run.
const QByteArray& coreArchive()
{
    static const QByteArray archive = korvtest::releaseArchive(coreAsset, QStringLiteral(KORV_STAND_IN_CORE));
    return archive;
}

// Core downloads come from `server`; a stalled source is given up after `stallLimit`.
void downloadCoresFrom(const korvtest::ReleaseServer& server, std::chrono::milliseconds stallLimit)
{
    CoreManagerOptions options = CoreManager::options();
    options.releaseHost = server.base();
    options.apiHost = server.base();
    options.repository = QStringLiteral("SagerNet/sing-box");
    options.mirrorPrefixes = server.mirrorPrefixes();
    options.idleTimeout = stallLimit;
    options.system = QStringLiteral("linux");
    options.arch = QStringLiteral("amd64");
    CoreManager::setOptions(options);
}

} // namespace

class TestSettingsScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
        KorvTheme::setBrightness(Brightness::dark);
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("plain") << "alice smith"
                               << "AL";
        QTest::newRow("one letter") << "a"
                                    << "A";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("flag first") << QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Berlin")
                                    << QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA ");
        const QString family =
            QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
        QTest::newRow("joined family") << family + QStringLiteral("xy") << family + QStringLiteral("X");
        QTest::newRow("combining accent") << QString::fromUtf8("e\xCC\x81ve") << QString::fromUtf8("E\xCC\x81V");
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(initialsOf(name), initials);
    }

    void versionText()
    {
        QCOMPARE(SettingsScreen::versionText("1.2.0", "45"), QStringLiteral("1.2.0 (45)"));
        QCOMPARE(SettingsScreen::versionText("1.2.0", ""), QStringLiteral("1.2.0"));
        Page page;
        QTRY_VERIFY(!page.screen->appVersion().isEmpty());
        QTRY_COMPARE(page.row("Korvandish client")->subtitleText(),
                     QStringLiteral("Version ") + page.screen->appVersion());
    }

    // Each switch row writes its own preference; nothing is noted while disconnected.
    void switchesStoreAtOnce_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::newRow("detailed") << "Detailed connect page"
                                  << "home_detailed";
        QTest::newRow("kill switch") << "Kill switch"
                                     << "kill_switch";
        QTest::newRow("auto-connect") << "Auto-connect on launch"
                                      << "auto_connect";
        QTest::newRow("dns guard") << "DNS leak guard"
                                   << "guard_dns";
        QTest::newRow("ipv6 guard") << "IPv6 leak guard"
                                    << "guard_ipv6";
        QTest::newRow("webrtc guard") << "WebRTC guard"
                                      << "guard_webrtc";
        QTest::newRow("timezone guard") << "Timezone guard"
                                        << "guard_timezone";
        QTest::newRow("lan guard") << "Local discovery guard"
                                   << "guard_lan";
        QTest::newRow("quic") << "Block QUIC"
                              << "guard_quic";
        QTest::newRow("bypass lan") << "Bypass local network"
                                    << "bypass_lan";
        QTest::newRow("ads") << "Block ads & trackers"
                             << "block_ads";
        QTest::newRow("system proxy") << "Set system proxy"
                                      << "system_proxy";
        QTest::newRow("close to tray") << "Close to tray"
                                       << "close_to_tray";
        QTest::newRow("start minimised") << "Start minimised"
                                         << "start_minimised";
    }
    void switchesStoreAtOnce()
    {
        QFETCH(QString, title);
        QFETCH(QString, key);
        Page page;
        KorvSwitch* control = page.toggle(title);
        QVERIFY2(control, qPrintable(title));
        const bool before = control->value();
        tap(control);
        // The knob moves at once and a second tap reads the new value.
        QCOMPARE(control->value(), !before);
        QTRY_COMPARE(page.screen->findChild<KorvSwitch*>(title)->value(), !before);
        QTRY_COMPARE(stored(page, key), !before);
        tap(control);
        QCOMPARE(control->value(), before);
        QTRY_COMPARE(stored(page, key), before);
        QTest::qWait(0);
        QVERIFY(page.toast().isEmpty());
    }

    void subtitlesFollowTheValues()
    {
        Page page;
        tap(page.toggle("Detailed connect page"));
        QTRY_COMPARE(page.row("Detailed connect page")->subtitleText(),
                     QStringLiteral("Simple — one button and the session timer"));
        QCOMPARE(page.row("Kill switch")->subtitleText(),
                 QStringLiteral("Holds the system proxy if the tunnel drops, so apps using it stay offline until it "
                                "reconnects"));
        tap(page.toggle("Set system proxy"));
        QTRY_COMPARE(
            page.row("Kill switch")->subtitleText(),
            QStringLiteral("Reconnects if the tunnel drops; nothing is blocked while Set system proxy is off"));
        tap(page.toggle("Kill switch"));
        QTRY_COMPARE(page.row("Kill switch")->subtitleText(),
                     QStringLiteral("Off — traffic falls back to the open connection"));
        QCOMPARE(page.row("Local proxy address")->subtitleText(),
                 QStringLiteral("Point an app at this to route it through the tunnel"));
    }

    void vpnModeLaterKeepsItOn()
    {
        Page page;
        Elevation::overrideElevated(false);
        korvtest::runTask(page.fixture.storage().setSystemProxy(true));
        tap(page.toggle("VPN mode (full tunnel)"));
        QTRY_VERIFY(page.dialogButton("Later"));
        QVERIFY(page.fixture.storage().vpnMode());
        page.dialogButton("Later")->click();
        QTRY_COMPARE(page.toast(),
                     QStringLiteral("VPN mode will not work until you restart. Right-click Korvandish "
                                    "and choose \"Run as administrator\"."));
        QVERIFY(page.fixture.storage().vpnMode());
        QTRY_VERIFY(page.row("Local proxy address")->isHidden());
        QCOMPARE(page.row("VPN mode (full tunnel)")->subtitleText(),
                 QStringLiteral("Every app is routed · needs administrator rights"));
        QCOMPARE(page.row("Kill switch")->subtitleText(),
                 QStringLiteral("Reconnects if the tunnel drops; traffic is not blocked in the meantime"));
        // "Set system proxy" shows off and leaves the stored value alone.
        KorvSwitch* proxy = page.toggle("Set system proxy");
        QVERIFY(!proxy->value());
        QCOMPARE(page.row("Set system proxy")->subtitleText(), QStringLiteral("Not used in VPN mode"));
        tap(proxy);
        QTest::qWait(0);
        QVERIFY(page.fixture.storage().systemProxy());
        QVERIFY(!proxy->value());
    }

    void vpnModeRestart_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("declined") << false;
        QTest::newRow("accepted") << true;
    }
    void vpnModeRestart()
    {
        QFETCH(bool, accepted);
        Page page;
        Elevation::overrideElevated(false);
        const QString helper = QDir(page.fixture.folder()).filePath(QStringLiteral("elevate"));
        if (accepted) {
            QVERIFY(korvtest::writeScript(helper, "exit 0"));
        }
        standin::setElevationHelper(helper.toStdString());
        tap(page.toggle("VPN mode (full tunnel)"));
        QTRY_VERIFY(page.dialogButton("Restart now"));
        page.dialogButton("Restart now")->click();
        if (accepted) {
            QTRY_COMPARE(page.host.endCodes, QList<int>{0});
        } else {
            QTRY_COMPARE(page.toast(), QStringLiteral("Right-click Korvandish and choose \"Run as administrator\"."));
            QVERIFY(page.host.endCodes.isEmpty());
        }
        QVERIFY(page.fixture.storage().vpnMode());
        standin::setElevationHelper({});
    }

    void ports_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("too big") << "65536" << 0;
        QTest::newRow("overflow") << "99999999999999999999" << 0;
        QTest::newRow("leading zero") << "08080" << 8080;
        QTest::newRow("lowest") << "1" << 1;
        QTest::newRow("highest") << "65535" << 65535;
    }
    void ports()
    {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        Page page;
        const int before = page.fixture.storage().socksPort();
        tap(page.row("Local SOCKS port"));
        page.answerPrompt(typed);
        if (stored == 0) {
            QTRY_COMPARE(page.toast(), QStringLiteral("Enter a port between 1 and 65535"));
            QCOMPARE(page.fixture.storage().socksPort(), before);
        } else {
            QTRY_COMPARE(page.fixture.storage().socksPort(), stored);
            QTRY_COMPARE(page.row("Local SOCKS port")->subtitleText(), QString::number(stored));
            QVERIFY(page.toast().isEmpty());
        }
    }

    void dnsServers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("stored");
        QTest::newRow("spaced") << " 1.1.1.1 " << true;
        QTest::newRow("port") << "1.1.1.1:5353" << true;
        QTest::newRow("ipv6 port") << "[2606:4700:4700::1111]:53" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("bad third passes") << "1.1.1.1, 8.8.8.8, dns.google" << true;
        QTest::newRow("host name") << "dns.google" << false;
        QTest::newRow("url") << "https://1.1.1.1/dns-query" << false;
        QTest::newRow("port zero") << "1.1.1.1:0" << false;
        QTest::newRow("octet") << "256.1.1.1" << false;
    }
    void dnsServers()
    {
        QFETCH(QString, typed);
        QFETCH(bool, stored);
        Page page;
        const QString before = page.fixture.storage().dnsServers();
        tap(page.row("DNS servers"));
        page.answerPrompt(typed);
        if (stored) {
            QTRY_COMPARE(page.fixture.storage().dnsServers(), typed);
            QVERIFY(page.toast().isEmpty());
        } else {
            QTRY_VERIFY(!page.toast().isEmpty());
            QCOMPARE(page.fixture.storage().dnsServers(), before);
        }
    }

    void customCorePath_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("stored");
        QTest::newRow("relative") << "sing-box" << false;
        QTest::newRow("missing") << "/nowhere/sing-box" << false;
        QTest::newRow("folder") << "/tmp" << false;
        QTest::newRow("not executable") << "@data" << false;
        QTest::newRow("the core, spaced") << "@core" << true;
        QTest::newRow("empty") << "" << true;
    }
    void customCorePath()
    {
        QFETCH(QString, typed);
        QFETCH(bool, stored);
        Page page;
        QString path = typed;
        if (typed == QLatin1String("@core")) {
            path = page.fixture.corePath();
            typed = QStringLiteral("  ") + path + QStringLiteral(" ");
        } else if (typed == QLatin1String("@data")) {
            path = QDir(page.fixture.folder()).filePath(QStringLiteral("plain.txt"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            typed = path;
        }
        korvtest::runTask(page.fixture.storage().setCorePath(QStringLiteral("/kept/before")));
        tap(page.row("Custom core path"));
        page.answerPrompt(typed);
        if (stored) {
            QTRY_COMPARE(page.fixture.storage().corePath(), path);
            QTRY_COMPARE(page.row("Custom core path")->subtitleText(),
                         path.isEmpty() ? QStringLiteral("Use the managed copy") : path);
        } else {
            QTRY_COMPARE(page.toast(),
                         QStringLiteral("No executable file at \"%1\". Enter the full path of the sing-box executable, "
                                        "or leave it empty to use the managed copy.")
                             .arg(path));
            QCOMPARE(page.fixture.storage().corePath(), QStringLiteral("/kept/before"));
        }
    }

    void installFromAFolderIsNotFound()
    {
        Page page;
        tap(page.row("Install from a file"));
        const QString folder = page.fixture.folder();
        page.answerPrompt(folder);
        QTRY_COMPARE(page.toast(), QStringLiteral("File not found: ") + folder);
    }

    void summaries()
    {
        Page page;
        Storage& storage = page.fixture.storage();
        QCOMPARE(page.row("Split tunnelling")->subtitleText(), QStringLiteral("Everything uses the tunnel"));
        QCOMPARE(page.row("Per-app tunnels")->subtitleText(),
                 QStringLiteral("Give individual apps their own location"));
        QCOMPARE(page.row("Domain & IP rules")->subtitleText(), QStringLiteral("No custom domain or IP rules"));
        korvtest::runTask(storage.setSplitMode(SplitMode::onlyListed));
        page.fixture.state().changed();
        QTRY_COMPARE(page.row("Split tunnelling")->subtitleText(), QStringLiteral("Everything uses the tunnel"));
        korvtest::runTask(storage.setSplitApps({"a.exe", "b.exe", "c.exe"}));
        korvtest::runTask(storage.setTunnelRules({"a.example", "b.example"}));
        const QList<AppBinding> bindings{
            AppBinding({.id = "1", .process = "a.exe", .serverUid = "x", .label = "", .enabled = false}),
            AppBinding({.id = "2", .process = "b.exe", .serverUid = "x", .label = "", .enabled = false})};
        korvtest::runTask(storage.setAppBindings(bindings));
        emit page.fixture.state().changed();
        QTRY_COMPARE(page.row("Split tunnelling")->subtitleText(), QStringLiteral("Only selected apps · 3 app(s)"));
        QTRY_COMPARE(page.row("Per-app tunnels")->subtitleText(), QStringLiteral("2 apps bound · 0 running"));
        QTRY_COMPARE(page.row("Domain & IP rules")->subtitleText(), QStringLiteral("2 forced through · 0 bypassing"));
        korvtest::runTask(storage.setSplitMode(SplitMode::exceptListed));
        korvtest::runTask(storage.setAppBindings({bindings[0]}));
        emit page.fixture.state().changed();
        QTRY_COMPARE(page.row("Split tunnelling")->subtitleText(), QStringLiteral("All except selected · 3 app(s)"));
        QTRY_COMPARE(page.row("Per-app tunnels")->subtitleText(), QStringLiteral("1 app bound · 0 running"));
    }

    void oneSyncPerLoopTurn()
    {
        Page page;
        QTest::qWait(0);
        const int before = page.screen->syncCount();
        for (int i = 0; i < 5; ++i) {
            emit page.fixture.state().changed();
        }
        QTRY_COMPARE(page.screen->syncCount(), before + 1);
        QTest::qWait(10);
        QCOMPARE(page.screen->syncCount(), before + 1);
    }

    void themePicker()
    {
        Page page;
        auto* picker = page.screen->findChild<ThemePicker*>();
        QVERIFY(picker);
        QCOMPARE(picker->mode(), AppThemeMode::system);
        QCOMPARE(page.row("Theme")->subtitleText(), QStringLiteral("Following the system — currently dark"));
        // The chosen segment takes no tap.
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(AppThemeMode::system).center());
        QTest::qWait(0);
        QCOMPARE(page.fixture.storage().themeMode(), AppThemeMode::system);
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(AppThemeMode::dark).center());
        QTRY_COMPARE(page.fixture.storage().themeMode(), AppThemeMode::dark);
        QTRY_COMPARE(page.row("Theme")->subtitleText(), QStringLiteral("Always dark, whatever the system is set to"));
        QCOMPARE(picker->mode(), AppThemeMode::dark);
        // Keys: Space acts on the focused segment.
        picker->setFocus(Qt::TabFocusReason);
        QTest::keyClick(picker, Qt::Key_Right);
        QTest::keyClick(picker, Qt::Key_Space);
        QTRY_COMPARE(page.fixture.storage().themeMode(), AppThemeMode::light);
        QTRY_COMPARE(page.row("Theme")->subtitleText(), QStringLiteral("Always light, whatever the system is set to"));
    }

    void launchAtLogin_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("written") << false;
        QTest::newRow("refused") << true;
    }
    void launchAtLogin()
    {
        QFETCH(bool, refused);
        Page page;
        if (refused) {
            CommandRunner::setCommandFolder(korvtest::commandFolderWith(page.fixture.folder(), "exit 1"));
        }
        tap(page.toggle("Start with Windows"));
        if (refused) {
            QTRY_VERIFY(page.toast().startsWith(QStringLiteral("The startup entry could not be changed.")));
            QVERIFY(!page.toggle("Start with Windows")->value());
            QCOMPARE(page.row("Start minimised")->subtitleText(),
                     QStringLiteral("Open straight to the tray — including at sign-in, once \"Start with Windows\" is "
                                    "on"));
        } else {
            QTRY_VERIFY(page.toggle("Start with Windows")->value());
            QCOMPARE(page.row("Start with Windows")->subtitleText(), QStringLiteral("Launches when you sign in"));
            QCOMPARE(page.row("Start minimised")->subtitleText(),
                     QStringLiteral("Open straight to the tray on launch"));
            tap(page.toggle("Start with Windows"));
            QTRY_VERIFY(!page.toggle("Start with Windows")->value());
        }
    }

    void accountCard_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QString>("devices");
        QTest::addColumn<bool>("warns");
        QTest::newRow("empty name") << QByteArray(R"({"name": ""})") << "alice"
                                    << ""
                                    << "" << false;
        QTest::newRow("unlimited") << QByteArray(R"({"unlimited": true, "traffic_used_gb": 12.5})") << ""
                                   << "Unlimited data"
                                   << "" << false;
        QTest::newRow("one device") << QByteArray(R"({"ip_limit": 1})") << ""
                                    << ""
                                    << "Up to 1 device at a time" << false;
        QTest::newRow("three of three") << QByteArray(R"({"ip_limit": 3, "devices_in_use": 3})") << ""
                                        << ""
                                        << "Devices 3 of 3" << true;
        QTest::newRow("markup name") << QByteArray(R"({"name": "<img src=x>"})") << "<img src=x>"
                                     << ""
                                     << "" << false;
    }
    void accountCard()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QString, name);
        QFETCH(QString, usage);
        QFETCH(QString, devices);
        QFETCH(bool, warns);
        Page page;
        auto* card = page.screen->findChild<AccountCard*>();
        QVERIFY(!card->isVisible());
        QVERIFY(page.fixture.signIn());
        page.fixture.panel.setProfileFields("alice", nlohmann::ordered_json::parse(fields.toStdString()));
        page.fixture.run(page.fixture.state().refresh());
        QTRY_VERIFY(card->isVisible());
        if (!name.isEmpty()) {
            QTRY_COMPARE(card->nameText(), name);
        }
        if (!usage.isEmpty()) {
            QTRY_COMPARE(card->usageText(), usage);
        }
        QTRY_COMPARE(card->deviceUsageText(), devices);
        QCOMPARE(card->deviceUsageWarns(), warns);
    }

    void releaseADeviceOnlyAfterConfirm()
    {
        Page page;
        QVERIFY(page.fixture.signIn("alice", "secret", 3));
        page.fixture.panel.addDevice("alice", {.id = "d1", .name = "", .platform = "linux"});
        page.fixture.panel.addDevice("alice", {.id = "d2", .name = "Laptop"});
        page.fixture.run(page.fixture.state().refresh());
        auto* card = page.screen->findChild<AccountCard*>();
        QTRY_COMPARE(card->devices()->count(), page.fixture.panel.devices("alice").size());
        KorvRowList* list = card->devices();
        int unnamed = -1;
        for (int i = 0; i < page.fixture.state().profile()->devices().size(); ++i) {
            if (page.fixture.state().profile()->devices()[i].id() == QLatin1String("d1")) {
                unnamed = i;
            }
        }
        QVERIFY(unnamed >= 0);
        const qsizetype before = page.fixture.panel.devices("alice").size();
        const QRect row = list->rowRect(unnamed);
        const QPoint link(row.right() - 10, row.center().y());
        QTest::mouseClick(list, Qt::LeftButton, {}, link);
        QTRY_VERIFY(page.dialogButton("Cancel"));
        QCOMPARE(page.overlay()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
                 QStringLiteral("Sign that device out?"));
        page.dialogButton("Cancel")->click();
        QTRY_VERIFY(!page.overlay());
        QCOMPARE(page.fixture.panel.devices("alice").size(), before);
        QTest::mouseClick(list, Qt::LeftButton, {}, link);
        QTRY_VERIFY(page.dialogButton("Confirm"));
        page.dialogButton("Confirm")->click();
        QTRY_COMPARE(page.toast(), QStringLiteral("that device signed out"));
        QCOMPARE(page.fixture.panel.devices("alice").size(), before - 1);
        // The quiet refresh that follows a release ends before the state goes.
        const int syncs = page.screen->syncCount();
        QTRY_VERIFY(page.screen->syncCount() > syncs);
    }

    void checkNow_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("status");
        QTest::newRow("no account") << "account-less"
                                    << "Updates come from a panel account; add one to check for updates."
                                    << "You are up to date";
        QTest::newRow("none") << "none"
                              << "You are running the latest version"
                              << "You are up to date";
        QTest::newRow("installable") << "installable"
                                     << "Version 99.0.0 is available"
                                     << "Version 99.0.0 is available";
        QTest::newRow("server error") << "500"
                                      << "Could not check for updates: "
                                      << "Could not check for updates";
    }
    void checkNow()
    {
        QFETCH(QString, answer);
        QFETCH(QString, toast);
        QFETCH(QString, status);
        Page page;
        if (answer == QLatin1String("account-less")) {
            page.fixture.importLinks({page.fixture.linkToListener(QStringLiteral("Solo"))});
        } else {
            QVERIFY(page.fixture.signIn());
            if (answer == QLatin1String("none")) {
                page.fixture.update.setUpdateAnswer(korvtest::UpdateFixture::Answer::none);
            } else if (answer == QLatin1String("installable")) {
                page.fixture.update.setUpdateAnswer(korvtest::UpdateFixture::Answer::installable);
            } else {
                page.fixture.panel.setUpdateAnswer("500");
            }
        }
        tap(page.row("Check now"));
        QTRY_VERIFY2(page.toast().startsWith(toast), qPrintable(page.toast()));
        QTRY_COMPARE(page.screen->findChild<KorvListRow*>(QStringLiteral("updateStatus"))->text(), status);
    }

    // An installable update, tapped: the installer runs (its marker), the state shuts down, the process ends 0.
    void installedUpdateEndsTheProcess()
    {
        Page page;
        QVERIFY(page.fixture.signIn());
        page.fixture.update.setUpdateAnswer(korvtest::UpdateFixture::Answer::installable);
        tap(page.row("Check now"));
        auto* status = page.screen->findChild<KorvListRow*>(QStringLiteral("updateStatus"));
        QTRY_COMPARE(status->text(), QStringLiteral("Version 99.0.0 is available"));
        QVERIFY(!QFile::exists(page.fixture.markerPath()));
        tap(status);
        QTRY_COMPARE(page.host.endCodes, QList<int>{0});
        QTRY_VERIFY(QFile::exists(page.fixture.markerPath()));
        QCOMPARE(page.fixture.update.https.requestsTo("/korvandish-setup.sh").size(), 1);
    }

    void unreadablePreferenceShowsTheDefault()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^settings: unreadable preference http_port: .+"));
        Page page({.rawPreferences = R"({"http_port": "x"})"});
        QCOMPARE(page.row("Local HTTP port")->subtitleText(), QStringLiteral("10809"));
        emit page.fixture.state().changed();
        QTRY_VERIFY(page.screen->syncCount() > 1);
    }

    void pushedPagesNoteTheirClosing_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("page");
        QTest::newRow("split") << "Split tunnelling"
                               << "splitTunnelScreen";
        QTest::newRow("app tunnels") << "Per-app tunnels"
                                     << "appTunnelsScreen";
        QTest::newRow("rules") << "Domain & IP rules"
                               << "routingRulesScreen";
    }
    void pushedPagesNoteTheirClosing()
    {
        QFETCH(QString, row);
        QFETCH(QString, page);
        Page settings;
        tap(settings.row(row));
        QCOMPARE(settings.stack->depth(), 1);
        QCOMPARE(settings.stack->top()->objectName(), page);
        waitForScans(settings.stack->top());
        tap(settings.stack->top()->findChild<QWidget*>(QStringLiteral("backButton")));
        QTRY_COMPARE(settings.stack->depth(), 0);
        // Not connected: no note either way.
        QTest::qWait(0);
        QVERIFY(settings.toast().isEmpty());
    }

    // Connected, exactly the rows marked note "Reconnect for this to take effect" after their change: switches,
    // a port, VPN mode with administrator rights, and the closing of the split and rules pages. One connect.
    void reconnectNoteWhileConnected()
    {
        const QString note = QStringLiteral("Reconnect for this to take effect");
        Page page({.elevated = true});
        page.fixture.importLinks({page.fixture.linkToListener(QStringLiteral("Oslo"))});
        AppState& state = page.fixture.state();
        QTRY_VERIFY(!state.servers().isEmpty());
        const ServerConfig server = state.servers().first();
        page.fixture.run(state.connect(server));
        QVERIFY2(!state.connectionError(), qPrintable(state.connectionError().value_or(QString())));
        QTRY_COMPARE_WITH_TIMEOUT(state.vpnState(), VpnState::connected, 30000);

        struct Switch
        {
            const char* title;
            const char* key;
            bool notes;
        };
        const QList<Switch> switches{{"Detailed connect page", "home_detailed", false},
                                     {"Kill switch", "kill_switch", false},
                                     {"Auto-connect on launch", "auto_connect", false},
                                     {"DNS leak guard", "guard_dns", true},
                                     {"IPv6 leak guard", "guard_ipv6", true},
                                     {"WebRTC guard", "guard_webrtc", true},
                                     {"Timezone guard", "guard_timezone", false},
                                     {"Local discovery guard", "guard_lan", true},
                                     {"Block QUIC", "guard_quic", true},
                                     {"Bypass local network", "bypass_lan", true},
                                     {"Block ads & trackers", "block_ads", true},
                                     {"Set system proxy", "system_proxy", true},
                                     {"Close to tray", "close_to_tray", false},
                                     {"Start minimised", "start_minimised", false}};
        for (const Switch& row : switches) {
            const QString title = QString::fromLatin1(row.title);
            page.clearToasts();
            const bool before = stored(page, QString::fromLatin1(row.key));
            tap(page.toggle(title));
            QTRY_COMPARE(stored(page, QString::fromLatin1(row.key)), !before);
            if (row.notes) {
                QTRY_COMPARE(page.toast(), note);
            } else {
                QTest::qWait(0);
                QVERIFY2(page.toast().isEmpty(), qPrintable(title + QStringLiteral(": ") + page.toast()));
            }
        }

        page.clearToasts();
        tap(page.row("DNS servers"));
        page.answerPrompt(QStringLiteral("9.9.9.9"));
        QTRY_COMPARE(page.fixture.storage().dnsServers(), QStringLiteral("9.9.9.9"));
        QTest::qWait(0);
        QVERIFY(page.toast().isEmpty());
        page.clearToasts();
        tap(page.row("Local SOCKS port"));
        page.answerPrompt(QStringLiteral("20808"));
        QTRY_COMPARE(page.toast(), note);
        QCOMPARE(page.fixture.storage().socksPort(), 20808);

        for (const char* row : {"Split tunnelling", "Per-app tunnels", "Domain & IP rules"}) {
            page.clearToasts();
            tap(page.row(QString::fromLatin1(row)));
            QCOMPARE(page.stack->depth(), 1);
            waitForScans(page.stack->top());
            tap(page.stack->top()->findChild<QWidget*>(QStringLiteral("backButton")));
            QTRY_COMPARE(page.stack->depth(), 0);
            if (QLatin1String(row) == QLatin1String("Per-app tunnels")) {
                QTest::qWait(0);
                QVERIFY(page.toast().isEmpty());
            } else {
                QTRY_COMPARE(page.toast(), note);
            }
        }

        // With administrator rights VPN mode asks nothing: stored, and noted.
        page.clearToasts();
        tap(page.toggle("VPN mode (full tunnel)"));
        QTRY_VERIFY(page.fixture.storage().vpnMode());
        QTRY_COMPARE(page.toast(), note);
        QVERIFY(!page.overlay());
        page.fixture.run(state.disconnect());
    }

    // In the shell, each pushed page leaves the title bar above it working: its buttons and a drag reach the
    // window manager.
    void titleBarOverEachPushedPage_data() { pushedPagesNoteTheirClosing_data(); }
    void titleBarOverEachPushedPage()
    {
        QFETCH(QString, row);
        QFETCH(QString, page);
        AppStateFixture fixture;
        korvtest::RecordingHost host;
        {
            KorvShell shell(fixture.state(), host.services());
            shell.resize(1020, 700);
            shell.show();
            QVERIFY(QTest::qWaitForWindowExposed(&shell));
            shell.go(PageKey::settings);
            QTRY_VERIFY(!shell.pageSwitch()->isSwitching());
            auto* settings = qobject_cast<SettingsScreen*>(shell.page());
            QVERIFY(settings);
            tap(settings->findChild<KorvListRow*>(row));
            QCOMPARE(shell.pageStack().depth(), 1);
            QCOMPARE(shell.pageStack().top()->objectName(), page);
            QCOMPARE(shell.pageStack().top()->mapTo(&shell, QPoint(0, 0)), QPoint(0, 40));

            host.windowManager.calls.clear();
            KorvTitleBar* bar = shell.titleBar();
            for (WindowButton* button : {bar->minimiseButton(), bar->maximiseButton(), bar->closeButton()}) {
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            }
            const int far = QApplication::startDragDistance() + 2;
            QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(300, 20));
            QTest::mouseMove(bar, QPoint(300 + far, 20));
            QTest::mouseMove(bar, QPoint(300 + 2 * far, 20));
            QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(300 + 2 * far, 20));
            QCOMPARE(host.windowManager.calls, QStringList({"minimize", "maximize", "close", "startSystemMove"}));
            QCOMPARE(shell.pageStack().depth(), 1);
            waitForScans(shell.pageStack().top());
        }
        fixture.run(fixture.storage().flush());
    }

    // The core download: installed with its path and version shown; the page gone mid-download still stores
    // the core and shows nothing; every source failing lists each try in order and stores nothing.
    void coreDownload_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("installed") << "installed";
        QTest::newRow("page gone mid-download") << "page gone";
        QTest::newRow("every source fails") << "fails";
    }
    void coreDownload()
    {
        QFETCH(QString, kind);
        korvtest::ReleaseServer server;
        server.publish(QStringLiteral("v1.13.18"), coreAsset, coreArchive());
        if (kind == QLatin1String("fails")) {
            QByteArray tampered = coreArchive();
            tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
            FixtureReply stall = FixtureReply::text(coreArchive(), "application/octet-stream");
            stall.stallAfterHead = true;
            FixtureReply cut = FixtureReply::text(coreArchive(), "application/octet-stream");
            cut.cutShort = true;
            server.downloadReplies = {
                {QStringLiteral("release"), FixtureReply::empty(404)},
                {QStringLiteral("mirror1"), FixtureReply::text(tampered, "application/octet-stream")},
                {QStringLiteral("mirror2"), stall},
                {QStringLiteral("mirror3"), cut}};
        }
        Page page;
        downloadCoresFrom(server, std::chrono::milliseconds(kind == QLatin1String("fails") ? 700 : 20000));
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->appVersion().isEmpty(), 20000);
        Storage& storage = page.fixture.storage();
        const QString before = storage.corePath();
        tap(page.find(QStringLiteral("coreInstallButton")));
        if (kind == QLatin1String("page gone")) {
            delete page.screen.data();
        }
        if (kind == QLatin1String("fails")) {
            QTRY_VERIFY_WITH_TIMEOUT(page.dialogButton("Close"), 20000);
            QStringList lines;
            for (auto* line : page.overlay()->findChildren<QLabel*>(QStringLiteral("attemptLine"))) {
                lines << line->text();
            }
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines.mid(0, 3),
                     (QStringList{QString::fromUtf8("• 127.0.0.1 — HTTP 404"),
                                  QString::fromUtf8("• 127.0.0.1 — checksum mismatch"),
                                  QString::fromUtf8("• 127.0.0.1 — download stalled")}));
            QVERIFY2(lines[3].startsWith(QString::fromUtf8("• 127.0.0.1 — ")), qPrintable(lines[3]));
            QCOMPARE(server.downloads(), (QStringList{"release", "mirror1", "mirror2", "mirror3"}));
            page.dialogButton("Close")->click();
            QTRY_VERIFY(!page.overlay());
            QCOMPARE(storage.corePath(), before);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(storage.corePath() != before, 20000);
        const QString installed = storage.corePath();
        QVERIFY(installed.startsWith(CoreManager::options().coreFolder));
        QVERIFY(QFileInfo(installed).isExecutable());
        if (kind == QLatin1String("page gone")) {
            QTest::qWait(0);
            QVERIFY(!page.overlay());
            QVERIFY(page.toast().isEmpty());
            return;
        }
        QTRY_COMPARE(page.toast(), QStringLiteral("sing-box installed"));
        const QString version = korvtest::runTask(CoreManager::version(installed));
        QVERIFY(!version.isEmpty());
        QTRY_COMPARE(page.row("Installed core")->subtitleText(), version);
        QCOMPARE(page.row("Custom core path")->subtitleText(), installed);
        QCOMPARE(page.find<QAbstractButton>(QStringLiteral("coreInstallButton"))->text(), QStringLiteral("Update"));
    }

    // A prompt answered in the same turn as its page goes: the answer is stored all the same, and nothing shows.
    void answerStandsWhenThePageGoes_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("answer");
        QTest::newRow("port") << "Local SOCKS port"
                              << "20808";
        QTest::newRow("dns") << "DNS servers"
                             << "9.9.9.9";
        QTest::newRow("core path") << "Custom core path"
                                   << "@core";
        QTest::newRow("core from a file") << "Install from a file"
                                          << "@core";
    }
    void answerStandsWhenThePageGoes()
    {
        QFETCH(QString, row);
        QFETCH(QString, answer);
        Page page;
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->appVersion().isEmpty(), 20000);
        Storage& storage = page.fixture.storage();
        if (answer == QLatin1String("@core")) {
            answer = page.fixture.corePath();
            korvtest::runTask(storage.setCorePath(QStringLiteral("/kept/before")));
        }
        tap(page.row(row));
        QTRY_VERIFY(page.overlay());
        auto* field = page.overlay()->findChild<QLineEdit*>();
        QVERIFY(field);
        field->setText(answer);
        QTest::keyClick(field, Qt::Key_Return);
        delete page.screen.data();
        if (row == QLatin1String("Local SOCKS port")) {
            QTRY_COMPARE(storage.socksPort(), answer.toInt());
        } else if (row == QLatin1String("DNS servers")) {
            QTRY_COMPARE(storage.dnsServers(), answer);
        } else if (row == QLatin1String("Custom core path")) {
            QTRY_COMPARE(storage.corePath(), answer);
        } else {
            QTRY_VERIFY(storage.corePath().startsWith(CoreManager::options().coreFolder));
            QVERIFY(QFileInfo(storage.corePath()).isExecutable());
        }
        QTest::qWait(0);
        QVERIFY(!page.overlay());
        QVERIFY(page.toast().isEmpty());
    }

    void aPageDyingMidPromptStoresNothingAndShowsNothing()
    {
        auto page = std::make_unique<Page>();
        QTRY_VERIFY_WITH_TIMEOUT(!page->screen->appVersion().isEmpty(), 20000);
        tap(page->row("Local SOCKS port"));
        QTRY_VERIFY(page->overlay());
        delete page->screen.data();
        QTRY_VERIFY(!page->overlay());
        QVERIFY(page->toast().isEmpty());
    }
};

int main(int argc, char** argv)
{
    return korvtest::run<TestSettingsScreen, korvtest::AppKind::widgets>(argc, argv);
}

#include "test_settings_screen.moc"
