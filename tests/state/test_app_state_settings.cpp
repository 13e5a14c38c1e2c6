// The application state's settings over the real store: the engine options, settings that reach the engine or
// the views, per-app bindings, launch at login through the stand-in `reg`, and the update flow against a panel
// and an https installer on loopback.
#include <chrono>
#include <memory>

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "app_state_fixture.h"
#include "engine_support.h"
#include "services/autostart.h"
#include "services/command_runner.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::AppStateFixture;
using korvtest::UpdateFixture;

// Drives a fresh AppState in each case and compares what the engine options, the change notices
// and the files on disk show after a setting is written. init builds the fixture and cleanup
// destroys it around each data row, so rows share no stored settings. Nearly every step hands a
// coroutine to the fixture's run, which waits for it and gives back its result. Cases that count
// notices attach their spy after the set-up, so that only the calls under test are counted. The
// update cases sign in before they check, and check before they install.
class TestAppStateSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void engineOptionsFollowTheStore();
    void dnsServers_data();
    void dnsServers();
    void appRoutes();
    void killSwitchOnOnlyStores();
    void guardsThemeAndHome();
    void launchAtLogin();
    void launchAtLoginRefused();
    void addBindingReplacesTheSameProcess_data();
    void addBindingReplacesTheSameProcess();
    void bindingEdits();
    void bindingEditsThatChangeNothingWriteNothing();
    void updateCheck();
    void updateCheckError();
    void installUpdateRunsTheInstallerAfterItsDigest();
    void installUpdateRefusals_data();
    void installUpdateRefusals();

private:
    // Usable only between init and cleanup, while m_fixture is set.
    AppState& state() { return m_fixture->state(); }
    QByteArray prefsBytes();

    std::unique_ptr<AppStateFixture> m_fixture;
};

void TestAppStateSettings::init()
{
    m_fixture = std::make_unique<AppStateFixture>();
}

void TestAppStateSettings::cleanup()
{
    m_fixture.reset();
}

// Flushes first, so that writes the store still has queued are on disk before the file is read. A
// file that cannot be opened reads as an empty array.
QByteArray TestAppStateSettings::prefsBytes()
{
    m_fixture->run(m_fixture->storage().flush());
    QFile file(m_fixture->storage().prefsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes go straight to the store, past AppState's own setters, to show that engineOptions reads
// the stored values when it is called. Fields the case leaves alone, such as dnsGuard and the app
// routes, show what a fresh store gives.
void TestAppStateSettings::engineOptionsFollowTheStore()
{
    Storage& store = m_fixture->storage();
    m_fixture->run(store.setBypassLan(false));
    m_fixture->run(store.setBlockAds(true));
    m_fixture->run(store.setSplitApps({QStringLiteral("game.exe")}));
    m_fixture->run(store.setSplitMode(SplitMode::exceptListed));
    m_fixture->run(store.setTunnelRules({QStringLiteral("domain:work.example")}));
    m_fixture->run(store.setBypassRules({QStringLiteral("10.0.0.0/8")}));
    m_fixture->run(store.setQuicGuard(true));
    const VpnEngineOptions options = state().engineOptions();
    QCOMPARE(options.mode, TunnelMode::proxy);
    QCOMPARE(options.socksPort, int(m_fixture->socksPort()));
    QCOMPARE(options.httpPort, int(m_fixture->httpPort()));
    QCOMPARE(options.corePath, m_fixture->corePath());
    QVERIFY(!options.bypassLan);
    QVERIFY(options.blockAds);
    QVERIFY(options.systemProxy);
    QCOMPARE(options.splitApps, QStringList{QStringLiteral("game.exe")});
    QCOMPARE(options.splitMode, SplitMode::exceptListed);
    // The store keeps rules as text and the options carry them parsed, so the expected value is
    // the same text put through the same parser.
    QCOMPARE(options.tunnelRules, RoutingRules::parse({QStringLiteral("domain:work.example")}));
    QCOMPARE(options.bypassRules, RoutingRules::parse({QStringLiteral("10.0.0.0/8")}));
    QVERIFY(options.quicGuard);
    QVERIFY(!options.dnsGuard);
    QVERIFY(options.appRoutes.isEmpty());
    // options above is a copy taken earlier and does not follow the store; the mode change shows
    // only in a second call.
    m_fixture->run(store.setVpnMode(true));
    QCOMPARE(state().engineOptions().mode, TunnelMode::vpn);
}

void TestAppStateSettings::dnsServers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("servers");
    QTest::newRow("default") << "1.1.1.1, 8.8.8.8" << QStringList{"1.1.1.1", "8.8.8.8"};
    QTest::newRow("blanks around one") << " ,\n 9.9.9.9 ,\n" << QStringList{"9.9.9.9"};
    QTest::newRow("tabs, no-break spaces, commas")
        << QStringLiteral("1.1.1.1\t\u00a08.8.8.8,,9.9.9.9") << QStringList{"1.1.1.1", "8.8.8.8", "9.9.9.9"};
    QTest::newRow("separators only") << QStringLiteral("\t,\u00a0,, ") << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestAppStateSettings::dnsServers()
{
    QFETCH(QString, text);
    m_fixture->run(m_fixture->storage().setDnsServers(text));
    QTEST(state().engineOptions().dnsServers, "servers");
}

// Routes are grouped by server, in the order in which the bindings first name each server, and the
// processes inside a route keep the order of their bindings. Rome therefore comes before Oslo
// here, although Oslo is first in the server list.
void TestAppStateSettings::appRoutes()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo"), m_fixture->linkToListener("Rome")});
    const ServerConfig oslo = state().servers().at(0);
    const ServerConfig rome = state().servers().at(1);
    const auto binding = [](const QString& process, const QString& uid, bool enabled = true) {
        return AppBinding(
            {.id = newBindingId(), .process = process, .serverUid = uid, .label = {}, .enabled = enabled});
    };
    // The list is stored directly because addBinding takes a ServerConfig and could not name a
    // server that is gone.
    m_fixture->run(m_fixture->storage().setAppBindings({
        binding(QStringLiteral(" chat.exe "), rome.uid()),
        binding(QStringLiteral("mail.exe"), oslo.uid()),
        binding(QStringLiteral("game.exe"), rome.uid()),
        binding(QStringLiteral("old.exe"), QStringLiteral("gone#1")),
        binding(QStringLiteral("off.exe"), oslo.uid(), false),
        binding(QStringLiteral("   "), oslo.uid()),
    }));
    // Three of the six bindings drop out: gone#1 matches no server, off.exe is disabled, and the
    // name of three blanks is empty once trimmed. The other three make two routes, since chat.exe
    // and game.exe share Rome.
    const QList<AppRoute> routes = state().engineOptions().appRoutes;
    QCOMPARE(routes.size(), 2);
    QCOMPARE(routes[0].server.uid(), rome.uid());
    QCOMPARE(routes[0].processes, (QStringList{"chat.exe", "game.exe"}));
    QCOMPARE(routes[1].server.uid(), oslo.uid());
    QCOMPARE(routes[1].processes, QStringList{"mail.exe"});
}

// Runs while disconnected: the setting must reach both the store and the engine without starting a
// connection. Switching off and then on again checks both values, so neither half can pass on the
// starting value alone.
void TestAppStateSettings::killSwitchOnOnlyStores()
{
    QSignalSpy changes(&state(), &AppState::changed);
    m_fixture->run(state().setKillSwitch(false));
    QVERIFY(!m_fixture->storage().killSwitch());
    QVERIFY(!state().killSwitchEnabled());
    QVERIFY(!state().engine().killSwitch());
    m_fixture->run(state().setKillSwitch(true));
    QVERIFY(state().killSwitchEnabled());
    QVERIFY(state().engine().killSwitch());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(state().vpnState(), VpnState::disconnected);
}

void TestAppStateSettings::guardsThemeAndHome()
{
    QSignalSpy changes(&state(), &AppState::changed);
    // The fields of the argument are optional. The time zone is left out on purpose, to show that
    // a field not given is not written as false.
    m_fixture->run(state().setGuard({.dns = true, .ipv6 = true, .lan = true, .quic = true, .webRtc = true}));
    Storage& store = m_fixture->storage();
    QVERIFY(store.dnsGuard() && store.ipv6Guard() && store.lanGuard() && store.quicGuard() && store.webRtcGuard());
    QVERIFY(store.timezoneGuard()); // not given: as stored
    // The reverse of the call above: only the time zone is given, and the DNS guard switched on
    // before must survive.
    m_fixture->run(state().setGuard({.timezone = false}));
    QVERIFY(!store.timezoneGuard());
    QVERIFY(store.dnsGuard());
    // Disconnected: no check runs.
    QCOMPARE(state().leakReport(), LeakReport::allOff());

    m_fixture->run(state().setThemeMode(AppThemeMode::light));
    QCOMPARE(state().themeMode(), AppThemeMode::light);
    m_fixture->run(state().setDetailedHome(true));
    QVERIFY(store.detailedHome());
    // Two setGuard calls, one theme change and one home change make four. A call sends a single
    // notice however many guards it carries; the first one carried five.
    QCOMPARE(changes.size(), 4);
}

// setLaunchAtLogin answers nullopt on success and a sentence to show on failure, so the
// comparisons with nullopt are the success checks.
void TestAppStateSettings::launchAtLogin()
{
    QVERIFY(!state().launchAtLogin());
    QCOMPARE(m_fixture->run(state().setLaunchAtLogin(true)), std::nullopt);
    QVERIFY(state().launchAtLogin());
    // Looks past AppState at the entry itself: a reg query exits with 0 when the value exists.
    QVERIFY(korvtest::reg({"query", AutoStart::runKey, "/v", AutoStart::valueName}).exitCode == 0);

    // A new run reads the real entry at start-up.
    AppState& fresh = m_fixture->restart();
    m_fixture->bootstrap();
    // Waits instead of comparing once, because the start-up read of the entry may end after
    // bootstrap has returned.
    QTRY_VERIFY(fresh.launchAtLogin());

    QCOMPARE(m_fixture->run(fresh.setLaunchAtLogin(false)), std::nullopt);
    QVERIFY(!fresh.launchAtLogin());
}

// The shell fragment exits with 1 for adding and deleting, in either letter case, and lets other
// verbs past the case. Reading the entry is thus not refused, which lets the state show the true
// value after the failed change.
void TestAppStateSettings::launchAtLoginRefused()
{
    // The registry refuses every change: the answer says so and the state shows what is really there.
    CommandRunner::setCommandFolder(
        korvtest::commandFolderWith(m_fixture->folder(), R"(case "$1" in add|delete|ADD|DELETE) exit 1;; esac)"));
    const std::optional<QString> refused = m_fixture->run(state().setLaunchAtLogin(true));
    QCOMPARE(refused,
             std::optional(QStringLiteral("The startup entry could not be changed. A security policy or "
                                          "another program may be managing it.")));
    QVERIFY(!state().launchAtLogin());
}

// Each pair names one process once blanks are trimmed and case is ignored. The second row needs
// case folding beyond ASCII: a comparison that folds only a to z would keep ärger.exe and
// Ärger.exe as two bindings.
void TestAppStateSettings::addBindingReplacesTheSameProcess_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("added");
    QTest::newRow("case and blanks") << "foo.exe"
                                     << " Foo.EXE ";
    QTest::newRow("non-ASCII letters") << QStringLiteral("ärger.exe") << QStringLiteral("Ärger.exe");
}

// Adding a binding for a process that already has one drops the old binding and appends the new
// one, so other.exe moves up to index 0. An update in place would leave it at index 1.
void TestAppStateSettings::addBindingReplacesTheSameProcess()
{
    QFETCH(QString, stored);
    QFETCH(QString, added);
    m_fixture->importLinks({m_fixture->linkToListener("Oslo"), m_fixture->linkToListener("Rome")});
    const ServerConfig oslo = state().servers().at(0);
    const ServerConfig rome = state().servers().at(1);
    m_fixture->run(state().addBinding(stored, oslo, QStringLiteral("Old")));
    m_fixture->run(state().addBinding(QStringLiteral("other.exe"), oslo, QString()));
    QSignalSpy changes(&state(), &AppState::changed);
    m_fixture->run(state().addBinding(added, rome, QStringLiteral("New")));
    // Dropping the old binding and adding the new one count as one change, so views do not see a
    // list without the process in between.
    QCOMPARE(changes.size(), 1);
    const QList<AppBinding> bindings = state().appBindings();
    QCOMPARE(bindings.size(), 2);
    QCOMPARE(bindings[0].process(), QStringLiteral("other.exe"));
    // The name is stored trimmed but with its letter case kept: " Foo.EXE " becomes Foo.EXE, not
    // foo.exe.
    QCOMPARE(bindings[1].process(), added.trimmed());
    QCOMPARE(bindings[1].serverUid(), rome.uid());
    QCOMPARE(bindings[1].label(), QStringLiteral("New"));
    QVERIFY(bindings[1].enabled());
}

// Edits find a binding by its id and keep the order of the list, so the ids in this first snapshot
// and the indexes 0 to 2 stay good until the removal at the end.
void TestAppStateSettings::bindingEdits()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo"), m_fixture->linkToListener("Rome")});
    const ServerConfig oslo = state().servers().at(0);
    const ServerConfig rome = state().servers().at(1);
    for (const char* process : {"a.exe", "b.exe", "c.exe"}) {
        m_fixture->run(state().addBinding(QString::fromLatin1(process), oslo, QString()));
    }
    const QList<AppBinding> added = state().appBindings();
    m_fixture->run(state().setBindingServer(added[1].id(), rome));
    QCOMPARE(state().appBindings()[1].serverUid(), rome.uid());
    QCOMPARE(state().appBindings()[0].serverUid(), oslo.uid());
    m_fixture->run(state().setBindingEnabled(added[0].id(), false));
    QVERIFY(!state().appBindings()[0].enabled());
    // Switched on again so that the next step can show stopBindings leaving a.exe alone.
    m_fixture->run(state().setBindingEnabled(added[0].id(), true));
    m_fixture->run(state().stopBindings({added[2].id()}));
    QCOMPARE(state().appBindings()[2].enabled(), false);
    QCOMPARE(state().appBindings()[0].enabled(), true);
    // At this point a.exe and b.exe are enabled and c.exe is already stopped. Stopping them all
    // keeps the three in the list; only the flag changes.
    m_fixture->run(state().stopAllBindings());
    for (const AppBinding& binding : state().appBindings()) {
        QVERIFY(!binding.enabled());
    }
    // Removes the first and the last, so the survivor moves from index 1 to 0 and is recognised by
    // its id.
    m_fixture->run(state().removeBindings({added[0].id(), added[2].id()}));
    QCOMPARE(state().appBindings().size(), 1);
    QCOMPARE(state().appBindings()[0].id(), added[1].id());
}

void TestAppStateSettings::bindingEditsThatChangeNothingWriteNothing()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    const ServerConfig oslo = state().servers().at(0);
    m_fixture->run(state().addBinding(QStringLiteral("a.exe"), oslo, QString()));
    const QString id = state().appBindings().first().id();
    // Stops the binding during the set-up, so that disabling or stopping it later asks for what
    // already holds.
    m_fixture->run(state().stopBindings({id}));
    // Taken after a flush, so the set-up's own writes are in the baseline and cannot show up later
    // as a difference.
    const QByteArray before = prefsBytes();
    QSignalSpy changes(&state(), &AppState::changed);
    m_fixture->run(state().setBindingServer(id, oslo)); // the same server
    m_fixture->run(state().setBindingEnabled(id, false)); // the same value
    m_fixture->run(state().setBindingEnabled(QStringLiteral("unknown"), true));
    // A repeated id and an unknown one in the same list must not count as changes either.
    m_fixture->run(state().stopBindings({id, id, QStringLiteral("unknown")}));
    m_fixture->run(state().removeBindings({QStringLiteral("unknown"), QStringLiteral("unknown")}));
    QCOMPARE(changes.size(), 0);
    // The spy would miss a write made without a notice; comparing the file's bytes covers that.
    QCOMPARE(prefsBytes(), before);
}

void TestAppStateSettings::updateCheck()
{
    // No panel account: no check.
    m_fixture->update.setUpdateAnswer(UpdateFixture::Answer::installable);
    // Pasted links give the state a server but no panel account. The panel already has an update
    // to offer, so the empty request list below shows that it was not asked.
    m_fixture->importLinks({m_fixture->linkToListener("Oslo")});
    m_fixture->run(state().checkForUpdate());
    QVERIFY(m_fixture->panelServer.requestsTo("/api/client/update").isEmpty());

    QVERIFY(m_fixture->signIn());
    m_fixture->run(state().checkForUpdate());
    QVERIFY(state().updateInfo().available());
    // 99.0.0 is what the update fixture announces when setUpdateAnswer is given no version.
    QCOMPARE(state().updateInfo().latest(), QStringLiteral("99.0.0"));
    QVERIFY(state().updateInfo().installable());
    QVERIFY(!state().updateDismissed());

    state().dismissUpdateNotice();
    QVERIFY(state().updateDismissed());
    m_fixture->run(state().checkForUpdate());
    QVERIFY(state().updateDismissed()); // the same version stays dismissed
    // A dismissal holds for the version it was given for. 99.1.0 is not the dismissed 99.0.0, so
    // the notice comes back.
    m_fixture->update.setUpdateAnswer(UpdateFixture::Answer::installable, QStringLiteral("99.1.0"));
    m_fixture->run(state().checkForUpdate());
    QVERIFY(!state().updateDismissed());
    QCOMPARE(state().updateInfo().latest(), QStringLiteral("99.1.0"));
}

// Runs three checks in a row: a good one, one the panel fails, and one that names no version. The
// failure must replace the notice with an error, and the next answer that can be read must clear
// that error.
void TestAppStateSettings::updateCheckError()
{
    QVERIFY(m_fixture->signIn());
    m_fixture->update.setUpdateAnswer(UpdateFixture::Answer::installable);
    m_fixture->run(state().checkForUpdate());
    QVERIFY(state().updateInfo().available());

    m_fixture->panelServer.route("/api/client/update", korvtest::FixtureReply::text("down", "text/plain", 503));
    m_fixture->run(state().checkForUpdate());
    QVERIFY(state().updateCheckError());
    QVERIFY(!state().updateCheckError()->isEmpty());
    QVERIFY(!state().updateInfo().available()); // the notice goes

    // An empty latest version is a check that succeeded and found nothing, not a failure.
    m_fixture->panelServer.route("/api/client/update", korvtest::FixtureReply::json(R"({"latest":""})"));
    m_fixture->run(state().checkForUpdate());
    QCOMPARE(state().updateCheckError(), std::nullopt);
}

void TestAppStateSettings::installUpdateRunsTheInstallerAfterItsDigest()
{
    QVERIFY(m_fixture->signIn());
    m_fixture->update.setUpdateAnswer(UpdateFixture::Answer::installable);
    m_fixture->run(state().checkForUpdate());
    QList<double> progress;
    const QObject watcher; // ends the connection before the list dies
    // The progress has a value only while a download runs, so notices sent outside one add nothing
    // to the list.
    QObject::connect(&state(), &AppState::changed, &watcher, [this, &progress] {
        if (state().updateProgress()) {
            progress.append(*state().updateProgress());
        }
    });
    // Started but not waited for yet. A QCoro task runs at once up to its first suspension, so the
    // progress is already 0.0 when the call returns.
    QCoro::Task<bool> installing = state().installUpdate();
    QCOMPARE(state().updateProgress(), std::optional(0.0));
    // The second call answers false while the first is suspended, and it must not disturb the
    // first, which still ends with true below.
    QVERIFY(!m_fixture->run(state().installUpdate())); // one download at a time
    QVERIFY(m_fixture->run(std::move(installing)));
    QCOMPARE(state().updateProgress(), std::nullopt);
    QCOMPARE(state().updateError(), std::nullopt);
    QCOMPARE(progress.first(), 0.0);
    QCOMPARE(progress.last(), 1.0);
    // The installer may leave its marker only after installUpdate has answered, hence the wait.
    QTRY_VERIFY(QFile::exists(m_fixture->markerPath()));
}

// withError tells two kinds of refusal apart. An update offered over plain http is turned down
// without an error, while a download that breaks off or fails its digest leaves one to show.
void TestAppStateSettings::installUpdateRefusals_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("withError");
    QTest::newRow("plain http download page") << "http" << false;
    QTest::newRow("download cut short") << "cut" << true;
    QTest::newRow("digest does not match") << "digest" << true;
}

void TestAppStateSettings::installUpdateRefusals()
{
    QFETCH(QString, answer);
    QFETCH(bool, withError);
    QVERIFY(m_fixture->signIn());
    if (answer == "http") {
        m_fixture->update.setUpdateAnswer(UpdateFixture::Answer::http);
    } else if (answer == "cut") {
        m_fixture->update.setUpdateAnswer(UpdateFixture::Answer::installable);
        m_fixture->update.setCutShort(true);
    } else {
        // Has the 64 hex digits of a SHA-256 digest, so the value is well formed and the refusal
        // comes from comparing it with the downloaded file.
        const QString zeros(64, QLatin1Char('0'));
        m_fixture->panel.setUpdateAnswer(QStringLiteral(R"({"latest":"99.0.0","url":"%1","sha256":"%2"})")
                                             .arg(m_fixture->update.installerUrl().toString(), zeros)
                                             .toUtf8());
    }
    m_fixture->run(state().checkForUpdate());
    // The check itself succeeds in all three rows; the refusal belongs to the install step.
    QVERIFY(state().updateInfo().available());
    QVERIFY(!m_fixture->run(state().installUpdate()));
    QCOMPARE(state().updateProgress(), std::nullopt);
    QCOMPARE(state().updateError().has_value(), withError);
    if (withError) {
        // The error is shown to the user, so it must be a plain message without the prefix of an
        // exception's text.
        QVERIFY(!state().updateError()->startsWith(QStringLiteral("Exception: ")));
    }
    QVERIFY(!QFile::exists(m_fixture->markerPath()));
}

// Built before main, which adds the suite under this name. The .moc include that follows is needed
// because a Q_OBJECT class is defined in a .cpp file.
const korvtest::SuiteRegistration testAppStateSettingsSuite{"test_app_state_settings",
                                                            korvtest::run<TestAppStateSettings>};

#include "test_app_state_settings.moc"
