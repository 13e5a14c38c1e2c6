/*
 * Checks that tasklist-style CSV text becomes a sorted, duplicate-free list of program names, and
 * that a real child process shows up in the running list. Slots ending in _data fill a table, and
 * QtTest runs the slot of the matching name once per row. The last two tests change
 * CommandRunner's static command folder, which cleanup resets.
 */
#include <QProcess>
#include <QTest>

#include "run_task.h"
#include "services/app_list.h"
#include "services/command_runner.h"
#include "services/executable_name.h"
#include "suite_registry.h"
#include "test_main.h"

class TestAppList : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each test, even when a failed check has left it early, so a changed
    // folder can't leak into the next one.
    void cleanup() { CommandRunner::setCommandFolder(std::nullopt); }

    void parse_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("quoted thousands comma") << "\"chrome.exe\",\"1234\",\"Console\",\"1\",\"120,448 K\"\r\n"
                                                << QStringList{"chrome.exe"};
        // The two rows differ only in case and must merge into one entry, spelled as first seen.
        QTest::newRow("first case wins") << "\"Chrome.exe\",\"1\",\"Console\",\"1\",\"1 K\"\r\n"
                                            "\"chrome.exe\",\"2\",\"Console\",\"1\",\"1 K\"\r\n"
                                         << QStringList{"Chrome.exe"};
        QTest::newRow("system and cores left out")
            << "\"svchost.exe\",\"1\"\r\n\"Explorer.EXE\",\"2\"\r\n\"" + executableName(u"sing-box") + "\",\"3\"\r\n\""
                + executableName(u"xray") + "\",\"4\"\r\n\"code.exe\",\"5\"\r\n"
            << QStringList{"code.exe"};
        // A case-sensitive sort would put "Beta.exe" and "Zoom.exe" before "alpha.exe". The rows
        // also end in a bare \n.
        QTest::newRow("sorted regardless of case") << "\"Zoom.exe\",\"1\"\n\"alpha.exe\",\"2\"\n\"Beta.exe\",\"3\"\n"
                                                   << QStringList{"alpha.exe", "Beta.exe", "Zoom.exe"};
        QTest::newRow("empty output") << QString() << QStringList{};
        QTest::newRow("empty lines and commas") << "\r\n\n,,,,\n\"\",\"1\"\n" << QStringList{};
        // Doubled quotes vanish from the name instead of leaving one literal quote.
        QTest::newRow("quote inside a cell") << "\"my \"\"app\"\".exe\",\"1\"\r\n" << QStringList{"my app.exe"};
        QTest::newRow("blanks trimmed") << "\"  spaced.exe \",\"1\"\r\n" << QStringList{"spaced.exe"};
    }

    void parse()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, names);
        QStringList parsed;
        for (const AppEntry& entry : AppList::parse(output)) {
            parsed << entry.name;
        }
        QCOMPARE(parsed, names);
    }

    void csvCells_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("cells");
        QTest::newRow("quoted comma") << "\"a\",\"1,2\"" << QStringList{"a", "1,2"};
        QTest::newRow("empty cells kept") << "a,,b" << QStringList{"a", "", "b"};
        QTest::newRow("no empty last cell") << "a,b," << QStringList{"a", "b"};
        // The \r lies outside the quotes and stays in the last cell, so stripping line ends is
        // left to the caller.
        QTest::newRow("carriage return stays") << "\"a\",\"b\"\r" << QStringList{"a", "b\r"};
        QTest::newRow("nothing") << "" << QStringList{};
    }

    void csvCells()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, cells);
        QCOMPARE(AppList::csvCells(line), cells);
    }

    void runningListsAStartedProgram()
    {
        CommandRunner::setCommandFolder(QStringLiteral(KORV_BUNDLE_DIR));
        QProcess child;
        child.start(QStringLiteral(KORV_CHILD_PROCESS), {"--sleep", "60"});
        QVERIFY(child.waitForStarted());
        const QList<AppEntry> entries = korvtest::runTask(AppList::running());
        // Stopped before the checks, because a failing QVERIFY returns at once and would skip the
        // kill.
        child.kill();
        child.waitForFinished();
        QVERIFY(entries.contains(AppEntry{"korv_child_process"}));
        // kthreadd is a Linux kernel thread, not a program a user started.
        QVERIFY(!entries.contains(AppEntry{"kthreadd"}));
    }

    void runningIsEmptyWithoutTasklist()
    {
        const QTemporaryDir empty;
        CommandRunner::setCommandFolder(empty.path());
        QVERIFY(korvtest::runTask(AppList::running()).isEmpty());
    }
};

const korvtest::SuiteRegistration testAppListSuite{"test_app_list", korvtest::run<TestAppList>};

#include "test_app_list.moc"
