// The application state's stages, sign-in, sources and refresh timers over the real registry, store, panel and
// subscription servers.
#include <chrono>
#include <memory>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "app_state_fixture.h"
#include "blocked_folder.h"
#include "suite_registry.h"
#include "test_json.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::AppStateFixture;
using korvtest::BlockedFolder;

// Moves the state between its checking, signed-out and signed-in stages by adding, refreshing and
// removing sources, and compares the server list, the store and the timers after each step.
// Signing in starts the heartbeat and refresh timers, adding a subscription only the refresh
// timer, and importing links neither. Time is under the cases' control: they advance the fixture's
// clock and fire its timers themselves. A later run is made with restart, whose returned reference
// is used from then on. Storage failures are made by blocking the data folder for the length of a
// scope.
class TestAppStateSources : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bootstrapWithoutSources();
    void bootstrapWithSourcesShowsTheShellFirst();
    void bootstrapRunsOnWhenTheRefreshFails();
    void unreadablePreferencesReadAsDefaults();
    void autoConnectNeedsAServerItsAccountAllows();
    void signInRemembers_data();
    void signInRemembers();
    void refusedSignIn_data();
    void refusedSignIn();
    void signInThatCannotBeStored();
    void signInWhoseRememberingFails();
    void deviceLimitThenRelease();
    void releaseDeviceRefusals();
    void logoutSignsOutAndClearsTheRefusal();
    void refreshMarksBusyAndTime();
    void refreshOnOpen();
    void heartbeat();
    void autoRefreshTick();
    void removeSources();
    void importConfigs();
    void addSubscription();
    void sourceOperations();
    void lastServerFollowsTheList();
    void pingsOfServersThatLeftArePruned();
    void origin();
    void disposeStopsEverything();

private:
    // Goes through m_fixture at each call, because some cases replace the fixture halfway through.
    AppState& state() { return m_fixture->state(); }
    // The store's folder inside the fixture's own. A BlockedFolder on it makes the store's writes
    // fail for as long as the block lives.
    QString storeFolder() const { return QDir(m_fixture->folder()).filePath(QStringLiteral("data")); }

    std::unique_ptr<AppStateFixture> m_fixture;
};

void TestAppStateSources::init()
{
    m_fixture = std::make_unique<AppStateFixture>();
}

void TestAppStateSources::cleanup()
{
    m_fixture.reset();
}

// Without a source there is nothing to fetch or keep alive, so the start-up goes from checking to
// signed out, starts neither timer and records no refresh time.
void TestAppStateSources::bootstrapWithoutSources()
{
    QCOMPARE(state().stage(), AuthStage::checking);
    m_fixture->bootstrap();
    QCOMPARE(state().stage(), AuthStage::loggedOut);
    QCOMPARE(state().brand(), QStringLiteral("Korvandish"));
    QVERIFY(!m_fixture->timers.running(TimerKind::heartbeat));
    QVERIFY(!m_fixture->timers.running(TimerKind::refresh));
    QVERIFY(!state().lastRefresh());
}

void TestAppStateSources::bootstrapWithSourcesShowsTheShellFirst()
{
    // Stored by the first run, so that the restarted state finds a source at start-up.
    QCOMPARE(m_fixture->addSubscription("/sub", {m_fixture->linkToListener("Oslo")}), std::nullopt);
    AppState& fresh = m_fixture->restart();
    // Gets one entry for each notice sent while signed in, telling whether a refresh had ended by
    // then. The first entry shows what a view sees when it is first told of the signed-in stage.
    QList<bool> refreshedAtNotice;
    const QObject watcher; // ends the connection before the list dies
    QObject::connect(&fresh, &AppState::changed, &watcher, [&fresh, &refreshedAtNotice] {
        if (fresh.stage() == AuthStage::loggedIn) {
            refreshedAtNotice.append(fresh.lastRefresh().has_value());
        }
    });
    // Adding the subscription has already fetched this path, so the start-up's fetch is counted
    // from here.
    const int before = int(m_fixture->web.requestsTo("/sub").size());
    m_fixture->bootstrap();
    QCOMPARE(fresh.stage(), AuthStage::loggedIn);
    QVERIFY(!refreshedAtNotice.isEmpty());
    QCOMPARE(refreshedAtNotice.first(), false); // the shell shows before the first refresh ends
    // The clock moves only when a case advances it, so the recorded time can be compared for
    // equality.
    QCOMPARE(fresh.lastRefresh(), std::optional(m_fixture->clock.now()));
    QCOMPARE(m_fixture->web.requestsTo("/sub").size(), before + 1);
    // Both timers run after a start-up with only a subscription, whereas adding a subscription to
    // a running state starts the refresh timer alone.
    QCOMPARE(m_fixture->timers.interval(TimerKind::heartbeat), 45s);
    QCOMPARE(m_fixture->timers.interval(TimerKind::refresh), 300s);
    QCOMPARE(fresh.servers().size(), 1);
}

void TestAppStateSources::bootstrapRunsOnWhenTheRefreshFails()
{
    QCOMPARE(m_fixture->addSubscription("/sub", {m_fixture->linkToListener("Oslo")}), std::nullopt);
    AppState& fresh = m_fixture->restart();
    {
        // The refresh as a whole fails: its result cannot be stored.
        const BlockedFolder blocked(storeFolder());
        // Has to come before bootstrap: it covers only messages logged after it, and it fails the
        // test if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^refresh failed: "));
        m_fixture->bootstrap();
    }
    // The failed refresh is logged and the start-up still finishes. The stored source is enough to
    // be signed in, and the timers run, so a later tick can try again; only the refresh time stays
    // empty.
    QCOMPARE(fresh.stage(), AuthStage::loggedIn);
    QVERIFY(!fresh.lastRefresh());
    QVERIFY(m_fixture->timers.running(TimerKind::heartbeat));
    QVERIFY(m_fixture->timers.running(TimerKind::refresh));
}

// None of the six stored values can be read as the type its key needs. A bad value is reported
// when its key is read and the default is used instead, so each expected warning is announced just
// before the call that reads that key.
void TestAppStateSources::unreadablePreferencesReadAsDefaults()
{
    // Destroys init's fixture before the next one is built. Assigning the new one directly would
    // construct it while the old one is still alive.
    m_fixture.reset();
    m_fixture = std::make_unique<AppStateFixture>(AppStateFixture::Options{
        .rawPreferences = R"({"brand": 7, "auto_connect": "yes", "last_server_id": "x", "theme_mode": 3,
                              "kill_switch": "on", "tunnel_mode_vpn": 1})"});
    // The unreadable last server reads as none: the first server takes its place.
    QTest::ignoreMessage(QtWarningMsg, "preference unreadable: last_server_id");
    m_fixture->importLinks({m_fixture->linkToListener("Oslo"), m_fixture->linkToListener("Rome")});
    QCOMPARE(state().selectedServer()->displayName(), QStringLiteral("Oslo"));
    // The first server's id now stands in the store in place of the unreadable value.
    QCOMPARE(m_fixture->storage().lastServerId(), std::optional(state().servers().first().id()));

    AppState& fresh = m_fixture->restart();
    // bootstrap reads both of these keys, so both warnings are announced ahead of it.
    QTest::ignoreMessage(QtWarningMsg, "preference unreadable: brand");
    QTest::ignoreMessage(QtWarningMsg, "preference unreadable: auto_connect");
    m_fixture->bootstrap();
    QCOMPARE(fresh.brand(), QStringLiteral("Korvandish"));
    QCOMPARE(fresh.stage(), AuthStage::loggedIn);
    QVERIFY(!fresh.wantConnected());
    // The getter reads this key itself, so its warning belongs here and not to bootstrap. An
    // unreadable mode is not taken as VPN, so no elevation is asked for.
    QTest::ignoreMessage(QtWarningMsg, "preference unreadable: tunnel_mode_vpn");
    QVERIFY(!fresh.needsElevation());
    QTest::ignoreMessage(QtWarningMsg, "preference unreadable: kill_switch");
    // The kill switch defaults to on, while auto-connect above defaults to off.
    QVERIFY(fresh.killSwitchEnabled());
    QTest::ignoreMessage(QtWarningMsg, "preference unreadable: theme_mode");
    QCOMPARE(fresh.themeMode(), AppThemeMode::system);
}

// Auto-connect stays switched on throughout, yet no connection is wanted in either half: first the
// account may not connect, then it may but has no server.
void TestAppStateSources::autoConnectNeedsAServerItsAccountAllows()
{
    // Stored before the sign-in, because a sign-in is one of the moments at which auto-connect
    // could act.
    m_fixture->run(m_fixture->storage().setAutoConnect(true));
    m_fixture->panel.addAccount("alice", "secret");
    m_fixture->panel.setCanConnect("alice", false, QStringLiteral("Your plan has ended."));
    QVERIFY(m_fixture->signIn());
    QCOMPARE(state().stage(), AuthStage::loggedIn);
    QVERIFY(!state().wantConnected());
    QVERIFY(!state().connecting());
    QCOMPARE(state().blockedReason(), std::optional(QStringLiteral("Your plan has ended.")));

    // A signed-in account without servers: nothing to connect at start-up either.
    m_fixture->panel.setCanConnect("alice", true);
    m_fixture->panel.setServers("alice", {});
    // The new run finds the account in the store and learns of the emptied server list through its
    // start-up refresh.
    AppState& fresh = m_fixture->restart();
    m_fixture->bootstrap();
    QCOMPARE(fresh.stage(), AuthStage::loggedIn);
    QVERIFY(fresh.servers().isEmpty());
    QVERIFY(!fresh.wantConnected());
}

// The sign-in succeeds in both rows. Without the choice to remember, the typed name and password
// are simply left out of the store.
void TestAppStateSources::signInRemembers_data()
{
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QString>("savedName");
    QTest::addColumn<QString>("savedPassword");
    QTest::newRow("remember") << true << "alice"
                              << "secret";
    QTest::newRow("forget") << false << ""
                            << "";
}

void TestAppStateSources::signInRemembers()
{
    QFETCH(bool, remember);
    m_fixture->bootstrap();
    m_fixture->panel.addAccount("alice", "secret");
    QSignalSpy changes(&state(), &AppState::changed);
    // The name is typed with blanks around it; the saved name and the profile below show that it
    // is trimmed.
    const bool ok = m_fixture->run(
        state().login(m_fixture->panelAddress(), QStringLiteral("  alice "), QStringLiteral("secret"), remember));
    QVERIFY(ok);
    QVERIFY(!state().busy());
    QCOMPARE(state().stage(), AuthStage::loggedIn);
    QVERIFY(!state().loginError());
    QCOMPARE(m_fixture->storage().rememberMe(), remember);
    QTEST(m_fixture->storage().savedUsername(), "savedName");
    QTEST(m_fixture->storage().savedPassword(), "savedPassword");
    QCOMPARE(m_fixture->timers.interval(TimerKind::heartbeat), 45s);
    QCOMPARE(m_fixture->timers.interval(TimerKind::refresh), 300s);
    // The fixture's panel gives a new account two servers unless setServers says otherwise.
    QCOMPARE(state().servers().size(), 2);
    QVERIFY(state().api());
    QCOMPARE(state().profile()->username(), QStringLiteral("alice"));
    // A lower bound and not an exact count: the case asks for a notice at the start and one at the
    // end, and leaves room for others.
    QVERIFY(changes.size() >= 2);
}

// The address column picks a set-up and is not itself an address; rows without a name in it use
// the panel's real address. panelFailure tells whether the refusal also comes as an exception
// object: the plain-http and already-signed-in rows leave only a sentence.
void TestAppStateSources::refusedSignIn_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("signedInBefore");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("panelFailure");

    QTest::newRow("wrong password") << ""
                                    << "wrong" << false << "Wrong user name or password." << true;
    QTest::newRow("plain http only") << "guessed"
                                     << "secret" << false << SourceRegistry::plainHttpOnly << false;
    QTest::newRow("already signed in") << ""
                                       << "secret" << true << "That account is already signed in." << false;
    QTest::newRow("user-info in the address") << "user-info"
                                              << "secret" << false << PanelApi::userInfoRefused << true;
    QTest::newRow("answer past the value bound")
        << "wide"
        << "secret" << false << "The panel sent an answer this app cannot read." << true;
}

// Whatever the reason for the refusal, the state must end as it was before the attempt. Stage,
// remember choice and source count are therefore taken before the login and compared afterwards,
// along with the empty saved name and password.
void TestAppStateSources::refusedSignIn()
{
    QFETCH(QString, address);
    QFETCH(QString, password);
    QFETCH(bool, signedInBefore);
    QFETCH(QString, error);
    QFETCH(bool, panelFailure);
    if (address == "guessed") {
        // The address is guessed https first; both guesses land on the plain-http panel.
        const auto port = std::make_shared<quint16>(0);
        m_fixture.reset();
        m_fixture =
            std::make_unique<AppStateFixture>(AppStateFixture::Options{.adjust = [port](AppStateOptions& options) {
                options.registry.candidates = [port](const QString& typed) {
                    PanelApi::Candidates candidates = PanelApi::baseUrlCandidates(typed);
                    for (QString& url : candidates.urls) {
                        // Replaces host and port and keeps each candidate's scheme, so the https
                        // guess reaches a server that speaks only plain http.
                        url.replace(QLatin1String("panel.example.test"), QStringLiteral("127.0.0.1:%1").arg(*port));
                    }
                    return candidates;
                };
            }});
        *port = m_fixture->panelServer.port();
    }
    m_fixture->bootstrap();
    m_fixture->panel.addAccount("alice", "secret");
    if (signedInBefore) {
        // The helper signs in without remembering, so the empty saved name and password checked
        // below hold for this row too.
        QVERIFY(m_fixture->signIn());
    }
    if (address == "wide") {
        // A token and ten million empty server entries: once read into 6 GB and signed in.
        m_fixture->panelServer.route("/api/client/login",
                                     korvtest::FixtureReply::json(R"({"token":"t","profile":{},"servers":)"
                                                                  + korvtest::wideArray(10'000'000, "{}") + "}"));
    }
    // Taken after the set-up, because the row that is already signed in has a source by now.
    const qsizetype sourcesBefore = state().registry().sources().size();
    const AuthStage stageBefore = state().stage();
    const bool rememberBefore = m_fixture->storage().rememberMe();
    QString typed = address == "guessed" ? QStringLiteral("panel.example.test") : m_fixture->panelAddress();
    if (address == "user-info") {
        typed.replace(QLatin1String("http://"), QLatin1String("http://alice:secret@"));
    }
    // Drops what the set-up sent, so the last check sees only the requests of this login.
    m_fixture->panelServer.clearRequests();
    const bool ok = m_fixture->run(state().login(typed, QStringLiteral("alice"), password, true));
    QVERIFY(!ok);
    QVERIFY(!state().busy());
    QCOMPARE(state().loginError(), std::optional(error));
    QCOMPARE(state().loginException().has_value(), panelFailure);
    QCOMPARE(state().stage(), stageBefore);
    // Nothing remembered: the choice stays as it was, no name or password is stored.
    QCOMPARE(m_fixture->storage().rememberMe(), rememberBefore);
    QCOMPARE(m_fixture->storage().savedUsername(), QString());
    QCOMPARE(m_fixture->storage().savedPassword(), QString());
    QCOMPARE(state().registry().sources().size(), sourcesBefore);
    // The store is compared as well as the registry: a source taken back in memory but left on
    // disk would return at the next start.
    QCOMPARE(m_fixture->storage().sources().size(), sourcesBefore);
    // Only this row demands that nothing was sent; the wrong password, for one, is refused by the
    // panel's own answer.
    if (address == "user-info") {
        QVERIFY(m_fixture->panelServer.requests().isEmpty());
    }
}

// The panel accepts the account but the store cannot keep it, and that counts as a failed sign-in:
// the stage stays signed out and the error is shown instead of thrown.
void TestAppStateSources::signInThatCannotBeStored()
{
    m_fixture->bootstrap();
    m_fixture->panel.addAccount("alice", "secret");
    // Declared outside the block, so the result can be checked once the folder is usable again.
    std::optional<bool> ok;
    {
        const BlockedFolder blocked(storeFolder());
        ok = m_fixture->run(state().login(m_fixture->panelAddress(), "alice", "secret", false));
    }
    QCOMPARE(ok, std::optional(false));
    QVERIFY(!state().busy());
    QVERIFY(state().loginError());
    // The wording is left open; the case asks only for a complete sentence.
    QVERIFY2(state().loginError()->endsWith(u'.'), qPrintable(*state().loginError()));
    QCOMPARE(state().stage(), AuthStage::loggedOut);
}

void TestAppStateSources::signInWhoseRememberingFails()
{
    m_fixture->bootstrap();
    m_fixture->panel.addAccount("alice", "secret");
    // The account is stored (its profile is the last of its writes); the store breaks before the choice to
    // remember is written; the folder is back once that write has failed.
    std::optional<BlockedFolder> blocked;
    bool failedOnce = false;
    Storage& storage = m_fixture->storage();
    // Declared after the variables the callback captures, so it is destroyed first and the
    // connection ends while they still exist.
    const QObject watcher;
    // Called after each write of the store. Nothing happens until a cached profile exists; then
    // the folder is blocked, so the next write fails. That failure lifts the block and sets
    // failedOnce, which keeps the second branch from blocking the folder again.
    QObject::connect(&storage, &Storage::writeFinished, &watcher, [&](quint64, const QString& error) {
        if (blocked && !error.isEmpty()) {
            blocked.reset();
            failedOnce = true;
        } else if (!blocked && !failedOnce && !storage.cachedSourceProfiles().isEmpty()) {
            blocked.emplace(storeFolder());
        }
    });
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^remember sign-in failed: The file .* could not be written"));
    const bool ok = m_fixture->run(state().login(m_fixture->panelAddress(), "alice", "secret", true));
    // Without this check the case could pass although no write had failed.
    QVERIFY(failedOnce);
    // Remembering is an extra: its failure is logged and the sign-in stands. When the account
    // itself cannot be stored, the sign-in fails instead.
    QVERIFY(ok);
    QVERIFY(!state().busy());
    QVERIFY(!state().loginError());
    QCOMPARE(state().stage(), AuthStage::loggedIn);
    QCOMPARE(state().servers().size(), 2);
    // Starts again from disk, which shows that the account was stored before the folder was
    // blocked.
    AppState& fresh = m_fixture->restart();
    m_fixture->bootstrap();
    QCOMPARE(fresh.stage(), AuthStage::loggedIn);
}

void TestAppStateSources::deviceLimitThenRelease()
{
    m_fixture->bootstrap();
    // The last argument is the account's device limit. The device added next takes the only place,
    // so signing in from here is refused.
    m_fixture->panel.addAccount("alice", "secret", 1);
    m_fixture->panel.addDevice("alice", {.id = "old-laptop", .name = "Old laptop"});
    QVERIFY(!m_fixture->signIn()); // keeps the panel's device limit
    QVERIFY(state().loginException());
    QVERIFY(state().loginException()->isDeviceLimit());
    QCOMPARE(state().loginException()->devices().size(), 1);

    // Not signed in yet: a throw-away client at the address just tried, with the typed credentials.
    const std::optional<QString> released = m_fixture->run(
        state().releaseDevice(QStringLiteral("old-laptop"), QStringLiteral(" alice "), QStringLiteral("secret")));
    // nullopt means released; a failure would be a sentence. The name was typed with blanks around
    // it and is still accepted.
    QCOMPARE(released, std::nullopt);
    // A release that worked also clears the refusal, although nobody is signed in yet.
    QVERIFY(!state().loginException());
    QVERIFY(!state().loginError());
    QVERIFY(m_fixture->panel.devices("alice").isEmpty());
    // The one place is free now, so the same sign-in passes.
    QVERIFY(m_fixture->signIn());
}

// A failed release answers with a sentence in both halves; what differs is who wrote it, the app
// or the panel.
void TestAppStateSources::releaseDeviceRefusals()
{
    m_fixture->bootstrap();
    // No account and no address at all: the client's own sentence.
    const std::optional<QString> nowhere = m_fixture->run(state().releaseDevice(QStringLiteral("any")));
    QVERIFY(nowhere);
    QVERIFY2(nowhere->endsWith(u'.'), qPrintable(*nowhere));

    // Signed in: the account's client, and the panel's refusal as the answer.
    QVERIFY(m_fixture->signIn());
    // No device named phone was added. The refusal is set for that id, so the panel's 403 sentence
    // must come back word for word.
    m_fixture->panel.refuseRelease("phone", 403, QStringLiteral("That device is still in use."));
    const std::optional<QString> refused = m_fixture->run(state().releaseDevice(QStringLiteral("phone")));
    QCOMPARE(refused, std::optional(QStringLiteral("That device is still in use.")));
}

void TestAppStateSources::logoutSignsOutAndClearsTheRefusal()
{
    m_fixture->bootstrap();
    QVERIFY(m_fixture->signIn());
    // Copied before the logout, because the account that holds the token is gone afterwards.
    const QByteArray token = state().registry().accounts().first().token()->toUtf8();
    // Bob is not known to this panel.
    QVERIFY(!m_fixture->run(state().login(m_fixture->panelAddress(), "bob", "wrong", false)));
    // The refused second account leaves an error showing while the first stays signed in, which
    // gives the logout something to clear.
    QVERIFY(state().loginError());
    m_fixture->run(state().logout());
    QCOMPARE(state().stage(), AuthStage::loggedOut);
    QVERIFY(!state().loginError());
    QVERIFY(!state().loginException());
    QVERIFY(state().registry().sources().isEmpty());
    // Asks the panel itself: dropping the token only on this side would leave it valid there.
    QVERIFY(!m_fixture->panel.tokenValid(token));
    QVERIFY(!m_fixture->timers.running(TimerKind::heartbeat));
    QVERIFY(!m_fixture->timers.running(TimerKind::refresh));
}

void TestAppStateSources::refreshMarksBusyAndTime()
{
    // Nothing to refresh: nothing happens.
    QSignalSpy idle(&state(), &AppState::changed);
    m_fixture->run(state().refresh());
    QCOMPARE(idle.size(), 0);

    QCOMPARE(m_fixture->addSubscription("/sub", {m_fixture->linkToListener("Oslo")}), std::nullopt);
    QList<bool> busy;
    const QObject watcher;
    QObject::connect(&state(), &AppState::changed, &watcher, [this, &busy] { busy.append(state().busy()); });
    // Moves the clock on, so the time compared below cannot be one left from adding the
    // subscription.
    m_fixture->clock.advance(90s);
    m_fixture->run(state().refresh());
    // The first notice already shows busy and the last shows it over, so a view that follows the
    // notices does not keep a busy sign.
    QCOMPARE(busy.first(), true);
    QCOMPARE(busy.last(), false);
    QVERIFY(!state().busy());
    QCOMPARE(state().lastRefresh(), std::optional(m_fixture->clock.now()));

    // A refresh that cannot be stored passes its failure on and is not busy afterwards.
    const BlockedFolder blocked(storeFolder());
    // Here the failure reaches the caller as an exception, while bootstrap logs the same failure
    // and carries on. The flag must be cleared on this path too.
    QVERIFY_THROWS_EXCEPTION(StorageError, m_fixture->run(state().refresh()));
    QVERIFY(!state().busy());
}

// Opening the window refreshes only when the last refresh is at least 30 seconds old. At 29,999 ms
// nothing is fetched; one millisecond more makes 30,000 and the refresh runs.
void TestAppStateSources::refreshOnOpen()
{
    QCOMPARE(m_fixture->addSubscription("/sub", {m_fixture->linkToListener("Oslo")}), std::nullopt);
    // Sets the moment from which the 30 seconds are counted.
    m_fixture->run(state().refresh(true));
    const int fetched = int(m_fixture->web.requestsTo("/sub").size());
    // Counts starts and not whether the timers run, so that a restart of a running timer shows as
    // well.
    const int heartbeats = m_fixture->timers.starts(TimerKind::heartbeat);
    const int refreshes = m_fixture->timers.starts(TimerKind::refresh);

    m_fixture->clock.advance(29'999ms);
    m_fixture->run(state().refreshOnOpen());
    QCOMPARE(m_fixture->web.requestsTo("/sub").size(), fetched);
    QCOMPARE(m_fixture->timers.starts(TimerKind::heartbeat), heartbeats);

    m_fixture->clock.advance(1ms);
    m_fixture->run(state().refreshOnOpen());
    QCOMPARE(m_fixture->web.requestsTo("/sub").size(), fetched + 1);
    QCOMPARE(state().lastRefresh(), std::optional(m_fixture->clock.now()));
    // The refresh on opening starts both timers anew, so their next ticks are counted from now and
    // do not follow right after this fetch.
    QCOMPARE(m_fixture->timers.starts(TimerKind::heartbeat), heartbeats + 1);
    QCOMPARE(m_fixture->timers.starts(TimerKind::refresh), refreshes + 1);

    // Again at once: nothing.
    m_fixture->run(state().refreshOnOpen());
    QCOMPARE(m_fixture->web.requestsTo("/sub").size(), fetched + 1);
}

// Two accounts on one panel are told apart by their answers: one cannot be read, the other blocks
// its account. The bad answer must not keep the other from being applied.
void TestAppStateSources::heartbeat()
{
    m_fixture->bootstrap();
    m_fixture->panel.addAccount("alice", "secret");
    m_fixture->panel.addAccount("bob", "hunter2");
    QVERIFY(m_fixture->signIn());
    QVERIFY(m_fixture->signIn("bob", "hunter2"));
    // Listed in the order of signing in: index 0 is alice, index 1 is bob.
    const QList<LocationSource> accounts = state().registry().accounts();
    QCOMPARE(accounts.size(), 2);

    // Alice's heartbeat answer is malformed: only her account is skipped.
    m_fixture->panel.setHeartbeatReply("alice", korvtest::FixtureReply::json(R"({"can_connect": "maybe"})"));
    m_fixture->panel.setCanConnect("bob", false, QStringLiteral("Payment overdue."));
    m_fixture->panel.setProfileFields("bob", {{"note", "renew soon"}});
    QSignalSpy changes(&state(), &AppState::changed);
    // Runs the timer's handler at once and waits for the work it starts, so the case does not sit
    // through a real interval.
    m_fixture->run(m_fixture->timers.fire(TimerKind::heartbeat));
    QVERIFY(!changes.isEmpty());
    QCOMPARE(state().registry().profileOf(accounts[1].id())->note(), QStringLiteral("renew soon"));
    QCOMPARE(state().registry().blockedReasonOf(accounts[1].id()), std::optional(QStringLiteral("Payment overdue.")));
    // An unreadable can_connect is not taken as a refusal, so alice is not blocked.
    QCOMPARE(state().registry().blockedReasonOf(accounts[0].id()), std::nullopt);
    // No tunnel runs through bob's servers: nothing is taken down and no error shows.
    QVERIFY(!state().connectionError());
}

void TestAppStateSources::autoRefreshTick()
{
    QCOMPARE(m_fixture->addSubscription("/sub", {m_fixture->linkToListener("Oslo")}), std::nullopt);
    QVERIFY(!m_fixture->timers.running(TimerKind::heartbeat)); // a subscription starts only the refresh timer
    // Changes only what the server hands out; the state still knows one server until the tick.
    m_fixture->serveSubscription("/sub", {m_fixture->linkToListener("Oslo"), m_fixture->linkToListener("Rome")});
    // Makes the new refresh time differ from the old one. The tick itself comes from fire.
    m_fixture->clock.advance(300s);
    m_fixture->run(m_fixture->timers.fire(TimerKind::refresh));
    QCOMPARE(state().servers().size(), 2);
    QCOMPARE(state().lastRefresh(), std::optional(m_fixture->clock.now()));
}

void TestAppStateSources::removeSources()
{
    m_fixture->bootstrap();
    QVERIFY(m_fixture->signIn());
    QCOMPARE(m_fixture->importLinks({m_fixture->linkToListener("Oslo")}).added, 1);
    // Index 0 is the panel account and index 1 the pasted links, in the order in which they were
    // added.
    const QList<LocationSource> sources = state().registry().sources();
    QCOMPARE(sources.size(), 2);

    // Takes the account away and leaves the pasted link. One remaining source is enough to stay
    // signed in, and the heartbeat timer keeps running.
    m_fixture->run(state().removeSources({sources[0].id()}));
    QCOMPARE(state().stage(), AuthStage::loggedIn);
    QVERIFY(m_fixture->timers.running(TimerKind::heartbeat));
    QCOMPARE(state().servers().size(), 1);

    // With the last source gone the state is signed out, both timers stop and no server stays
    // selected.
    m_fixture->run(state().removeSources({sources[1].id()}));
    QCOMPARE(state().stage(), AuthStage::loggedOut);
    QVERIFY(!m_fixture->timers.running(TimerKind::heartbeat));
    QVERIFY(!m_fixture->timers.running(TimerKind::refresh));
    QVERIFY(!state().selectedServer());
}

void TestAppStateSources::importConfigs()
{
    m_fixture->bootstrap();
    const ImportOutcome nothing = m_fixture->run(state().importConfigs(QStringLiteral("not a link")));
    QVERIFY(nothing.error);
    QCOMPARE(state().stage(), AuthStage::loggedOut);
    QVERIFY(!state().busy());

    // One good and one broken link make a partial import, which counts as a success: the good one
    // is kept and the broken one is listed as skipped.
    const ImportOutcome outcome = m_fixture->importLinks({m_fixture->linkToListener("Oslo"), "vless://broken"});
    QCOMPARE(outcome.added, 1);
    QCOMPARE(outcome.skipped.size(), 1);
    QCOMPARE(state().stage(), AuthStage::loggedIn);
    QVERIFY(!state().busy());
    // Pasted links have no server to ask again, so the import starts no timer although it signs
    // the state in.
    QVERIFY(!m_fixture->timers.running(TimerKind::heartbeat));
    QVERIFY(!m_fixture->timers.running(TimerKind::refresh));
    // Nothing was selected by hand: the first server of the list is stored as the last server.
    QCOMPARE(m_fixture->storage().lastServerId(), std::optional(state().servers().first().id()));

    // The store fails: the failure passes on and busy ends.
    const BlockedFolder blocked(storeFolder());
    QVERIFY_THROWS_EXCEPTION(StorageError, m_fixture->importLinks({m_fixture->linkToListener("Rome")}));
    QVERIFY(!state().busy());
}

void TestAppStateSources::addSubscription()
{
    m_fixture->bootstrap();
    // No one listens on this port, so the first fetch fails and the source must not be kept.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/sub").arg(m_fixture->closedPort());
    const std::optional<QString> refused = m_fixture->run(state().addSubscription(closed, QStringLiteral("Gone")));
    QVERIFY(refused);
    QVERIFY(!state().busy());
    QCOMPARE(state().stage(), AuthStage::loggedOut);

    // A password in the address is neither sent nor stored.
    QString withUserInfo = m_fixture->serveSubscription("/sub", {m_fixture->linkToListener("Oslo")}).toString();
    // The address is served and would answer if asked, so the empty request list below shows a
    // refusal made before sending.
    withUserInfo.replace(QLatin1String("http://"), QLatin1String("http://ann:secret@"));
    m_fixture->web.clearRequests();
    QCOMPARE(m_fixture->run(state().addSubscription(withUserInfo, QStringLiteral("Mine"))),
             std::optional<QString>("Use a subscription address without a user name or password in it."));
    QVERIFY(m_fixture->web.requestsTo("/sub").isEmpty());
    QVERIFY(state().registry().sources().isEmpty());
    QVERIFY(m_fixture->storage().sources().isEmpty());
    QCOMPARE(state().stage(), AuthStage::loggedOut);

    {
        // The store fails: its sentence is the answer.
        const BlockedFolder blocked(storeFolder());
        // The fetch works and the write fails. Unlike importConfigs, which throws StorageError,
        // adding a subscription turns the failure into the sentence it returns.
        const std::optional<QString> unstored = m_fixture->addSubscription("/sub", {m_fixture->linkToListener("Oslo")});
        QVERIFY(unstored);
        QVERIFY2(unstored->endsWith(u'.'), qPrintable(*unstored));
        QVERIFY(!state().busy());
    }

    // The block has ended, so the same link can be stored now; the refused tries must not stand in
    // its way.
    QCOMPARE(m_fixture->addSubscription("/other", {m_fixture->linkToListener("Oslo")}), std::nullopt);
    QCOMPARE(state().stage(), AuthStage::loggedIn);
    QVERIFY(m_fixture->timers.running(TimerKind::refresh));
    QVERIFY(!m_fixture->timers.running(TimerKind::heartbeat));
}

void TestAppStateSources::sourceOperations()
{
    QCOMPARE(m_fixture->addSubscription("/sub", {m_fixture->linkToListener("Oslo")}), std::nullopt);
    m_fixture->importLinks({m_fixture->linkToListener("Rome")});
    // In the order of adding: the subscription is index 0, the pasted links index 1.
    const QList<LocationSource> sources = state().registry().sources();
    const QString subscription = sources[0].id();
    const QString manual = sources[1].id();
    QSignalSpy changes(&state(), &AppState::changed);

    m_fixture->run(state().setSourcePinned(manual, true));
    QVERIFY(state().registry().sourceById(manual)->pinned());
    m_fixture->run(state().renameSource(subscription, QStringLiteral("Work")));
    QCOMPARE(state().registry().sourceById(subscription)->label(), QStringLiteral("Work"));

    // The subscription grows from one server to two, which with the pasted one makes three.
    m_fixture->serveSubscription("/sub", {m_fixture->linkToListener("Oslo"), m_fixture->linkToListener("Bergen")});
    m_fixture->run(state().refreshSource(subscription));
    QCOMPARE(state().servers().size(), 3);

    // Disabling hides the two servers of the subscription and keeps the source, so one of three is
    // left and the selection falls to it.
    m_fixture->run(state().setSourceEnabled(subscription, false));
    QCOMPARE(state().servers().size(), 1);
    QCOMPARE(state().selectedServer()->displayName(), QStringLiteral("Rome"));

    // A copy taken before the alias. The later calls still pass it, so a server must be found by
    // its identity and not by the name it shows.
    const ServerConfig rome = state().servers().first();
    m_fixture->run(state().setServerAlias(rome, QStringLiteral("Roma")));
    QCOMPARE(state().servers().first().displayName(), QStringLiteral("Roma"));
    m_fixture->run(state().setServerLocation(rome, GeoOverride(QStringLiteral("IT"), 41.9, 12.5)));
    QCOMPARE(state().servers().first().country(), QStringLiteral("IT"));
    // nullopt takes the override away. The link brought no position of its own, so the latitude is
    // empty again.
    m_fixture->run(state().setServerLocation(rome, std::nullopt));
    QCOMPARE(state().servers().first().lat(), std::nullopt);
    // One notice for each of the seven calls: pin, rename, refresh, disable, alias, set location
    // and clear location.
    QCOMPARE(changes.size(), 7);
}

void TestAppStateSources::lastServerFollowsTheList()
{
    m_fixture->importLinks({m_fixture->linkToListener("Oslo"), m_fixture->linkToListener("Rome")});
    const ServerConfig rome = state().servers().at(1);
    // Picks the second server, because the first would be the last server without a selection.
    m_fixture->run(state().selectServer(rome));
    QCOMPARE(m_fixture->storage().lastServerId(), std::optional(rome.id()));
    QCOMPARE(state().selectedServer()->uid(), rome.uid());

    // Rome leaves the list: the first server becomes the last server.
    const QString manual = state().registry().sources().first().id();
    m_fixture->run(state().removeSources({manual}));
    m_fixture->importLinks({m_fixture->linkToListener("Bergen")});
    QCOMPARE(state().selectedServer()->displayName(), QStringLiteral("Bergen"));
    // Waits, because the new id may be written after the import has returned.
    QTRY_COMPARE(m_fixture->storage().lastServerId(), std::optional(state().servers().first().id()));
}

// Measurements are kept by server id. They stay when the selection changes and go when their
// server leaves the list.
void TestAppStateSources::pingsOfServersThatLeftArePruned()
{
    QCOMPARE(m_fixture->addSubscription("/sub", {m_fixture->linkToListener("Oslo")}), std::nullopt);
    // Nothing listens there, so the measurement fails and is recorded as -1.
    m_fixture->importLinks({m_fixture->linkToClosedPort("Rome")});
    const ServerConfig oslo = state().servers().at(0);
    const ServerConfig rome = state().servers().at(1);
    m_fixture->run(state().selectServer(rome));
    // The fallback is 0 so that a missing entry cannot pass for the failed result of -1. The Oslo
    // check below turns this round and falls back to -1, because it waits for a value of 0 or
    // more.
    QTRY_COMPARE(state().pings().value(rome.id(), 0), -1);
    m_fixture->run(state().selectServer(oslo));
    QTRY_VERIFY(state().pings().value(oslo.id(), -1) >= 0);

    // A measured server is not probed again on selection.
    m_fixture->run(state().selectServer(rome));
    QCOMPARE(state().pings().size(), 2);

    // Disabling the source takes Oslo off the list, so only its entry is dropped; Rome's failed
    // result stays.
    m_fixture->run(state().setSourceEnabled(oslo.sourceId(), false));
    QVERIFY(!state().pings().contains(oslo.id()));
    QVERIFY(state().pings().contains(rome.id()));
}

void TestAppStateSources::origin()
{
    m_fixture->bootstrap();
    QCOMPARE(state().origin().ip(), QString());
    QCOMPARE(state().origin().country(), QString());

    m_fixture->panel.addAccount("alice", "secret");
    m_fixture->panel.addAccount("bob", "hunter2");
    QVERIFY(m_fixture->signIn());
    // Set between the two sign-ins, so only bob's answer carries an origin.
    m_fixture->panel.setOrigin(QStringLiteral("203.0.113.7"), QStringLiteral("NL"));
    QVERIFY(m_fixture->signIn("bob", "hunter2"));
    // Alice came first but the panel told her nothing.
    QCOMPARE(state().origin().ip(), QStringLiteral("203.0.113.7"));
    QCOMPARE(state().origin().country(), QStringLiteral("NL"));
}

// Disposes the state while a check is still waiting for the panel. The late answer must change
// nothing and send no notice, even though it offers an update.
void TestAppStateSources::disposeStopsEverything()
{
    m_fixture->bootstrap();
    QVERIFY(m_fixture->signIn());
    // Attached after the sign-in, whose own notices would otherwise be counted.
    QSignalSpy changes(&state(), &AppState::changed);
    m_fixture->update.setUpdateAnswer(korvtest::UpdateFixture::Answer::installable);
    // The check's answer arrives after the dispose and is dropped.
    QCoro::Task<> checking = state().checkForUpdate();
    state().dispose();
    // The check is still run to its end after the dispose, so its late answer really arrives
    // before the state is compared.
    m_fixture->run(std::move(checking));
    QCOMPARE(changes.size(), 0);
    QVERIFY(!state().updateInfo().available());
    // The sign-in started the first two; recovery and leak watch are checked as well, so that no
    // kind is left running.
    for (const TimerKind kind : {TimerKind::heartbeat, TimerKind::refresh, TimerKind::recovery, TimerKind::leakWatch}) {
        QVERIFY(!m_fixture->timers.running(kind));
    }
}

// As a static object it registers the suite before main runs. The .moc file is included last
// because the Q_OBJECT class is defined in this source file.
const korvtest::SuiteRegistration testAppStateSourcesSuite{"test_app_state_sources",
                                                           korvtest::run<TestAppStateSources>};

#include "test_app_state_sources.moc"
