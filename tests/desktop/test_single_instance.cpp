/*
 * Starts a helper program as real processes and checks which of them takes the single-instance
 * guard, which hands over to the holder and which runs on without it. A Home sets the folders
 * through environment variables, so two starts meet at one guard only when they are given the same
 * Home. An Instance collects what its process prints; the tests wait for those lines and steer the
 * process by writing commands to its input. Waiting goes through the QTRY macros, because output
 * arrives only while the event loop runs. Instance::extra is shared by the instances and has to be
 * filled before a process starts.
 */
#include <memory>

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "process_alive.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;

namespace {

// The macro has to expand to a string literal, as QStringLiteral takes nothing else.
const QString helperProgram = QStringLiteral(KORV_SINGLE_INSTANCE_HELPER);
// Past the longest wait of a start (800 ms to reach the holder, 800 ms for its answer) on a loaded machine.
constexpr int outcomeLimit = 20000;

// One user's home: the guard's folder is under its configuration home.
class Home
{
public:
    // An empty base puts the home in the system's temporary folder. A given base must exist
    // already, because QTemporaryDir creates only the last folder of the path. The six X's are
    // replaced by random letters, so two homes get different paths.
    explicit Home(const QString& base = QString())
        : m_dir(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/korv-instance-XXXXXX")
                               : base + QStringLiteral("/home-XXXXXX"))
    { }

    QString path() const { return m_dir.path(); }
    // Has to agree with the XDG_CONFIG_HOME set in environment(): the tests plant instance.lock
    // and instance.sock here and look for them here.
    QString guardFolder() const { return path() + QStringLiteral("/.config/Korvandish"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path() + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path() + QStringLiteral("/.local/share"));
        // The inherited value would be the same for both homes of a test, so whatever a process
        // kept there would be shared between homes that must stay apart.
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        return environment;
    }

private:
    QTemporaryDir m_dir;
};

// A started helper and every line it printed.
class Instance
{
public:
    // With a wrapper, its first element is the program started and the rest come before the
    // helper: {"setpriv", "--"} runs setpriv -- helper arguments. The environment is set before
    // start(), since later changes do not reach a running process.
    Instance(const Home& home, const QStringList& arguments, const QStringList& wrapper = {})
    {
        QProcessEnvironment environment = home.environment();
        // Goes in after the home's own variables, so an extra one wins when both set the same
        // name.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
            environment.insert(it.key(), it.value());
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            // One read may bring half a line. canReadLine() leaves that half in the buffer until
            // its line end comes, so m_lines holds whole lines only.
            while (m_process.canReadLine()) {
                m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
            }
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_errors += QString::fromUtf8(m_process.readAllStandardError()); });
        if (wrapper.isEmpty()) {
            m_process.start(helperProgram, arguments);
        } else {
            m_process.start(wrapper.constFirst(), wrapper.mid(1) + QStringList{helperProgram} + arguments);
        }
    }
    ~Instance()
    {
        // Ends the process while m_lines and m_errors still exist. They are declared after
        // m_process and so destroyed before it, and the lambdas above write to them whenever
        // output comes, even while QProcess shuts down.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Variables for each Instance made from now on; those already running are not affected.
    static inline QHash<QString, QString> extra;

    // Compares whole lines, so "activated 1" is not found in "activated 10".
    bool printed(const QString& line) const { return m_lines.contains(line); }
    QStringList lines() const { return m_lines; }
    // Kept as one text and not as lines, so callers search it for a part of a message.
    QString errors() const { return m_errors; }
    bool ended() const { return m_process.state() == QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    // QProcess gives 0 once the process has ended, so a test that needs the number later takes it
    // while the process runs.
    qint64 pid() const { return m_process.processId(); }
    void send(const QByteArray& line) { m_process.write(line + "\n"); }

private:
    QProcess m_process;
    QStringList m_lines;
    QString m_errors;
};

} // namespace

// Qt Test runs each private slot as a test, takes the rows for X from X_data, and calls cleanup()
// after each row, also after a failed one. A variable one test puts in Instance::extra therefore
// does not reach the next.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Instance::extra.clear(); }

    void laterStartHandsOver();
    void usersEachRun_data();
    void usersEachRun();
    void holders_data();
    void holders();
    void leftovers_data();
    void leftovers();
    void crashedPrimaryIsReplaced();
    void longEndpointPathRunsUnguarded();
    void releaseAndReclaim();
    void relaunchLeavesOneInstance();
    void declinedRelaunchKeepsTheGuard();
};

void TestSingleInstance::laterStartHandsOver()
{
    // Declared before the instances and so destroyed after them: the processes have ended when
    // their folder is removed.
    const Home home;
    Instance first(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(first.printed("primary true"), outcomeLimit);
    // Checked without a wait, so it relies on the claim line being printed before the primary
    // line.
    QVERIFY(first.printed("claim true"));

    Instance second(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(second.ended(), outcomeLimit);
    // QProcess delivers what is left in the pipes before it reports the end, so after ended() the
    // lines are complete.
    QVERIFY(second.printed("claim false"));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(first.printed("activated 1"), outcomeLimit);
    QVERIFY(!first.printed("activated 2"));
    QVERIFY(!first.ended());
}

void TestSingleInstance::usersEachRun_data()
{
    QTest::addColumn<bool>("otherAccount");
    QTest::newRow("two homes") << false;
    // Changing a folder's owner and starting a process as another user both need root, so other
    // runs have the first row only.
    if (::geteuid() == 0) {
        QTest::newRow("second as nobody") << true;
    }
}

// The first instance stays alive while the second starts, so both must be primary at the same
// time. The other account's home lies in /tmp and not in QDir::tempPath(), which follows TMPDIR
// and may name a folder that account cannot enter.
void TestSingleInstance::usersEachRun()
{
    QFETCH(bool, otherAccount);
    const Home mine;
    // A home the other account may write; its guard folder must be its own.
    const Home theirs(otherAccount ? QStringLiteral("/tmp") : QString());
    QStringList wrapper;
    if (otherAccount) {
        // The colon with nothing after it also gives the folder the login group of that user.
        QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody:"), theirs.path()}) == 0);
        QVERIFY(QFile::setPermissions(theirs.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // setpriv wants to be told what to do with the extra groups when the group changes; here
        // they are dropped. The closing "--" ends its options, so the helper and its arguments,
        // added by Instance, are read as the command.
        wrapper = {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                   QStringLiteral("--clear-groups"), QStringLiteral("--")};
    }
    Instance first(mine, {});
    QTRY_VERIFY_WITH_TIMEOUT(first.printed("primary true"), outcomeLimit);
    Instance second(theirs, {}, wrapper);
    QTRY_VERIFY_WITH_TIMEOUT(second.printed("primary true"), outcomeLimit);
    QVERIFY2(second.printed("claim true"), qPrintable(second.errors()));
    QVERIFY(!first.printed("activated 1"));
    QVERIFY(!second.ended());
}

void TestSingleInstance::holders_data()
{
    // The holder column is the helper's argument list. primary counts only in rows that do not
    // hand over, as a start that hands over ends before that check.
    QTest::addColumn<QStringList>("holder");
    QTest::addColumn<bool>("handsOver");
    QTest::addColumn<bool>("primary");
    QTest::newRow("silent") << QStringList{"peer", "silent"} << false << false;
    QTest::newRow("trickling") << QStringList{"peer", "trickle"} << false << false;
    QTest::newRow("over 64 bytes") << QStringList{"peer", "long"} << false << false;
    QTest::newRow("invalid UTF-8") << QStringList{"peer", "invalid"} << false << false;
    QTest::newRow("closes at once") << QStringList{"peer", "close"} << false << false;
    QTest::newRow("greeting with a line end") << QStringList{"peer", "crlf"} << true << false;
    QTest::newRow("listens late") << QStringList{"peer", "late"} << true << false;
    // Nobody holds the lock: the new start takes the guard and the endpoint.
    QTest::newRow("impostor") << QStringList{"impostor"} << false << true;
}

// Every start runs, unguarded when the holder does not answer as ours, or hands over when it does.
void TestSingleInstance::holders()
{
    QFETCH(QStringList, holder);
    QFETCH(bool, handsOver);
    QFETCH(bool, primary);
    const Home home;
    Instance running(home, holder);
    // The other program must be in place first, or the start below could find the guard free. Its
    // first argument decides the word to wait for: "impostor" prints "ready", "peer" prints
    // "locked".
    QTRY_VERIFY_WITH_TIMEOUT(running.printed(holder.constFirst() == "impostor" ? "ready" : "locked"), outcomeLimit);

    Instance start(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(start.printed(handsOver ? "claim false" : "claim true"), outcomeLimit);
    if (handsOver) {
        QTRY_VERIFY_WITH_TIMEOUT(start.ended(), outcomeLimit);
        QCOMPARE(start.exitCode(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(start.lines().contains(QStringLiteral("primary %1").arg(primary ? "true" : "false")),
                             outcomeLimit);
    // The reason comes on standard error, a separate pipe, so it may arrive after the primary line
    // and gets a wait of its own.
    if (!primary) {
        QTRY_VERIFY_WITH_TIMEOUT(start.errors().contains("single instance unavailable: "), outcomeLimit);
    }
}

void TestSingleInstance::leftovers_data()
{
    QTest::addColumn<QString>("leftover");
    QTest::newRow("plain file at the endpoint") << "endpoint";
    QTest::newRow("garbage lock file") << "lock";
    // The pid check: a program at the endpoint is not the lock's holder, however well it greets.
    QTest::newRow("impostor beside a holder") << "impostor";
}

void TestSingleInstance::leftovers()
{
    QFETCH(QString, leftover);
    const Home home;
    // No instance has run in this home yet, so the folder has to be made before a file can be
    // planted in it.
    QVERIFY(QDir().mkpath(home.guardFolder()));
    std::unique_ptr<Instance> holder;
    std::unique_ptr<Instance> impostor;
    if (leftover == "endpoint") {
        QFile file(home.guardFolder() + "/instance.sock");
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (leftover == "lock") {
        QFile file(home.guardFolder() + "/instance.lock");
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Reaches the disk when the file closes at the end of this branch, before the start below
        // reads it.
        file.write("\x01\x02 not a lock\n\xff");
    } else {
        // The lock is taken first, so the impostor comes up at the endpoint while another process
        // holds the lock.
        holder = std::make_unique<Instance>(home, QStringList{"holder"});
        QTRY_VERIFY_WITH_TIMEOUT(holder->printed("locked"), outcomeLimit);
        impostor = std::make_unique<Instance>(home, QStringList{"impostor"});
        QTRY_VERIFY_WITH_TIMEOUT(impostor->printed("ready"), outcomeLimit);
    }
    Instance start(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(start.printed("claim true"), outcomeLimit);
    QTRY_VERIFY_WITH_TIMEOUT(start.printed(holder ? "primary false" : "primary true"), outcomeLimit);
    if (!holder) {
        // The guard works again: the next start hands over.
        Instance next(home, {});
        QTRY_VERIFY_WITH_TIMEOUT(next.printed("claim false"), outcomeLimit);
        QTRY_VERIFY_WITH_TIMEOUT(start.printed("activated 1"), outcomeLimit);
    }
}

// SIGKILL cannot be caught, so the process has no chance to remove its lock file and socket. The
// next start has to take over in spite of both.
void TestSingleInstance::crashedPrimaryIsReplaced()
{
    const Home home;
    auto crashed = std::make_unique<Instance>(home, QStringList{});
    QTRY_VERIFY_WITH_TIMEOUT(crashed->printed("primary true"), outcomeLimit);
    const qint64 pid = crashed->pid();
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(crashed->ended(), outcomeLimit);
    crashed.reset();
    // Without these two files the rest would only repeat a start in an empty folder.
    QVERIFY(QFile::exists(home.guardFolder() + "/instance.lock"));
    QVERIFY(QFile::exists(home.guardFolder() + "/instance.sock"));

    Instance start(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(start.printed("primary true"), outcomeLimit);
    Instance next(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(next.printed("claim false"), outcomeLimit);
    QTRY_VERIFY_WITH_TIMEOUT(start.printed("activated 1"), outcomeLimit);
}

void TestSingleInstance::longEndpointPathRunsUnguarded()
{
    QTemporaryDir base;
    QString deep = base.path();
    // Each round adds 24 characters: a base of 30 grows to 54, 78, 102 and 126, where the loop
    // stops.
    while (deep.size() < 120) {
        deep += QStringLiteral("/folder-with-a-long-name");
    }
    QVERIFY(QDir().mkpath(deep));
    const Home home(deep);
    // A Unix socket address on Linux has room for 108 bytes, one of them the closing zero. The
    // limit is in bytes, so the length is taken from the UTF-8 form.
    QVERIFY((home.guardFolder() + "/instance.sock").toUtf8().size() > 107);
    Instance first(home, {});
    // The first start gets the lock and is primary, yet reports that the guard is unavailable. The
    // second finds the lock taken and runs on as well, without handing over.
    QTRY_VERIFY_WITH_TIMEOUT(first.printed("primary true"), outcomeLimit);
    QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains("single instance unavailable: "), outcomeLimit);
    Instance second(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(second.printed("primary false"), outcomeLimit);
    QVERIFY(second.printed("claim true"));
}

void TestSingleInstance::releaseAndReclaim()
{
    const Home home;
    Instance first(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(first.printed("primary true"), outcomeLimit);
    first.send("release");
    QTRY_VERIFY_WITH_TIMEOUT(first.printed("released"), outcomeLimit);

    Instance second(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(second.printed("primary true"), outcomeLimit);
    // Reclaiming never hands over: the first runs on without the guard.
    first.send("reclaim");
    QTRY_VERIFY_WITH_TIMEOUT(first.printed("reclaim false"), outcomeLimit);
    QVERIFY(!first.ended());

    // The guard is free again only when the second has ended, so that end is awaited before the
    // next reclaim.
    second.send("quit");
    QTRY_VERIFY_WITH_TIMEOUT(second.ended(), outcomeLimit);
    first.send("reclaim");
    QTRY_VERIFY_WITH_TIMEOUT(first.printed("reclaim true"), outcomeLimit);
    Instance third(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(third.printed("claim false"), outcomeLimit);
    QTRY_VERIFY_WITH_TIMEOUT(first.printed("activated 1"), outcomeLimit);
}

namespace {

// Gives an empty list while the file does not exist, so a QTRY check simply tries again. A closing
// line end adds an empty last entry: "pid 42\n" gives "pid 42" and "".
QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        lines.append(QString::fromUtf8(line).trimmed());
    }
    return lines;
}

} // namespace

void TestSingleInstance::relaunchLeavesOneInstance()
{
    const Home home;
    // In place of the elevation prompt: start the program again, as the system would, with its output kept.
    const QString script = home.path() + "/elevate";
    const QString output = home.path() + "/elevated.out";
    {
        // The block closes the file before it is run: its text is written out by then, and Linux
        // refuses to execute a file that is still open for writing.
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // exec puts the program in the shell's place, so no shell is left between them. The output
        // goes to a file because the new process is not a child of this test and has no pipe to
        // it.
        file.write("#!/bin/sh\nexec \"$1\" >\"" + output.toUtf8() + "\" 2>&1 </dev/null\n");
    }
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Instance::extra.insert(QStringLiteral("KORV_ELEVATION_HELPER"), script);

    Instance old(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(old.printed("primary true"), outcomeLimit);
    old.send("relaunch");
    QTRY_VERIFY_WITH_TIMEOUT(old.ended(), outcomeLimit);
    QVERIFY(old.printed("relaunch true"));
    QCOMPARE(old.exitCode(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(linesOf(output).contains("primary true"), outcomeLimit);
    // Read without a wait, so the pid line has to be written before "primary true". "pid 4711"
    // gives 4711; a text that is no number gives 0.
    qint64 elevated = 0;
    for (const QString& line : linesOf(output)) {
        if (line.startsWith("pid ")) {
            elevated = line.mid(4).toLongLong();
        }
    }
    // Must hold before the kill below, since pid 0 would send the signal to the test's own process
    // group.
    QVERIFY(elevated > 0);
    Instance later(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(later.ended(), outcomeLimit);
    QVERIFY(later.printed("claim false"));
    QTRY_VERIFY_WITH_TIMEOUT(linesOf(output).contains("activated 1"), outcomeLimit);
    ::kill(pid_t(elevated), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!korvtest::processAlive(int(elevated)), outcomeLimit);
}

void TestSingleInstance::declinedRelaunchKeepsTheGuard()
{
    const Home home;
    // A path where no file exists, so the elevated start cannot succeed and the old instance has
    // to go on.
    Instance::extra.insert(QStringLiteral("KORV_ELEVATION_HELPER"), home.path() + "/no-such-helper");
    Instance old(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(old.printed("primary true"), outcomeLimit);
    old.send("relaunch");
    // "primary true" was already printed at the start, so printed() would find the old line; the
    // next check looks at the last line instead.
    QTRY_VERIFY_WITH_TIMEOUT(old.printed("relaunch false"), outcomeLimit);
    // The helper prints whether it still holds the guard on a line of its own, which may come in a later read.
    QTRY_COMPARE_WITH_TIMEOUT(old.lines().constLast(), QStringLiteral("primary true"), outcomeLimit);
    Instance later(home, {});
    QTRY_VERIFY_WITH_TIMEOUT(later.printed("claim false"), outcomeLimit);
    QTRY_VERIFY_WITH_TIMEOUT(old.printed("activated 1"), outcomeLimit);
}

const korvtest::SuiteRegistration testSingleInstanceSuite{"test_single_instance", korvtest::run<TestSingleInstance>};

#include "test_single_instance.moc"
