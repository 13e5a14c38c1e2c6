#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include "free_port.h"
#include "http_fixture.h"
#include "manual_clock.h"
#include "manual_timers.h"
#include "panel_fixture.h"
#include "run_task.h"
#include "services/source_registry.h"
#include "services/storage.h"
#include "state/app_state.h"
#include "update_fixture.h"

class QTcpServer;

namespace korvtest {

inline constexpr int connectWait = 30'000; // ms: a real core start on a loaded machine

// The real AppState over the real services, set up for one test: its own folders, preference store and
// credential service; the stand-in core on free ports (the statistics port too) in proxy mode with the system
// proxy; a user proxy the tests can see restored; manual clock and timers; loopback servers for the panel,
// subscriptions, probes and the installer. Nothing leaves the machine, and suites over it run side by side.
class AppStateFixture
{
    // First: the members below keep files in it.
    QTemporaryDir m_dir;

public:
    struct Options
    {
        bool vpnMode = false; // VPN mode; the core is cued `privileged` and the process counts as elevated
        bool elevated = false; // Elevation::overrideElevated, in either mode
        bool systemProxy = true;
        // Keys written into prefs.json as they are, after the fixture's own settings (malformed values).
        QByteArray rawPreferences{};
        // Last changes to the state's options before it is made.
        std::function<void(AppStateOptions&)> adjust{};
    };

    AppStateFixture();
    explicit AppStateFixture(Options options);
    ~AppStateFixture();

    AppStateFixture(const AppStateFixture&) = delete;
    AppStateFixture& operator=(const AppStateFixture&) = delete;

    AppState& state() { return *m_state; }
    Storage& storage() { return *m_storage; }
    // What the fixture's state was made with, for a second state over the same store (the root view's).
    const AppStateOptions& stateOptions() const { return m_stateOptions; }
    // Runs a task to its end on a nested loop (tests only).
    template<typename T>
    T run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        return runTask(std::move(task), limit);
    }
    void bootstrap() { run(m_state->bootstrap()); }
    // Writes the state left running (a quiet refresh writes three preference keys one after another) each await
    // the store's signal and resume through queued calls on it: lets them all finish, so none is left waiting on
    // a store that is gone.
    void settleWrites();
    // A restart of the program: the state is shut down and disposed, and a new one opens the same store.
    AppState& restart();

    QString folder() const { return m_dir.path(); }
    // The credential store's service of this fixture's store, for reading entries back with jobs of a test's own.
    QString credentialServiceName() const { return m_service; }
    QString corePath() const { return m_corePath; }
    quint16 socksPort() const { return m_socksPort; }
    quint16 httpPort() const { return m_httpPort; }
    // A loopback port nothing listens on (the core download host too).
    quint16 closedPort() const { return m_closed.port(); }
    // The user's own Windows proxy, set before every test and expected back after every tunnel.
    static QString userProxy() { return QStringLiteral("corp.example:3128"); }
    // What the Windows proxy reads now, by `reg query`: "on host:port" or "off".
    QString windowsProxy() const;

    // Share links, "vless://…@127.0.0.1:<port>#<name>".
    static QString link(const QString& name, quint16 port);
    // A loopback listener that accepts and closes: a reachable server for latency probes.
    quint16 listen();
    QString linkToListener(const QString& name) { return link(name, listen()); }
    QString linkToClosedPort(const QString& name) const { return link(name, m_closed.port()); }
    // Pastes the links into the manual source through the state.
    ImportOutcome importLinks(const QStringList& links);

    // The panel's address as a user types it.
    QString panelAddress() const { return panelServer.origin(); }
    // Adds the account to the panel when the panel lacks it (an account the test set up keeps its device limit,
    // servers and refusals) and signs in through the state; remember off.
    bool signIn(const QByteArray& username = "alice", const QByteArray& password = "secret", int deviceLimit = 0);
    // Serves the links as a subscription body at `path` of `web`.
    QUrl serveSubscription(const QByteArray& path, const QStringList& links);
    // Serves and adds it through the state; nothing on success, else the sentence.
    std::optional<QString> addSubscription(const QByteArray& path, const QStringList& links,
                                           const QString& name = QStringLiteral("Fixture subscription"));

    // Cues for the stand-in core's next starts (a file read at every start).
    void cueCore(const QByteArray& json);
    // The running core's pid, from its pid file.
    static std::optional<qint64> corePid();
    // Kills the running core as a crash would (SIGKILL); false when none runs.
    static bool killCore();

    // Whether the probe host answers "/generate_204" (the traffic check and the recovery's probe).
    void setOnline(bool online);

    // Name lookups of the DNS leak probe: answered at once (the default) or held until released.
    void holdLookups(bool hold);
    // Answers every held lookup with 127.0.0.1.
    void releaseLookups();
    int heldLookups() const;
    // The device's UTC offset the timezone guard sees (default +60 minutes).
    void setUtcOffset(int minutes);

    // The file the offered installer writes when it runs.
    QString markerPath() const;

    ManualClock clock;
    ManualTimers timers;
    // Probe host ("/generate_204") and subscriptions.
    HttpFixture web;
    HttpFixture panelServer;
    PanelFixture panel{panelServer};
    UpdateFixture update;

private:
    struct Lookups;

    void endState();
    // Makes the state, and has every tunnel failure it shows printed: a wait for "connected" that times out
    // shows only the state word, and under load the reason is what tells a slow machine from a fault.
    void makeState(AppStateOptions options);

    QString m_corePath;
    QString m_cueFile;
    ClosedPort m_closed;
    quint16 m_socksPort = 0;
    quint16 m_httpPort = 0;
    QString m_service;
    std::shared_ptr<Lookups> m_lookups;
    std::vector<std::unique_ptr<QTcpServer>> m_listeners;
    AppStateOptions m_stateOptions;
    std::unique_ptr<Storage> m_storage;
    std::unique_ptr<AppState> m_state;
};

} // namespace korvtest
