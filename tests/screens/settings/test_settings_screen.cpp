/*
 * Drives the settings screen the way a user does, with taps, typed prompts and keys, and checks
 * what it then shows, stores and repaints. Tests that need the screen build a fresh Page, which
 * joins a state fixture with its panel, the screen, a page stack and a recording host. Results
 * arrive through the event loop, so a test acts, polls with the QTRY macros until the effect
 * shows, and only then makes the plain checks that rest on it. A slot ending in _data supplies the
 * rows for the slot of the same name without that ending. The suite is registered by name at the
 * end.
 */
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include "app_state_fixture.h"
#include "blocked_folder.h"
#include "engine_support.h"
#include "host_recorders.h"
#include "keyboard_walk.h"
#include "paint_counter.h"
#include "screens/account_card.h"
#include "screens/app_tunnels_screen.h"
#include "screens/settings_pages.h"
#include "screens/settings_screen.h"
#include "screens/split_tunnel_screen.h"
#include "screens/theme_picker.h"
#include "services/assets.h"
#include "services/command_runner.h"
#include "services/storage.h"
#include "services/vpn/elevation.h"
#include "settings_page.h"
#include "standin/controls.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "warning_log.h"
#include "widgets/modal_overlay.h"
#include "widgets/page_stack.h"
#include "widgets/row_list.h"

using korvtest::AppStateFixture;

namespace {

// What a walk's page holds before it is walked.
using Setup = std::function<void(Page&)>;

// Signed in, with two devices on the account card.
void twoDevices(Page& page)
{
    QVERIFY(page.fixture.signIn("alice", "secret", 3));
    // The device is added on the panel's side only, so the page can't know of it until the refresh
    // on the next line fetches the profile again.
    page.fixture.panel.addDevice("alice", {.id = "d1", .name = "Phone"});
    page.fixture.run(page.fixture.state().refresh());
    // This device and the phone.
    QTRY_COMPARE(page.screen->findChild<AccountCard*>()->devices()->count(), 2);
}

// Signed in with two devices, the walk starting at the top of the page: the account card.
void twoDevicesFromTheTop(Page& page)
{
    // The devices come first because the helper waits until the card lists both. Focus is then put
    // on the card's copy button, so a walk has a fixed first stop that lies above the settings
    // rows.
    twoDevices(page);
    page.screen->findChild<QWidget*>(QStringLiteral("copyUsernameButton"))->setFocus(Qt::TabFocusReason);
}

// Split tunnelling lists apps: the search and the running applications show.
void splitListed(Page& page)
{
    // Stored before the split tunnelling page is opened: tabWalk runs its setup first and pushes
    // the page afterwards, so the page is built with the listed mode already in force.
    page.fixture.run(page.fixture.storage().setSplitMode(SplitMode::onlyListed));
    // As tall as the window opens: the running applications reach below the view.
    page.window.resize(1020, 700);
}

} // namespace

// Lets a Setup travel through a QVariant, which is how tabWalk_data hands it to tabWalk. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace and ahead of the
// class that uses the type as a column.
Q_DECLARE_METATYPE(Setup)

class TestSettingsScreen : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the first test. The folder is set before the fonts are
    // registered from it, and both come before any Page, because the tests on row heights and cut
    // subtitles depend on how wide the text is drawn.
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
        KorvTheme::setBrightness(Brightness::dark);
    }

    // The initials are the first two characters as a reader sees them, in upper case, and not the
    // first letters of two words: "alice smith" gives "AL", not "AS". The rows with a flag, a
    // joined family and an accent hold characters made of several code points, which must not be
    // split. For the flag row the second character is the space after the flag, and it is kept.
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
        // The accent stays with the letter before it, so the letter and its accent count as one
        // character and "v" is the second. Counting code points would end the initials at the
        // accent.
        QTest::newRow("combining accent") << QString::fromUtf8("e\xCC\x81ve") << QString::fromUtf8("E\xCC\x81V");
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(initialsOf(name), initials);
    }

    // The build number goes in brackets after the version, and an empty build leaves out the
    // brackets as well. The second half checks that the row on the page shows the same text the
    // screen reports.
    void versionText()
    {
        QCOMPARE(SettingsScreen::versionText("1.2.0", "45"), QStringLiteral("1.2.0 (45)"));
        QCOMPARE(SettingsScreen::versionText("1.2.0", ""), QStringLiteral("1.2.0"));
        Page page;
        // The version is not there as soon as the screen is built, so it is polled for. Comparing
        // the subtitle before this could match an empty version against an empty one.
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
    // Taps each switch twice, there and back, so a row passes whatever its default is: the
    // expected values are derived from the value read before the first tap. A switch that writes
    // another row's key fails on the stored value even though its knob moves.
    void switchesStoreAtOnce()
    {
        QFETCH(QString, title);
        QFETCH(QString, key);
        Page page;
        // The title serves as both the row's name and the object name of its switch, which is why
        // the same string finds the control again further down.
        KorvSwitch* control = page.toggle(title);
        QVERIFY2(control, qPrintable(title));
        const bool before = control->value();
        tap(control);
        // The knob moves at once and a second tap reads the new value.
        QCOMPARE(control->value(), !before);
        // The switch is looked up again by name instead of through the pointer, so this checks the
        // one the page holds now, after the page has had the chance to follow the stored value.
        QTRY_COMPARE(page.screen->findChild<KorvSwitch*>(title)->value(), !before);
        QTRY_COMPARE(stored(page, key), !before);
        tap(control);
        QCOMPARE(control->value(), before);
        QTRY_COMPARE(stored(page, key), before);
        // One turn of the event loop gives a late toast its chance to appear. Without it the check
        // that there is none could pass too early.
        QTest::qWait(0);
        QVERIFY(page.toast().isEmpty());
    }

    // The taps build on each other. The kill switch has three sentences here: on with the system
    // proxy on, on with the proxy off, and off. The test reaches them in that order, so moving a
    // tap changes what the later comparisons should expect.
    void subtitlesFollowTheValues()
    {
        Page page;
        tap(page.toggle("Detailed connect page"));
        QTRY_COMPARE(page.row("Detailed connect page")->subtitleText(),
                     QStringLiteral("Simple — one button and the session timer"));
        QCOMPARE(page.row("Kill switch")->subtitleText(),
                 QStringLiteral("Holds the system proxy if the tunnel drops, so apps using it stay offline until it "
                                "reconnects"));
        // Only the proxy switch is tapped, yet the text that must change is in the kill switch
        // row: its promise to hold traffic rests on the system proxy being set.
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

    // Rows that open a prompt end in a chevron, as the routing rows do; a subtitle too long for its row takes a
    // second line before it is cut, and a cut text shows whole in the row's tooltip.
    void rowsShowWhatTheyOpenAndTheirWholeTexts()
    {
        Page page;
        for (const char* title : {"DNS servers", "Local SOCKS port", "Local HTTP port", "Split tunnelling"}) {
            KorvListRow* row = page.row(QString::fromUtf8(title));
            QVERIFY2(row, title);
            // The chevron is a child widget of the row, so a row that has no child widget at all
            // has no chevron.
            QVERIFY2(row->findChild<QWidget*>(), title);
        }
        KorvListRow* row = page.row("Kill switch");
        const QString whole = QStringLiteral(
            "Holds the system proxy if the tunnel drops, so apps using it stay offline until it reconnects");
        // Taken while the row has the width the page gave it, as the measure for the wrapped
        // heights below.
        const int oneLine = row->height();
        // A row doesn't pick its own height here, so each new width is paired with the height the
        // row asks for at that width. At 460 the subtitle needs a second line but still fits
        // whole, which is why the text compares equal and only the height grows.
        row->resize(460, row->heightForWidth(460));
        QVERIFY(row->height() > oneLine);
        QCOMPARE(row->subtitleText(), whole);
        // Narrower still: two lines, the second cut, and the tooltip holds the whole subtitle.
        row->resize(250, row->heightForWidth(250));
        QCOMPARE(row->height(), row->heightForWidth(250));
        // subtitleText gives the text as drawn, not as set: once the second line is cut it ends in
        // the ellipsis character. That is what makes the tooltip the one place where the whole
        // sentence can still be read.
        QVERIFY(row->subtitleText().endsWith(QChar(0x2026)));
        // The event is built and sent by hand, so the test doesn't have to rest the pointer and
        // wait for Qt's tooltip delay. It needs the position twice, in the row's own coordinates
        // and on the screen, where the tooltip is placed.
        QHelpEvent help(QEvent::ToolTip, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
        QApplication::sendEvent(row, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(QToolTip::text().contains(QStringLiteral("stay offline until it reconnects")));
        // The tooltip belongs to the application and not to the row, so it is taken down here
        // instead of staying visible into the next test.
        QToolTip::hideText();
    }

    // VPN mode is stored as soon as the switch is tapped, before the restart prompt is answered,
    // and choosing "Later" doesn't take it back. The rest of the test checks how other rows change
    // their text, or disappear, while the mode is on.
    void vpnModeLaterKeepsItOn()
    {
        Page page;
        // Set before the tap, since the restart prompt is what the page shows when it isn't
        // running with administrator rights. Overriding it makes the test independent of the
        // account it is run from.
        Elevation::overrideElevated(false);
        // The system proxy is stored as on so that the end of the test can tell "shown as off"
        // from "written as off": the switch must read false while the stored value is still true.
        korvtest::runTask(page.fixture.storage().setSystemProxy(true));
        tap(page.toggle("VPN mode (full tunnel)"));
        QTRY_VERIFY(page.dialogButton("Later"));
        // Checked while the prompt is still open, which proves that the mode is written ahead of
        // the answer.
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
        // A tap on the switch in this state must change neither the knob nor the stored value. The
        // event loop turns once before the checks, so a write or a change of the knob that comes
        // late would be seen.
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
    // Runs the restart with an elevation helper that works and with one that can't be started.
    // Accepted, the application is asked to end with code 0 so that the elevated copy can take
    // over; declined, it goes on running and tells the user how to do it by hand. VPN mode stays
    // stored either way.
    void vpnModeRestart()
    {
        QFETCH(bool, accepted);
        Page page;
        Elevation::overrideElevated(false);
        const QString helper = QDir(page.fixture.folder()).filePath(QStringLiteral("elevate"));
        // In the declined case the path is still handed over below, but no file exists there, so
        // starting the helper fails. In the accepted case a script that exits with 0 stands at
        // that path.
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
            // The toast has already been seen here, so the failure path has run, and an empty list
            // means that the host was not asked to quit.
            QVERIFY(page.host.endCodes.isEmpty());
        }
        QVERIFY(page.fixture.storage().vpnMode());
        // The helper is set through a free function and not on the page, so it outlives this Page.
        // Clearing it keeps the path of this row's folder from being used later.
        standin::setElevationHelper({});
    }

    void ports_data()
    {
        QTest::addColumn<QString>("typed");
        // 0 stands for "refused" and can't be mistaken for a result, because 0 is itself outside
        // the accepted range of 1 to 65535.
        QTest::addColumn<int>("stored");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("zero") << "0" << 0;
        // The rows sit on both sides of each limit: 0 and 65536 are refused, 1 and 65535 are
        // taken. The twenty-digit row doesn't fit a 64-bit integer either, so it must be refused
        // as a failed conversion and not wrap round to some valid port.
        QTest::newRow("too big") << "65536" << 0;
        QTest::newRow("overflow") << "99999999999999999999" << 0;
        // Read as decimal in spite of the leading zero, and stored as a number, so the row
        // afterwards shows "8080" and not the text that was typed.
        QTest::newRow("leading zero") << "08080" << 8080;
        QTest::newRow("lowest") << "1" << 1;
        QTest::newRow("highest") << "65535" << 65535;
    }
    void ports()
    {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        Page page;
        // Read from the store instead of being written as a literal, so the refused rows keep
        // working if the default port changes.
        const int before = page.fixture.storage().socksPort();
        tap(page.row("Local SOCKS port"));
        page.answerPrompt(typed);
        if (stored == 0) {
            // The toast is awaited first because it marks the end of the refusal. Only then does
            // an unchanged port mean that the answer was turned down and not merely that it hasn't
            // been handled yet.
            QTRY_COMPARE(page.toast(), QStringLiteral("Enter a port between 1 and 65535"));
            QCOMPARE(page.fixture.storage().socksPort(), before);
        } else {
            QTRY_COMPARE(page.fixture.storage().socksPort(), stored);
            QTRY_COMPARE(page.row("Local SOCKS port")->subtitleText(), QString::number(stored));
            QVERIFY(page.toast().isEmpty());
        }
    }

    // What is accepted is an address, with a port if wanted and in brackets for IPv6 with a port.
    // A lone host name, a URL, port 0 and an octet above 255 are refused. An empty answer is
    // accepted and stored as empty.
    void dnsServers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("stored");
        QTest::newRow("spaced") << " 1.1.1.1 " << true;
        QTest::newRow("port") << "1.1.1.1:5353" << true;
        QTest::newRow("ipv6 port") << "[2606:4700:4700::1111]:53" << true;
        QTest::newRow("empty") << "" << true;
        // The same host name is refused when it stands alone, two rows further down. As the third
        // entry after two valid addresses it doesn't stop the text from being stored.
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
        // "@data" and "@core" are marks that the test replaces with real paths. The files live in
        // the folder of the fixture, which doesn't exist yet when these rows are built.
        QTest::newRow("not executable") << "@data" << false;
        QTest::newRow("the core, spaced") << "@core" << true;
        QTest::newRow("empty") << "" << true;
    }
    void customCorePath()
    {
        QFETCH(QString, typed);
        QFETCH(bool, stored);
        Page page;
        // Two strings are kept apart: typed is what goes into the prompt, path is what should be
        // stored or named in the toast. They differ only for the core row, where the spaces around
        // the path must be gone by the time it is stored.
        QString path = typed;
        if (typed == QLatin1String("@core")) {
            path = page.fixture.corePath();
            typed = QStringLiteral("  ") + path + QStringLiteral(" ");
        } else if (typed == QLatin1String("@data")) {
            path = QDir(page.fixture.folder()).filePath(QStringLiteral("plain.txt"));
            QFile file(path);
            // Opening for writing creates the file, empty and without permission to execute. The
            // path then exists and is a file, so the missing permission is the one reason left to
            // refuse it.
            QVERIFY(file.open(QIODevice::WriteOnly));
            typed = path;
        }
        // A known value is stored before the prompt opens. A refusal must leave it as it is, and
        // the empty answer must visibly replace it; starting from an empty path, that last case
        // couldn't be told from doing nothing.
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

    // The folder of the fixture exists, so this checks that existing isn't enough: a path that
    // leads to a folder gets the same answer as one that leads nowhere.
    void installFromAFolderIsNotFound()
    {
        Page page;
        tap(page.row("Install from a file"));
        const QString folder = page.fixture.folder();
        page.answerPrompt(folder);
        QTRY_COMPARE(page.toast(), QStringLiteral("File not found: ") + folder);
    }

    // Follows the three routing summaries from their empty texts through two sets of stored
    // values. The writes go straight to the storage, past the page, so the changed signal has to
    // be sent by hand before the page reads them again.
    void summaries()
    {
        Page page;
        Storage& storage = page.fixture.storage();
        QCOMPARE(page.row("Split tunnelling")->subtitleText(), QStringLiteral("Everything uses the tunnel"));
        QCOMPARE(page.row("Per-app tunnels")->subtitleText(),
                 QStringLiteral("Give individual apps their own location"));
        QCOMPARE(page.row("Domain & IP rules")->subtitleText(), QStringLiteral("No custom domain or IP rules"));
        // A mode with no apps listed has nothing to select, so the summary keeps saying that
        // everything uses the tunnel. The count appears only once the three apps are stored below.
        korvtest::runTask(storage.setSplitMode(SplitMode::onlyListed));
        page.fixture.state().changed();
        QTRY_COMPARE(page.row("Split tunnelling")->subtitleText(), QStringLiteral("Everything uses the tunnel"));
        korvtest::runTask(storage.setSplitApps({"a.exe", "b.exe", "c.exe"}));
        korvtest::runTask(storage.setTunnelRules({"a.example", "b.example"}));
        // Both bindings are disabled, so they count as bound and not as running: "2 apps bound · 0
        // running".
        const QList<AppBinding> bindings{
            AppBinding({.id = "1", .process = "a.exe", .serverUid = "x", .label = "", .enabled = false}),
            AppBinding({.id = "2", .process = "b.exe", .serverUid = "x", .label = "", .enabled = false})};
        korvtest::runTask(storage.setAppBindings(bindings));
        emit page.fixture.state().changed();
        QTRY_COMPARE(page.row("Split tunnelling")->subtitleText(), QStringLiteral("Only selected apps · 3 app(s)"));
        QTRY_COMPARE(page.row("Per-app tunnels")->subtitleText(), QStringLiteral("2 apps bound · 0 running"));
        QTRY_COMPARE(page.row("Domain & IP rules")->subtitleText(), QStringLiteral("2 forced through · 0 bypassing"));
        korvtest::runTask(storage.setSplitMode(SplitMode::exceptListed));
        // Down to one binding to reach the singular: "1 app bound". The split tunnelling text
        // avoids the question by writing "app(s)" for every count.
        korvtest::runTask(storage.setAppBindings({bindings[0]}));
        emit page.fixture.state().changed();
        QTRY_COMPARE(page.row("Split tunnelling")->subtitleText(), QStringLiteral("All except selected · 3 app(s)"));
        QTRY_COMPARE(page.row("Per-app tunnels")->subtitleText(), QStringLiteral("1 app bound · 0 running"));
    }

    // However many changed signals arrive within one turn of the event loop, the page syncs once.
    // Five are sent here without returning to the loop, so the count must go from before to before
    // + 1 and not to before + 5.
    void oneSyncPerLoopTurn()
    {
        Page page;
        // Lets a sync left over from building the page run now; otherwise it would be counted
        // together with the ones under test.
        QTest::qWait(0);
        const int before = page.screen->syncCount();
        for (int i = 0; i < 5; ++i) {
            emit page.fixture.state().changed();
        }
        QTRY_COMPARE(page.screen->syncCount(), before + 1);
        // The comparison above succeeds the moment the first sync is counted. This wait gives a
        // second one time to arrive, and the repeated check shows that none did.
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
        // The click lands in the middle of the rectangle the picker reports for the mode, so the
        // test doesn't depend on the order or the width of the segments.
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(AppThemeMode::dark).center());
        QTRY_COMPARE(page.fixture.storage().themeMode(), AppThemeMode::dark);
        QTRY_COMPARE(page.row("Theme")->subtitleText(), QStringLiteral("Always dark, whatever the system is set to"));
        QCOMPARE(picker->mode(), AppThemeMode::dark);
        // Keys: Space acts on the focused segment.
        picker->setFocus(Qt::TabFocusReason);
        // Dark is the chosen mode at this point. Right moves on to light without choosing it, and
        // the Space that follows makes the choice and stores it.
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
    // Turns the startup entry on and off again, or has the change refused. It also checks the
    // "Start minimised" row, whose subtitle mentions sign-in only while starting with Windows is
    // off.
    void launchAtLogin()
    {
        QFETCH(bool, refused);
        Page page;
        if (refused) {
            // Commands are now looked up in a folder whose command does nothing but exit with 1.
            // It is set after the Page is built and before the tap, so the command that the tap
            // runs is the one that fails.
            CommandRunner::setCommandFolder(korvtest::commandFolderWith(page.fixture.folder(), "exit 1"));
        }
        tap(page.toggle("Start with Windows"));
        if (refused) {
            QTRY_VERIFY(page.toast().startsWith(QStringLiteral("The startup entry could not be changed.")));
            // After the failure the switch has to show the real state, which is off, and not the
            // position the tap moved it to.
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

    // The fields are JSON laid over the panel's profile for "alice". An empty name or usage column
    // means that the test doesn't look at that text, whereas an empty devices column is compared
    // and says that the card must show no device line.
    void accountCard_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QString>("devices");
        QTest::addColumn<bool>("warns");
        // With an empty display name the card falls back to the user name.
        QTest::newRow("empty name") << QByteArray(R"({"name": ""})") << "alice"
                                    << ""
                                    << "" << false;
        QTest::newRow("unlimited") << QByteArray(R"({"unlimited": true, "traffic_used_gb": 12.5})") << ""
                                   << "Unlimited data"
                                   << "" << false;
        QTest::newRow("one device") << QByteArray(R"({"ip_limit": 1})") << ""
                                    << ""
                                    << "Up to 1 device at a time" << false;
        // The line warns once the devices in use reach the limit, 3 of 3 here. With a limit but no
        // count of devices in use, as in the row above, it only states the limit and doesn't warn.
        QTest::newRow("three of three") << QByteArray(R"({"ip_limit": 3, "devices_in_use": 3})") << ""
                                        << ""
                                        << "Devices 3 of 3" << true;
        // The name comes from the panel and must be shown as the characters it consists of, so a
        // name that looks like markup has to come back unchanged.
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
        // The fields are changed after signing in, so the refresh on the next line is what brings
        // them to the card. This tests an update of a card as well as its contents.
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
        // Checked last and without polling: the device text awaited above comes from the same
        // refresh, so the warning is settled by then.
        QCOMPARE(card->deviceUsageWarns(), warns);
    }

    // A notification that changes nothing the page shows repaints none of it, the account card included.
    void unchangedNotificationRepaintsNothing()
    {
        Page page;
        QVERIFY(page.fixture.signIn());
        auto* card = page.screen->findChild<AccountCard*>();
        QTRY_VERIFY(card->isVisible());
        QTRY_VERIFY(!page.screen->appVersion().isEmpty());
        korvtest::PaintCounter counter;
        // An event filter sees only the events of the object it is installed on, so the window and
        // each widget below it need their own. The list is taken when the lambda is called; a
        // widget created later would not be counted.
        const auto watch = [&] {
            page.window.installEventFilter(&counter);
            for (QWidget* widget : page.window.findChildren<QWidget*>()) {
                widget->installEventFilter(&counter);
            }
        };
        // Switches that were moving when the page opened, and the first frames, settle first.
        QTest::qWait(400);
        watch();
        emit page.fixture.state().changed();
        // Nothing marks the end of a sync that paints nothing, so the test waits long enough for
        // the sync and any frame it would cause.
        QTest::qWait(100);
        QCOMPARE(counter.paints, 0);
    }

    // Signs a device out through its link in the list, first cancelling and then confirming. The
    // panel's own list is the judge: its size must not change on Cancel and must drop by one on
    // Confirm.
    void releaseADeviceOnlyAfterConfirm()
    {
        Page page;
        QVERIFY(page.fixture.signIn("alice", "secret", 3));
        // The empty name is intended: the dialog and the toast must then speak of "that device".
        page.fixture.panel.addDevice("alice", {.id = "d1", .name = "", .platform = "linux"});
        page.fixture.panel.addDevice("alice", {.id = "d2", .name = "Laptop"});
        page.fixture.run(page.fixture.state().refresh());
        auto* card = page.screen->findChild<AccountCard*>();
        QTRY_COMPARE(card->devices()->count(), page.fixture.panel.devices("alice").size());
        KorvRowList* list = card->devices();
        // The list shows the devices in the order of the profile, so the index found there is also
        // the row to click. It is searched for by id because the order in which the panel returns
        // the devices isn't assumed.
        int unnamed = -1;
        for (int i = 0; i < page.fixture.state().profile()->devices().size(); ++i) {
            if (page.fixture.state().profile()->devices()[i].id() == QLatin1String("d1")) {
                unnamed = i;
            }
        }
        QVERIFY(unnamed >= 0);
        const qsizetype before = page.fixture.panel.devices("alice").size();
        const QRect row = list->rowRect(unnamed);
        // The "Sign out" link sits at the right end of the row, so a point 10 pixels in from the
        // edge and halfway down hits it.
        const QPoint link(row.right() - 10, row.center().y());
        QTest::mouseClick(list, Qt::LeftButton, {}, link);
        QTRY_VERIFY(page.dialogButton("Cancel"));
        QCOMPARE(page.overlay()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
                 QStringLiteral("Sign that device out?"));
        page.dialogButton("Cancel")->click();
        // The overlay must be gone before the second click, which would otherwise meet the open
        // dialog instead of the list.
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

    // Each answer has two effects, a toast and a lasting status line. They differ without an
    // account: the toast explains where updates come from, while the status line stays at "You are
    // up to date".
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
        // The expected toast is only its beginning, since the cause of the failure follows the
        // colon. That is why the test compares with startsWith, while the status line must match
        // in full.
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
            // An imported link gives the state a location to work with but no panel account, which
            // is the case this row is about.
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

    // "Refresh account" while the panel fails: the account's own error as the toast, never a count of locations.
    void refreshAccountShowsTheAccountsError()
    {
        Page page;
        QVERIFY(page.fixture.signIn());
        // The route is replaced after signing in, so the sign-in itself succeeds and only the
        // refresh meets the 503.
        page.fixture.panelServer.route("/api/client/session",
                                       korvtest::FixtureReply::json(R"({"error": "Panel under maintenance"})", 503));
        // Toasts from signing in are dropped, so the one compared below can only come from the
        // refresh.
        page.clearToasts();
        tap(page.row("Refresh account"));
        QTRY_COMPARE(page.toast(), QStringLiteral("Panel under maintenance"));
        // The toast and the account must carry the same sentence. The error is an optional, so an
        // account without one would not compare equal to any text.
        QCOMPARE(page.fixture.state().registry().primaryAccount()->error(),
                 std::optional(QStringLiteral("Panel under maintenance")));
    }

    // A change the store cannot write: the store's sentence as a toast while the page shows, else the printed
    // line.
    void aFailedWriteIsReported_data()
    {
        QTest::addColumn<bool>("pageGone");
        QTest::newRow("page shown") << false;
        QTest::newRow("page gone") << true;
    }
    void aFailedWriteIsReported()
    {
        QFETCH(bool, pageGone);
        // The pattern is anchored at the start, so it matches only a warning that begins with the
        // page's own prefix and the title of the row. The last part is left open because the
        // reason comes from the system.
        const QRegularExpression printed(
            R"(^settings: changing "Auto-connect on launch" failed: The file .+prefs\.json could not be written: .+)");
        const korvtest::WarningLog warnings;
        Page page;
        // Waits until the page has finished loading its version, so its own start-up doesn't
        // overlap with the folder being blocked.
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->appVersion().isEmpty(), 20000);
        {
            // The folder is blocked only within these braces. The guard is destroyed ahead of the
            // Page, so the fixture can use and clear its folder again when it goes.
            const korvtest::BlockedFolder blocked(QDir(page.fixture.folder()).filePath(QStringLiteral("data")));
            page.clearToasts();
            tap(page.toggle("Auto-connect on launch"));
            if (pageGone) {
                // Announced before the screen is deleted, because the warning may be printed at
                // any moment after that. Qt Test fails a test whose announced message never comes,
                // so this line is a check too.
                QTest::ignoreMessage(QtWarningMsg, printed);
                // The tap has started the write and its result hasn't been reported yet. Deleting
                // the screen now leaves the failure with no page to show it on, which is the case
                // that has to end in the log.
                delete page.screen.data();
                QTRY_VERIFY(warnings.contains(printed));
                QVERIFY(page.toast().isEmpty());
            } else {
                QTRY_VERIFY(page.toast().startsWith(QStringLiteral("The file ")));
                QVERIFY2(page.toast().contains(QStringLiteral("could not be written")), qPrintable(page.toast()));
                // The two ways of reporting exclude each other: while the page is there to show
                // the toast, the same failure must not be printed as well.
                QVERIFY(!warnings.contains(printed));
            }
        }
    }

    void unreadablePreferenceShowsTheDefault()
    {
        // Has to come before the Page is built, since the preferences are read while it is being
        // constructed.
        QTest::ignoreMessage(QtWarningMsg, "preference unreadable: http_port");
        // The port is stored as a string where a number belongs. The row falls back to the default
        // port, 10809, and the page opens as usual.
        Page page({.rawPreferences = R"({"http_port": "x"})"});
        QCOMPARE(page.row("Local HTTP port")->subtitleText(), QStringLiteral("10809"));
        emit page.fixture.state().changed();
        // A further sync reads the same unreadable value again, and the page has to get through
        // that one too.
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
    // Opens each routing page from its row and leaves it by its back button, following the depth
    // of the stack from 0 to 1 and back. The column named page holds an object name here, so the
    // Page itself is called settings.
    void pushedPagesNoteTheirClosing()
    {
        QFETCH(QString, row);
        QFETCH(QString, page);
        Page settings;
        tap(settings.row(row));
        QCOMPARE(settings.stack->depth(), 1);
        QCOMPARE(settings.stack->top()->objectName(), page);
        // Lets the scans that the opened page starts come to an end before the page is closed
        // under them.
        waitForScans(settings.stack->top());
        tap(settings.stack->top()->findChild<QWidget*>(QStringLiteral("backButton")));
        QTRY_COMPARE(settings.stack->depth(), 0);
        // Not connected: no note either way.
        QTest::qWait(0);
        QVERIFY(settings.toast().isEmpty());
    }

    // Every stop of the page and of the pages it pushes, in reading order, and nothing else.
    void tabWalk_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QStringList>("stops");
        QTest::addColumn<QStringList>("ringless");
        // The rows double as the expected order of Tab stops, so a new row on the page needs an
        // entry at its place here. The theme picker is listed three times because each of its
        // segments is a stop of its own.
        const QStringList rows{"VPN mode (full tunnel)",
                               "Local proxy address",
                               "Detailed connect page",
                               "Kill switch",
                               "Auto-connect on launch",
                               "DNS leak guard",
                               "IPv6 leak guard",
                               "WebRTC guard",
                               "Timezone guard",
                               "Local discovery guard",
                               "Block QUIC",
                               "Bypass local network",
                               "Block ads & trackers",
                               "Set system proxy",
                               "DNS servers",
                               "Local SOCKS port",
                               "Local HTTP port",
                               "Split tunnelling",
                               "Per-app tunnels",
                               "Domain & IP rules",
                               "themePicker",
                               "themePicker",
                               "themePicker",
                               "Start with Windows",
                               "Close to tray",
                               "Start minimised",
                               "coreInstallButton",
                               "Install from a file",
                               "Custom core path",
                               "copyAddressButton",
                               "Refresh account",
                               "Sign out",
                               "Check now"};
        QTest::newRow("settings") << Setup() << QString() << QStringList(rows) << QStringList();
        // The account card's stops come first; Tab reaches the first device's "Sign out", Down the next.
        QTest::newRow("settings signed in")
            << Setup(twoDevicesFromTheTop) << QString()
            << QStringList{"copyUsernameButton", "deviceList"} + QStringList(rows) << QStringList();
        QTest::newRow("split tunnelling")
            << Setup() << "Split tunnelling"
            << QStringList{"backButton", "rescanButton", "modeRow0", "modeRow1", "modeRow2"} << QStringList();
        // After the search, the running applications: their first row, in view and ringed. The search marks
        // its focus with its accent outline.
        QTest::newRow("split tunnelling, listed")
            << Setup(splitListed) << "Split tunnelling"
            << QStringList{"backButton", "rescanButton", "modeRow0",    "modeRow1",
                           "modeRow2",   "typeNameRow",  "searchField", "runningList"}
            << QStringList{"searchField"};
        QTest::newRow("per-app tunnels") << Setup() << "Per-app tunnels" << QStringList{"backButton"} << QStringList();
        QTest::newRow("rules") << Setup() << "Domain & IP rules"
                               << QStringList{"backButton", "tunnelAddRow", "bypassAddRow"} << QStringList();
    }
    void tabWalk()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, opened);
        QFETCH(QStringList, stops);
        Page page;
        // Most rows carry a default-constructed Setup, and calling an empty std::function throws,
        // so it is tested first.
        if (setup) {
            setup(page);
        }
        if (!opened.isEmpty()) {
            QCOMPARE(korvtest::pressOn(page.window, *page.row(opened), Qt::Key_Return), korvtest::Outcome::pushed);
            waitForScans(page.stack->top());
        }
        QStringList unseen;
        const QList<QPointer<QWidget>> walked = korvtest::tabStops(page.window, &unseen);
        // Joined into one string so that a failure prints the names of the stops that were out of
        // view. It is checked before the order, since the list is filled by the same walk.
        QCOMPARE(unseen.join(QStringLiteral(", ")), QString());
        QCOMPARE(korvtest::stopNames(walked), stops);
        // QTEST compares with the column of the given name in the current row, so this one needs
        // no QFETCH.
        QTEST(korvtest::ringless(page.window, walked), "ringless");
    }

    // The second device and its "Sign out" by keyboard: Down moves the keys to it, not the page; the ring
    // around a "Sign out" shows whole.
    void deviceRowsByKeyboard()
    {
        Page page;
        twoDevices(page);
        auto* list = page.screen->findChild<AccountCard*>()->devices();
        auto* scroll = page.screen->findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
        // Taken before the checks on the current row, because they and the ring describe the same
        // starting point: the first device and its first button.
        const QRect ring = korvtest::ringArea(page.window, *list);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(list->currentButton(), 0);
        // The list's rectangle is mapped into window coordinates, the ones the ring is measured
        // in. The ring must then lie at least one pixel inside each edge, so a ring that is cut
        // off at the border fails.
        const QRect shown(list->mapTo(&page.window, QPoint(0, 0)), list->size());
        QVERIFY2(!ring.isEmpty() && shown.adjusted(1, 1, -1, -1).contains(ring),
                 qPrintable(QStringLiteral("the ring at %1,%2 %3x%4 is cut by the list")
                                .arg(ring.x())
                                .arg(ring.y())
                                .arg(ring.width())
                                .arg(ring.height())));
        QVERIFY(ring.height() > list->rowRect(0).height());

        // Remembered so that the Down key can be shown to act on the list alone. An unhandled key
        // would travel up to the scroll area and move the page.
        const int scrolled = scroll->verticalScrollBar()->value();
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(list->currentButton(), 0);
        QCOMPARE(scroll->verticalScrollBar()->value(), scrolled);
        QCOMPARE(korvtest::ringedStop(page.window), QStringLiteral("deviceList"));
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_VERIFY(page.dialogButton("Cancel"));
        // Row 1 of the list is entry 1 of the profile, so the title of the dialog proves that
        // Space acted on the device the keys were on and not on the first one. Its name may be
        // empty, in which case the title says "that device".
        const ClientDevice second = page.fixture.state().profile()->devices()[1];
        QCOMPARE(page.overlay()->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
                 QStringLiteral("Sign %1 out?")
                     .arg(second.name().isEmpty() ? QStringLiteral("that device") : second.name()));
        // Cancel gives the keys back to the device they were on.
        QCOMPARE(korvtest::pressOn(page.window, *page.dialogButton("Cancel"), Qt::Key_Space),
                 korvtest::Outcome::closed);
        QCOMPARE(korvtest::ringedStop(page.window), QStringLiteral("deviceList"));
        QCOMPARE(list->currentRow(), 1);
    }

    // Space or Enter on a stop does what a click does.
    void keysAct_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("stop");
        // A plain int, which QTest::keyClick-style helpers can take back; hence the casts from
        // Qt::Key in the rows. Return and the keypad's Enter are different keys in Qt, and both
        // occur below.
        QTest::addColumn<int>("key");
        QTest::addColumn<korvtest::Outcome>("outcome");
        // The stop the keyboard is on after, ringed; empty: not looked at.
        QTest::addColumn<QString>("then");
        using korvtest::Outcome;
        QTest::newRow("switch by Space") << QString() << "Kill switch" << int(Qt::Key_Space) << Outcome::flipped
                                         << QString();
        QTest::newRow("switch by Enter") << QString() << "Close to tray" << int(Qt::Key_Return) << Outcome::flipped
                                         << QString();
        QTest::newRow("prompt row") << QString() << "DNS servers" << int(Qt::Key_Space) << Outcome::overlay
                                    << QString();
        QTest::newRow("copy row") << QString() << "Local proxy address" << int(Qt::Key_Enter) << Outcome::toast
                                  << QString();
        QTest::newRow("page row") << QString() << "Per-app tunnels" << int(Qt::Key_Space) << Outcome::pushed
                                  << QString();
        QTest::newRow("rule row") << "Domain & IP rules"
                                  << "tunnelAddRow" << int(Qt::Key_Space) << Outcome::overlay << QString();
        QTest::newRow("a row without a tap")
            << QString() << "Theme" << int(Qt::Key_Space) << Outcome::nothing << QString();
        // Back, and an Escape nothing on the page takes, give the keys back to the row that opened the page.
        QTest::newRow("back from split tunnelling")
            << "Split tunnelling"
            << "backButton" << int(Qt::Key_Space) << Outcome::popped << "Split tunnelling";
        QTest::newRow("back from per-app tunnels")
            << "Per-app tunnels"
            << "backButton" << int(Qt::Key_Return) << Outcome::popped << "Per-app tunnels";
        QTest::newRow("escape from rules")
            << "Domain & IP rules"
            << "tunnelAddRow" << int(Qt::Key_Escape) << Outcome::popped << "Domain & IP rules";
        QTest::newRow("escape from split tunnelling")
            << "Split tunnelling"
            << "modeRow1" << int(Qt::Key_Escape) << Outcome::popped << "Split tunnelling";
    }

    // Presses one key on one stop and compares the kind of effect it had, on the settings page or
    // on a page opened from it first. Where the row names a stop in its last column, the keyboard
    // must end up there with its ring showing.
    void keysAct()
    {
        QFETCH(QString, opened);
        QFETCH(QString, stop);
        QFETCH(int, key);
        QFETCH(korvtest::Outcome, outcome);
        Page page;
        if (!opened.isEmpty()) {
            QCOMPARE(korvtest::pressOn(page.window, *page.row(opened), Qt::Key_Return), korvtest::Outcome::pushed);
            waitForScans(page.stack->top());
        }
        // A switch row's name is its switch's too.
        QWidget* target = outcome == korvtest::Outcome::flipped ? page.toggle(stop) : page.find(stop);
        QVERIFY(target);
        QCOMPARE(korvtest::pressOn(page.window, *target, key, outcome == korvtest::Outcome::nothing ? 300 : 3000),
                 outcome);
        QFETCH(QString, then);
        if (!then.isEmpty()) {
            QCOMPARE(korvtest::ringedStop(page.window), then);
        }
    }

    void aPageDyingMidPromptStoresNothingAndShowsNothing()
    {
        // On the heap so that the test can hold the Page by pointer; the screen inside it is
        // deleted on its own while the window, the overlay and the fixture live on.
        auto page = std::make_unique<Page>();
        QTRY_VERIFY_WITH_TIMEOUT(!page->screen->appVersion().isEmpty(), 20000);
        tap(page->row("Local SOCKS port"));
        QTRY_VERIFY(page->overlay());
        delete page->screen.data();
        // The prompt lies over the window and not inside the screen, so its disappearance shows
        // that it is closed when the screen that asked goes away. An answer can then no longer
        // reach a deleted page.
        QTRY_VERIFY(!page->overlay());
        QVERIFY(page->toast().isEmpty());
    }
};

// A constant at namespace scope, so it is constructed during static initialisation and the suite
// is known by its name before main looks for it. The moc file is included below because the class
// with Q_OBJECT is defined in this source file and not in a header.
const korvtest::SuiteRegistration testSettingsScreenSuite{
    "test_settings_screen", korvtest::run<TestSettingsScreen, korvtest::AppKind::widgets>};

#include "test_settings_screen.moc"
