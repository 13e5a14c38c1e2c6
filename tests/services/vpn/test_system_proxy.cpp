#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "base/app_paths.h"
#include "run_task.h"
#include "services/command_runner.h"
#include "services/vpn/system_proxy.h"
#include "standin/controls.h"
#include "suite_registry.h"
#include "test_main.h"
#include "win32/wininet.h"

using namespace std::chrono_literals;

namespace {

// The folder commands are taken from. Tests that point the runner at an empty folder instead make
// `reg` fail, and must set this one again before they read the registry.
const QString bundle = QStringLiteral(KORV_BUNDLE_DIR);

CommandResult reg(const QStringList& arguments)
{
    return korvtest::runTask(CommandRunner::run(CommandRunner::windowsCommand(WindowsCommand::reg), arguments, 20s));
}

// /f overwrites an existing value without asking, which would otherwise leave `reg` waiting for an
// answer. A failed QCOMPARE marks the test as failed but returns only from this helper.
void setValue(const QString& name, const QString& type, const QString& data)
{
    QCOMPARE(reg({"add", SystemProxy::settingsKey, "/v", name, "/t", type, "/d", data, "/f"}).exitCode, 0);
}

// Gives nullopt when `reg query` exits with an error, as it does for a missing value, or when the
// parser finds no such line. An existing but empty value comes back as an empty string.
std::optional<QString> value(const QString& name)
{
    const CommandResult result = reg({"query", SystemProxy::settingsKey, "/v", name});
    if (result.exitCode != 0) {
        return std::nullopt;
    }
    return SystemProxy::parseQueryValue(QString::fromUtf8(result.standardOutput), name);
}

win32::ConnectionState winInet()
{
    return win32::queryConnectionState().value();
}

// Writes WinINet's side only. A test that plays a user with a proxy has to call setValue as well,
// because the registry values and these options are read back separately.
void setWinInet(std::uint32_t flags, const QString& server, const QString& bypass, const QString& url)
{
    win32::ConnectionOptions options;
    options.flags = flags;
    options.proxyServer = server.toStdU16String();
    options.proxyBypass = bypass.toStdU16String();
    options.autoConfigUrl = url.toStdU16String();
    QVERIFY(win32::setConnectionOptions(options));
}

// A missing file and an empty one both give an empty array, so compare the result with content
// that is not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folder first, because the folders named in init() need not exist yet below
// the temporary directory.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The flags that resetWinInet() leaves behind, and so the user's state in tests that set no other:
// 1 for direct plus 8 for auto-detect, the 9 seen as WinInetFlags in the expected backup.
constexpr auto autoDetect = win32::proxyTypeDirect | win32::proxyTypeAutoDetect;

} // namespace

class TestSystemProxy : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_folders.isValid());
        CommandRunner::setCommandFolder(bundle);
        korvtest::runTask(SystemProxy::disable()); // clears `applied` from the previous test
        // Also undoes the blocked support folder that failedBackupWriteChangesNothing leaves set.
        // The backup path is asked for only after this, so the removal hits the folder this test
        // will use.
        AppPaths::override({.appData = m_folders.filePath("data"),
                            .support = m_folders.filePath("support"),
                            .logs = m_folders.filePath("logs")});
        QFile::remove(SystemProxy::backupPath());
        QDir(QDir::home().filePath(".local/share/korvandish-standins")).removeRecursively();
        standin::resetWinInet();
        standin::setWinInetRefusing(false);
    }

    // Runs even when a test stopped early at a failed check, so neither a refusing WinINet nor an
    // empty command folder outlives the test that set it.
    void cleanup()
    {
        standin::setWinInetRefusing(false);
        CommandRunner::setCommandFolder(bundle);
    }

    // The expected column is a QVariant because three outcomes must stay apart: a text, an empty
    // text, and no value at all.
    void parseQueryValue_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("expected"); // invalid: missing

        // The blank line and key line that `reg query` prints ahead of the values. The parser has
        // to pass over them to reach the line with the name.
        const QString head =
            "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n";
        QTest::newRow("dword") << head + "    ProxyEnable    REG_DWORD    0x1\r\n\r\n"
                               << "ProxyEnable" << QVariant("0x1");
        // Blanks separate the columns but also belong to the data: the two before 10.* must
        // survive, so the line cannot simply be split at white space and joined again.
        QTest::newRow("double blanks kept") << head + "    ProxyOverride    REG_SZ    *.corp;  10.*;<local>\r\n\r\n"
                                            << "ProxyOverride" << QVariant("*.corp;  10.*;<local>");
        QTest::newRow("name in another case") << head + "    proxyserver    REG_SZ    p:1\r\n\r\n"
                                              << "ProxyServer" << QVariant("p:1");
        QTest::newRow("tabs") << head + "\tProxyServer\tREG_SZ\tp:8080\r\n"
                              << "ProxyServer" << QVariant("p:8080");
        QTest::newRow("non-ascii") << head + QString::fromUtf8("    ProxyServer    REG_SZ    прокси:3128\r\n\r\n")
                                   << "ProxyServer" << QVariant(QString::fromUtf8("прокси:3128"));
        // A type with nothing after it is an existing, empty value. The "no type" row below, where
        // the line ends at the name, counts as missing.
        QTest::newRow("empty string") << head + "    ProxyServer    REG_SZ    \r\n\r\n"
                                      << "ProxyServer" << QVariant("");
        QTest::newRow("no trailing blank line") << head + "    ProxyServer    REG_SZ    p:1"
                                                << "ProxyServer" << QVariant("p:1");
        // The name has to match as a whole: ProxyServerX begins with ProxyServer but is another
        // value.
        QTest::newRow("longer name only") << head + "    ProxyServerX    REG_SZ    p:1\r\n"
                                          << "ProxyServer" << QVariant();
        QTest::newRow("no type") << head + "    ProxyServer\r\n"
                                 << "ProxyServer" << QVariant();
        QTest::newRow("no such line") << head + "\r\n"
                                      << "ProxyServer" << QVariant();
        QTest::newRow("empty") << QString() << "ProxyServer" << QVariant();
        QTest::newRow("garbage") << "ProxyServer,,\"\"\x01"
                                 << "ProxyServer" << QVariant();
    }

    // Presence is compared before the text, so a missing value cannot pass for an empty one, and
    // the result is dereferenced only when it holds something.
    void parseQueryValue()
    {
        QFETCH(QString, output);
        QFETCH(QString, name);
        QFETCH(QVariant, expected);
        const auto parsed = SystemProxy::parseQueryValue(output, name);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed) {
            QCOMPARE(*parsed, expected.toString());
        }
    }

    // Starts with none of the three registry values set. The missing ProxyEnable is backed up as
    // 0x0 and comes back as 0x0, while the other two are backed up as null and are deleted again
    // by disable().
    void userWithoutProxyGetsNoProxyBack()
    {
        QVERIFY(korvtest::runTask(SystemProxy::enable(10809)));
        QVERIFY(SystemProxy::applied());
        QCOMPARE(value("ProxyEnable"), QString("0x1"));
        QCOMPARE(value("ProxyServer"), QString("127.0.0.1:10809"));
        QCOMPARE(value("ProxyOverride"), SystemProxy::bypassList);
        QCOMPARE(winInet().flags, win32::proxyTypeDirect | win32::proxyTypeProxy);

        // Compared byte for byte, so a change in key order, spacing or the way a missing value is
        // written fails here.
        QCOMPARE(
            readFile(SystemProxy::backupPath()),
            QByteArray("{\"platform\":\"windows\",\"ProxyEnable\":\"0x0\",\"ProxyServer\":null,\"ProxyOverride\":null,"
                       "\"WinInetFlags\":9,\"AutoConfigURL\":\"\"}"));
        // In Qt's permission bits 0x0070 is the group and 0x0007 everyone else; both must be
        // empty, which leaves the backup to its owner.
        QCOMPARE(QFile::permissions(SystemProxy::backupPath()) & 0x0077, QFile::Permissions());

        korvtest::runTask(SystemProxy::disable());
        QVERIFY(!SystemProxy::applied());
        QCOMPARE(value("ProxyEnable"), QString("0x0"));
        QCOMPARE(value("ProxyServer"), std::nullopt);
        QCOMPARE(value("ProxyOverride"), std::nullopt);
        // "Automatically detect settings" is on again.
        QCOMPARE(winInet().flags, autoDetect);
        QVERIFY(!QFile::exists(SystemProxy::backupPath()));
    }

    // Uses all four WinINet flags, 1 + 2 + 4 + 8 = 15, and a bypass list with a double blank, so a
    // restore that drops a flag or tidies the text shows up.
    void corporateProxyComesBackExactly()
    {
        const QString bypass = QStringLiteral("*.corp.example;  10.*;<local>");
        const QString script = QStringLiteral("http://wpad.corp.example/proxy.pac");
        // Written as 1 but read back as 0x1, the form `reg query` prints for a REG_DWORD.
        setValue("ProxyEnable", "REG_DWORD", "1");
        setValue("ProxyServer", "REG_SZ", "proxy.corp.example:8080");
        setValue("ProxyOverride", "REG_SZ", bypass);
        const std::uint32_t flags = autoDetect | win32::proxyTypeProxy | win32::proxyTypeAutoProxyUrl;
        setWinInet(flags, "proxy.corp.example:8080", bypass, script);

        QVERIFY(korvtest::runTask(SystemProxy::enable(2080)));
        // A reconnect without a disable keeps the user's settings as the backup.
        QVERIFY(korvtest::runTask(SystemProxy::enable(2081)));
        QCOMPARE(value("ProxyServer"), QString("127.0.0.1:2081"));

        korvtest::runTask(SystemProxy::disable());
        QCOMPARE(value("ProxyEnable"), QString("0x1"));
        QCOMPARE(value("ProxyServer"), QString("proxy.corp.example:8080"));
        QCOMPARE(value("ProxyOverride"), bypass);
        const auto restored = winInet();
        QCOMPARE(restored.flags, flags);
        QCOMPARE(QString::fromStdU16String(restored.autoConfigUrl), script);
        QVERIFY(!QFile::exists(SystemProxy::backupPath()));
    }

    // No enable() comes first, so the file alone must be enough to restore from. ProxyEnable 0x1
    // gives the direct and proxy flags, without the auto-detect flag that init() had left on, and
    // the null ProxyOverride stays deleted.
    void backupWithoutWinInetKeys()
    {
        // A backup as earlier versions wrote it restores WinINet from the three values.
        writeFile(SystemProxy::backupPath(),
                  "{\"platform\":\"windows\",\"ProxyEnable\":\"0x1\",\"ProxyServer\":\"p.example:3128\","
                  "\"ProxyOverride\":null}");
        korvtest::runTask(SystemProxy::restoreLeftovers());
        QCOMPARE(value("ProxyEnable"), QString("0x1"));
        QCOMPARE(value("ProxyServer"), QString("p.example:3128"));
        QCOMPARE(value("ProxyOverride"), std::nullopt);
        QCOMPARE(winInet().flags, win32::proxyTypeDirect | win32::proxyTypeProxy);
        QVERIFY(!QFile::exists(SystemProxy::backupPath()));
    }

    // Where "restores" is false the file must stay and the user's server must be untouched; where
    // it is true the file is used up and removed.
    void badBackups_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("restores");
        QTest::addColumn<QVariant>("server"); // invalid: deleted

        QTest::newRow("broken json") << QByteArray("{\"platform\":") << false << QVariant("mine:1");
        QTest::newRow("a list") << QByteArray("[1,2]") << false << QVariant("mine:1");
        // Well-formed JSON of just over 200000 bytes, which must still be turned down.
        QTest::newRow("huge") << QByteArray("{\"ProxyServer\":\"") + QByteArray(200000, 'a') + "\"}" << false
                              << QVariant("mine:1");
        // A number where a string belongs is handled like null: the server is deleted and the
        // restore still counts as done.
        QTest::newRow("server of the wrong kind")
            << QByteArray("{\"ProxyEnable\":\"0x1\",\"ProxyServer\":5}") << true << QVariant();
        // The blanks, quotes, & and the /f and /d inside the text must reach `reg` as part of one
        // argument, not as switches or a second command.
        QTest::newRow("one argument whatever it holds")
            << QByteArray("{\"ProxyEnable\":\"0x1\",\"ProxyServer\":\"a b /f & \\\"c\\\" /d x\"}") << true
            << QVariant("a b /f & \"c\" /d x");
    }

    // The planted mine:1 tells the outcomes apart: still there means untouched, gone means
    // deleted, another text means restored.
    void badBackups()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, restores);
        QFETCH(QVariant, server);
        setValue("ProxyServer", "REG_SZ", "mine:1");
        writeFile(SystemProxy::backupPath(), content);

        korvtest::runTask(SystemProxy::restoreLeftovers());
        QCOMPARE(QFile::exists(SystemProxy::backupPath()), !restores);
        const auto current = value("ProxyServer");
        QCOMPARE(current.has_value(), server.isValid());
        if (current) {
            QCOMPARE(*current, server.toString());
        }
    }

    // enable() leaves the existing file alone even though it cannot be read, so the user's
    // settings are not known at disable(). It then falls back to no proxy: the direct flag alone,
    // without auto-detect.
    void brokenBackupAfterAnEnableSwitchesTheProxyOff()
    {
        writeFile(SystemProxy::backupPath(), "not json");
        QVERIFY(korvtest::runTask(SystemProxy::enable(10809)));
        korvtest::runTask(SystemProxy::disable());
        QCOMPARE(value("ProxyEnable"), QString("0x0"));
        QCOMPARE(value("ProxyServer"), std::nullopt);
        QCOMPARE(winInet().flags, win32::proxyTypeDirect);
    }

    // Without `reg` the user's settings cannot be read, so enable() must fail before it writes a
    // backup or touches WinINet.
    void failedReadChangesNothing()
    {
        setValue("ProxyServer", "REG_SZ", "mine:1");
        const QTemporaryDir empty;
        CommandRunner::setCommandFolder(empty.path());
        QVERIFY(!korvtest::runTask(SystemProxy::enable(10809)));
        QVERIFY(!QFile::exists(SystemProxy::backupPath()));
        QCOMPARE(winInet().flags, autoDetect);
        // value() runs `reg` too, so the real folder has to be back before the registry is
        // checked.
        CommandRunner::setCommandFolder(bundle);
        QCOMPARE(value("ProxyServer"), QString("mine:1"));
    }

    void failedBackupWriteChangesNothing()
    {
        // The support folder cannot be created: a file sits where it should be.
        writeFile(m_folders.filePath("blocked"), "x");
        AppPaths::override({.appData = m_folders.filePath("data"),
                            .support = m_folders.filePath("blocked/support"),
                            .logs = m_folders.filePath("logs")});
        QVERIFY(!korvtest::runTask(SystemProxy::enable(10809)));
        // Missing rather than 0x0: the registry was never written, so the backup has to be on disk
        // before the first change.
        QCOMPARE(value("ProxyEnable"), std::nullopt);
        QCOMPARE(winInet().flags, autoDetect);
    }

    // Here the failure comes after the backup was saved. applied() is false, yet the file must
    // remain, since it is what a later restoreLeftovers() works from.
    void winInetRefusalFailsAndKeepsTheBackup()
    {
        setValue("ProxyServer", "REG_SZ", "mine:1");
        standin::setWinInetRefusing(true);
        QVERIFY(!korvtest::runTask(SystemProxy::enable(10809)));
        QVERIFY(!SystemProxy::applied());

        // Restoring cannot go through while WinINet refuses: the backup stays for the next start.
        korvtest::runTask(SystemProxy::disable());
        QVERIFY(QFile::exists(SystemProxy::backupPath()));
        standin::setWinInetRefusing(false);
        korvtest::runTask(SystemProxy::restoreLeftovers());
        QVERIFY(!QFile::exists(SystemProxy::backupPath()));
        QCOMPARE(value("ProxyServer"), QString("mine:1"));
        QCOMPARE(winInet().flags, autoDetect);
    }

    // applied() turns false even though `reg` could not put the values back. The backup file, not
    // that flag, records that a restore is still owed.
    void failedRegistryRestoreKeepsTheBackup()
    {
        setValue("ProxyServer", "REG_SZ", "mine:1");
        QVERIFY(korvtest::runTask(SystemProxy::enable(10809)));
        const QTemporaryDir empty;
        CommandRunner::setCommandFolder(empty.path());
        korvtest::runTask(SystemProxy::disable());
        QVERIFY(!SystemProxy::applied());
        QVERIFY(QFile::exists(SystemProxy::backupPath()));

        CommandRunner::setCommandFolder(bundle);
        korvtest::runTask(SystemProxy::restoreLeftovers());
        QCOMPARE(value("ProxyServer"), QString("mine:1"));
        QVERIFY(!QFile::exists(SystemProxy::backupPath()));
    }

private:
    // One directory for the whole suite, deleted with the object. Files in it last from one test
    // to the next unless init() removes them.
    QTemporaryDir m_folders;
};

const korvtest::SuiteRegistration testSystemProxySuite{"test_system_proxy", korvtest::run<TestSystemProxy>};

#include "test_system_proxy.moc"
