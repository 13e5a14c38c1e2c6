#include <memory>

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include "suite_registry.h"
#include "test_main.h"
#include "wine_prefix.h"
#include "x_session.h"

using Json = nlohmann::ordered_json;

namespace {

// Used as a mask: the style is compared with the whole value, so a window lacking even one of
// these parts fails.
constexpr long long overlappedWindowStyle = 0x00CF0000; // caption, system menu, thick frame, both boxes
constexpr long long visibleStyle = 0x10000000;
constexpr long long closeMessage = 0x0010;
constexpr long long colourisationChangedMessage = 0x0320;
constexpr long long darkModeAttribute = 20;

// Wine's drive Z: is the Unix root.
QString windowsPath(const QString& path)
{
    // Expects an absolute path: /tmp/a/b becomes Z:\tmp\a\b. The copy is needed because replace
    // changes the string it is called on.
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString text(const Json& value)
{
    // A value of another type gives an empty string, so the comparison that follows fails and
    // shows the expected text, where get would throw.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QStringList texts(const Json& array)
{
    QStringList values;
    for (const Json& value : array) {
        values.append(QString::fromStdString(value.get<std::string>()));
    }
    return values;
}

// Wide enough for window styles and handles as well as for sizes, so the tests compare all
// recorded numbers in one type.
QList<long long> numbers(const Json& array)
{
    QList<long long> values;
    for (const Json& value : array) {
        values.append(value.get<long long>());
    }
    return values;
}

// The parts of the executable's manifest that the tests check. A part that the manifest lacks
// stays empty and so cannot match its expected value.
struct Manifest
{
    QString executionLevel;
    QString uiAccess;
    QString dpiAwareness;
    // A list, so that an entry too many is noticed as well as a missing one.
    QStringList supportedOs;
};

Manifest readManifest(const QString& text)
{
    Manifest manifest;
    QXmlStreamReader xml(text);
    // readNextStartElement returns false at each end tag, not just at the end of the text. The
    // second condition carries the loop past those tags, so elements are found at any depth
    // without following the nesting. Text that is empty or not well formed ends the loop with what
    // was found up to there.
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (!xml.isStartElement()) {
            continue;
        }
        // The name without its namespace prefix, so the elements match whatever prefix the
        // manifest uses.
        const auto name = xml.name();
        if (name == QLatin1String("requestedExecutionLevel")) {
            manifest.executionLevel = xml.attributes().value(QLatin1String("level")).toString();
            manifest.uiAccess = xml.attributes().value(QLatin1String("uiAccess")).toString();
        } else if (name == QLatin1String("supportedOS")) {
            manifest.supportedOs.append(xml.attributes().value(QLatin1String("Id")).toString());
        } else if (name == QLatin1String("dpiAwareness")) {
            // Reads on to the element's end tag, which is why the loop can simply continue from
            // there.
            manifest.dpiAwareness = xml.readElementText();
        }
    }
    return manifest;
}

} // namespace

// The real Windows runner under Wine, against stand-in engine, plug-in and dwmapi libraries that record every
// call and what Windows reports at the first turn of the message loop, steered by cues.
class TestWineRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void registersThePluginsInOrder();
    void createsTheWindowHiddenAtTheMonitorsScale_data();
    void createsTheWindowHiddenAtTheMonitorsScale();
    void passesArgumentsUnchanged_data();
    void passesArgumentsUnchanged();
    void followsTheAppTheme_data();
    void followsTheAppTheme();
    void preparesTheProcess();
    void exitsWithTheWindow_data();
    void exitsWithTheWindow();
    void loadsOnlyTheDataBesideTheExecutable_data();
    void loadsOnlyTheDataBesideTheExecutable();

private:
    QString makeBundle(const QString& name, bool withData);
    // Runs the runner to its end; false when it did not end in time.
    bool run(const QString& program, const QStringList& cues, const QStringList& arguments = {},
             const QString& workingFolder = {});
    QList<Json> calls(const std::string& call) const;
    Json firstCall(const std::string& call) const;
    qsizetype indexOf(const std::string& call) const;

    std::unique_ptr<korvtest::XSession> m_x;
    // Built with the X session's environment, so it depends on m_x and is torn down before it.
    std::unique_ptr<korvtest::WinePrefix> m_prefix;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The path of the executable within the bundle, ready to be passed to run, and not the folder.
    QString m_bundle;
    // One object per recorded line of the last run, in the order of the calls. Order checks
    // compare positions in this list.
    QList<Json> m_record;
    // −1 also stands for a run that crashed or was killed, so it cannot be mistaken for one of the
    // expected codes.
    int m_exitCode = -1;
    QByteArray m_errors;
};

void TestWineRunner::initTestCase()
{
    // No window manager is started, so nothing but the runner and Wine has a say in the window's
    // size and place.
    m_x = std::make_unique<korvtest::XSession>(korvtest::XSession::Options{.windowManager = false});
    QVERIFY2(m_x->error().isEmpty(), qPrintable(m_x->error()));
    m_prefix = std::make_unique<korvtest::WinePrefix>(
        korvtest::WinePrefix::Options{.folder = QStringLiteral(KORV_WINE_PREFIX), .environment = m_x->environment()});
    // Two different outcomes: something missing fails the suite, while an unavailable Wine skips
    // it. A skip in initTestCase also skips all the tests.
    QVERIFY2(m_prefix->missing().isEmpty(), qPrintable(m_prefix->missing()));
    if (!m_prefix->unavailable().isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("wine unavailable: ") + m_prefix->unavailable()));
    }
    qInfo("wineboot --init took %lld ms", static_cast<long long>(m_prefix->bootTime().count()));
}

void TestWineRunner::cleanupTestCase()
{
    m_prefix.reset();
    m_x.reset();
}

// The folder comes first because makeBundle builds in it. Each test gets a full bundle with data,
// even one that goes on to make another.
void TestWineRunner::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_bundle = makeBundle(QStringLiteral("bundle"), true);
    m_record.clear();
    m_exitCode = -1;
    m_errors.clear();
}

void TestWineRunner::cleanup()
{
    // The record is printed only on failure, one call per line, as it is the only trace of what
    // the runner did.
    if (QTest::currentTestFailed()) {
        for (const Json& line : m_record) {
            qWarning("recorded: %s", line.dump().c_str());
        }
        qWarning("runner errors: %s", m_errors.constData());
    }
    m_dir.reset();
}

QString TestWineRunner::makeBundle(const QString& name, bool withData)
{
    const QDir source(QStringLiteral(KORV_WIN64_DIR));
    const QDir root(m_dir->filePath(name));
    root.mkpath(QStringLiteral("."));
    // Copies: the runner's own folder decides where its data is.
    const QStringList files =
        source.entryList({QStringLiteral("Korvandish.exe"), QStringLiteral("*.dll")}, QDir::Files);
    for (const QString& file : files) {
        QFile::copy(source.filePath(file), root.filePath(file));
    }
    if (withData) {
        root.mkpath(QStringLiteral("data/assets"));
        // The stand-in engine only looks for the application library; it never loads it.
        QFile library(root.filePath(QStringLiteral("data/app.dll")));
        // Opening for writing creates an empty file, which is enough for a check that it exists.
        library.open(QIODevice::WriteOnly);
    }
    return root.filePath(QStringLiteral("Korvandish.exe"));
}

bool TestWineRunner::run(const QString& program, const QStringList& cues, const QStringList& arguments,
                         const QString& workingFolder)
{
    const QString recordFile = m_dir->filePath(QStringLiteral("record.jsonl"));
    // Otherwise a run that fails before it writes anything would be judged by the record of an
    // earlier one.
    QFile::remove(recordFile);
    QProcessEnvironment environment = m_prefix->environment();
    // Entries in this variable are separated by semicolons, so the prefix's own overrides stay in
    // force. The n stands for native: Wine then takes the dwmapi library from the bundle and not
    // its built-in one, whose calls would go unrecorded.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"),
                       environment.value(QStringLiteral("WINEDLLOVERRIDES")) + QStringLiteral(";dwmapi=n"));
    environment.insert(QStringLiteral("KORV_WIN32_RECORD"), windowsPath(recordFile));
    // Cues travel as one string: light=0, flip and close become light=0;flip;close. A cue itself
    // therefore cannot contain a semicolon.
    environment.insert(QStringLiteral("KORV_WIN32_CUES"), cues.join(QLatin1Char(';')));

    QProcess runner;
    runner.setProcessEnvironment(environment);
    runner.setWorkingDirectory(workingFolder.isEmpty() ? m_dir->path() : workingFolder);
    runner.setStandardOutputFile(QProcess::nullDevice());
    runner.start(m_prefix->wine(), QStringList{program} + arguments);
    // Also false when Wine could not be started, so callers check the returned value before they
    // look at the exit code.
    const bool ended = runner.waitForFinished(60000);
    if (!ended) {
        runner.kill();
        runner.waitForFinished(10000);
    }
    m_exitCode = runner.exitStatus() == QProcess::NormalExit ? runner.exitCode() : -1;
    m_errors = runner.readAllStandardError();

    m_record.clear();
    QFile file(recordFile);
    // Read once the process has been waited for, so the lines are complete. Without a file the
    // record stays empty, and the lookups then find nothing.
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                m_record.append(Json::parse(line.toStdString()));
            }
        }
    }
    return ended;
}

QList<Json> TestWineRunner::calls(const std::string& call) const
{
    QList<Json> found;
    for (const Json& line : m_record) {
        if (line.at("call") == call) {
            found.append(line);
        }
    }
    return found;
}

// A call that was not recorded gives an empty object: value then returns its default and at
// throws. Callers choose defaults that cannot pass, such as a count of −1 or visible as true.
Json TestWineRunner::firstCall(const std::string& call) const
{
    const qsizetype index = indexOf(call);
    return index < 0 ? Json::object() : m_record.at(index);
}

// −1 for a call that is not in the record. In checks of the form later > earlier a missing later
// call then fails too, as −1 is greater than no position.
qsizetype TestWineRunner::indexOf(const std::string& call) const
{
    for (qsizetype i = 0; i < m_record.size(); ++i) {
        if (m_record.at(i).at("call") == call) {
            return i;
        }
    }
    return -1;
}

void TestWineRunner::registersThePluginsInOrder()
{
    QVERIFY(run(m_bundle, {QStringLiteral("close")}));
    QCOMPARE(m_exitCode, 0);

    const QStringList expected = {QStringLiteral("notifications"), QStringLiteral("screen_info"),
                                  QStringLiteral("tray"), QStringLiteral("url_launcher"),
                                  QStringLiteral("window_manager")};
    const qsizetype created = indexOf("view_controller_create");
    QVERIFY(created >= 0);
    QStringList registered;
    QStringList libraries;
    // Each plug-in library registers right after the engine gave out its registrar, and with that one.
    for (qsizetype i = created + 1; i < m_record.size() && registered.size() < expected.size(); i += 2) {
        const Json& asked = m_record.at(i);
        QCOMPARE(text(asked.at("call")), QStringLiteral("registrar_for_plugin"));
        QVERIFY(i + 1 < m_record.size());
        const Json& registration = m_record.at(i + 1);
        QCOMPARE(text(registration.at("call")), QStringLiteral("register"));
        QCOMPARE(text(registration.at("registrar")), text(asked.at("name")));
        registered.append(QString::fromStdString(asked.at("name")));
        libraries.append(QString::fromStdString(registration.at("library")));
    }
    QCOMPARE(registered, expected);
    // The registrar's name alone would not show which library used it; the library's name has to
    // contain the plug-in's, too.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QVERIFY2(libraries.at(i).contains(expected.at(i)), qPrintable(libraries.at(i)));
    }
    // Then the view is redrawn, and the application (not the runner) decides when the window shows.
    QCOMPARE(text(m_record.at(created + 1 + 2 * expected.size()).at("call")), QStringLiteral("force_redraw"));
    QCOMPARE(firstCall("first_turn").value("visible", true), false);
}

void TestWineRunner::createsTheWindowHiddenAtTheMonitorsScale_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QList<long long>>("rect");

    // At 96 dpi one logical unit is one pixel, so this row shows the logical rectangle. The others
    // scale it by dpi / 96: at 144 dpi the factor is 1.5, which turns 1280 into 1920 and 10 into
    // 15.
    QTest::newRow("96 dpi") << 96 << QList<long long>{10, 10, 1280, 720};
    QTest::newRow("144 dpi") << 144 << QList<long long>{15, 15, 1920, 1080};
    // 12.5 logical-to-physical is cut to a whole number.
    QTest::newRow("120 dpi") << 120 << QList<long long>{12, 12, 1600, 900};
}

void TestWineRunner::createsTheWindowHiddenAtTheMonitorsScale()
{
    QFETCH(int, dpi);
    QFETCH(QList<long long>, rect);

    QVERIFY(run(m_bundle, {QStringLiteral("dpi=%1").arg(dpi), QStringLiteral("close")}));
    QCOMPARE(m_exitCode, 0);
    // Makes sure that the cue took effect, so the rectangle below is tested against the scale that
    // the row names.
    QCOMPARE(firstCall("dpi_for_monitor").value("dpi", 0), dpi);
    const Json window = firstCall("first_turn");
    QCOMPARE(numbers(window.at("rect")), rect);
    QCOMPARE(text(window.at("title")), QStringLiteral("Korvandish"));
    const long long style = window.at("style");
    QCOMPARE(style & overlappedWindowStyle, overlappedWindowStyle);
    // Both the style bit and the reported visibility are checked, as the window must be created
    // hidden and not hidden after the fact.
    QCOMPARE(style & visibleStyle, 0);
    QCOMPARE(window.at("visible").get<bool>(), false);
    QCOMPARE(window.at("class_icon").get<bool>(), true);
    // The view was made at the client area's size and fills it inside the window.
    const QList<long long> client = numbers(window.at("client"));
    const Json controller = firstCall("view_controller_create");
    QCOMPARE(controller.at("width").get<long long>(), client.at(2));
    QCOMPARE(controller.at("height").get<long long>(), client.at(3));
    QCOMPARE(window.at("view_embedded").get<bool>(), true);
    QCOMPARE(numbers(window.at("view")), client);
}

void TestWineRunner::passesArgumentsUnchanged_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("none") << QStringList{};
    QTest::newRow("a Qt option") << QStringList{QStringLiteral("-style"), QStringLiteral("x")};
    // The empty argument stands first so that dropping it would be noticed: after would then move
    // into its place.
    QTest::newRow("empty") << QStringList{QString(), QStringLiteral("after")};
    QTest::newRow("spaces") << QStringList{QStringLiteral("two words"), QStringLiteral(" padded ")};
    // The last argument includes a character outside the basic plane, which takes two units in
    // UTF-16 and four bytes in UTF-8, so a conversion that works one unit at a time would spoil
    // it.
    QTest::newRow("non-ASCII") << QStringList{QStringLiteral("Grüße"), QStringLiteral("日本"),
                                              QStringLiteral("✓🙂")};
    QTest::newRow("quotes and backslashes")
        << QStringList{QStringLiteral("say \"hi\""), QStringLiteral("C:\\a b\\"), QStringLiteral("\\\\h\\s")};
}

void TestWineRunner::passesArgumentsUnchanged()
{
    QFETCH(QStringList, arguments);

    QVERIFY(run(m_bundle, {QStringLiteral("close")}, arguments));
    QCOMPARE(m_exitCode, 0);
    const Json set = firstCall("project_set_arguments");
    // The default of −1 makes a missing call fail even in the row without arguments, where 0 is
    // expected.
    QCOMPARE(set.value("count", -1), int(arguments.size()));
    QCOMPARE(texts(set.at("arguments")), arguments);
}

void TestWineRunner::followsTheAppTheme_data()
{
    // light=0 stands for dark apps and flip changes the setting while the window is open. The
    // second column lists the values that the title bar must be given, in order, with 1 for dark.
    QTest::addColumn<QStringList>("cues");
    QTest::addColumn<QList<long long>>("darkModes");

    QTest::newRow("dark") << QStringList{QStringLiteral("light=0")} << QList<long long>{1};
    QTest::newRow("light") << QStringList{QStringLiteral("light=1")} << QList<long long>{0};
    // Without the value the title bar keeps the system's default.
    QTest::newRow("unset") << QStringList{} << QList<long long>{};
    QTest::newRow("dark, then light") << QStringList{QStringLiteral("light=0"), QStringLiteral("flip")}
                                      << QList<long long>{1, 0};
    QTest::newRow("light, then dark") << QStringList{QStringLiteral("light=1"), QStringLiteral("flip")}
                                      << QList<long long>{0, 1};
}

void TestWineRunner::followsTheAppTheme()
{
    QFETCH(QStringList, cues);
    QFETCH(QList<long long>, darkModes);

    // The closing cue goes last, so the run ends only after the theme has been changed.
    QVERIFY(run(m_bundle, cues + QStringList{QStringLiteral("close")}));
    QCOMPARE(m_exitCode, 0);
    const long long window = firstCall("first_turn").at("window");
    QList<long long> modes;
    // Every call is checked, not just the values: the main window, the one attribute and a size of
    // four bytes. Comparing the whole list also catches a repeated call, or any call at all when
    // the setting is absent.
    for (const Json& call : calls("DwmSetWindowAttribute")) {
        QCOMPARE(call.at("window").get<long long>(), window);
        QCOMPARE(call.at("attribute").get<long long>(), darkModeAttribute);
        QCOMPARE(call.at("size").get<long long>(), 4);
        modes.append(call.at("value").get<long long>());
    }
    QCOMPARE(modes, darkModes);
    if (cues.contains(QStringLiteral("flip"))) {
        // The engine saw the colourisation message first, and the title bar followed it.
        const qsizetype message = indexOf("top_level_message");
        QCOMPARE(m_record.at(message).at("message").get<long long>(), colourisationChangedMessage);
        QCOMPARE(text(m_record.at(message + 1).at("call")), QStringLiteral("DwmSetWindowAttribute"));
    }
}

void TestWineRunner::preparesTheProcess()
{
    QVERIFY(run(m_bundle, {QStringLiteral("close")}));
    QCOMPARE(m_exitCode, 0);

    const Json window = firstCall("first_turn");
    // A single-threaded apartment: APTTYPE_STA (0), or APTTYPE_MAINSTA (3) for the process's first one.
    const long long apartment = window.at("apartment");
    QVERIFY2(apartment == 0 || apartment == 3, qPrintable(QString::number(apartment)));
    const QString uxtheme = QString::fromStdString(window.at("uxtheme"));
    // The library has to come from the system folder. Wine's paths can differ in letter case, so
    // case is ignored.
    QVERIFY2(uxtheme.endsWith(QStringLiteral("\\system32\\uxtheme.dll"), Qt::CaseInsensitive), qPrintable(uxtheme));

    // "1.7.5+15" is 1,7,5,15 in numbers.
    QList<long long> versionNumbers;
    for (const QString& part :
         QStringLiteral(KORV_EXPECTED_VERSION).split(QRegularExpression(QStringLiteral("[.+]")))) {
        // Split at dots and plus signs, as a Windows version resource holds four plain numbers
        // while the text form keeps the plus.
        versionNumbers.append(part.toLongLong());
    }
    // Without a build number the last number is 0.
    while (versionNumbers.size() < 4) {
        versionNumbers.append(0);
    }
    const Json executable = firstCall("executable");
    QCOMPARE(numbers(executable.at("file_version_numbers")), versionNumbers);
    QCOMPARE(numbers(executable.at("product_version_numbers")), versionNumbers);
    QCOMPARE(text(executable.at("FileVersion")), QStringLiteral(KORV_EXPECTED_VERSION));
    QCOMPARE(text(executable.at("ProductVersion")), QStringLiteral(KORV_EXPECTED_VERSION));
    QCOMPARE(text(executable.at("ProductName")), QStringLiteral("Korvandish"));
    QCOMPARE(text(executable.at("InternalName")), QStringLiteral("Korvandish"));
    QCOMPARE(text(executable.at("OriginalFilename")), QStringLiteral("Korvandish.exe"));
    QCOMPARE(text(executable.at("FileDescription")), QStringLiteral("Korvandish - Secure VPN"));
    QCOMPARE(text(executable.at("CompanyName")), QStringLiteral(KORV_EXPECTED_COMPANY));

    // Without a manifest the text is empty, the parsed fields stay empty and the first comparison
    // fails.
    const Manifest manifest = readManifest(QString::fromStdString(executable.value("manifest", "")));
    // The runner starts with the rights of whoever starts it and does not ask for elevation.
    QCOMPARE(manifest.executionLevel, QStringLiteral("asInvoker"));
    QCOMPARE(manifest.uiAccess, QStringLiteral("false"));
    QCOMPARE(manifest.dpiAwareness, QStringLiteral("PerMonitorV2"));
    QCOMPARE(manifest.supportedOs, QStringList{QStringLiteral("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")});

    // The two lists go together by position: seven sizes, each with 32 bits per pixel. A missing
    // size, an extra one or another order fails.
    QCOMPARE(numbers(executable.at("icon_edges")), (QList<long long>{16, 24, 32, 48, 64, 128, 256}));
    QCOMPARE(numbers(executable.at("icon_bits")), (QList<long long>{32, 32, 32, 32, 32, 32, 32}));
}

void TestWineRunner::exitsWithTheWindow_data()
{
    QTest::addColumn<QString>("cue");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    QTest::newRow("closed") << QStringLiteral("close") << 0 << QString();
    // The engine is told to give no view, so the window cannot be set up and the runner has to
    // give up with code 1 and a message.
    QTest::newRow("no view") << QStringLiteral("noview") << 1 << QStringLiteral("the engine has no view");
}

// The two rows share only the exit code check. After that a clean close is judged by the order of
// the teardown, and a failed start by what must not have happened.
void TestWineRunner::exitsWithTheWindow()
{
    QFETCH(QString, cue);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    QVERIFY(run(m_bundle, {cue}));
    QCOMPARE(m_exitCode, exitCode);
    if (exitCode == 0) {
        // The close request reached the engine first; destroying the window ended the loop, then the view
        // controller went before the project.
        const qsizetype close = indexOf("top_level_message");
        // Checked by itself because a missing close message would be −1, and the teardown would
        // then seem to come after it.
        QVERIFY(close >= 0);
        QCOMPARE(m_record.at(close).at("message").get<long long>(), closeMessage);
        QVERIFY(indexOf("view_controller_destroy") > close);
        QVERIFY(indexOf("project_destroy") > indexOf("view_controller_destroy"));
        QVERIFY(m_errors.trimmed().isEmpty());
        return;
    }
    // Nothing registered, nothing left running, one line saying why.
    QCOMPARE(indexOf("registrar_for_plugin"), -1);
    QCOMPARE(indexOf("first_turn"), -1);
    // Even on the failing path the controller that was created must be destroyed again.
    QVERIFY(indexOf("view_controller_destroy") > indexOf("view_controller_create"));
    const QString errors = QString::fromUtf8(m_errors).trimmed();
    // No newline is left within the trimmed text, so there is one line at most; the check below
    // rules out an empty one.
    QCOMPARE(errors.count(QLatin1Char('\n')), 0);
    QVERIFY2(errors.contains(error), qPrintable(errors));
}

void TestWineRunner::loadsOnlyTheDataBesideTheExecutable_data()
{
    QTest::addColumn<bool>("withData");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("data beside it") << true << 0;
    QTest::newRow("no data beside it") << false << 1;
}

// The working folder always holds a data folder that looks complete, so the row without data of
// its own would succeed if the runner looked there.
void TestWineRunner::loadsOnlyTheDataBesideTheExecutable()
{
    QFETCH(bool, withData);
    QFETCH(int, exitCode);

    // Started from another folder (a shortcut's start folder, Downloads) that holds a data folder of its own.
    const QString program = makeBundle(QStringLiteral("elsewhere"), withData);
    const QString working = m_dir->filePath(QStringLiteral("downloads"));
    QDir(working).mkpath(QStringLiteral("data/assets"));
    QFile decoy(QDir(working).filePath(QStringLiteral("data/app.dll")));
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    decoy.close();

    QVERIFY(run(program, {QStringLiteral("close")}, {}, working));
    QCOMPARE(m_exitCode, exitCode);
    const QList<Json> projects = calls("project_create");
    // Exactly one attempt: a second project would mean that the runner had tried another folder
    // after the first.
    QCOMPARE(projects.size(), 1);
    const QString folder = QString::fromStdString(projects.first().at("folder"));
    // The folder beside the executable has to be the one asked for even when it does not exist;
    // usable then tells whether anything was found there.
    QCOMPARE(folder, windowsPath(m_dir->filePath(QStringLiteral("elsewhere/data"))));
    QCOMPARE(projects.first().at("usable").get<bool>(), withData);
}

// Adds the suite under its name during static initialisation, as the other suite does.
const korvtest::SuiteRegistration testWineRunnerSuite{"test_wine_runner", korvtest::run<TestWineRunner>};

#include "test_wine_runner.moc"
