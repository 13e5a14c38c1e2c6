// A connected run of the real bundle killed as a crash kills it, then the next start (no auto-connect): it
// ends the orphaned core and gives the user's proxy back exactly, ends no process that only shares a recorded
// pid, and touches nothing while another holder keeps the guard. The suite adopts the orphans
// (PR_SET_CHILD_SUBREAPER), so none outlives it.
#include <csignal>
#include <memory>
#include <optional>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <QCoreApplication>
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
#include "win32/process_identity.h"

using korvtest::BundleProfile;
using korvtest::BundleRuns;
using korvtest::XSession;

namespace {

using korvtest::connectLimitMs;

enum class Crash { runnerOnly, coreFirst };
enum class Leftover { asLeft, foreignPid, silentHolder };

// The parent's pid of a running process, from /proc; 0 when it cannot be read.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray line = stat.readAll();
    // Field 4, after the command name's closing parenthesis and the state.
    return line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

} // namespace

Q_DECLARE_METATYPE(Crash)
Q_DECLARE_METATYPE(Leftover)

class TestAppCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aCrashedRunIsClearedAtTheNextStart_data();
    void aCrashedRunIsClearedAtTheNextStart();

private:
    // Kills a process this suite adopted or started and waits for its end.
    static void end(qint64 pid);

    std::unique_ptr<XSession> m_x;
    std::unique_ptr<BundleRuns> m_runs;
    std::unique_ptr<BundleProfile> m_profile;
    std::vector<qint64> m_strays;
    std::vector<std::unique_ptr<QProcess>> m_helpers;
};

void TestAppCrash::initTestCase()
{
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    m_x = std::make_unique<XSession>(XSession::Options{});
    QVERIFY2(m_x->error().isEmpty(), qPrintable(m_x->error()));
    m_runs = std::make_unique<BundleRuns>(*m_x);
    QVERIFY(QFile::exists(BundleRuns::program()));
    m_profile = std::make_unique<BundleProfile>();
    QVERIFY2(m_profile->error().isEmpty(), qPrintable(m_profile->error()));
}

void TestAppCrash::init()
{
    m_profile->reset();
    QCOMPARE(BundleProfile::proxyValues(), BundleProfile::userProxyValues());
}

void TestAppCrash::cleanup()
{
    m_runs->clear();
    for (const qint64 pid : std::exchange(m_strays, {})) {
        end(pid);
    }
    for (const auto& helper : std::exchange(m_helpers, {})) {
        helper->kill();
        helper->waitForFinished(10000);
    }
}

void TestAppCrash::end(qint64 pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
}

void TestAppCrash::aCrashedRunIsClearedAtTheNextStart_data()
{
    QTest::addColumn<Crash>("crash");
    QTest::addColumn<Leftover>("leftover");
    QTest::addColumn<bool>("sweeps");

    QTest::newRow("orphaned core") << Crash::runnerOnly << Leftover::asLeft << true;
    QTest::newRow("core dead first, proxy held") << Crash::coreFirst << Leftover::asLeft << true;
    QTest::newRow("pid file of a foreign sing-box") << Crash::runnerOnly << Leftover::foreignPid << true;
    QTest::newRow("silent holder of the guard") << Crash::runnerOnly << Leftover::silentHolder << false;
}

void TestAppCrash::aCrashedRunIsClearedAtTheNextStart()
{
    QFETCH(Crash, crash);
    QFETCH(Leftover, leftover);
    QFETCH(bool, sweeps);
    const QString pidFile = ProcessGuard::pidFilePath(QStringLiteral("sing-box"));
    const QString marker = ProcessGuard::sessionMarkerPath();
    const QString backup = SystemProxy::backupPath();

    QVERIFY(m_profile->seed({.autoConnect = true}));
    QProcess& first = m_runs->start(BundleProfile::runEnvironment());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) && korvtest::windowsProxy() == m_profile->localProxy(),
                             connectLimitMs);
    const std::optional<qint64> core = korvtest::corePid();
    QVERIFY(core && korvtest::processAlive(int(*core)));
    QVERIFY(QFile::exists(backup));

    if (crash == Crash::coreFirst) {
        // The kill switch holds the proxy on the dead port until the tunnel is back.
        QVERIFY(::kill(pid_t(*core), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(pidFile), connectLimitMs);
        QCOMPARE(korvtest::windowsProxy(), m_profile->localProxy());
    } else {
        m_strays.push_back(*core);
    }
    first.kill();
    QVERIFY(first.waitForFinished(BundleRuns::startLimitMs));
    if (crash == Crash::runnerOnly) {
        QVERIFY(korvtest::processAlive(int(*core)));
        QCOMPARE(parentOf(*core), QCoreApplication::applicationPid());
    }
    m_profile->setAutoConnect(false);

    std::optional<qint64> foreign;
    if (leftover == Leftover::foreignPid) {
        end(*core);
        m_strays.clear();
        auto& linger = *m_helpers.emplace_back(std::make_unique<QProcess>());
        linger.start(m_profile->corePath(), {QStringLiteral("linger")});
        QVERIFY(linger.waitForStarted(BundleRuns::startLimitMs));
        foreign = linger.processId();
        const std::optional<win32::ProcessIdentity> identity = win32::processIdentity(*foreign);
        QVERIFY(identity);
        // Another process under the recorded number: same program, another start time.
        const QByteArray content = QByteArray::number(*foreign) + '\n'
            + QByteArray::number(qulonglong(identity->startTime + 1)) + '\n'
            + QString::fromStdU16String(identity->executable).toUtf8() + '\n';
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
    }
    if (leftover == Leftover::silentHolder) {
        auto& holder = *m_helpers.emplace_back(std::make_unique<QProcess>());
        holder.start(QStringLiteral(KORV_SINGLE_INSTANCE_HELPER), {QStringLiteral("peer"), QStringLiteral("silent")});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("ready\n"),
                                 BundleRuns::startLimitMs);
    }

    QProcess& second = m_runs->start(BundleProfile::runEnvironment());
    const QString id = m_runs->waitForWindow(second);
    QVERIFY(!id.isEmpty());
    // The clean-up runs before the window may show.
    if (sweeps) {
        if (leftover == Leftover::asLeft && crash == Crash::runnerOnly) {
            // Adopted by this suite, yet reaped before it can look: some SIGCHLD handler in this process waits
            // for every child, so only its end is seen here.
            QTRY_VERIFY_WITH_TIMEOUT(!korvtest::processAlive(int(*core)), BundleRuns::startLimitMs);
            m_strays.clear();
        }
        QCOMPARE(BundleProfile::proxyValues(), BundleProfile::userProxyValues());
        QVERIFY(!QFile::exists(backup));
        QVERIFY(!QFile::exists(pidFile));
        QVERIFY(!QFile::exists(marker));
        if (foreign) {
            QVERIFY(korvtest::processAlive(int(*foreign)));
        }

        // The crashed run left no guard behind: this start holds it and a third hands over.
        QTRY_VERIFY_WITH_TIMEOUT(BundleRuns::answersInTime(), BundleRuns::startLimitMs);
        QProcess& third = m_runs->start(BundleProfile::runEnvironment());
        QVERIFY(BundleRuns::endsWithZero(third));
        QCOMPARE(m_runs->windows().size(), 1);
    } else {
        QByteArray errors;
        QTRY_VERIFY((errors += second.readAllStandardError())
                        .contains("start-up clean-up skipped: another instance may be running"));
    }

    m_runs->close(id);
    QVERIFY(BundleRuns::endsWithZero(second));
    if (!sweeps) {
        // Neither the start nor the quit of a run without the guard ends the other's tunnel.
        QVERIFY(korvtest::processAlive(int(*core)));
        QVERIFY(QFile::exists(pidFile));
        QVERIFY(QFile::exists(backup));
        QCOMPARE(korvtest::windowsProxy(), m_profile->localProxy());
    }
}

const korvtest::SuiteRegistration testAppCrashSuite{"test_app_crash", korvtest::run<TestAppCrash>};

#include "test_app_crash.moc"
