/*
 * Makes connections fail on purpose and checks what the error panel offers then: the message, the
 * buttons, the copied report, the core log dialog and the restart as administrator. Each test that
 * shows the panel first makes its own fixture, brings the state into the wanted condition, and
 * then calls show(), which builds the panel on that state and on the recording host from init().
 * The host records end codes instead of the application ending, so a restart can be observed.
 * reportLines needs none of this and tests the report's text from plain data.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include "app_state_fixture.h"
#include "home_support.h"
#include "host_recorders.h"
#include "services/vpn/elevation.h"
#include "standin/controls.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widget_input.h"
#include "widgets/error_panel.h"
#include "widgets/error_report.h"
#include "widgets/modal_overlay.h"

using korvtest::AppStateFixture;

namespace {

// Printed by the cued core as a credential and then searched for in the report and the log dialog.
const QString uuid = QStringLiteral("11111111-2222-3333-4444-555555555555");

using korvtest::click;
using korvtest::shown;

// The protocol is given in lower case, while the report is expected to print it as "VLESS".
ServerConfig server()
{
    ServerConfig::Fields fields;
    fields.uid = QStringLiteral("u1");
    fields.name = QStringLiteral("Tokyo 1");
    fields.protocol = QStringLiteral("vless");
    fields.address = QStringLiteral("203.0.113.5");
    fields.port = 443;
    return ServerConfig(fields);
}

} // namespace

class TestErrorPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> m_fixture;
    // Supplies the services the panel is built with, so it must outlive the window that holds the
    // panel.
    std::unique_ptr<korvtest::RecordingHost> m_host;
    std::unique_ptr<korvtest::HomeWindow> m_window;
    // Owned by the window as its child; cleanup() clears the pointer once the window is gone.
    ErrorPanel* m_panel = nullptr;

    AppState& state() { return m_fixture->state(); }

    // Needs m_fixture to be set, since the panel is built on its state. A second call would
    // replace the window and the panel with it.
    void show(bool compact = false)
    {
        m_window = std::make_unique<korvtest::HomeWindow>();
        m_panel = new ErrorPanel(state(), m_host->services(), compact, m_window.get());
        m_panel->setGeometry(16, 16, 600, 300);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // A pasted server whose core start fails with `lines` on its output.
    void failConnect(const QStringList& lines)
    {
        m_fixture->importLinks({m_fixture->linkToListener(QStringLiteral("Tokyo 1"))});
        // The lines go out on the core's output before the failure.
        QStringList output = lines;
        output.append(QStringLiteral("FATAL start service: bad config"));
        // All lines travel as one string joined by line feeds, with the FATAL line last, and the
        // core then ends with code 1. The cue has to be in place before connect() starts the core.
        const korvtest::PanelFixture::Json cues = {{"fail_line", output.join(QLatin1Char('\n')).toStdString()},
                                                   {"fail_code", 1}};
        m_fixture->cueCore(QByteArray::fromStdString(cues.dump()));
        m_fixture->run(state().connect());
        QVERIFY(state().connectionError().has_value());
    }

private slots:
    void initTestCase() { korvtest::registerAssets(); }
    void init() { m_host = std::make_unique<korvtest::RecordingHost>(); }
    // The store is settled while the state still exists. The window then goes before the fixture
    // and the host, because its panel uses both. Resetting the helper path undoes what
    // restartAsAdmin set, so later tests do not point into its deleted folder.
    void cleanup()
    {
        if (m_fixture) {
            korvtest::settleStore(*m_fixture);
        }
        m_window.reset();
        m_panel = nullptr;
        m_fixture.reset();
        m_host.reset();
        standin::setElevationHelper("/usr/bin/pkexec");
    }

    // The expected text grows from row to row: the head is always there, the server line only with
    // a server, and the log section, set off by a blank line, only when there are log lines.
    void reportLines_data()
    {
        QTest::addColumn<std::optional<ServerConfig>>("server");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("report");
        const QString head = QStringLiteral("Core failed.\n\nPlatform: p 1\nMode: proxy\n");
        const QString serverLine = QStringLiteral("Server: Tokyo 1 (VLESS, 203.0.113.5:443)\n");
        QTest::newRow("no server, no log") << std::optional<ServerConfig>() << QStringList() << head;
        QTest::newRow("server, no log") << std::optional<ServerConfig>(server()) << QStringList() << head + serverLine;
        QTest::newRow("log") << std::optional<ServerConfig>(server()) << QStringList{"a", "b"}
                             << head + serverLine + QStringLiteral("\n--- core log ---\na\nb\n");
    }
    void reportLines()
    {
        // QFETCH declares a local variable named after the column, so from here on `server` is the
        // row's value and hides the function of that name.
        QFETCH(std::optional<ServerConfig>, server);
        QFETCH(QStringList, log);
        QFETCH(QString, report);
        const ErrorReportInput input{QStringLiteral("Core failed."), QStringLiteral("p 1"), QStringLiteral("proxy"),
                                     server, log};
        QCOMPARE(errorReport(input, {}), report);
    }

    void noErrorTakesNoSpace()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        show();
        QVERIFY(!m_panel->isVisible());
        // A hidden panel must also report a height of zero, so that a layout asking for it
        // reserves no gap.
        QCOMPARE(m_panel->heightForWidth(600), 0);
    }

    void failedConnectShowsWhyAndTheWaysOn()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        failConnect({QStringLiteral("reading config")});
        // The compact form is covered by this test; the others use the full one.
        show(true);
        QVERIFY(m_panel->isVisible());
        QCOMPARE(m_panel->errorText(), *state().connectionError());
        QVERIFY(shown(m_panel, "retryButton"));
        QVERIFY(shown(m_panel, "copyButton"));
        QVERIFY(shown(m_panel, "coreLogButton"));
        // Proxy mode needs no administrator.
        QVERIFY(!shown(m_panel, "restartAsAdminButton"));
        QVERIFY(m_panel->heightForWidth(600) > 0);

        // Dismissing clears the error in the state at once, while the panel may take a moment to
        // disappear, hence the wait.
        click(m_panel, "dismissButton");
        QVERIFY(!state().connectionError());
        QTRY_VERIFY(!m_panel->isVisible());
    }

    void retryConnectsAndClears()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        // Even without extra lines the core prints its FATAL line and fails, so there is an error
        // to retry from.
        failConnect({});
        show();
        // Replaces the failing cue with an empty one, so that the next start of the core succeeds.
        m_fixture->cueCore("{}");
        click(m_panel, "retryButton");
        // A retry goes through a whole new core start, which is given 30 seconds instead of Qt
        // Test's default of five.
        QTRY_COMPARE_WITH_TIMEOUT(state().vpnState(), VpnState::connected, 30000);
        QTRY_VERIFY(!m_panel->isVisible());
    }

    // Fault 4: the core echoes credentials, links and tokens; the report and the log dialog show none of them.
    void reportAndLogCarryNoSecrets()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        QVERIFY(m_fixture->signIn());
        const QUrl subscription = m_fixture->serveSubscription("/sub/T0KEN-abcdef", {m_fixture->link("Sub", 1)});
        QVERIFY(!m_fixture->addSubscription("/sub/T0KEN-abcdef", {m_fixture->link("Sub", 1)}));
        const QString link = m_fixture->linkToListener(QStringLiteral("Tokyo 1"));
        const QStringList secrets{uuid, link, subscription.toString(), QStringLiteral("Bearer eyJabc.def"),
                                  QStringLiteral("password secret rejected")};
        // Each secret stands in a line of its own, most behind a harmless word, so that every kind
        // has to be recognised inside running text.
        failConnect({QStringLiteral("uuid ") + uuid, QStringLiteral("link ") + link,
                     QStringLiteral("fetch ") + subscription.toString(), QStringLiteral("auth Bearer eyJabc.def"),
                     QStringLiteral("password secret rejected")});
        show();

        click(m_panel, "copyButton");
        const QString copied = QApplication::clipboard()->text();
        QCOMPARE(copied, ErrorPanel::report(state()));
        QVERIFY(copied.startsWith(m_panel->errorText() + QStringLiteral("\n\nPlatform: ")));
        QVERIFY(copied.contains(QStringLiteral("\nMode: proxy\n")));
        QVERIFY(copied.contains(QStringLiteral("\n--- core log ---\n")));
        // Shows that the lines reached the report and were masked. Without this, a report that had
        // lost its log would pass the checks below.
        QVERIFY(copied.contains(QStringLiteral("‹redacted›")));
        // The subscription is searched for by its path and not its whole address, so a report that
        // hid only the host would still fail on the token in the path.
        for (const QString& secret :
             {uuid, link, subscription.path(), QStringLiteral("eyJabc.def"), QStringLiteral("password secret")}) {
            QVERIFY2(!copied.contains(secret), qPrintable(secret));
        }
        QCOMPARE(korvtest::toastText(*m_window), QStringLiteral("Error details copied"));

        click(m_panel, "coreLogButton");
        auto* overlay = m_window->findChild<ModalOverlay*>(QStringLiteral("korvCoreLog"));
        QVERIFY(overlay);
        const QStringList lines = state().engine().log();
        // The count is that of the engine's log entries, which can be lower than the number of
        // lines in the text.
        QCOMPARE(overlay->findChild<QLabel*>(QStringLiteral("coreLogCount"))->text(),
                 QStringLiteral("%1 lines").arg(lines.size()));
        const QString text = overlay->findChild<QPlainTextEdit*>(QStringLiteral("coreLogText"))->toPlainText();
        // A line may hold line feeds of its own (the engine's lines about the core's end).
        QVERIFY(text.count(QLatin1Char('\n')) >= lines.size() - 1);
        for (const QString& secret : {uuid, link, subscription.path(), QStringLiteral("eyJabc.def")}) {
            QVERIFY2(!text.contains(secret), qPrintable(secret));
        }
        QVERIFY(overlay->boxRect().width() <= 660);
        // The search starts at the overlay, so this is the dialog's copy button and not the
        // panel's button of the same name.
        click(overlay, "copyButton");
        QCOMPARE(QApplication::clipboard()->text(), text);
        QCOMPARE(korvtest::toastText(*m_window), QStringLiteral("Core log copied"));
        click(overlay, "closeButton");
        // The overlay may be deleted only after the click has been handled, so its absence is
        // waited for.
        QTRY_VERIFY(!m_window->findChild<ModalOverlay*>(QStringLiteral("korvCoreLog")));
    }

    // Covers the empty note, the smallest log and a large one. The count has no singular form: one
    // line reads "1 lines".
    void logDialogCounts_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("empty") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("500 long lines") << 500;
    }
    void logDialogCounts()
    {
        QFETCH(int, lines);
        m_fixture = std::make_unique<AppStateFixture>();
        QStringList log;
        for (int i = 0; i < lines; ++i) {
            // Each line is 4000 times the same letter, with the letters starting over after 26
            // lines. Lines this long would widen the dialog if it followed its content.
            log.append(QString(4000, QLatin1Char('a' + i % 26)));
        }
        show();
        m_window->resize(600, 700);
        bool closed = false;
        // The lambda captures nothing and gets all it needs as parameters, because a coroutine
        // keeps its parameters but not the captures of its closure. `done` is a reference to a
        // local of the test, which waits for it at the end.
        const auto watch = [](QWidget* context, QStringList shown, bool& done) -> QCoro::Task<> {
            co_await showCoreLogLines(context, std::move(shown));
            done = true;
        };
        // A QCoro task starts running at once and goes on until it first has to wait, so the
        // overlay can be looked up right after the call.
        watch(m_window.get(), log, closed);
        auto* overlay = m_window->findChild<ModalOverlay*>(QStringLiteral("korvCoreLog"));
        QVERIFY(overlay);
        QCOMPARE(overlay->findChild<QLabel*>(QStringLiteral("coreLogCount"))->text(),
                 QStringLiteral("%1 lines").arg(lines));
        QCOMPARE(shown(overlay, "coreLogEmpty"), lines == 0);
        // Fits a 600 px window.
        QVERIFY(overlay->boxRect().right() < 600 && overlay->boxRect().left() >= 0);
        // Closing the dialog resumes the waiting coroutine, and only that sets `closed`, so this
        // checks the end of the wait as well as the key.
        QTest::keyClick(overlay, Qt::Key_Escape);
        QTRY_VERIFY(closed);
    }

    void restartAsAdmin_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("declined") << false;
        QTest::newRow("accepted") << true;
    }
    void restartAsAdmin()
    {
        QFETCH(bool, accepted);
        m_fixture = std::make_unique<AppStateFixture>(AppStateFixture::Options{.vpnMode = true});
        // Makes the process count as not elevated whoever runs the tests. In VPN mode the
        // connection then stops at the need for administrator rights, which is what brings up the
        // restart button.
        Elevation::overrideElevated(false);
        m_fixture->importLinks({m_fixture->linkToListener(QStringLiteral("Tokyo 1"))});
        m_fixture->run(state().connect());
        QVERIFY(state().needsElevation());
        show();
        QVERIFY(shown(m_panel, "restartAsAdminButton"));

        QTemporaryDir folder;
        const QString helper = folder.filePath(QStringLiteral("pkexec"));
        // An accepted restart is played by a script that ends with 0. For the declined row no file
        // is created, so the helper path leads nowhere and the launch cannot succeed.
        if (accepted) {
            QFile script(helper);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nexit 0\n");
            // Closed before it is used: this writes the content out, and Linux refuses to execute
            // a file that is still open for writing.
            script.close();
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        standin::setElevationHelper(helper.toStdString());
        click(m_panel, "restartAsAdminButton");
        // A second tap while it runs starts nothing more.
        click(m_panel, "restartAsAdminButton");
        if (accepted) {
            // The list must hold a single 0: the application is asked to end once, despite the two
            // taps.
            QTRY_COMPARE(m_host->endCodes, QList<int>{0});
        } else {
            QTRY_COMPARE(korvtest::toastText(*m_window),
                         QStringLiteral("Not restarted. Right-click Korvandish and choose \"Run as administrator\"."));
            // After a refusal the application keeps running, so no end code may have been
            // recorded, and the connection stays down.
            QVERIFY(m_host->endCodes.isEmpty());
            QCOMPARE(state().vpnState(), VpnState::disconnected);
        }
    }
};

// Registers the suite when the program starts, to be run in a widgets application.
const korvtest::SuiteRegistration testErrorPanelSuite{"test_error_panel",
                                                      korvtest::run<TestErrorPanel, korvtest::AppKind::widgets>};

#include "test_error_panel.moc"
