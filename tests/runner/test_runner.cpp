/*
 * Copies the real runner into throwaway bundles, starts it as a child process and steers it from
 * outside over a local socket. Messages are lines of JSON: what comes in is collected in one list
 * by the handlers set up before each test, and the helpers search that list while they spin the
 * event loop. A test makes a bundle, starts it and waits for the entry message; commands need the
 * connection behind that message, so they come after it. Results are checked twice where possible,
 * by the application's own replies and by X tools looking at the window from outside.
 */
#include <memory>

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "suite_registry.h"
#include "test_main.h"
#include "x_session.h"

using Json = nlohmann::ordered_json;

namespace {

// What a bundle holds at data/libapp.so. With none there is no data folder at all, while missing
// has the folder and its assets but no library; the other values put something at that path, from
// a working library to a folder of the same name.
enum class Library { fixture, none, missing, folder, empty, text, noEntry };

QString runnerProgram()
{
    return QStringLiteral(KORV_BUNDLE_DIR "/Korvandish");
}

// A JSON null gives an empty list, so a comparison against expected numbers fails plainly; an
// element that is not a number makes get throw.
QList<int> ints(const Json& array)
{
    QList<int> values;
    for (const Json& value : array) {
        values.append(value.get<int>());
    }
    return values;
}

} // namespace

// The real runner, copied into bundles of its own with a stand-in application, on a private X server.
class TestRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void passesArgumentsUnchanged_data();
    void passesArgumentsUnchanged();
    void failsWithoutApplication_data();
    void failsWithoutApplication();
    void loadsOnlyBesideTheExecutable_data();
    void loadsOnlyBesideTheExecutable();
    void appliesOptionsWhileHidden();
    void fixedYetMaximisable();
    void interceptsCloseUntilReleased();
    void hostExitEndsTheLoop();
    void dragMovesTheWindow();
    void focusLeavesMinimised();
    void trayNeedsANotificationArea();
    void opensOnlyWebPages_data();
    void opensOnlyWebPages();

private:
    QString makeBundle(const QString& name, Library library);
    void start(const QString& program, const QStringList& arguments = {}, const QString& workingFolder = {},
               const QStringList& extraEnvironment = {});
    bool waitForEntry();
    Json command(Json request);
    bool waitForEvent(const std::string& name);
    Json readyHidden();
    QString xprop(const QString& windowId, const QString& property) const;
    QString windowId(const Json& geometry) const;

    // One X server for the whole class, made once in initTestCase. Whatever a test changes on it,
    // such as a started tray, has to be undone by that test.
    std::unique_ptr<korvtest::XSession> m_x;
    // Fresh for each test. It holds the socket, the bundles and the runtime folder, so it has to
    // outlive both the server and the runner.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QLocalServer> m_server;
    // Owned by m_server, as sockets from nextPendingConnection are; it is only ever set to null
    // here, not deleted. It stays null until the application connects.
    QLocalSocket* m_client = nullptr;
    std::unique_ptr<QProcess> m_runner;
    // Parsed messages in order of arrival. Replies stay in the list; events leave it only when
    // waitForEvent takes them. The entry message therefore stays first for the tests that read it
    // later.
    QList<Json> m_messages;
    // Bytes received after the last newline, kept until the rest of their line arrives.
    QByteArray m_pending;
};

void TestRunner::initTestCase()
{
    m_x = std::make_unique<korvtest::XSession>(korvtest::XSession::Options{});
    QVERIFY2(m_x->error().isEmpty(), qPrintable(m_x->error()));
}

// The server listens before any runner is started, since the application finds its address in the
// environment at start-up. Both handlers run only while a test spins the event loop, which the
// waiting helpers do.
void TestRunner::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<QLocalServer>();
    QVERIFY(m_server->listen(m_dir->filePath(QStringLiteral("fixture.sock"))));
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        m_client = m_server->nextPendingConnection();
        connect(m_client, &QLocalSocket::readyRead, this, [this] {
            m_pending += m_client->readAll();
            qsizetype end = 0;
            // One read can bring part of a line or several lines. After {"a":1}, a newline and
            // {"b" have come in, the first is parsed and removed with its newline, and the four
            // bytes {"b" wait for the next read.
            while ((end = m_pending.indexOf('\n')) >= 0) {
                m_messages.append(Json::parse(m_pending.left(end).toStdString()));
                m_pending.remove(0, end + 1);
            }
        });
    });
    // The same test object serves all tests, so messages of the one before would otherwise satisfy
    // this one's waits.
    m_messages.clear();
    m_pending.clear();
}

void TestRunner::cleanup()
{
    // A failed check returns from the test at once and can leave the runner going; it must be over
    // before its socket and folder are taken away.
    if (m_runner && m_runner->state() != QProcess::NotRunning) {
        m_runner->kill();
        m_runner->waitForFinished(10000);
    }
    // Read before the process object goes, because the buffered output goes with it. Only output
    // that the test has not read itself is left to print.
    if (m_runner && QTest::currentTestFailed()) {
        qWarning("runner output: %s", m_runner->readAllStandardError().constData());
    }
    m_runner.reset();
    // The pointer is cleared before the server that owns the socket is destroyed, and the folder
    // goes last because the socket file lies in it.
    m_client = nullptr;
    m_server.reset();
    m_dir.reset();
}

// Builds a folder of the given name under the test's own folder and returns the path of the runner
// copy in it, not of the folder. Two names give two independent bundles in one test, which the
// decoy test relies on.
QString TestRunner::makeBundle(const QString& name, Library library)
{
    const QDir root(m_dir->filePath(name));
    root.mkpath(QStringLiteral("."));
    const QString runner = root.filePath(QStringLiteral("Korvandish"));
    // A copy, not a link: the runner's real folder decides where its application is.
    if (!QFile::copy(runnerProgram(), runner)) {
        qWarning("cannot copy the runner");
    }
    // Left before the data folder is created, which is the whole difference between none and
    // missing.
    if (library == Library::none) {
        return runner;
    }
    root.mkpath(QStringLiteral("data/assets/icons"));
    // A real image for the tray test to load by its asset path, icons/tray.png. Drawing it here
    // spares the tests an image file of their own.
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::darkCyan);
    icon.save(root.filePath(QStringLiteral("data/assets/icons/tray.png")));
    const QString target = root.filePath(QStringLiteral("data/libapp.so"));
    QFile file(target);
    switch (library) {
    case Library::fixture:
        QFile::copy(QStringLiteral(KORV_FIXTURE_APP), target);
        break;
    case Library::noEntry:
        QFile::copy(QStringLiteral(KORV_FIXTURE_NO_ENTRY), target);
        break;
    case Library::folder:
        root.mkpath(QStringLiteral("data/libapp.so"));
        break;
    case Library::empty:
        // Opening for writing already creates the file; nothing is written, so it keeps a length
        // of zero. It is closed when the function returns, before a test can start the runner.
        file.open(QIODevice::WriteOnly);
        break;
    case Library::text:
        file.open(QIODevice::WriteOnly);
        file.write("This is not a library.\n");
        break;
    case Library::none:
    case Library::missing:
        break;
    }
    return runner;
}

// Starts any program, which may be a shell that turns into the runner, inside the private X
// session. Extra entries have the form NAME=value and are put in last, so they replace what was
// set before them.
void TestRunner::start(const QString& program, const QStringList& arguments, const QString& workingFolder,
                       const QStringList& extraEnvironment)
{
    m_runner = std::make_unique<QProcess>();
    QProcessEnvironment environment = m_x->environment();
    environment.insert(QStringLiteral("KORV_FIXTURE_SOCKET"), m_server->fullServerName());
    const QString runtime = m_dir->filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // The XDG rules ask for a runtime folder that only its owner can use. The execute bit is
    // needed too, as a folder cannot be entered without it.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    for (const QString& entry : extraEnvironment) {
        // Split at the first equals sign only: A=b=c gives the name A and the value b=c, so values
        // may contain the sign themselves.
        environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    m_runner->setProcessEnvironment(environment);
    // By default the runner works in the folder above the bundle, so a data folder looked up
    // relative to the working folder would not be found by luck.
    m_runner->setWorkingDirectory(workingFolder.isEmpty() ? m_dir->path() : workingFolder);
    m_runner->start(program, arguments);
    // A failed check here leaves only this helper, not the test. The process is then not running,
    // so the waitForEntry that follows returns false without using up its minute.
    QVERIFY(m_runner->waitForStarted(10000));
}

// Waits for the first message of any kind and then demands that it is the entry. The end of the
// process also ends the wait, so a runner that dies at start fails its test at once instead of
// after 60 seconds.
bool TestRunner::waitForEntry()
{
    return QTest::qWaitFor([this] { return !m_messages.isEmpty() || m_runner->state() == QProcess::NotRunning; }, 60000)
        && !m_messages.isEmpty() && m_messages.first().value("event", "") == "entry";
}

// Sends one request and returns the result of the reply that names the same op. It needs a
// connected client, so waitForEntry has to have succeeded. The result stays null when no reply
// came, and null can also be the answer itself, as for a tray icon that was accepted.
Json TestRunner::command(Json request)
{
    const std::string op = request.at("op");
    // Old replies remain in the list, so the search starts behind them. Without this a second
    // geometry request would be answered at once with the numbers of the first.
    const qsizetype from = m_messages.size();
    m_client->write(QByteArray::fromStdString(request.dump() + "\n"));
    Json result;
    const bool answered = QTest::qWaitFor(
        [&] {
            for (qsizetype i = from; i < m_messages.size(); ++i) {
                if (m_messages[i].value("reply", "") == op) {
                    result = m_messages[i].at("result");
                    return true;
                }
            }
            // A runner that has ended will not answer any more, so the wait ends there and the
            // result stays null.
            return m_runner->state() == QProcess::NotRunning;
        },
        30000);
    if (!answered || result.is_discarded()) {
        qWarning("no reply to %s", op.c_str());
    }
    return result;
}

// The whole list is searched, so an event that came before the call counts, for instance while a
// command was waiting for its reply. It is removed when found: a second wait for the same name
// needs a second event. Unlike command, it does not give up early when the runner ends.
bool TestRunner::waitForEvent(const std::string& name)
{
    return QTest::qWaitFor(
        [&] {
            for (qsizetype i = 0; i < m_messages.size(); ++i) {
                if (m_messages[i].value("event", "") == name) {
                    m_messages.removeAt(i);
                    return true;
                }
            }
            return false;
        },
        30000);
}

// What the application's entry point asks for: 1020 × 700, centred, its own title bar.
Json TestRunner::readyHidden()
{
    return command({{"op", "ready"},
                    {"width", 1020},
                    {"height", 700},
                    {"center", true},
                    {"title", "Korvandish — Secure VPN"},
                    {"background", "#0b0f14"},
                    {"hidden", true}});
}

// Asks the X server for the property, so the answer is what other clients see and not what the
// application believes it has set.
QString TestRunner::xprop(const QString& windowId, const QString& property) const
{
    return m_x->tool(QStringLiteral("xprop"), {QStringLiteral("-id"), windowId, property});
}

QString TestRunner::windowId(const Json& geometry) const
{
    // Written in decimal, which xprop, xwininfo and wmctrl with -i all accept as a window id.
    return QString::number(geometry.at("window_id").get<qulonglong>());
}

void TestRunner::passesArgumentsUnchanged_data()
{
    // Shell source, not a list: each row is pasted into a command line and its quoting decides
    // where one argument ends and the next begins.
    QTest::addColumn<QString>("shellArguments");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("none") << QString() << QStringList{};
    QTest::newRow("qt option") << "-style x" << QStringList{"-style", "x"};
    QTest::newRow("empty and spaces") << "'' ' a b '" << QStringList{"", " a b "};
    QTest::newRow("non-ascii") << "'Grüße' '✓ テスト'" << QStringList{"Grüße", "✓ テスト"};
    // The octal escapes make printf emit two bytes that cannot occur in UTF-8. The runner is
    // expected to pass an empty argument for them, and ok still has to come second: a bad argument
    // keeps its place.
    QTest::newRow("invalid utf-8") << "\"$(printf '\\377\\376')\" ok" << QStringList{"", "ok"};
}

// Through a shell, so that bytes that are not UTF-8 reach the runner as they are.
void TestRunner::passesArgumentsUnchanged()
{
    QFETCH(QString, shellArguments);
    QFETCH(QStringList, expected);
    const QString runner = makeBundle(QStringLiteral("bundle"), Library::fixture);
    // With sh -c the word after the script becomes $0, so the runner's path needs no quoting
    // within the script. The exec replaces the shell, so the process watched and killed by the
    // fixture is the runner itself.
    start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" ") + shellArguments, runner});
    QVERIFY(waitForEntry());
    // A reference into the list, which an arriving message could move. It holds because nothing
    // below spins the event loop.
    const Json& entry = m_messages.first();
    QStringList arguments;
    for (const Json& argument : entry.at("arguments")) {
        arguments.append(QString::fromStdString(argument.get<std::string>()));
    }
    QCOMPARE(arguments, expected);
    for (const char* plugin : {"notifications", "screen_info", "tray", "url_launcher", "window_manager"}) {
        QVERIFY2(entry.at("plugins").at(plugin).get<bool>(), plugin);
    }
    QCOMPARE(QString::fromStdString(entry.at("asset_folder")), QFileInfo(runner).dir().filePath("data/assets"));
}

// An empty reason is contained in every text, so those rows check only the exit code and the shape
// of the message. The others also pin down a part of the wording.
void TestRunner::failsWithoutApplication_data()
{
    QTest::addColumn<int>("library");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no data folder") << int(Library::none) << "does not exist";
    QTest::newRow("no library") << int(Library::missing) << "does not exist";
    QTest::newRow("a folder") << int(Library::folder) << "";
    QTest::newRow("empty file") << int(Library::empty) << "";
    QTest::newRow("text file") << int(Library::text) << "";
    QTest::newRow("no entry point") << int(Library::noEntry) << "korvandish_app_main_v1";
}

// Each broken bundle must end in the same way: an orderly exit with code 1 and one line on
// standard error that starts with the full path of the library, a colon and a space.
void TestRunner::failsWithoutApplication()
{
    QFETCH(int, library);
    QFETCH(QString, reason);
    const QString runner = makeBundle(QStringLiteral("bundle"), Library(library));
    start(runner);
    QVERIFY(m_runner->waitForFinished(60000));
    QCOMPARE(m_runner->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_runner->exitCode(), 1);
    const QString errors = QString::fromUtf8(m_runner->readAllStandardError()).trimmed();
    const QString path = QFileInfo(runner).dir().filePath(QStringLiteral("data/libapp.so"));
    QVERIFY2(errors.startsWith(path + QStringLiteral(": ")), qPrintable(errors));
    // The trailing newline is already trimmed, so any newline found here lies between two lines of
    // output.
    QVERIFY2(!errors.contains(QLatin1Char('\n')), qPrintable(errors));
    QVERIFY2(errors.contains(reason), qPrintable(errors));
    QVERIFY(m_messages.isEmpty());
}

// A decoy bundle with a working library is present in each row. The first column says whether the
// real bundle has a library too, the second whether the runner is started through a link in the
// decoy's folder.
void TestRunner::loadsOnlyBesideTheExecutable_data()
{
    QTest::addColumn<bool>("bundleHasApplication");
    QTest::addColumn<bool>("symlinked");
    QTest::newRow("decoys in the working folder and library path") << true << false;
    QTest::newRow("decoys only") << false << false;
    QTest::newRow("symlinked runner beside a decoy") << true << true;
}

void TestRunner::loadsOnlyBesideTheExecutable()
{
    QFETCH(bool, bundleHasApplication);
    QFETCH(bool, symlinked);
    const QString runner =
        makeBundle(QStringLiteral("bundle"), bundleHasApplication ? Library::fixture : Library::none);
    const QString decoyRunner = makeBundle(QStringLiteral("decoy"), Library::fixture);
    const QString decoy = QFileInfo(decoyRunner).dir().path();
    QString program = runner;
    if (symlinked) {
        // The decoy's own copy has to go first, since a link cannot be made over an existing file.
        // The decoy's library stays, right beside the link.
        QFile::remove(decoyRunner);
        QVERIFY(QFile::link(runner, decoyRunner));
        program = decoyRunner;
    }
    // Both the working folder and the library search path point at the decoy, so a lookup by bare
    // name or relative path would find a library that works, and the test would notice.
    start(program, {}, decoy, {QStringLiteral("LD_LIBRARY_PATH=") + decoy + QStringLiteral("/data")});
    if (!bundleHasApplication) {
        QVERIFY(m_runner->waitForFinished(60000));
        QCOMPARE(m_runner->exitCode(), 1);
        QVERIFY(m_messages.isEmpty());
        return;
    }
    QVERIFY(waitForEntry());
    // The fixture is the same file in both bundles, so only the path it reports tells which copy
    // was loaded. With the link it must be the folder of the link's target.
    QCOMPARE(QString::fromStdString(m_messages.first().at("library")),
             QFileInfo(runner).dir().filePath(QStringLiteral("data/libapp.so")));
}

void TestRunner::appliesOptionsWhileHidden()
{
    start(makeBundle(QStringLiteral("bundle"), Library::fixture));
    QVERIFY(waitForEntry());
    QVERIFY(waitForEvent("first_frame"));
    const Json ready = readyHidden();
    // The position that centring gives on a screen of 1920 × 1080: (1920 − 1020) / 2 = 450 and
    // (1080 − 700) / 2 = 190.
    QCOMPARE(ints(ready.at("geometry")), (QList<int>{450, 190, 1020, 700}));
    QCOMPARE(ready.at("visible").get<bool>(), false);
    QCOMPARE(ready.at("frameless").get<bool>(), true);
    const QString id = windowId(ready);
    // The application says that it is hidden; this asks the X server whether the window really is
    // unmapped.
    QVERIFY(m_x->tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).contains("IsUnMapped"));
    QCOMPARE(xprop(id, QStringLiteral("_NET_WM_NAME")),
             QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Korvandish — Secure VPN\""));
    // flags, functions, decorations, …: decorations 0 means no frame from the window manager.
    const QStringList hints =
        xprop(id, QStringLiteral("_MOTIF_WM_HINTS")).section(QLatin1Char('='), 1).split(QLatin1Char(','));
    QVERIFY2(hints.size() >= 3 && hints[2].trimmed() == QLatin1String("0x0"), qPrintable(hints.join(',')));

    command({{"op", "show"}});
    QVERIFY(waitForEvent("paint"));
    // Painting and mapping are seen by different parties, so the paint event alone does not settle
    // what the X server reports. The state is asked for until it changes.
    QTRY_VERIFY_WITH_TIMEOUT(m_x->tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).contains("IsViewable"),
                             20000);
    const QString info = m_x->tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    QVERIFY2(info.contains("Absolute upper-left X:  450") && info.contains("Absolute upper-left Y:  190"),
             qPrintable(info));
    QVERIFY2(info.contains("Width: 1020") && info.contains("Height: 700"), qPrintable(info));
    const Json shown = command({{"op", "geometry"}});
    QCOMPARE(ints(shown.at("view")), (QList<int>{0, 0, 1020, 700}));
}

// A window of fixed size has equal minimum and maximum sizes, which by themselves would also stop
// it from being maximised. The test goes through maximising and restoring twice, once by command
// and once by the window manager, and expects the old place and the fixed size back each time.
void TestRunner::fixedYetMaximisable()
{
    start(makeBundle(QStringLiteral("bundle"), Library::fixture));
    QVERIFY(waitForEntry());
    readyHidden();
    const Json fixed = command({{"op", "setResizable"}, {"value", false}});
    QCOMPARE(ints(fixed.at("minimum")), (QList<int>{1020, 700}));
    QCOMPARE(ints(fixed.at("maximum")), (QList<int>{1020, 700}));
    const QString id = windowId(fixed);
    command({{"op", "show"}});
    QVERIFY(waitForEvent("paint"));
    // A function rather than a value, so that every retry below reads the property anew.
    const auto sizeHints = [&] { return xprop(id, QStringLiteral("WM_NORMAL_HINTS")); };
    QTRY_VERIFY2_WITH_TIMEOUT(sizeHints().contains("minimum size: 1020 by 700")
                                  && sizeHints().contains("maximum size: 1020 by 700"),
                              qPrintable(sizeHints()), 20000);

    // Moved off the centre first, so that a restore has one place to come back to.
    const QList<int> placed{210, 140, 1020, 700};
    // The argument of -e is gravity, x, y, width and height; −1 leaves a measure as it is, so only
    // the position changes.
    m_x->tool(
        QStringLiteral("wmctrl"),
        {QStringLiteral("-i"), QStringLiteral("-r"), id, QStringLiteral("-e"), QStringLiteral("0,210,140,-1,-1")});
    // The retrying macros evaluate their expression again on each attempt, so every try sends a
    // new geometry request.
    QTRY_COMPARE_WITH_TIMEOUT(ints(command({{"op", "geometry"}}).at("geometry")), placed, 20000);

    command({{"op", "maximize"}});
    QVERIFY(waitForEvent("window.maximize"));
    // Only clearly more than the fixed 1020 is asked for, not an exact width, as the window
    // manager decides how much of the screen a maximised window gets.
    QTRY_VERIFY_WITH_TIMEOUT(command({{"op", "geometry"}}).at("geometry").at(2).get<int>() > 1800, 20000);
    QCOMPARE(command({{"op", "isMaximized"}}).get<bool>(), true);
    command({{"op", "unmaximize"}});
    QVERIFY(waitForEvent("window.unmaximize"));
    QTRY_COMPARE_WITH_TIMEOUT(ints(command({{"op", "geometry"}}).at("geometry")), placed, 20000);
    QCOMPARE(ints(command({{"op", "geometry"}}).at("maximum")), (QList<int>{1020, 700}));
    // It stays there once the window manager has had its say.
    QTest::qWait(300);
    QCOMPARE(ints(command({{"op", "geometry"}}).at("geometry")), placed);

    // Restored by the window manager instead, it is heard the same way and fixed again.
    command({{"op", "maximize"}});
    QVERIFY(waitForEvent("window.maximize"));
    m_x->tool(QStringLiteral("wmctrl"),
              {QStringLiteral("-i"), QStringLiteral("-r"), id, QStringLiteral("-b"),
               QStringLiteral("remove,maximized_vert,maximized_horz")});
    QVERIFY(waitForEvent("window.unmaximize"));
    // Retried, unlike the check after the first restore: there the geometry had settled already,
    // while here the limits are asked for straight after the event.
    QTRY_COMPARE_WITH_TIMEOUT(ints(command({{"op", "geometry"}}).at("maximum")), (QList<int>{1020, 700}), 20000);
    QCOMPARE(command({{"op", "isMaximized"}}).get<bool>(), false);
    QTRY_COMPARE_WITH_TIMEOUT(ints(command({{"op", "geometry"}}).at("geometry")), placed, 20000);
}

// The window manager is asked to close the window twice. While closing is prevented, the request
// becomes an event and changes nothing else; once released, the same request ends the process with
// code 0.
void TestRunner::interceptsCloseUntilReleased()
{
    start(makeBundle(QStringLiteral("bundle"), Library::fixture));
    QVERIFY(waitForEntry());
    const QString id = windowId(readyHidden());
    command({{"op", "show"}});
    QVERIFY(waitForEvent("paint"));
    QCOMPARE(command({{"op", "setPreventClose"}, {"value", true}}).get<bool>(), true);
    m_x->tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id});
    QVERIFY(waitForEvent("window.close"));
    // Getting an answer at all also shows that the runner's event loop is still turning after the
    // close request.
    QVERIFY(command({{"op", "geometry"}}).at("visible").get<bool>());
    QCOMPARE(m_runner->state(), QProcess::Running);

    // The command returns after the reply, so the release is in force before the next close
    // request is sent.
    command({{"op", "setPreventClose"}, {"value", false}});
    m_x->tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id});
    QVERIFY(m_runner->waitForFinished(30000));
    QCOMPARE(m_runner->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_runner->exitCode(), 0);
}

// The window is never made ready or shown here, so the end can only come from the application's
// own request.
void TestRunner::hostExitEndsTheLoop()
{
    start(makeBundle(QStringLiteral("bundle"), Library::fixture));
    QVERIFY(waitForEntry());
    command({{"op", "exit"}, {"code", 0}});
    QVERIFY(m_runner->waitForFinished(30000));
    QCOMPARE(m_runner->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_runner->exitCode(), 0);
}

// The fixture starts a window move from its press handler, and the window manager then drags the
// window after the pointer. Real pointer input is needed for that, as the move begins from a held
// button.
void TestRunner::dragMovesTheWindow()
{
    start(makeBundle(QStringLiteral("bundle"), Library::fixture));
    QVERIFY(waitForEntry());
    readyHidden();
    command({{"op", "moveOnPress"}});
    command({{"op", "show"}});
    QVERIFY(waitForEvent("paint"));
    // The window's corner is at 450,190, so this point lies 50 to the right and 30 below it,
    // inside the window.
    const QStringList xdotool{QStringLiteral("mousemove"), QStringLiteral("500"), QStringLiteral("220")};
    m_x->tool(QStringLiteral("xdotool"), xdotool);
    m_x->tool(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
    // The pointer may not travel until the move has been started, or its first steps would be lost
    // on the window. The first press message decides: if it says that no move began, the wait runs
    // out and the check fails.
    QVERIFY(QTest::qWaitFor(
        [this] {
            for (const Json& message : m_messages) {
                if (message.value("event", "") == "press") {
                    return message.at("moving").get<bool>();
                }
            }
            return false;
        },
        20000));
    // The pointer goes in ten small steps from 500,220 to 650,300, as a hand would. The window
    // should follow by about 150 and 80, from 450,190 to near 600,270; the checks ask for 550 and
    // 230, which leaves room for motion lost at the start.
    for (int step = 1; step <= 10; ++step) {
        m_x->tool(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(500 + step * 15), QString::number(220 + step * 8)});
    }
    m_x->tool(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    QTRY_VERIFY_WITH_TIMEOUT(command({{"op", "geometry"}}).at("geometry").at(0).get<int>() > 550, 20000);
    const Json moved = command({{"op", "geometry"}});
    QVERIFY(moved.at("geometry").at(1).get<int>() > 230);
}

// Focusing a minimised window has to bring it back first. The two waits do not fix an order
// between the events, since each searches the whole list.
void TestRunner::focusLeavesMinimised()
{
    start(makeBundle(QStringLiteral("bundle"), Library::fixture));
    QVERIFY(waitForEntry());
    readyHidden();
    command({{"op", "show"}});
    QVERIFY(waitForEvent("paint"));
    command({{"op", "minimize"}});
    QTRY_VERIFY_WITH_TIMEOUT(command({{"op", "geometry"}}).at("minimized").get<bool>(), 20000);
    command({{"op", "focus"}});
    QVERIFY(waitForEvent("window.restore"));
    QVERIFY(waitForEvent("window.focus"));
    QCOMPARE(command({{"op", "geometry"}}).at("minimized").get<bool>(), false);
}

void TestRunner::trayNeedsANotificationArea()
{
    start(makeBundle(QStringLiteral("bundle"), Library::fixture));
    QVERIFY(waitForEntry());
    const Json refused = command({{"op", "trayIcon"}, {"path", "icons/tray.png"}});
    // For the tray a string is an error message and null means success, so this demands a refusal.
    QVERIFY2(refused.is_string(), refused.dump().c_str());

    QVERIFY2(m_x->startTray(), qPrintable(m_x->error()));
    // The X server is shared by the class and this test begins without a tray, so the tray has to
    // stop on every way out, including the early return of a failed check.
    const auto stopTray = qScopeGuard([this] { m_x->stopTray(); });
    // Retried because the runner may notice the new notification area only some time after it has
    // started.
    QTRY_VERIFY_WITH_TIMEOUT(command({{"op", "trayIcon"}, {"path", "icons/tray.png"}}).is_null(), 20000);
    QVERIFY(command({{"op", "trayIcon"}, {"path", "icons/missing.png"}}).is_string());
    command({{"op", "trayMenu"},
             {"items",
              Json::array({{{"key", "status"}, {"label", "Not connected"}, {"disabled", true}},
                           {{"separator", true}},
                           {{"key", "connect"}, {"label", "Connect"}},
                           {{"key", "quit"}, {"label", "Quit"}}})}});
    command({{"op", "trayPopUp"}});
    // Keys sent before the menu is on the screen would go elsewhere. The test never asks for the
    // main window, so a visible window of this class is taken to be the menu.
    QTRY_VERIFY_WITH_TIMEOUT(!m_x->tool(QStringLiteral("xdotool"),
                                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--classname"), QStringLiteral("Korvandish")})
                                  .isEmpty(),
                             20000);
    // The disabled entry and the separator are passed over, so the first Down selects Connect and
    // the second Quit.
    m_x->tool(QStringLiteral("xdotool"),
              {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    QVERIFY(QTest::qWaitFor(
        [this] {
            for (const Json& message : m_messages) {
                if (message.value("event", "") == "tray.item") {
                    return message.at("key") == "quit";
                }
            }
            return false;
        },
        20000));
    command({{"op", "trayDestroy"}});
}

// An empty second column means that the address must be refused; otherwise it is the exact text
// that the browser has to receive.
void TestRunner::opensOnlyWebPages_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("opened");
    QTest::newRow("local file") << "file:///etc/passwd"
                                << "";
    QTest::newRow("script") << "javascript:x"
                            << "";
    QTest::newRow("share") << "\\\\h\\s"
                           << "";
    QTest::newRow("program path") << "C:\\x.exe"
                                  << "";
    QTest::newRow("no scheme") << "example.com/dl"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("no host") << "https://"
                             << "";
    // The scheme comes out in lower case, and the ampersand has to arrive intact, which it would
    // not if a shell split the command line.
    QTest::newRow("web page") << "HTTPS://h/p?a=1&b=2"
                              << "https://h/p?a=1&b=2";
    QTest::newRow("spaces around") << "  http://dl.example/setup.exe "
                                   << "http://dl.example/setup.exe";
}

// Through the runner's real launcher, with a stand-in xdg-open first on PATH that records its arguments.
void TestRunner::opensOnlyWebPages()
{
    QFETCH(QString, url);
    QFETCH(QString, opened);
    const QString bin = m_dir->filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile script(bin + QStringLiteral("/xdg-open"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Writes the number of arguments before the first one. A leading 1 in the log therefore proves
    // that the address arrived as a single argument. The log lies next to the script because $0 is
    // the script's path.
    script.write("#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> \"$0.log\"\n");
    // Closing writes the buffered text out, and Linux can refuse to run a file that is still open
    // for writing.
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Before the first call there is no log; the read then gives nothing and the list is empty.
    const auto recorded = [&] {
        QFile log(bin + QStringLiteral("/xdg-open.log"));
        log.open(QIODevice::ReadOnly);
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    start(makeBundle(QStringLiteral("bundle"), Library::fixture), {}, {},
          {QStringLiteral("PATH=") + bin + QLatin1Char(':') + qEnvironmentVariable("PATH")});
    QVERIFY(waitForEntry());
    if (opened.isEmpty()) {
        QCOMPARE(command({{"op", "openUrl"}, {"url", url.toStdString()}}).get<bool>(), false);
        // Opened afterwards, a sentinel page must be the only one the browser ever saw.
        QCOMPARE(command({{"op", "openUrl"}, {"url", "https://sentinel.example/"}}).get<bool>(), true);
        // A missing call cannot be waited for, but order can: had the refused address been opened,
        // the list would hold a line besides the sentinel's and would not compare equal.
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{"1 https://sentinel.example/"}, 20000);
    } else {
        QCOMPARE(command({{"op", "openUrl"}, {"url", url.toStdString()}}).get<bool>(), true);
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList{QStringLiteral("1 ") + opened}, 20000);
    }
}

// Built during static initialisation, which hands the suite's name and its run function to the
// registry before main begins.
const korvtest::SuiteRegistration testRunnerSuite{"test_runner", korvtest::run<TestRunner>};

#include "test_runner.moc"
