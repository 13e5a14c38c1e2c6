/*
 * Drives the settings page from the outside, as a user would: it taps rows, answers prompts, then
 * checks what storage holds and which toast or dialog shows. Each test function builds its own
 * page or shell on a fresh fixture, while the core manager's options, the assets and the theme are
 * shared by the whole process. Results arrive asynchronously, so expected changes are polled with
 * the QTRY macros. A toast that must not appear cannot be polled for, so those checks run the
 * event loop once and then look.
 */
#include <chrono>

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app_state_fixture.h"
#include "host_recorders.h"
#include "release_server.h"
#include "screens/settings_screen.h"
#include "screens/shell.h"
#include "services/assets.h"
#include "services/storage.h"
#include "services/vpn/core_manager.h"
#include "settings_page.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/keyed_switch.h"
#include "widgets/modal_overlay.h"
#include "widgets/page_stack.h"
#include "widgets/window_chrome.h"

using korvtest::AppStateFixture;
using korvtest::FixtureReply;

namespace {

// The version, system and architecture in this name agree with the tag published in coreDownload
// and with the options set in downloadCoresFrom, so change them together.
const QString coreAsset = QStringLiteral("sing-box-1.13.18-linux-amd64.tar.gz");

// The stand-in core as a release asset; packing it takes a while, so once per run.
const QByteArray& coreArchive()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid. A caller that wants altered bytes must take a copy.
    static const QByteArray archive = korvtest::releaseArchive(coreAsset, QStringLiteral(KORV_STAND_IN_CORE));
    return archive;
}

// Core downloads come from `server`; a stalled source is given up after `stallLimit`.
void downloadCoresFrom(const korvtest::ReleaseServer& server, std::chrono::milliseconds stallLimit)
{
    // Starts from the options in force, so fields not set here, such as coreFolder, keep their
    // values. The result applies to the whole process, not to one page, so call this before the
    // tap that starts a download.
    CoreManagerOptions options = CoreManager::options();
    options.releaseHost = server.base();
    options.apiHost = server.base();
    options.repository = QStringLiteral("SagerNet/sing-box");
    options.mirrorPrefixes = server.mirrorPrefixes();
    options.idleTimeout = stallLimit;
    // Fixed values instead of the running machine's, because the one published asset is named for
    // linux and amd64.
    options.system = QStringLiteral("linux");
    options.arch = QStringLiteral("amd64");
    CoreManager::setOptions(options);
}

} // namespace

// The settings page's longer flows: connected, in the shell, downloading, installing, and going mid-answer.
class TestSettingsFlows : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test function, so what it sets up holds for all of
    // them.
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
        KorvTheme::setBrightness(Brightness::dark);
    }

    // An installable update, tapped: the installer runs (its marker), the state shuts down, the process ends 0.
    void installedUpdateEndsTheProcess()
    {
        Page page;
        QVERIFY(page.fixture.signIn());
        // The answer is chosen before the check is tapped, as the tap is what asks for it.
        page.fixture.update.setUpdateAnswer(korvtest::UpdateFixture::Answer::installable);
        tap(page.row("Check now"));
        auto* status = page.screen->findChild<KorvListRow*>(QStringLiteral("updateStatus"));
        QTRY_COMPARE(status->text(), QStringLiteral("Version 99.0.0 is available"));
        // Shows that checking for an update does not run the installer. Without this line the
        // marker found further down could have come from the check instead of the second tap.
        QVERIFY(!QFile::exists(page.fixture.markerPath()));
        tap(status);
        // Comparing the whole list means one ending with code 0; a second ending would make it
        // differ.
        QTRY_COMPARE(page.host.endCodes, QList<int>{0});
        QTRY_VERIFY(QFile::exists(page.fixture.markerPath()));
        QCOMPARE(page.fixture.update.https.requestsTo("/korvandish-setup.sh").size(), 1);
    }

    // Connected, exactly the rows marked note "Reconnect for this to take effect" after their change: switches,
    // a port, VPN mode with administrator rights, and the closing of the split and rules pages. One connect.
    void reconnectNoteWhileConnected()
    {
        const QString note = QStringLiteral("Reconnect for this to take effect");
        // Elevated from the start, so that the VPN mode switch at the end of this test opens no
        // question.
        Page page({.elevated = true});
        page.fixture.importLinks({page.fixture.linkToListener(QStringLiteral("Oslo"))});
        AppState& state = page.fixture.state();
        QTRY_VERIFY(!state.servers().isEmpty());
        const ServerConfig server = state.servers().first();
        page.fixture.run(state.connect(server));
        // A failed connect is reported here with its own text, before the wait below would spend
        // its 30 seconds on it.
        QVERIFY2(!state.connectionError(), qPrintable(state.connectionError().value_or(QString())));
        QTRY_COMPARE_WITH_TIMEOUT(state.vpnState(), VpnState::connected, 30000);

        // One switch row: the title it is found by, the storage key it flips, and whether flipping
        // it while connected must bring the reconnect note.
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
            // The value is read first and its opposite expected, so the table needs no defaults. A
            // switch stored as true must read false after the tap. Switches are not flipped back,
            // so later steps run with the changed values.
            const bool before = stored(page, QString::fromLatin1(row.key));
            tap(page.toggle(title));
            QTRY_COMPARE(stored(page, QString::fromLatin1(row.key)), !before);
            if (row.notes) {
                QTRY_COMPARE(page.toast(), note);
            } else {
                // One turn of the event loop gives a wrongly raised note the chance to show.
                // Polling for an empty toast would succeed at once and prove nothing.
                QTest::qWait(0);
                QVERIFY2(page.toast().isEmpty(), qPrintable(title + QStringLiteral(": ") + page.toast()));
            }
        }

        page.clearToasts();
        tap(page.row("DNS servers"));
        page.answerPrompt(QStringLiteral("9.9.9.9"));
        QTRY_COMPARE(page.fixture.storage().dnsServers(), QStringLiteral("9.9.9.9"));
        // The DNS answer is already stored by now, so this turn is for a late toast only.
        QTest::qWait(0);
        QVERIFY(page.toast().isEmpty());
        page.clearToasts();
        tap(page.row("Local SOCKS port"));
        page.answerPrompt(QStringLiteral("20808"));
        QTRY_COMPARE(page.toast(), note);
        QCOMPARE(page.fixture.storage().socksPort(), 20808);

        // Nothing is edited on these pages: opening and closing them is enough to bring the note
        // for two of the three.
        for (const char* row : {"Split tunnelling", "Per-app tunnels", "Domain & IP rules"}) {
            page.clearToasts();
            tap(page.row(QString::fromLatin1(row)));
            QCOMPARE(page.stack->depth(), 1);
            waitForScans(page.stack->top());
            tap(page.stack->top()->findChild<QWidget*>(QStringLiteral("backButton")));
            QTRY_COMPARE(page.stack->depth(), 0);
            // The per-app page is the exception: closing it must stay silent, so it gets the
            // one-turn check instead of polling.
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
        // Checked after the note has shown, when a question about rights would already be open.
        QVERIFY(!page.overlay());
        page.fixture.run(state.disconnect());
    }

    // In the shell, each pushed page leaves the title bar above it working: its buttons and a drag reach the
    // window manager.
    void titleBarOverEachPushedPage_data()
    {
        // "row" is the object name of the list row to tap, which is its title, and "page" is the
        // object name of the page it must push.
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("page");
        QTest::newRow("split") << "Split tunnelling"
                               << "splitTunnelScreen";
        QTest::newRow("app tunnels") << "Per-app tunnels"
                                     << "appTunnelsScreen";
        QTest::newRow("rules") << "Domain & IP rules"
                               << "routingRulesScreen";
    }
    void titleBarOverEachPushedPage()
    {
        QFETCH(QString, row);
        QFETCH(QString, page);
        AppStateFixture fixture;
        korvtest::RecordingHost host;
        {
            // The inner scope destroys the shell before storage is flushed at the end, while the
            // fixture and host it refers to are still alive.
            KorvShell shell(fixture.state(), host.services());
            shell.resize(1020, 700);
            shell.show();
            QVERIFY(QTest::qWaitForWindowExposed(&shell));
            shell.go(PageKey::settings);
            // The settings page is fetched only once the switch has ended, so that the cast below
            // sees the page that stays.
            QTRY_VERIFY(!shell.pageSwitch()->isSwitching());
            auto* settings = qobject_cast<SettingsScreen*>(shell.page());
            QVERIFY(settings);
            tap(settings->findChild<KorvListRow*>(row));
            QCOMPARE(shell.pageStack().depth(), 1);
            QCOMPARE(shell.pageStack().top()->objectName(), page);
            // The pushed page must begin 40 pixels down, leaving the strip above it to the title
            // bar. QTest hands mouse events straight to the widget it is given, so the clicks
            // below would arrive even under an overlapping page; this position is what shows that
            // the bar is uncovered.
            QCOMPARE(shell.pageStack().top()->mapTo(&shell, QPoint(0, 0)), QPoint(0, 40));

            // Drops calls recorded while the shell was being shown, so the list compared below
            // holds only what the clicks and the drag cause.
            host.windowManager.calls.clear();
            KorvTitleBar* bar = shell.titleBar();
            for (WindowButton* button : {bar->minimiseButton(), bar->maximiseButton(), bar->closeButton()}) {
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            }
            // Just past the distance at which Qt counts a press and move as a drag. With a
            // distance of 10, far is 12 and the pointer goes from x 300 to 312 and then 324.
            const int far = QApplication::startDragDistance() + 2;
            QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(300, 20));
            QTest::mouseMove(bar, QPoint(300 + far, 20));
            QTest::mouseMove(bar, QPoint(300 + 2 * far, 20));
            QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(300 + 2 * far, 20));
            // Both moves lie beyond the drag distance, yet a single startSystemMove is expected,
            // after the three button calls in click order.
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
        // "kind" selects both the server's replies and the checks, so a new row needs a branch in
        // each place where the test compares it.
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
            // Flips the lowest bit of the middle byte. The length stays the same, so a size check
            // would pass and only the checksum can tell. Writing to the QByteArray detaches it,
            // which leaves the shared archive intact for the other rows.
            tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
            FixtureReply stall = FixtureReply::text(coreArchive(), "application/octet-stream");
            stall.stallAfterHead = true;
            FixtureReply cut = FixtureReply::text(coreArchive(), "application/octet-stream");
            cut.cutShort = true;
            // One failure per source, in the order they are tried: not found, altered bytes, a
            // body that never comes, and a body that ends early. The keys are the names that
            // downloads() reports below.
            server.downloadReplies = {
                {QStringLiteral("release"), FixtureReply::empty(404)},
                {QStringLiteral("mirror1"), FixtureReply::text(tampered, "application/octet-stream")},
                {QStringLiteral("mirror2"), stall},
                {QStringLiteral("mirror3"), cut}};
        }
        Page page;
        // 700 ms keeps the stalled source from slowing the failing row. The other rows get 20
        // seconds, so a slow machine is not taken for a stall.
        downloadCoresFrom(server, std::chrono::milliseconds(kind == QLatin1String("fails") ? 700 : 20000));
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->appVersion().isEmpty(), 20000);
        Storage& storage = page.fixture.storage();
        const QString before = storage.corePath();
        tap(page.find(QStringLiteral("coreInstallButton")));
        if (kind == QLatin1String("page gone")) {
            // Destroys only the screen. The fixture, its storage and the toast lookup belong to
            // Page and are still used by the checks below.
            delete page.screen.data();
        }
        if (kind == QLatin1String("fails")) {
            // The Close button marks the end of the whole run of tries, so the lines can be read
            // without further polling.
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
            // For the connection cut short only the source is pinned; the wording after the dash
            // is left open and printed if the check fails.
            QVERIFY2(lines[3].startsWith(QString::fromUtf8("• 127.0.0.1 — ")), qPrintable(lines[3]));
            // Each source appears once and in order, so none was tried twice or skipped.
            QCOMPARE(server.downloads(), (QStringList{"release", "mirror1", "mirror2", "mirror3"}));
            page.dialogButton("Close")->click();
            QTRY_VERIFY(!page.overlay());
            QCOMPARE(storage.corePath(), before);
            return;
        }
        // Any change from the earlier path ends the wait; the checks that follow decide whether
        // the new path is a proper one.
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
        // Asks the installed file itself for its version, so the text expected on the page is not
        // written out here.
        const QString version = korvtest::runTask(CoreManager::version(installed));
        QVERIFY(!version.isEmpty());
        QTRY_COMPARE(page.row("Installed core")->subtitleText(), version);
        QCOMPARE(page.row("Custom core path")->subtitleText(), installed);
        QCOMPARE(page.find<QAbstractButton>(QStringLiteral("coreInstallButton"))->text(), QStringLiteral("Update"));
    }

    // Two reads of the core's version overlap and the older answers last: the newer one stays shown. The first
    // read follows an install from a file, whose toast comes only once that read has answered.
    void versionsReadOutOfOrderShowTheLatest()
    {
        Page page;
        QTRY_VERIFY_WITH_TIMEOUT(!page.screen->appVersion().isEmpty(), 20000);
        // This path works as a gate. The cue ties the 1.1.0 answer to it, a file of the same name
        // plus ".waiting" shows that the read is being held, and creating the file itself lets the
        // answer through.
        const QString release = QDir(page.fixture.folder()).filePath(QStringLiteral("version-release"));
        page.fixture.cueCore(QByteArray::fromStdString(
            nlohmann::json{{"version", "1.1.0"}, {"version_wait_for", release.toStdString()}}.dump()));
        tap(page.row("Install from a file"));
        page.answerPrompt(page.fixture.corePath());
        // The first read must be held at the gate before the cue is replaced; otherwise it could
        // pick up 1.2.0 and there would be no older answer to arrive late.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(release + QStringLiteral(".waiting")), 20000);

        page.fixture.cueCore(R"({"version": "1.2.0"})");
        tap(page.row("Custom core path"));
        // Answers with the path already stored: the core stays the same, but the page reads its
        // version again, which is the newer read.
        page.answerPrompt(page.fixture.storage().corePath());
        QTRY_COMPARE_WITH_TIMEOUT(page.row("Installed core")->subtitleText(), QStringLiteral("sing-box version 1.2.0"),
                                  20000);

        // Removes what the second prompt may have shown, so the toast awaited below can only
        // belong to the install from a file.
        page.clearToasts();
        QFile file(release);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // This toast follows the older read, so waiting for it puts the last check after 1.1.0 has
        // arrived. Checked earlier, the row would show 1.2.0 whether or not the late answer
        // overwrites it.
        QTRY_COMPARE_WITH_TIMEOUT(page.toast(), QStringLiteral("Core installed from file"), 20000);
        QCOMPARE(page.row("Installed core")->subtitleText(), QStringLiteral("sing-box version 1.2.0"));
    }

    // A prompt answered in the same turn as its page goes: the answer is stored all the same, and nothing shows.
    void answerStandsWhenThePageGoes_data()
    {
        // "@core" stands for the fixture's core file, whose path is known only once the test has
        // built its page.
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
            // Stores a different path first, so the comparisons below can be met only by the
            // answer and not by a value that was there already.
            korvtest::runTask(storage.setCorePath(QStringLiteral("/kept/before")));
        }
        tap(page.row(row));
        QTRY_VERIFY(page.overlay());
        auto* field = page.overlay()->findChild<QLineEdit*>();
        QVERIFY(field);
        field->setText(answer);
        QTest::keyClick(field, Qt::Key_Return);
        // Follows the key press with no wait in between. Running the event loop here would let the
        // answer finish while the page still exists, and the case would no longer be tested.
        delete page.screen.data();
        if (row == QLatin1String("Local SOCKS port")) {
            QTRY_COMPARE(storage.socksPort(), answer.toInt());
        } else if (row == QLatin1String("DNS servers")) {
            QTRY_COMPARE(storage.dnsServers(), answer);
        } else if (row == QLatin1String("Custom core path")) {
            QTRY_COMPARE(storage.corePath(), answer);
        } else {
            // An install from a file ends with a path inside the core folder, not with the
            // answered path, so only the folder and the executable bit are checked.
            QTRY_VERIFY(storage.corePath().startsWith(CoreManager::options().coreFolder));
            QVERIFY(QFileInfo(storage.corePath()).isExecutable());
        }
        QTest::qWait(0);
        QVERIFY(!page.overlay());
        QVERIFY(page.toast().isEmpty());
    }
};

// Constructed during static initialisation, which adds the suite under this name before main runs.
// The moc include below is needed because the Q_OBJECT class is defined in a source file, not in a
// header.
const korvtest::SuiteRegistration testSettingsFlowsSuite{"test_settings_flows",
                                                         korvtest::run<TestSettingsFlows, korvtest::AppKind::widgets>};

#include "test_settings_flows.moc"
