// The real bundle with and without a notification area: where the window goes at the start and at a close
// (close to tray × tray host × start minimised), how the icon and "Open Korvandish" bring it back, and a quit
// from the window and from the tray menu that ends the tunnel, gives the user's proxy back and exits with 0
// (its icon goes with it).
#include <memory>
#include <optional>

#include <QFile>
#include <QProcess>
#include <QTest>

#include "bundle_profile.h"
#include "bundle_runs.h"
#include "engine_support.h"
#include "process_alive.h"
#include "services/vpn/process_guard.h"
#include "services/vpn/system_proxy.h"
#include "suite_registry.h"
#include "test_main.h"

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

const korvtest::SuiteRegistration testAppTraySuite{"test_app_tray", korvtest::run<TestAppTray>};

#include "test_app_tray.moc"
