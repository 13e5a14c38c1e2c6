#include <chrono>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "process_alive.h"
#include "run_task.h"
#include "services/command_runner.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;

namespace {

const QString settingsKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

CommandResult run(WindowsCommand command, const QStringList& arguments)
{
    return korvtest::runTask(CommandRunner::run(CommandRunner::windowsCommand(command), arguments, 20s));
}

} // namespace

class TestStandinCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { CommandRunner::setCommandFolder(QStringLiteral(KORV_BUNDLE_DIR)); }

    void init()
    {
        // Each test starts with an empty registry.
        QDir(QDir::home().filePath(".local/share/korvandish-standins")).removeRecursively();
    }

    void regRoundTrip_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("dword") << "REG_DWORD"
                               << "1" << QByteArray("REG_DWORD    0x1");
        QTest::newRow("dword hex") << "REG_DWORD"
                                   << "0x1F" << QByteArray("REG_DWORD    0x1f");
        QTest::newRow("string") << "REG_SZ"
                                << "127.0.0.1:10809" << QByteArray("REG_SZ    127.0.0.1:10809");
        QTest::newRow("inner blanks") << "REG_SZ"
                                      << "a  b;c" << QByteArray("REG_SZ    a  b;c");
        QTest::newRow("empty") << "REG_SZ"
                               << "" << QByteArray("REG_SZ    ");
        QTest::newRow("non-ascii") << "REG_SZ" << QString::fromUtf8("пр\xc3\xa9")
                                   << QString::fromUtf8("REG_SZ    пр\xc3\xa9").toUtf8();
    }

    void regRoundTrip()
    {
        QFETCH(QString, type);
        QFETCH(QString, data);
        QFETCH(QByteArray, shown);

        const CommandResult added =
            run(WindowsCommand::reg, {"add", settingsKey, "/v", "ProxyServer", "/t", type, "/d", data, "/f"});
        QCOMPARE(added.exitCode, 0);
        QCOMPARE(added.standardOutput, QByteArray("The operation completed successfully.\r\n"));

        // Names in any case, the long hive name too.
        const QString longKey = QString(settingsKey).replace("HKCU\\", "HKEY_CURRENT_USER\\");
        const CommandResult queried = run(WindowsCommand::reg, {"query", longKey, "/v", "proxyserver"});
        QCOMPARE(queried.exitCode, 0);
        QCOMPARE(queried.standardOutput,
                 "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
                 "    ProxyServer    "
                     + shown + "\r\n\r\n");
    }

    void regMissingValue_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("query") << "query";
        QTest::newRow("delete") << "delete";
    }

    void regMissingValue()
    {
        QFETCH(QString, operation);
        QStringList arguments{operation, settingsKey, "/v", "ProxyOverride"};
        if (operation == "delete") {
            arguments << "/f";
        }
        const CommandResult result = run(WindowsCommand::reg, arguments);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.standardOutput, QByteArray());
        QCOMPARE(result.standardError,
                 QByteArray("ERROR: The system was unable to find the specified registry key or value.\r\n"));
    }

    void regDeleteAndOverwrite()
    {
        const QString runKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        QCOMPARE(run(WindowsCommand::reg, {"add", runKey, "/v", "Korvandish", "/t", "REG_SZ", "/d", "\"/opt/k\"", "/f"})
                     .exitCode,
                 0);
        // Without "/f" an existing value asks first; with no one to answer nothing changes.
        QCOMPARE(run(WindowsCommand::reg, {"add", runKey, "/v", "Korvandish", "/t", "REG_SZ", "/d", "other"}).exitCode,
                 1);
        QVERIFY(run(WindowsCommand::reg, {"query", runKey, "/v", "Korvandish"}).standardOutput.contains("\"/opt/k\""));

        const CommandResult deleted = run(WindowsCommand::reg, {"delete", runKey, "/v", "KORVANDISH", "/f"});
        QCOMPARE(deleted.exitCode, 0);
        QCOMPARE(deleted.standardOutput, QByteArray("The operation completed successfully.\r\n"));
        QCOMPARE(run(WindowsCommand::reg, {"query", runKey, "/v", "Korvandish"}).exitCode, 1);
    }

    void regRejectsBadRequests_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("other hive") << QStringList{"query", "HKLM\\Software", "/v", "X"};
        QTest::newRow("no value name") << QStringList{"query", settingsKey};
        QTest::newRow("unknown type") << QStringList{"add",        settingsKey, "/v", "X", "/t",
                                                     "REG_BINARY", "/d",        "0",  "/f"};
        QTest::newRow("dword text") << QStringList{"add", settingsKey, "/v", "X", "/t", "REG_DWORD", "/d", "on", "/f"};
        QTest::newRow("unknown operation") << QStringList{"copy", settingsKey, "/v", "X"};
    }

    void regRejectsBadRequests()
    {
        QFETCH(QStringList, arguments);
        const CommandResult result = run(WindowsCommand::reg, arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.standardError.startsWith("ERROR: "));
    }

    void tasklistShowsAndFilters()
    {
        const CommandResult child = run(WindowsCommand::tasklist, {"/FO", "CSV", "/NH"});
        QCOMPARE(child.exitCode, 0);
        const QString self = QString::number(QCoreApplication::applicationPid());
        const QString image = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QRegularExpression line(
            QStringLiteral("^\"%1\",\"%2\",\"Console\",\"1\",\"[0-9]{1,3}(,[0-9]{3})* K\"\\r$")
                .arg(QRegularExpression::escape(image), self),
            QRegularExpression::MultilineOption);
        QVERIFY2(line.match(QString::fromUtf8(child.standardOutput)).hasMatch(), child.standardOutput.constData());
        QVERIFY(!child.standardOutput.contains("\"kthreadd\""));

        const CommandResult filtered = run(WindowsCommand::tasklist, {"/FI", "PID eq " + self, "/NH", "/FO", "CSV"});
        QCOMPARE(filtered.exitCode, 0);
        QCOMPARE(filtered.standardOutput.count("\r\n"), 1);
        QVERIFY(line.match(QString::fromUtf8(filtered.standardOutput)).hasMatch());

        const CommandResult none = run(WindowsCommand::tasklist, {"/FI", "PID eq 4194999", "/NH", "/FO", "CSV"});
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(none.standardOutput, QByteArray("INFO: No tasks are running which match the specified criteria.\r\n"));
    }

    void taskkillEndsTheTree()
    {
        QProcess tree;
        tree.start(QStringLiteral(KORV_CHILD_PROCESS), {"--child", "--sleep", "60"});
        QTRY_VERIFY(tree.peek(64).count('\n') >= 2);
        const int parentPid = tree.readLine().trimmed().toInt();
        const int childPid = tree.readLine().trimmed().toInt();
        QCOMPARE(parentPid, int(tree.processId()));

        const CommandResult listed =
            run(WindowsCommand::tasklist, {"/FI", QStringLiteral("PID eq %1").arg(childPid), "/NH", "/FO", "CSV"});
        QVERIFY(listed.standardOutput.startsWith("\"korv_child_process\","));

        const CommandResult killed = run(WindowsCommand::taskkill, {"/PID", QString::number(parentPid), "/T", "/F"});
        QCOMPARE(killed.exitCode, 0);
        const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
        QCOMPARE(killed.standardOutput,
                 "SUCCESS: The process with PID " + QByteArray::number(childPid) + " (child process of PID "
                     + QByteArray::number(parentPid) + ") has been terminated.\r\n" + "SUCCESS: The process with PID "
                     + QByteArray::number(parentPid) + " (child process of PID " + self + ") has been terminated.\r\n");
        QTRY_VERIFY(tree.state() == QProcess::NotRunning);
        QTRY_VERIFY(!korvtest::processAlive(childPid));
    }

    void taskkillUnknownPid()
    {
        const CommandResult result = run(WindowsCommand::taskkill, {"/PID", "4194999", "/T", "/F"});
        QCOMPARE(result.exitCode, 128);
        QCOMPARE(result.standardError, QByteArray("ERROR: The process \"4194999\" not found.\r\n"));
    }

    void whereSearches()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        for (const QString& path : {first.filePath("sing-box"), second.filePath("sing-box"), second.filePath("xray")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        qputenv("KORV_CORES", QFile::encodeName(first.path() + ':' + second.path()));

        const CommandResult found = run(WindowsCommand::where, {"$KORV_CORES:sing-box"});
        QCOMPARE(found.exitCode, 0);
        QCOMPARE(found.standardOutput,
                 QFile::encodeName(first.filePath("sing-box") + "\r\n" + second.filePath("sing-box") + "\r\n"));
        QCOMPARE(run(WindowsCommand::where, {"$KORV_CORES:x*"}).standardOutput,
                 QFile::encodeName(second.filePath("xray") + "\r\n"));

        const CommandResult missing = run(WindowsCommand::where, {"$KORV_CORES:v2ray"});
        QCOMPARE(missing.exitCode, 1);
        QCOMPARE(missing.standardOutput, QByteArray());
        QCOMPARE(missing.standardError, QByteArray("INFO: Could not find files for the given pattern(s).\r\n"));

        // The plain form searches PATH.
        qputenv("PATH", QFile::encodeName(second.path()));
        QCOMPARE(run(WindowsCommand::where, {"xray"}).standardOutput,
                 QFile::encodeName(second.filePath("xray") + "\r\n"));
    }

    void whereRejectsBadArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("unknown option") << QStringList{"/Z", "x"};
        QTest::newRow("undefined variable") << QStringList{"$KORV_NOT_SET_ANYWHERE:x"};
        QTest::newRow("path in pattern") << QStringList{"../etc/passwd"};
    }

    void whereRejectsBadArguments()
    {
        QFETCH(QStringList, arguments);
        QCOMPARE(run(WindowsCommand::where, arguments).exitCode, 2);
    }
};

const korvtest::SuiteRegistration testStandinCommandsSuite{"test_standin_commands", korvtest::run<TestStandinCommands>};

#include "test_standin_commands.moc"
