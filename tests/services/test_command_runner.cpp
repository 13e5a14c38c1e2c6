/*
 * Runs CommandRunner against a helper program and checks the CommandResult that comes back:
 * whether the command started, completed, timed out or overflowed, and with which exit code. Each
 * run is driven to its end by korvtest::runTask before the result is compared. The command folder
 * and the observer are static state of CommandRunner shared by the tests, so init() sets the
 * folder afresh and cleanup() clears both. Two further groups check how Windows command names
 * become paths and which bytes decode accepts.
 */
#include <chrono>

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "process_alive.h"
#include "run_task.h"
#include "services/command_runner.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;

namespace {

// QStringLiteral takes a string literal, so the build must define KORV_CHILD_PROCESS with its
// quotes.
const QString child = QStringLiteral(KORV_CHILD_PROCESS);

} // namespace

class TestCommandRunner : public QObject
{
    Q_OBJECT

private slots:
    void init() { CommandRunner::setCommandFolder(QStringLiteral(KORV_BUNDLE_DIR)); }
    void cleanup()
    {
        CommandRunner::setCommandFolder(std::nullopt);
        // An observer may hold references to a test's locals, so it must be gone before another
        // test runs a command.
        CommandRunner::setObserver({});
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("overflowed");

        QTest::newRow("exit code") << child << QStringList{"--exit", "3"} << true << true << 3 << false;
        // The helper is asked for 1048576 - 16 = 1048560 bytes, which must still fit under
        // streamCap and end with exit code 0.
        QTest::newRow("output at the cap")
            << child << QStringList{"--out", QString::number(1024 * 1024 - 16)} << true << true << 0 << false;
        // The helper would sleep for 30 s and the run allows 20 s, so overflowed without timedOut
        // shows that the cap itself ended the command.
        QTest::newRow("stdout past the cap")
            << child << QStringList{"--out", "2000000", "--sleep", "30"} << true << false << -1 << true;
        QTest::newRow("stderr past the cap")
            << child << QStringList{"--err", "2000000", "--sleep", "30"} << true << false << -1 << true;
        // A program that never started has no exit code of its own, so the result carries -1, as
        // it does for a command ended at the cap.
        QTest::newRow("missing program") << QStringLiteral("/nonexistent/reg") << QStringList{} << false << false << -1
                                         << false;
        // A bare name is never looked up on PATH.
        QTest::newRow("bare name") << QStringLiteral("true") << QStringList{} << false << false << -1 << false;
        QTest::newRow("not executable") << QStringLiteral("/etc/hostname") << QStringList{} << false << false << -1
                                        << false;
    }

    void outcome()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, started);
        QFETCH(bool, completed);
        QFETCH(int, exitCode);
        QFETCH(bool, overflowed);

        const CommandResult result = korvtest::runTask(CommandRunner::run(program, arguments, 20s));
        QCOMPARE(result.started, started);
        QCOMPARE(result.completed(), completed);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.overflowed, overflowed);
        QVERIFY(!result.timedOut);
        // Holds for the overflowing rows too: what is past the cap is not kept.
        QVERIFY(result.standardOutput.size() <= CommandRunner::streamCap);
    }

    void timeOutKillsAndReaps()
    {
        QElapsedTimer clock;
        clock.start();
        // The helper wants 60 s and gets 3 s; the 20 s checked below leaves room for a slow
        // machine yet proves the sleep was not waited out.
        const CommandResult result = korvtest::runTask(CommandRunner::run(child, {"--sleep", "60"}, 3s));
        QVERIFY(clock.elapsed() < 20000);
        QVERIFY(result.started);
        QVERIFY(result.timedOut);
        QVERIFY(!result.completed());
        // The helper prints its process id. toInt() gives 0 for empty or unreadable output, so the
        // check for a positive number catches both.
        const int pid = result.standardOutput.trimmed().toInt();
        QVERIFY(pid > 0);
        QVERIFY(!korvtest::processAlive(pid));
    }

    void inputIsClosed()
    {
        // A command that reads its input must see its end rather than wait for a user.
        const CommandResult result = korvtest::runTask(CommandRunner::run(child, {"--read", "--exit", "4"}, 20s));
        QVERIFY(!result.timedOut);
        QCOMPARE(result.exitCode, 4);
    }

    void observerHearsStartedCommands()
    {
        QStringList heard;
        // The lambda writes to a local by reference, which holds because the observer is cleared
        // in cleanup() before the next test.
        CommandRunner::setObserver([&heard](const QString& program, const QStringList& arguments) {
            heard << program + ' ' + arguments.join(' ');
        });
        korvtest::runTask(CommandRunner::run(child, {"--exit", "0"}));
        korvtest::runTask(CommandRunner::run(QStringLiteral("/nonexistent/taskkill"), {"/PID", "1"}));
        // Only the first command is listed: the second one never started, so the observer did not
        // hear of it.
        QCOMPARE(heard, QStringList{child + " --exit 0"});
    }

    void windowsCommandsResolveInTheCommandFolder()
    {
        QCOMPARE(CommandRunner::windowsCommand(WindowsCommand::reg), QStringLiteral(KORV_BUNDLE_DIR "/reg"));
        QCOMPARE(CommandRunner::windowsCommand(WindowsCommand::where), QStringLiteral(KORV_BUNDLE_DIR "/where"));
        // Without a folder set, commands resolve beside the running program.
        CommandRunner::setCommandFolder(std::nullopt);
        QCOMPARE(CommandRunner::windowsCommand(WindowsCommand::tasklist),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/tasklist"));
        // Nothing of that name beside the test program: the command is not started.
        const CommandResult result =
            korvtest::runTask(CommandRunner::run(CommandRunner::windowsCommand(WindowsCommand::taskkill), {}));
        QVERIFY(!result.started);
    }

    void decodeIsStrict_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("chrome.exe\r\n") << true;
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9") << true;
        // In UTF-8 the byte e9 opens a three-byte sequence, and here nothing follows it.
        QTest::newRow("latin-1") << QByteArray("caf\xe9") << false;
        QTest::newRow("cut sequence") << QByteArray("caf\xc3") << false;
        // No bytes decode to an empty text, which is a value and not a failure.
        QTest::newRow("empty") << QByteArray() << true;
    }

    void decodeIsStrict()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(CommandRunner::decode(bytes).has_value(), valid);
    }
};

const korvtest::SuiteRegistration testCommandRunnerSuite{"test_command_runner", korvtest::run<TestCommandRunner>};

#include "test_command_runner.moc"
