// The real bundle with and without a notification area: where the window goes at the start and at a close
// (close to tray × tray host × start minimised), how the icon and "Open Korvandish" bring it back, and a quit
// from the window and from the tray menu that ends the tunnel, gives the user's proxy back and exits with 0
// (its icon goes with it); and a store whose every preference is of another kind.
#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

#include "base/app_paths.h"
#include "base/json_text.h"
#include "bundle_profile.h"
#include "bundle_runs.h"
#include "engine_support.h"
#include "mistyped_preferences.h"
#include "process_alive.h"
#include "services/vpn/core_manager.h"
#include "services/vpn/process_guard.h"
#include "services/vpn/system_proxy.h"
#include "suite_registry.h"
#include "test_main.h"
#include "x_watcher.h"

using korvtest::BundleProfile;
using korvtest::BundleRuns;
using korvtest::XSession;

namespace {

using korvtest::connectLimitMs;

enum class Reveal { iconClick, openEntry };

// Keys in the tray menu, which opens with nothing selected: the first Up selects its last entry, "Quit".
const QStringList quitKeys{QStringLiteral("Up"), QStringLiteral("Return")};
const QStringList openKeys{QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Return")};

} // namespace

Q_DECLARE_METATYPE(Reveal)

class TestAppTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void whereTheWindowGoes_data();
    void whereTheWindowGoes();
    void quitEndsTheTunnel_data();
    void quitEndsTheTunnel();
    void everyPreferenceOfAnotherKind();

private:
    // Opens the tray menu and types the keys into it.
    bool useTrayMenu(const QProcess& run, const QStringList& keys);
    // Shows the hidden window from the tray; true once it is viewable.
    bool bringBack(QProcess& run, Reveal reveal);
    bool withTray(bool on);

    std::unique_ptr<XSession> m_x;
    std::unique_ptr<BundleRuns> m_runs;
    std::unique_ptr<BundleProfile> m_profile;
};

void TestAppTray::initTestCase()
{
    m_x = std::make_unique<XSession>(XSession::Options{});
    QVERIFY2(m_x->error().isEmpty(), qPrintable(m_x->error()));
    m_runs = std::make_unique<BundleRuns>(*m_x);
    m_profile = std::make_unique<BundleProfile>();
    QVERIFY2(m_profile->error().isEmpty(), qPrintable(m_profile->error()));
}

void TestAppTray::init()
{
    m_profile->reset();
}

void TestAppTray::cleanup()
{
    m_runs->clear();
    m_x->stopTray();
}

bool TestAppTray::withTray(bool on)
{
    if (!on) {
        return true;
    }
    const bool started = m_x->startTray();
    if (!started) {
        qWarning().noquote() << m_x->error();
    }
    return started;
}

bool TestAppTray::useTrayMenu(const QProcess& run, const QStringList& keys)
{
    const int before = m_runs->viewableWindowsOf(run);
    m_runs->click(m_runs->trayIconCentre(), 3);
    // The menu holds the keyboard once it is mapped.
    if (!QTest::qWaitFor([&] { return m_runs->viewableWindowsOf(run) > before; }, BundleRuns::startLimitMs)) {
        return false;
    }
    m_runs->press(keys);
    return true;
}

bool TestAppTray::bringBack(QProcess& run, Reveal reveal)
{
    if (reveal == Reveal::iconClick) {
        m_runs->click(m_runs->trayIconCentre(), 1);
    } else if (!useTrayMenu(run, openKeys)) {
        return false;
    }
    return !m_runs->waitForWindow(run).isEmpty();
}

void TestAppTray::whereTheWindowGoes_data()
{
    QTest::addColumn<bool>("closeToTray");
    QTest::addColumn<bool>("trayHost");
    QTest::addColumn<bool>("startMinimised");
    QTest::addColumn<Reveal>("reveal"); // how a hidden window comes back; rows without one never hide it

    QTest::newRow("defaults, no tray") << false << false << false << Reveal::iconClick;
    QTest::newRow("defaults, tray") << false << true << false << Reveal::iconClick;
    QTest::newRow("close to tray, no tray") << true << false << false << Reveal::iconClick;
    QTest::newRow("close to tray, tray: the icon") << true << true << false << Reveal::iconClick;
    QTest::newRow("minimised, no tray") << false << false << true << Reveal::iconClick;
    QTest::newRow("minimised, tray: the icon") << false << true << true << Reveal::iconClick;
    QTest::newRow("minimised to tray, no tray") << true << false << true << Reveal::iconClick;
    QTest::newRow("minimised to tray, tray: the menu") << true << true << true << Reveal::openEntry;
}

void TestAppTray::whereTheWindowGoes()
{
    QFETCH(bool, closeToTray);
    QFETCH(bool, trayHost);
    QFETCH(bool, startMinimised);
    QFETCH(Reveal, reveal);
    QVERIFY(withTray(trayHost));
    QVERIFY(m_profile->seed({.closeToTray = closeToTray, .startMinimised = startMinimised}));

    QProcess& run = m_runs->start(BundleProfile::runEnvironment());
    if (startMinimised && trayHost) {
        // The program lives in the tray: its icon is its only window.
        QTRY_VERIFY_WITH_TIMEOUT(m_runs->viewableWindowsOf(run) == 1, BundleRuns::startLimitMs);
        QCOMPARE(m_runs->windows().size(), 0);
        QVERIFY(bringBack(run, reveal));
    }
    const QString id = m_runs->waitForWindow(run);
    QVERIFY(!id.isEmpty());

    m_runs->close(id);
    if (!(closeToTray && trayHost)) {
        QVERIFY(BundleRuns::endsWithZero(run));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_runs->windows().size(), 0, BundleRuns::startLimitMs);
    QCOMPARE(run.state(), QProcess::Running);
    QVERIFY(bringBack(run, reveal));
    QVERIFY(useTrayMenu(run, quitKeys));
    QVERIFY(BundleRuns::endsWithZero(run));
}

void TestAppTray::quitEndsTheTunnel_data()
{
    QTest::addColumn<bool>("fromTray");

    QTest::newRow("close of the window") << false;
    QTest::newRow("tray menu's Quit") << true;
}

void TestAppTray::quitEndsTheTunnel()
{
    QFETCH(bool, fromTray);
    QVERIFY(withTray(true));
    QVERIFY(m_profile->seed({.autoConnect = true, .closeToTray = fromTray}));

    QProcess& run = m_runs->start(BundleProfile::runEnvironment());
    const QString id = m_runs->waitForWindow(run);
    QVERIFY(!id.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ProcessGuard::sessionMarkerPath())
                                 && korvtest::windowsProxy() == m_profile->localProxy(),
                             connectLimitMs);
    const std::optional<qint64> core = korvtest::corePid();
    QVERIFY(core && korvtest::processAlive(int(*core)));
    // The window and the icon.
    QTRY_VERIFY_WITH_TIMEOUT(m_runs->viewableWindowsOf(run) == 2, BundleRuns::startLimitMs);

    if (fromTray) {
        QVERIFY(useTrayMenu(run, quitKeys));
    } else {
        m_runs->close(id);
    }
    QVERIFY(BundleRuns::endsWithZero(run));
    QCOMPARE(BundleProfile::proxyValues(), BundleProfile::userProxyValues());
    QVERIFY(!QFile::exists(SystemProxy::backupPath()));
    QVERIFY(!korvtest::processAlive(int(*core)));
    QVERIFY(!QFile::exists(ProcessGuard::pidFilePath(QStringLiteral("sing-box"))));
}

// Every key of the store holds a value of another kind at once (the core path among them, so the managed core,
// the stand-in, runs; the ports are the default ones): the run signs in to the demo panel as a user types, opens
// every page, connects and quits with 0.
void TestAppTray::everyPreferenceOfAnotherKind()
{
    QVERIFY(withTray(true));
    QProcess panel;
    panel.start(QStringLiteral(KORV_DEMO_PANEL), {QStringLiteral("--servers"), QStringLiteral("3")});
    QVERIFY(panel.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(panel.canReadLine(), BundleRuns::startLimitMs);
    const QString panelOrigin = QString::fromUtf8(panel.readLine()).trimmed();

    QVERIFY(QDir().mkpath(AppPaths::appDataDir()));
    const QString prefsPath = QDir(AppPaths::appDataDir()).filePath(QStringLiteral("prefs.json"));
    QFile prefs(prefsPath);
    QVERIFY(prefs.open(QIODevice::WriteOnly));
    prefs.write(korvtest::mistypedObject());
    prefs.close();
    QVERIFY(QDir().mkpath(CoreManager::coreDir()));
    const QString core = QDir(CoreManager::coreDir()).filePath(QStringLiteral("sing-box"));
    QVERIFY(QFile::copy(QStringLiteral(KORV_STAND_IN_CORE), core));
    QVERIFY(QFile::setPermissions(core, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    korvtest::XWatcher watcher(m_x->display());
    QVERIFY2(watcher.error().isEmpty(), qPrintable(watcher.error()));
    QProcess& run = m_runs->start(BundleProfile::runEnvironment());
    // "start_minimised" reads as off: the window shows although the tray is there.
    const QString id = m_runs->waitForWindow(run);
    QVERIFY(!id.isEmpty());
    const quint32 window = id.toUInt();
    // Centred on the screen; clicks go to places in the window as it is laid out at 1020 × 700.
    const QString info = m_x->tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    QVERIFY2(info.contains("Absolute upper-left X:  450") && info.contains("Absolute upper-left Y:  190"),
             qPrintable(info));
    const QPoint topLeft(450, 190);
    const auto type = [&](const QString& text) {
        m_x->tool(QStringLiteral("xdotool"),
                  {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    };
    // A click after which the run still runs and its window shows something else.
    const auto changesTheWindow = [&](QPoint at) {
        const QImage before = watcher.grab(window);
        m_runs->click(topLeft + at, 1);
        return QTest::qWaitFor(
            [&] {
                const QImage now = watcher.grab(window);
                return run.state() == QProcess::Running && !now.isNull() && now != before;
            },
            BundleRuns::startLimitMs);
    };

    // Sign in: the address field (the form is centred below the 40 px title bar), then Return walks to the user name
    // and the password and signs in.
    QVERIFY(changesTheWindow({510, 217}));
    type(panelOrigin);
    m_runs->press({QStringLiteral("Return")});
    type(QStringLiteral("demo"));
    m_runs->press({QStringLiteral("Return")});
    type(QStringLiteral("demo"));
    m_runs->press({QStringLiteral("Return")});
    const auto signedIn = [&] {
        QFile file(prefsPath);
        const std::optional<Json> stored =
            file.open(QIODevice::ReadOnly) ? JsonText::parse(file.readAll()) : std::nullopt;
        return stored && stored->is_object() && stored->contains("location_sources")
            && (*stored)["location_sources"].is_array() && !(*stored)["location_sources"].empty()
            && (*stored)["location_sources"][0].value("kind", "") == "account";
    };
    QTRY_VERIFY_WITH_TIMEOUT(signedIn(), connectLimitMs);

    // The sidebar's pages, top to bottom, then back to Connect.
    for (const int y : {159, 203, 247, 291, 115}) {
        QVERIFY2(changesTheWindow({100, y}), qPrintable(QStringLiteral("the page at %1").arg(y)));
    }
    QVERIFY(changesTheWindow({908, 121})); // Connect
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ProcessGuard::sessionMarkerPath())
                                 && korvtest::windowsProxy() == QStringLiteral("on 127.0.0.1:10809"),
                             connectLimitMs);

    // "close_to_tray" reads as off: the close quits, the tunnel ends and the user's proxy comes back.
    m_runs->close(id);
    QVERIFY(BundleRuns::endsWithZero(run));
    QCOMPARE(BundleProfile::proxyValues(), BundleProfile::userProxyValues());
    panel.kill();
    panel.waitForFinished();
}

const korvtest::SuiteRegistration testAppTraySuite{"test_app_tray", korvtest::run<TestAppTray>};

#include "test_app_tray.moc"
