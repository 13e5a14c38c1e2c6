#include <csignal>
#include <memory>

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "run_task.h"
#include "services/command_runner.h"
#include "services/vpn/process_guard.h"
#include "suite_registry.h"
#include "test_main.h"
#include "win32/process_identity.h"

namespace {

bool alive(qint64 pid)
{
    // A zombie still answers kill(0); only a reaped or vanished process counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}

} // namespace

class TestProcessGuard : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        AppPaths::override({.appData = m_dir->filePath(QStringLiteral("data")),
                            .support = m_dir->filePath(QStringLiteral("support")),
                            .logs = m_dir->filePath(QStringLiteral("logs"))});
        QDir().mkpath(AppPaths::supportDir());
        CommandRunner::setCommandFolder(QStringLiteral(KORV_BUNDLE_DIR));
        m_commands.clear();
        CommandRunner::setObserver([this](const QString& program, const QStringList& arguments) {
            m_commands.append(QFileInfo(program).baseName() + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
        });
        qunsetenv("KORV_CORE_CUES");
    }

    void cleanup()
    {
        for (const qint64 pid : std::exchange(m_strays, {})) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        CommandRunner::setObserver({});
        CommandRunner::setCommandFolder(std::nullopt);
        qunsetenv("KORV_CORE_CUES");
    }

    void linesArriveInOrderBeforeTheExit_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("code");
        QTest::newRow("every kind of break")
            << R"(printf 'one\ntwo\r\nthree\rfour'; exit 3)" << QStringList{"one", "two", "three", "four"} << 3;
        QTest::newRow("blank lines kept") << R"(printf 'a\n\nb\n')" << QStringList{"a", "", "b"} << 0;
        QTest::newRow("invalid utf-8") << R"(printf '\377ok\n')" << QStringList{QStringLiteral("\uFFFDok")} << 0;
        QTest::newRow("character split across reads")
            << R"(printf '\303'; sleep 0.2; printf '\251t\r'; sleep 0.2; printf '\nnext\n')"
            << QStringList{QStringLiteral("\u00e9t"), "next"} << 0;
        QTest::newRow("crash") << R"(printf 'last words\n'; kill -9 $$)" << QStringList{"last words"} << -1;
    }

    void linesArriveInOrderBeforeTheExit()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, lines);
        QFETCH(int, code);
        ProcessGuard guard(QStringLiteral("sing-box"));
        QStringList events;
        int exits = 0;
        korvtest::runTask(guard.run(
            QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script},
            [&](int exitCode) {
                ++exits;
                events.append(QStringLiteral("exit %1").arg(exitCode));
            },
            [&](const QString& line) { events.append(line); }, m_dir->path()));
        QTRY_COMPARE(exits, 1);
        QCOMPARE(events.mid(0, events.size() - 1), lines);
        if (code < 0) {
            QVERIFY(events.last() != QLatin1String("exit 0"));
        } else {
            QCOMPARE(events.last(), QStringLiteral("exit %1").arg(code));
        }
        QVERIFY(!guard.hasChild());
        QVERIFY(!QFile::exists(ProcessGuard::pidFilePath(QStringLiteral("sing-box"))));
    }

    void longLinesAreCut()
    {
        ProcessGuard guard(QStringLiteral("sing-box"));
        QStringList lines;
        bool exited = false;
        korvtest::runTask(guard.run(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("head -c 10000000 /dev/zero | tr '\\0' x; printf '\\nshort'")},
            [&](int) { exited = true; }, [&](const QString& line) { lines.append(line); }, m_dir->path()));
        QTRY_VERIFY_WITH_TIMEOUT(exited, 20000);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].size(), 64 * 1024);
        QCOMPARE(lines[1], QStringLiteral("short"));
    }

    void startFailureNamesTheFile()
    {
        ProcessGuard guard(QStringLiteral("sing-box"));
        const QString missing = m_dir->filePath(QStringLiteral("no-core"));
        try {
            korvtest::runTask(guard.run(missing, {}, {}, {}, m_dir->path()));
            QFAIL("a missing core started");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(missing), e.what());
        }
        QVERIFY(!guard.hasChild());
    }

    void gracefulCoreNeverReachesTaskkill()
    {
        ProcessGuard guard(QStringLiteral("sing-box"), {.terminateWait = std::chrono::seconds(5)});
        int exits = 0;
        const qint64 pid = startCore(guard, {}, &exits);
        QVERIFY(pid > 0);
        QVERIFY(korvtest::runTask(guard.stop()));
        QVERIFY(!alive(pid));
        QVERIFY(m_commands.isEmpty());
        QVERIFY(!QFile::exists(ProcessGuard::pidFilePath(QStringLiteral("sing-box"))));
        QCOMPARE(exits, 0);
        // Safe with no child, and a pid file it did not write stays: another instance's core may be running.
        AtomicFile::write(ProcessGuard::pidFilePath(QStringLiteral("sing-box")), "1\n");
        QVERIFY(korvtest::runTask(guard.stop()));
        QVERIFY(QFile::exists(ProcessGuard::pidFilePath(QStringLiteral("sing-box"))));
        QFile::remove(ProcessGuard::pidFilePath(QStringLiteral("sing-box")));
    }

    void stubbornCoreDiesWithItsTree()
    {
        ProcessGuard guard(QStringLiteral("sing-box"), fastWaits());
        QStringList lines;
        int exits = 0;
        const qint64 pid = startCore(guard, R"({"ignore_sigterm": true, "spawn_child": true})", &exits, &lines);
        QVERIFY(pid > 0);
        QTRY_VERIFY(!helperPid(lines).isEmpty());
        const qint64 helper = helperPid(lines).toLongLong();
        m_strays = {pid, helper};
        QVERIFY(korvtest::runTask(guard.stop()));
        QTRY_VERIFY(!alive(helper));
        QVERIFY(!alive(pid));
        QCOMPARE(m_commands.size(), 2);
        QCOMPARE(m_commands[0], QStringLiteral("tasklist /FI PID eq %1 /NH /FO CSV").arg(pid));
        QCOMPARE(m_commands[1], QStringLiteral("taskkill /PID %1 /T /F").arg(pid));
        QCOMPARE(exits, 0);
    }

    void stopKeepsThePidFileWhenTheKillCannotHappen_data()
    {
        QTest::addColumn<bool>("withCommands");
        QTest::addColumn<QString>("name");
        QTest::newRow("tasklist missing") << false << "sing-box";
        QTest::newRow("listed under another name") << true << "xray";
    }

    void stopKeepsThePidFileWhenTheKillCannotHappen()
    {
        QFETCH(bool, withCommands);
        QFETCH(QString, name);
        const QTemporaryDir noCommands;
        if (!withCommands) {
            CommandRunner::setCommandFolder(noCommands.path());
        }
        ProcessGuard guard(
            name, {.terminateWait = std::chrono::milliseconds(300), .killWait = std::chrono::milliseconds(300)});
        int exits = 0;
        const qint64 pid = startCore(guard, R"({"ignore_sigterm": true})", &exits);
        QVERIFY(pid > 0);
        m_strays = {pid};
        QVERIFY(!korvtest::runTask(guard.stop()));
        QVERIFY(alive(pid));
        QVERIFY(!guard.hasChild());
        QVERIFY(!m_commands.join(QLatin1Char('\n')).contains(QLatin1String("taskkill")));
        QVERIFY(QFile::exists(ProcessGuard::pidFilePath(name)));
        QCOMPARE(guard.strayPid(), std::optional(pid));
        // A later stop, with no child of its own, tries that core once more and says that it still runs.
        QVERIFY(!korvtest::runTask(guard.stop()));
        QVERIFY(alive(pid));
        QVERIFY(QFile::exists(ProcessGuard::pidFilePath(name)));
        // Once it ends after all, the stale file goes; the exit callback still never runs.
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        QTRY_VERIFY(!QFile::exists(ProcessGuard::pidFilePath(name)));
        QCOMPARE(guard.strayPid(), std::nullopt);
        QVERIFY(korvtest::runTask(guard.stop()));
        QCOMPARE(exits, 0);
    }

    void sweepEndsACoreLeftBehind()
    {
        // The guard's own pid file, as a crashed run leaves it, carries what the sweep needs.
        ProcessGuard guard(QStringLiteral("sing-box"));
        int exits = 0;
        const qint64 pid = startCore(guard, R"({"ignore_sigterm": true})", &exits);
        QVERIFY(pid > 0);
        m_strays = {pid};
        QFile pidFile(ProcessGuard::pidFilePath(QStringLiteral("sing-box")));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        QCOMPARE(pidFile.readLine().trimmed(), QByteArray::number(pid));
        QCOMPARE(pidFile.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        pidFile.close();
        korvtest::runTask(ProcessGuard::sweepOrphans());
        QTRY_VERIFY(!alive(pid));
        QTRY_COMPARE(exits, 1);
        QVERIFY(!QFile::exists(ProcessGuard::pidFilePath(QStringLiteral("sing-box"))));
    }

    void runStopsThePreviousChild()
    {
        ProcessGuard guard(QStringLiteral("sing-box"));
        int exits = 0;
        const qint64 first = startCore(guard, {}, &exits);
        QVERIFY(first > 0);
        const qint64 second = startCore(guard, {}, &exits);
        QVERIFY(second > 0);
        QVERIFY(first != second);
        QVERIFY(!alive(first));
        QCOMPARE(guard.pid(), second);
        QVERIFY(korvtest::runTask(guard.stop()));
        QCOMPARE(exits, 0);
    }

    void sweepKillsOnlyTheRecordedProcess_data()
    {
        QTest::addColumn<QString>("content"); // %1 the pid, %2 its start time, %3 its executable
        QTest::addColumn<bool>("killed");
        QTest::newRow("full identity") << "%1\n%2\n%3\n" << true;
        QTest::newRow("bare pid with blanks") << "  %1 \n" << false;
        QTest::newRow("other start time") << "%1\n1\n%3\n" << false;
        QTest::newRow("other executable") << "%1\n%2\n/usr/bin/other\n" << false;
        QTest::newRow("garbage identity") << "%1\nabc\n\n" << false;
        QTest::newRow("letters") << "abc" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("negative") << "-%1" << false;
        QTest::newRow("past 32 bits") << "99999999999\n%2\n%3\n" << false;
    }

    void sweepKillsOnlyTheRecordedProcess()
    {
        QFETCH(QString, content);
        QFETCH(bool, killed);
        QProcess victim;
        victim.start(QStringLiteral(KORV_STAND_IN_CORE), {QStringLiteral("linger")});
        QVERIFY(victim.waitForStarted());
        const qint64 pid = victim.processId();
        m_strays = {pid};
        QTRY_VERIFY(win32::processIdentity(pid).has_value());
        const win32::ProcessIdentity identity = *win32::processIdentity(pid);
        const QString text = QString(content)
                                 .replace(QLatin1String("%1"), QString::number(pid))
                                 .replace(QLatin1String("%2"), QString::number(identity.startTime))
                                 .replace(QLatin1String("%3"), QString::fromStdU16String(identity.executable));
        AtomicFile::write(ProcessGuard::pidFilePath(QStringLiteral("sing-box")), text.toUtf8());
        AtomicFile::write(ProcessGuard::pidFilePath(QStringLiteral("xray")), text.toUtf8());
        korvtest::runTask(ProcessGuard::sweepOrphans());
        QVERIFY(!QFile::exists(ProcessGuard::pidFilePath(QStringLiteral("sing-box"))));
        QVERIFY(!QFile::exists(ProcessGuard::pidFilePath(QStringLiteral("xray"))));
        if (killed) {
            QTRY_VERIFY(victim.state() == QProcess::NotRunning);
        } else {
            QVERIFY(victim.state() == QProcess::Running);
            QVERIFY(!m_commands.join(QLatin1Char('\n')).contains(QLatin1String("taskkill")));
            victim.kill();
            victim.waitForFinished();
        }
    }

    void sessionMarker()
    {
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        ProcessGuard::markSessionOpen();
        QFile marker(ProcessGuard::sessionMarkerPath());
        QVERIFY(marker.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(marker.readAll());
        QVERIFY2(
            QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$)")).match(text).hasMatch(),
            qPrintable(text));
        QVERIFY(QDateTime::fromString(text, Qt::ISODateWithMs) >= before.addSecs(-1));
        QCOMPARE(marker.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        marker.close();
        ProcessGuard::markSessionClosed();
        QVERIFY(!QFile::exists(ProcessGuard::sessionMarkerPath()));
        ProcessGuard::markSessionOpen();
        ProcessGuard::consumeCrashMarker();
        QVERIFY(!QFile::exists(ProcessGuard::sessionMarkerPath()));
    }

private:
    static ProcessGuardOptions fastWaits()
    {
        return {.terminateWait = std::chrono::milliseconds(400), .killWait = std::chrono::seconds(5)};
    }

    static QString helperPid(const QStringList& lines)
    {
        static const QRegularExpression pattern(QStringLiteral("helper process started: pid (\\d+)"));
        for (const QString& line : lines) {
            if (const auto match = pattern.match(line); match.hasMatch()) {
                return match.captured(1);
            }
        }
        return {};
    }

    // Starts the stand-in core under the guard and waits until it serves, its signal handling in place; its pid.
    qint64 startCore(ProcessGuard& guard, const QByteArray& cues, int* exits, QStringList* lines = nullptr)
    {
        if (cues.isEmpty()) {
            qunsetenv("KORV_CORE_CUES");
        } else {
            qputenv("KORV_CORE_CUES", cues);
        }
        const QString config = m_dir->filePath(QStringLiteral("config.json"));
        AtomicFile::write(config, R"({"log": {"level": "info"}, "outbounds": [{"type": "direct", "tag": "direct"}]})");
        const int startsBefore = m_starts;
        QProcess* process = korvtest::runTask(guard.run(
            QStringLiteral(KORV_STAND_IN_CORE),
            {QStringLiteral("run"), QStringLiteral("-c"), config, QStringLiteral("-D"), m_dir->path()},
            [exits](int) { ++*exits; },
            [this, lines](const QString& line) {
                if (line.contains(QLatin1String("sing-box started"))) {
                    ++m_starts;
                }
                if (lines) {
                    lines->append(line);
                }
            },
            m_dir->path()));
        // 0 when it never came up; callers check.
        return QTest::qWaitFor([&] { return m_starts > startsBefore; }, 10000) ? process->processId() : 0;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_commands;
    QList<qint64> m_strays;
    int m_starts = 0;
};

const korvtest::SuiteRegistration testProcessGuardSuite{"test_process_guard", korvtest::run<TestProcessGuard>};

#include "test_process_guard.moc"
