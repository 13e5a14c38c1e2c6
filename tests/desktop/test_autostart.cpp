/*
 * Drives AutoStart against a reg command taken from a folder the tests choose, and checks both the
 * arguments it was given and the state it left. Switching the command folder simulates refusals,
 * crashes, hangs and a missing program. An observer keeps the arguments of the last changing call,
 * while runValue reads the entry back independently of AutoStart. init and cleanup both remove the
 * entry, because it outlives a single test. The older startup shortcut is tested in a temporary
 * APPDATA folder.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "engine_support.h"
#include "run_task.h"
#include "services/autostart.h"
#include "services/command_runner.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;

namespace {

// The Run key's value as `reg query` prints it; nothing when it is absent.
std::optional<QString> runValue()
{
    // A failed query is taken as an absent value. A query that succeeds without a REG_SZ line
    // gives an empty string instead, so the two cases stay distinguishable.
    const CommandResult result = korvtest::runTask(
        CommandRunner::run(CommandRunner::windowsCommand(WindowsCommand::reg),
                           {QStringLiteral("query"), AutoStart::runKey, QStringLiteral("/v"), AutoStart::valueName}));
    if (!result.succeeded()) {
        return std::nullopt;
    }
    for (const QString& line : result.outputText().value_or(QString()).split(QLatin1Char('\n'))) {
        const QString marker = QStringLiteral("    REG_SZ    ");
        const qsizetype at = line.indexOf(marker);
        if (at >= 0) {
            // Everything after the marker is the value, spaces included. Splitting at '\n' leaves
            // the '\r' of a Windows line end, so one character is cut: a line ending in
            // Korvandish.exe"\r yields Korvandish.exe".
            return line.mid(at + marker.size()).chopped(line.endsWith(QLatin1Char('\r')) ? 1 : 0);
        }
    }
    return QString();
}

// Refuses to change the Run key as a locked-down Windows does; reads go to the real stand-in.
const QByteArray refusingReg = "case \"$1\" in add|delete) echo 'ERROR: Access is denied.' >&2; exit 1;; esac";

} // namespace

class TestAutoStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roundTripsTheQuotedPath_data();
    void roundTripsTheQuotedPath();
    void defaultsToTheRunningProgram();
    void refusalsAnswerFalse();
    void unreadableAnswerIsNoSuccess_data();
    void unreadableAnswerIsNoSuccess();
    void legacyShortcutCountsAndGoes();
    void shortcutPath_data();
    void shortcutPath();
    // Keep this one last: Qt Test runs slots in declaration order, and the folder it leaves in the
    // shared m_dir would stop legacyShortcutCountsAndGoes from opening a file at that path.
    void folderNamedLikeTheShortcut();

private:
    QTemporaryDir m_dir;
    // Arguments of the latest reg call other than a query, filled by the observer set in init.
    QStringList m_arguments;
};

void TestAutoStart::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestAutoStart::init()
{
    CommandRunner::setCommandFolder(korvtest::bundleFolder());
    m_arguments.clear();
    CommandRunner::setObserver([this](const QString&, const QStringList& arguments) {
        // Queries are skipped so that a read following a change, such as runValue or isEnabled,
        // does not overwrite the recorded add or delete.
        if (arguments.value(0) != QLatin1String("query")) {
            m_arguments = arguments;
        }
    });
    // Must come before the first setEnabled(false), which also deletes the startup shortcut: the
    // path has to lie in the temporary folder by then.
    qputenv("APPDATA", QDir(m_dir.path()).filePath(QStringLiteral("appdata")).toUtf8());
    AutoStart::setExecutablePath(QStringLiteral("C:\\Program Files\\Korvandish\\Korvandish.exe"));
    QVERIFY(korvtest::runTask(AutoStart::setEnabled(false)));
}

void TestAutoStart::cleanup()
{
    // A test may end, even by a failed check, with a refusing or broken reg selected. The working
    // one has to be back before the entry can be deleted.
    CommandRunner::setCommandFolder(korvtest::bundleFolder());
    korvtest::runTask(AutoStart::setEnabled(false));
    // The observer captures this, so it must not stay registered beyond the test object.
    CommandRunner::setObserver({});
    CommandRunner::setCommandFolder(std::nullopt);
    AutoStart::setExecutablePath(std::nullopt);
    qunsetenv("APPDATA");
}

void TestAutoStart::roundTripsTheQuotedPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("spaces") << "C:\\Program Files\\Korvandish\\Korvandish.exe";
    // A Windows command shell gives '&', '%' and '^' a meaning of their own: it would split this
    // path at the ampersand and expand %PATH% two rows down. The rows require the text to arrive
    // untouched.
    QTest::newRow("ampersand") << "C:\\Tom & Jerry\\Korvandish.exe";
    QTest::newRow("percent") << "C:\\%PATH%\\Korvandish.exe";
    QTest::newRow("caret") << "C:\\a^b\\Korvandish.exe";
    QTest::newRow("apostrophe") << "C:\\O'Brien's apps\\Korvandish.exe";
    QTest::newRow("non-ASCII") << "C:\\Users\\Zoë\\Программы\\Korvandish.exe";
}

void TestAutoStart::roundTripsTheQuotedPath()
{
    QFETCH(QString, path);
    AutoStart::setExecutablePath(path);
    // The quotes are part of the stored value; they keep a path such as C:\Program Files\...
    // together when Windows starts it as a command line.
    const QString quoted = QLatin1Char('"') + path + QLatin1Char('"');
    QVERIFY(korvtest::runTask(AutoStart::setEnabled(true)));
    // One argument, as typed: no shell and no command line of ours in between.
    QCOMPARE(m_arguments,
             QStringList({"add", AutoStart::runKey, "/v", "Korvandish", "/t", "REG_SZ", "/d", quoted, "/f"}));
    QCOMPARE(runValue(), std::optional(quoted));
    QVERIFY(korvtest::runTask(AutoStart::isEnabled()));

    QVERIFY(korvtest::runTask(AutoStart::setEnabled(false)));
    QCOMPARE(m_arguments, QStringList({"delete", AutoStart::runKey, "/v", "Korvandish", "/f"}));
    QCOMPARE(runValue(), std::nullopt);
    QVERIFY(!korvtest::runTask(AutoStart::isEnabled()));
}

void TestAutoStart::defaultsToTheRunningProgram()
{
    AutoStart::setExecutablePath(std::nullopt);
    QCOMPARE(AutoStart::executablePath(), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
}

void TestAutoStart::refusalsAnswerFalse()
{
    const QString refusing = korvtest::commandFolderWith(m_dir.path(), refusingReg);
    CommandRunner::setCommandFolder(refusing);
    QVERIFY(!korvtest::runTask(AutoStart::setEnabled(true)));
    // The refusing reg still answers queries, so this false means the entry was not written.
    QVERIFY(!korvtest::runTask(AutoStart::isEnabled()));

    CommandRunner::setCommandFolder(korvtest::bundleFolder());
    // The entry is created with the working reg first, so that the refused deletion has something
    // to leave behind.
    QVERIFY(korvtest::runTask(AutoStart::setEnabled(true)));
    CommandRunner::setCommandFolder(refusing);
    QVERIFY(!korvtest::runTask(AutoStart::setEnabled(false)));
    QVERIFY(korvtest::runTask(AutoStart::isEnabled()));
}

void TestAutoStart::unreadableAnswerIsNoSuccess_data()
{
    QTest::addColumn<QString>("commands");
    QTest::newRow("reg missing") << "empty";
    QTest::newRow("reg crashes") << "crashing";
    QTest::newRow("reg timed out") << "silent";
}

// A reg that tells nothing (missing, crashed or silent past its limit) must not read as "absent": disabling would
// report success with the entry in place.
void TestAutoStart::unreadableAnswerIsNoSuccess()
{
    QFETCH(QString, commands);
    // This folder holds no commands at all, which is the "reg missing" case; the other two rows
    // replace it below.
    QString folder = QDir(m_dir.path()).filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(folder));
    if (commands == "crashing") {
        // The script kills its own shell, so the process ends by a signal and not with an exit
        // code.
        folder = korvtest::commandFolderWith(m_dir.path(), "kill -9 $$");
    }
    if (commands == "silent") {
        // exec puts sleep in place of the shell, so ending the process on timeout ends the sleep
        // itself and leaves no child behind. Its 60 seconds far exceed the 300ms limit below.
        folder = korvtest::commandFolderWith(m_dir.path(), "exec sleep 60");
    }
    QVERIFY(korvtest::runTask(AutoStart::setEnabled(true)));

    CommandRunner::setCommandFolder(folder);
    const AutoStartOptions quick{.commandLimit = 300ms};
    QVERIFY(!korvtest::runTask(AutoStart::isEnabled(quick)));
    QVERIFY(!korvtest::runTask(AutoStart::setEnabled(false, quick)));
    QVERIFY(!korvtest::runTask(AutoStart::setEnabled(true, quick)));

    CommandRunner::setCommandFolder(korvtest::bundleFolder());
    // With a readable reg again the entry is still there: none of the three failed calls removed
    // it.
    QVERIFY(korvtest::runTask(AutoStart::isEnabled()));
}

void TestAutoStart::legacyShortcutCountsAndGoes()
{
    const auto shortcut = AutoStart::windowsStartupShortcut();
    QVERIFY(shortcut);
    QVERIFY(QDir().mkpath(QFileInfo(*shortcut).absolutePath()));
    QFile file(*shortcut);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // With the Run value absent, the true answer below can come only from the shortcut file.
    QCOMPARE(runValue(), std::nullopt);
    QVERIFY(korvtest::runTask(AutoStart::isEnabled()));

    QVERIFY(korvtest::runTask(AutoStart::setEnabled(false)));
    // The Run value is deleted even though it is absent.
    QCOMPARE(m_arguments.value(0), QStringLiteral("delete"));
    QVERIFY(!QFile::exists(*shortcut));
    QVERIFY(!korvtest::runTask(AutoStart::isEnabled()));
}

void TestAutoStart::shortcutPath_data()
{
    QTest::addColumn<QString>("appData");
    QTest::addColumn<QString>("expected");
    const QString base = QDir(m_dir.path()).filePath(QStringLiteral("Zoë's data"));
    const QString tail = QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Startup/Korvandish.lnk");
    QTest::newRow("absent") << QString() << QString();
    // A relative APPDATA would depend on the working directory, so no shortcut path may be built
    // from it.
    QTest::newRow("relative") << "AppData/Roaming" << QString();
    QTest::newRow("non-ASCII") << base << base + tail;
    QTest::newRow("trailing separator") << base + "/" << base + tail;
}

void TestAutoStart::shortcutPath()
{
    QFETCH(QString, appData);
    QFETCH(QString, expected);
    qputenv("APPDATA", appData.toUtf8());
    const auto path = AutoStart::windowsStartupShortcut();
    // An absent path is compared as an empty string, which equals the null QString of the first
    // two rows.
    QCOMPARE(path.value_or(QString()), QDir::toNativeSeparators(expected));
}

void TestAutoStart::folderNamedLikeTheShortcut()
{
    const auto shortcut = AutoStart::windowsStartupShortcut();
    // mkpath turns the full shortcut path into a directory, including the last part ending in
    // .lnk.
    QVERIFY(shortcut && QDir().mkpath(*shortcut));
    QVERIFY(!korvtest::runTask(AutoStart::isEnabled()));
    // Disabling succeeds although the folder stays: only a file at that path counts as a shortcut.
    QVERIFY(korvtest::runTask(AutoStart::setEnabled(false)));
    QVERIFY(QFileInfo(*shortcut).isDir());
}

const korvtest::SuiteRegistration testAutostartSuite{"test_autostart", korvtest::run<TestAutoStart>};

#include "test_autostart.moc"
