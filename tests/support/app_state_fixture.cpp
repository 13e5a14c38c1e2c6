/*
 * Runs a real AppState against loopback servers, a test core and a temporary folder. The
 * constructor redirects paths and process-wide settings, writes the preferences through Storage,
 * and only then creates the state from options that are kept for restart. In between, helper
 * methods steer the panel, the web server, the core and the DNS lookups. The destructor goes the
 * other way: state, child processes, pending writes, storage, then the process-wide settings.
 * Those settings are shared, so only one fixture may live in a process at a time.
 */
#include "app_state_fixture.h"

#include <algorithm>
#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostInfo>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include "base/app_paths.h"
#include "base/json_text.h"
#include "engine_support.h"
#include "free_port.h"
#include "services/command_runner.h"
#include "services/vpn/core_manager.h"
#include "services/vpn/elevation.h"
#include "services/vpn/local_proxy.h"
#include "services/vpn/reachability.h"
#include "services/vpn/system_proxy.h"

using namespace std::chrono_literals;

namespace korvtest {

namespace {

// Each fixture keeps its secrets apart in the suite's keyring.
QString credentialService()
{
    // The process id keeps suites running side by side apart, the counter keeps fixtures within
    // one suite apart.
    static int made = 0;
    return QStringLiteral("korvandish-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++made);
}

// Child processes of the state's own programs (the bundle's commands, the core copy in `folder`) not yet
// reaped; a suite's other children (a display server, a tray) are not waited for.
bool stateChildrenRunning(const QString& folder)
{
    // Linux lists a child under the thread that started it, so the list of every thread has to be
    // read, not just the main one's.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        // A thread can end between the listing and this open; it is skipped.
        if (!children.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& pid : children.readAll().split(' ')) {
            // The list ends in a space, which leaves an empty last piece after the split.
            if (pid.trimmed().isEmpty()) {
                continue;
            }
            const QString program =
                QFileInfo(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(pid.trimmed()))).symLinkTarget();
            // An exited child not yet reaped has no program left: its waiter still has to resume.
            if (program.isEmpty() || program.startsWith(bundleFolder()) || program.startsWith(folder)) {
                return true;
            }
        }
    }
    return false;
}

// Draws again until the port differs from those in taken. The ports chosen so far are not yet
// listened on, so the same number could come up twice.
quint16 otherFreePort(std::initializer_list<quint16> taken)
{
    quint16 port = 0;
    do {
        port = freePort();
    } while (std::find(taken.begin(), taken.end(), port) != taken.end());
    return port;
}

// Merges raw JSON over the saved preferences, to set up contents that the setters of Storage would
// not write. The file must already exist, and no open Storage may be using it. Bad input ends the
// test run through qFatal.
void patchPreferences(const QString& folder, const QByteArray& raw)
{
    const QString path = QDir(folder).filePath(QStringLiteral("prefs.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("app state fixture: no prefs.json to patch");
    }
    std::optional<Json> prefs = JsonText::parse(file.readAll());
    file.close();
    const std::optional<Json> patch = JsonText::parse(raw);
    if (!prefs || !patch || !patch->is_object()) {
        qFatal("app state fixture: raw preferences are not a JSON object");
    }
    // Keys in the patch replace those in the file; the rest stay as they were.
    prefs->update(*patch);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("app state fixture: cannot write prefs.json");
    }
    file.write(JsonText::pretty(*prefs));
}

} // namespace

// Cues for the fake DNS and timezone sources. The fixture owns them through a shared pointer, and
// the callbacks given to the state hold only weak ones.
struct AppStateFixture::Lookups
{
    struct Held
    {
        // Becomes null when the asking object is destroyed, so a late release does not call into
        // it.
        QPointer<QObject> context;
        std::function<void(const QHostInfo&)> done;
    };

    bool hold = false;
    int lastId = 0;
    QHash<int, Held> held;
    // Minutes, so 60 means UTC+1.
    int utcOffset = 60;

    static QHostInfo answer(int id)
    {
        QHostInfo info(id);
        info.setAddresses({QHostAddress(QHostAddress::LocalHost)});
        return info;
    }
};

AppStateFixture::AppStateFixture()
    : AppStateFixture(Options{})
{ }

// The order of the steps matters: paths and overrides must be in place before Storage opens, and
// the preferences must be written before the state is created from them.
AppStateFixture::AppStateFixture(Options options)
    : update(panel, m_dir.filePath(QStringLiteral("installer-ran")))
    , m_lookups(std::make_shared<Lookups>())
{
    if (!m_dir.isValid()) {
        qFatal("app state fixture: no temporary folder");
    }
    AppPaths::override({.appData = m_dir.filePath(QStringLiteral("data")),
                        .support = m_dir.filePath(QStringLiteral("support")),
                        .logs = m_dir.filePath(QStringLiteral("logs"))});
    // The core the preferences name: a copy of the stand-in in a folder of its own.
    QDir().mkpath(m_dir.filePath(QStringLiteral("core")));
    m_corePath = m_dir.filePath(QStringLiteral("core/sing-box"));
    if (!QFile::copy(QStringLiteral(KORV_STAND_IN_CORE), m_corePath)) {
        qFatal("app state fixture: cannot copy the stand-in core");
    }
    QFile::setPermissions(m_corePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_cueFile = m_dir.filePath(QStringLiteral("core-cues.json"));
    // Needs m_cueFile, set just above. In VPN mode the core is cued as privileged.
    cueCore(options.vpnMode ? R"({"privileged": true})" : "{}");

    // The closed port must stay unused, since refused connections depend on it; each further port
    // also avoids those picked before it.
    m_socksPort = otherFreePort({m_closed.port()});
    m_httpPort = otherFreePort({m_closed.port(), m_socksPort});

    // A download of the core fails at once on a closed loopback port.
    CoreManagerOptions core;
    core.releaseHost = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_closed.port()));
    core.apiHost = core.releaseHost;
    core.mirrorPrefixes = {};
    core.apiTimeout = 2s;
    core.coreFolder = m_dir.filePath(QStringLiteral("managed"));
    core.programFolder = m_dir.filePath(QStringLiteral("program"));
    CoreManager::setOptions(core);
    CommandRunner::setCommandFolder(bundleFolder());
    Elevation::overrideElevated(options.vpnMode || options.elevated);
    // Reachability is probed on the fixture's own web server, which is how setOnline can switch
    // the connection on and off.
    Reachability::setProbeHosts({QStringLiteral("127.0.0.1:%1").arg(web.port())});
    LocalProxy::clear();
    setUserProxy(userProxy());

    const QString data = m_dir.filePath(QStringLiteral("data"));
    // Captures by reference, so m_service may be set after this line but before the first call.
    // Opening again later uses the same service name and so finds the same secrets.
    const auto open = [&] { return runTask(Storage::open({.folder = data, .credentialService = m_service})); };
    m_service = credentialService();
    m_storage = open();
    runTask(m_storage->setCorePath(m_corePath));
    runTask(m_storage->setVpnMode(options.vpnMode));
    runTask(m_storage->setSystemProxy(options.systemProxy));
    runTask(m_storage->setSocksPort(m_socksPort));
    runTask(m_storage->setHttpPort(m_httpPort));
    // The guards that probe the network stay off unless a test turns them on; the timezone guard needs none.
    runTask(m_storage->setDnsGuard(false));
    runTask(m_storage->setIpv6Guard(false));
    runTask(m_storage->setWebRtcGuard(false));
    runTask(m_storage->setLanGuard(false));
    runTask(m_storage->setQuicGuard(false));
    runTask(m_storage->flush());
    if (!options.rawPreferences.isEmpty()) {
        // The store is closed while its file is edited and opened again to load the result; the
        // flush before made sure that prefs.json is on disk.
        m_storage.reset();
        patchPreferences(data, options.rawPreferences);
        m_storage = open();
    }

    AppStateOptions stateOptions;
    stateOptions.engine = quickSettings();
    // A sanitized core starting on a machine busy with builds can take longer than the engine suite allows;
    // a core cued to fail ends the wait at once anyway.
    stateOptions.engine.socksWait = 15s;
    stateOptions.engine.httpWait = 10s;
    // A statistics port of its own, so suites over the state connect side by side.
    stateOptions.engine.statsPort = otherFreePort({m_closed.port(), m_socksPort, m_httpPort});
    stateOptions.supportFolder = m_dir.filePath(QStringLiteral("support"));
    stateOptions.runningVersion = QStringLiteral("1.0.0");
    LeakGuardSettings& leaks = stateOptions.leakGuard;
    // The leak targets all use the closed port, so no check leaves the machine and connections are
    // refused at once.
    leaks.domain = {QStringLiteral("leak-check.test"), m_closed.port()};
    leaks.ipv6Targets = {{QStringLiteral("::1"), m_closed.port()}};
    leaks.stunTargets = {{QStringLiteral("127.0.0.1"), m_closed.port()}};
    leaks.lookupLimit = 30s;
    leaks.connectLimit = 2s;
    const std::weak_ptr<Lookups> lookups = m_lookups;
    leaks.lookup.start = [lookups](const QString&, QObject* context, std::function<void(const QHostInfo&)> done) {
        const std::shared_ptr<Lookups> cue = lookups.lock();
        if (!cue) {
            // Real ids start at 1, so 0 never matches a lookup.
            return 0;
        }
        const int id = ++cue->lastId;
        if (cue->hold) {
            // Parked until releaseLookups answers it or abort removes it.
            cue->held.insert(id, {context, std::move(done)});
            return id;
        }
        // Answers from the event loop, after start has returned the id, as a real lookup would.
        // The timer is dropped if context is destroyed first.
        QTimer::singleShot(0, context, [id, done = std::move(done)] { done(Lookups::answer(id)); });
        return id;
    };
    leaks.lookup.abort = [lookups](int id) {
        if (const std::shared_ptr<Lookups> cue = lookups.lock()) {
            cue->held.remove(id);
        }
    };
    leaks.utcOffsetMinutes = [lookups] {
        const std::shared_ptr<Lookups> cue = lookups.lock();
        return cue ? cue->utcOffset : 0;
    };
    // Runs last, so a test can override any of the values set above.
    if (options.adjust) {
        options.adjust(stateOptions);
    }
    // Kept before the move below empties stateOptions; restart builds the next state from this
    // copy.
    m_stateOptions = stateOptions;
    makeState(std::move(stateOptions));
}

void AppStateFixture::makeState(AppStateOptions options)
{
    m_state = std::make_unique<AppState>(*m_storage, clock, timers, std::move(options));
    AppState* state = m_state.get();
    // Remembers the last error logged, so that repeated change signals do not log it again. A
    // cleared error is stored too, and the same error is logged anew if it returns.
    auto shown = std::make_shared<std::optional<QString>>();
    QObject::connect(state, &AppState::changed, state, [state, shown] {
        if (state->connectionError() != *shown) {
            *shown = state->connectionError();
            if (*shown) {
                qInfo().noquote() << "tunnel error shown:" << **shown;
            }
        }
    });
}

// Does nothing without a state, so it can run more than once. A failed or slow shutdown is only
// logged, because the destructor calls this too and must not throw; the state is disposed of
// either way.
void AppStateFixture::endState()
{
    if (!m_state) {
        return;
    }
    try {
        runTask(m_state->shutdown(), 30s);
    } catch (const std::exception& error) {
        qWarning("app state fixture: shutdown failed: %s", error.what());
    }
    m_state->dispose();
    m_state.reset();
}

// Acts like closing and starting the program again: the new state uses the same storage, ports and
// options. References to the previous AppState are invalid afterwards.
AppState& AppStateFixture::restart()
{
    endState();
    makeState(m_stateOptions);
    return *m_state;
}

AppStateFixture::~AppStateFixture()
{
    // Whatever the test left running comes down, and the user's proxy is back, before the next test.
    endState();
    // Work the state left running waits on child processes: let them end and their waiters resume, so nothing
    // of this test is still pending when the next begins or the suite exits.
    const QString folder = m_dir.path();
    if (!QTest::qWaitFor([&folder] { return !stateChildrenRunning(folder); }, 20'000)) {
        qWarning("app state fixture: child processes still run");
    }
    QCoreApplication::processEvents();
    // Writes run on the thread pool; one still running when the folder goes would leave files behind.
    try {
        runTask(m_storage->flush(), 30s);
    } catch (const std::exception& error) {
        qWarning("app state fixture: flush failed: %s", error.what());
    }
    // A write ends in three queued hops (the worker's future, the store's notice, each waiter's resumption), and
    // flush may return before the last: deliver them while the store lives.
    QThreadPool::globalInstance()->waitForDone();
    // One round more than the three hops.
    for (int hop = 0; hop < 4; ++hop) {
        QCoreApplication::processEvents();
    }
    m_storage.reset();
    m_listeners.clear();
    // A test may have pointed commands elsewhere; the next call must run the bundle's commands
    // again.
    CommandRunner::setCommandFolder(bundleFolder());
    runTask(SystemProxy::disable());
    QFile::remove(SystemProxy::backupPath());
    LocalProxy::clear();
    Elevation::overrideElevated(std::nullopt);
}

QString AppStateFixture::windowsProxy() const
{
    // The qualified name picks the free function; without it the method would call itself.
    return korvtest::windowsProxy();
}

QString AppStateFixture::link(const QString& name, quint16 port)
{
    // The name goes in last because its percent-encoding, such as %20 for a space, would look like
    // a place marker to a later arg call.
    return QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:%1?encryption=none&type=tcp#%2")
        .arg(port)
        .arg(QString::fromUtf8(QUrl::toPercentEncoding(name)));
}

// Opens a loopback port that accepts connections and closes them right away, enough for a test
// that only needs the port to be reachable. It stays open until the fixture is destroyed.
quint16 AppStateFixture::listen()
{
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        qFatal("app state fixture: cannot listen on loopback");
    }
    QTcpServer* const raw = server.get();
    QObject::connect(raw, &QTcpServer::newConnection, raw, [raw] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket* socket = raw->nextPendingConnection()) {
            socket->disconnectFromHost();
            socket->deleteLater();
        }
    });
    m_listeners.push_back(std::move(server));
    return raw->serverPort();
}

ImportOutcome AppStateFixture::importLinks(const QStringList& links)
{
    return run(m_state->importConfigs(links.join(QLatin1Char('\n'))));
}

bool AppStateFixture::signIn(const QByteArray& username, const QByteArray& password, int deviceLimit)
{
    // An existing account is left as it is, so signing in again with another password tests the
    // login and does not change the account.
    if (!panel.hasAccount(username)) {
        panel.addAccount(username, password, deviceLimit);
    }
    return run(m_state->login(panelAddress(), QString::fromUtf8(username), QString::fromUtf8(password), false));
}

QUrl AppStateFixture::serveSubscription(const QByteArray& path, const QStringList& links)
{
    web.route(path, FixtureReply::text(links.join(QLatin1Char('\n')).toUtf8()));
    return web.url(QString::fromUtf8(path));
}

std::optional<QString> AppStateFixture::addSubscription(const QByteArray& path, const QStringList& links,
                                                        const QString& name)
{
    // The links are served first, since adding the subscription may fetch them.
    const QUrl url = serveSubscription(path, links);
    return run(m_state->addSubscription(url.toString(), name));
}

void AppStateFixture::cueCore(const QByteArray& json)
{
    QFile file(m_cueFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("app state fixture: cannot write the core's cues");
    }
    file.write(json);
    // Closed before the path is handed on, so the core never reads a half-written file.
    file.close();
    // Needs the namespace: the member takes the same argument type and would call itself, writing
    // the path into the cue file.
    korvtest::cueCore(QFile::encodeName(m_cueFile));
}

std::optional<qint64> AppStateFixture::corePid()
{
    return korvtest::corePid();
}

// SIGKILL leaves the core no chance to clean up. True means the signal was sent, not that the
// process has ended; false means that no core was found or the signal failed.
bool AppStateFixture::killCore()
{
    const std::optional<qint64> pid = corePid();
    return pid && ::kill(static_cast<pid_t>(*pid), SIGKILL) == 0;
}

void AppStateFixture::setOnline(bool online)
{
    // Online answers the probe with an empty 204; offline resets the connection instead.
    FixtureReply reply = FixtureReply::empty(204);
    reply.reset = !online;
    web.route("/generate_204", reply);
}

void AppStateFixture::holdLookups(bool hold)
{
    // Applies to lookups started from now on; those already parked still wait for releaseLookups.
    m_lookups->hold = hold;
}

void AppStateFixture::releaseLookups()
{
    // The map is emptied before any callback runs, because a callback may start or abort lookups
    // and so change the map during the loop.
    const auto held = std::exchange(m_lookups->held, {});
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->context) {
            it->done(Lookups::answer(it.key()));
        }
    }
}

int AppStateFixture::heldLookups() const
{
    return int(m_lookups->held.size());
}

void AppStateFixture::setUtcOffset(int minutes)
{
    m_lookups->utcOffset = minutes;
}

QString AppStateFixture::markerPath() const
{
    return update.markerPath();
}

void AppStateFixture::settleWrites()
{
    // Handling events can start further writes, which the flush of the next round then waits for.
    for (int i = 0; i < 3; ++i) {
        run(m_storage->flush());
        QCoreApplication::processEvents();
    }
}

} // namespace korvtest
