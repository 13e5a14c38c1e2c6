// The root view in process over the real application state: the screen of each stage, the theme without
// recreating a screen, the close and the quit through the one end routine, and the store's last writes.
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "app_exit.h"
#include "app_state_fixture.h"
#include "base/app_paths.h"
#include "engine/tray.h"
#include "korv_app.h"
#include "mistyped_preferences.h"
#include "recording_window_manager.h"
#include "screens/location_list.h"
#include "screens/locations_screen.h"
#include "screens/shell.h"
#include "services/storage.h"
#include "start_failure_screen.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widget_input.h"
#include "widgets/page_stack.h"
#include "widgets/window_chrome.h"

using korvtest::AppStateFixture;
using korvtest::RecordingWindowManager;

namespace {

QString screenName(const KorvApp& app)
{
    return app.screen() ? QString::fromLatin1(app.screen()->metaObject()->className()) : QString();
}

// A notification area that takes every icon, menu and tip.
class AcceptingTray final : public Tray
{
public:
    std::optional<QString> setIcon(const QString&) override { return std::nullopt; }
    std::optional<QString> setContextMenu(const QList<TrayMenuItem>&) override { return std::nullopt; }
    std::optional<QString> setToolTip(const QString&) override { return std::nullopt; }
    void popUpContextMenu() override { }
    void destroy() override { }
    void addListener(TrayListener*) override { }
    void removeListener(TrayListener*) override { }
};

// One root view over the fixture's store, as the entry point makes it, with the end routine recorded.
struct Root
{
    explicit Root(AppStateFixture& fixture, Tray* tray = nullptr)
        : exit(&fixture.storage(),
               [this](int code) {
                   codes << code;
                   if (onEnd) {
                       onEnd();
                   }
               })
        , app(fixture.storage(), fixture.clock, fixture.timers, fixture.stateOptions(),
              KorvAppHost{.windowManager = windows, .tray = tray}, exit)
    {
        exit.setDispose([this] { app.dispose(); });
        app.resize(1020, 700);
        app.show();
    }

    RecordingWindowManager windows;
    QList<int> codes;
    std::function<void()> onEnd; // runs as the loop would end
    AppExit exit;
    KorvApp app;
};

QCoro::Task<> markWhenDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

} // namespace

class TestKorvApp : public QObject
{
    Q_OBJECT

private slots:
    void showsTheScreenOfEachStage()
    {
        AppStateFixture fixture;
        fixture.panel.addAccount("alice", "secret");
        Root root(fixture);
        QCOMPARE(screenName(root.app), QStringLiteral("SplashScreen"));
        root.app.start();
        QTRY_COMPARE(screenName(root.app), QStringLiteral("LoginScreen"));

        QPointer<QWidget> login = root.app.screen();
        QVERIFY(fixture.run(root.app.state().login(fixture.panelAddress(), "alice", "secret", false)));
        QTRY_COMPARE(screenName(root.app), QStringLiteral("KorvShell"));
        // The outgoing screen is gone at once; only its picture fades.
        QVERIFY(login.isNull());

        // Any other notification keeps the screen it has.
        QPointer<QWidget> shell = root.app.screen();
        fixture.run(root.app.state().setThemeMode(AppThemeMode::system));
        QCOMPARE(root.app.screen(), shell.data());

        fixture.run(root.app.state().logout());
        QTRY_COMPARE(screenName(root.app), QStringLiteral("LoginScreen"));
    }

    // Splash, sign-in and shell each show one title bar, whose drag, buttons and double click reach the window.
    void everyStageHasTheTitleBar()
    {
        AppStateFixture fixture;
        fixture.panel.addAccount("alice", "secret");
        Root root(fixture);
        const auto checkBar = [&root](const QString& stage) {
            QList<KorvTitleBar*> bars;
            for (KorvTitleBar* bar : root.app.findChildren<KorvTitleBar*>()) {
                if (bar->isVisible()) {
                    bars << bar;
                }
            }
            QVERIFY2(bars.size() == 1, qPrintable(stage));
            KorvTitleBar* bar = bars.first();
            QCOMPARE(bar->mapTo(&root.app, QPoint(0, 0)), QPoint(0, 0));
            QCOMPARE(bar->width(), root.app.width());
            root.windows.calls.clear();
            for (WindowButton* button : {bar->minimiseButton(), bar->maximiseButton(), bar->closeButton()}) {
                QVERIFY2(button->isVisible(), qPrintable(stage));
                QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(23, 20));
            }
            const QPoint grip(400, 20);
            QTest::mousePress(bar, Qt::LeftButton, {}, grip);
            QMouseEvent drag(QEvent::MouseMove, QPointF(grip + QPoint(40, 0)), bar->mapToGlobal(grip + QPoint(40, 0)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(bar, &drag);
            QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + QPoint(40, 0));
            QCOMPARE(root.windows.calls, QStringList({"minimize", "maximize", "close", "startSystemMove"}));
        };
        checkBar(QStringLiteral("splash"));
        root.app.start();
        QTRY_COMPARE(screenName(root.app), QStringLiteral("LoginScreen"));
        QApplication::processEvents();
        checkBar(QStringLiteral("sign-in"));
        QVERIFY(fixture.run(root.app.state().login(fixture.panelAddress(), "alice", "secret", false)));
        QTRY_COMPARE(screenName(root.app), QStringLiteral("KorvShell"));
        QApplication::processEvents();
        checkBar(QStringLiteral("shell"));
    }

    // The start failure says its sentence once and whole, however long the reason, at both widths.
    void theStartFailureShowsItsWholeReason_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1020;
        QTest::newRow("narrow") << 600;
    }
    void theStartFailureShowsItsWholeReason()
    {
        QFETCH(int, width);
        const QString reason =
            QStringLiteral("The folder /home/someone/.config/Korvandish could not be created: a file "
                           "of that name is in the way.");
        StartFailureScreen screen(reason);
        screen.resize(width, 660);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        auto* label = screen.findChild<QLabel*>(QStringLiteral("startFailureLabel"));
        QCOMPARE(label->text(), QStringLiteral("Korvandish could not start: ") + reason);
        QVERIFY(label->width() <= 560);
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(label->heightForWidth(label->width()) > QFontMetrics(label->font()).lineSpacing());
    }

    void themeChangesRecreateNoScreen()
    {
        AppStateFixture fixture;
        Root root(fixture);
        root.app.start();
        QTRY_COMPARE(screenName(root.app), QStringLiteral("LoginScreen"));
        QPointer<QWidget> login = root.app.screen();

        fixture.run(root.app.state().setThemeMode(AppThemeMode::light));
        QCOMPARE(root.app.brightness(), Brightness::light);
        QCOMPARE(KorvTheme::brightness(), Brightness::light);
        QCOMPARE(root.app.palette().color(QPalette::Window),
                 buildKorvTheme(Brightness::light).palette.color(QPalette::Window));
        QCOMPARE(root.app.screen(), login.data());

        fixture.run(root.app.state().setThemeMode(AppThemeMode::dark));
        QCOMPARE(root.app.brightness(), Brightness::dark);
        QCOMPARE(root.app.screen(), login.data());
    }

    void systemBrightnessMattersOnlyUnderSystem()
    {
        AppStateFixture fixture;
        Root root(fixture);
        root.app.start();
        const QPalette original = QApplication::palette();
        const auto systemTurns = [](Brightness brightness) {
            QPalette palette = QApplication::palette();
            palette.setColor(QPalette::Window, brightness == Brightness::light ? Qt::white : QColor(20, 20, 20));
            QApplication::setPalette(palette);
        };

        fixture.run(root.app.state().setThemeMode(AppThemeMode::dark));
        systemTurns(Brightness::light);
        QCoreApplication::processEvents();
        QCOMPARE(root.app.brightness(), Brightness::dark);

        fixture.run(root.app.state().setThemeMode(AppThemeMode::system));
        QTRY_COMPARE(root.app.brightness(), Brightness::light);
        systemTurns(Brightness::dark);
        QTRY_COMPARE(root.app.brightness(), Brightness::dark);
        QApplication::setPalette(original);
    }

    void closeWithoutTrayQuitsOnceWithZero()
    {
        AppStateFixture fixture;
        fixture.run(fixture.storage().setCloseToTray(true));
        Root root(fixture);
        root.app.start();
        QTRY_COMPARE(screenName(root.app), QStringLiteral("LoginScreen"));
        root.windows.setPreventClose(true);

        // No tray icon: close quits even with close-to-tray on.
        root.windows.emitClose();
        root.windows.emitClose();
        root.app.quit();
        QTRY_COMPARE(root.codes, QList<int>{0});
        QVERIFY(!root.windows.isPreventClose());
        QVERIFY(root.windows.calls.contains(QStringLiteral("hide")));
        QCOMPARE(root.windows.listenerCount(), 0);
    }

    void quitKeepsUnawaitedWrites()
    {
        AppStateFixture fixture;
        Root root(fixture);
        root.app.start();
        QTRY_COMPARE(screenName(root.app), QStringLiteral("LoginScreen"));
        // Started and left, as the sidebar's collapse is.
        auto write = fixture.storage().setSidebarCollapsed(true);
        Q_UNUSED(write);
        root.app.quit();
        QTRY_COMPARE(root.codes, QList<int>{0});

        QFile prefs(QDir(AppPaths::appDataDir()).filePath(QStringLiteral("prefs.json")));
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QByteArray stored = prefs.readAll();
        QVERIFY2(stored.contains("\"sidebar_collapsed\":true") || stored.contains("\"sidebar_collapsed\": true"),
                 stored.constData());
    }

    void theEndLetsAWritesOtherWaitersFinish()
    {
        AppStateFixture fixture;
        Root root(fixture);
        const auto finished = std::make_shared<bool>(false);
        bool finishedAtEnd = false;
        root.onEnd = [&] { finishedAtEnd = *finished; };
        auto write = fixture.storage().setSidebarCollapsed(true);
        Q_UNUSED(write);
        // The end's flush waits for that write first; a caller awaiting it too (a refresh's next step) resumes on
        // a later turn, which must still come before the loop ends.
        root.exit.end(0);
        QCoro::Task<> waiting = markWhenDone(fixture.storage().flush(), finished);
        QTRY_COMPARE(root.codes, QList<int>{0});
        QVERIFY(finishedAtEnd);
    }

    // Each key of the store with a value of another kind, with a tray: the start, sign-in, every page, the
    // pages settings pushes and the server editor open, and the close quits with 0.
    void everyPageOpensWithAKeyOfAnotherKind_data()
    {
        QTest::addColumn<QByteArray>("preferences");
        for (const auto& [key, value] : korvtest::mistypedPreferences) {
            QTest::newRow(key) << korvtest::mistypedObject(key);
        }
    }
    void everyPageOpensWithAKeyOfAnotherKind()
    {
        QFETCH(QByteArray, preferences);
        AppStateFixture fixture({.rawPreferences = preferences});
        AcceptingTray tray;
        Root root(fixture, &tray);
        root.app.start();
        QTRY_COMPARE(screenName(root.app), QStringLiteral("LoginScreen"));
        root.app.reveal(false);
        QVERIFY(root.windows.calls.contains(QStringLiteral("show")));
        fixture.run(root.app.state().importConfigs(fixture.linkToListener(QStringLiteral("Oslo"))));
        QTRY_COMPARE(screenName(root.app), QStringLiteral("KorvShell"));
        auto* shell = qobject_cast<KorvShell*>(root.app.screen());
        QVERIFY(shell);
        for (const PageEntry& entry : shellPages()) {
            shell->go(entry.key);
            QTRY_VERIFY(shell->page() && shell->currentPage() == entry.key);
            QCoreApplication::processEvents(); // its first rebuild
            if (entry.key == PageKey::locations) {
                auto* page = shell->page()->findChild<LocationsScreen*>();
                page = page ? page : qobject_cast<LocationsScreen*>(shell->page());
                QVERIFY(page);
                const LocationListModel& model = *page->list()->listModel();
                int row = 0;
                while (row < model.rowCount() && !model.server(row)) {
                    ++row;
                }
                QVERIFY(row < model.rowCount());
                QTest::mouseClick(page->list()->viewport(), Qt::RightButton, {},
                                  page->list()->visualRect(model.index(row)).center());
                // The editor goes with its page.
                QTRY_VERIFY(root.app.findChild<QAbstractButton*>(QStringLiteral("rename")));
            }
            if (entry.key == PageKey::settings) {
                for (const char* row : {"Split tunnelling", "Per-app tunnels", "Domain & IP rules"}) {
                    QWidget* opener = shell->page()->findChild<QWidget*>(QLatin1String(row));
                    QVERIFY2(opener, row);
                    korvtest::tap(opener);
                    QTRY_VERIFY(shell->pageStack().top());
                    QCoreApplication::processEvents();
                    QVERIFY(shell->pageStack().pop());
                    QTRY_VERIFY(!shell->pageStack().top());
                }
            }
        }
        root.windows.emitClose();
        QTRY_COMPARE(root.codes, QList<int>{0});
    }

    void focusRefreshesTheSources()
    {
        AppStateFixture fixture;
        fixture.panel.addAccount("alice", "secret");
        Root root(fixture);
        root.app.start();
        QTRY_COMPARE(screenName(root.app), QStringLiteral("LoginScreen"));
        QVERIFY(fixture.run(root.app.state().login(fixture.panelAddress(), "alice", "secret", false)));
        fixture.panelServer.clearRequests();
        fixture.clock.advance(std::chrono::seconds(31));
        root.windows.emitFocus();
        root.windows.emitFocus();
        root.app.onWindowRestore();
        QTRY_VERIFY(!fixture.panelServer.requests().isEmpty());
    }
};

const korvtest::SuiteRegistration testKorvAppSuite{"test_korv_app",
                                                   korvtest::run<TestKorvApp, korvtest::AppKind::widgets>};

#include "test_korv_app.moc"
