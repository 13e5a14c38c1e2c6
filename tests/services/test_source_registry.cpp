/*
 * Exercises a SourceRegistry end to end: subscriptions, panel accounts and pasted links are added,
 * refreshed, reordered and removed over local HTTP fixtures, with a Storage in a temporary folder
 * and secrets in the system keyring. Qt Test calls init() and cleanup() around every test function
 * and every data row, so no registry, store or fixture carries over. The calls return tasks that
 * runTask() drives to completion; two tests hold such a task back to remove sources or dispose the
 * registry while it is pending. What was persisted is checked through reloaded(), which loads a
 * second registry from the same store, and by reading prefs.json or the keyring directly.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "http_fixture.h"
#include "panel_fixture.h"
#include "run_task.h"
#include "services/credential_store.h"
#include "services/source_registry.h"
#include "services/storage.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;
using korvtest::FixtureReply;
using korvtest::HttpFixture;
using korvtest::PanelFixture;
using korvtest::runTask;

namespace {

// Short limits let the stalling replies below fail within about a second. The cap of 3 servers is
// what the four-link subscriptions run into; pasted links are not held to it, as manualImports()
// ends one row with 4 servers.
const SourceRegistryOptions quick{.panel = {.requestLimit = 3s, .stallLimit = 1s, .logoutLimit = 500ms},
                                  .subscriptions = {.limit = 3s, .maxServers = 3}};

// Writes one link per line, numbered from 0: links("a", 2) gives hosts a0.example.com and
// a1.example.com, shown as "a0" and "a1". The UUID is the same in every link, so links differ only
// by prefix and index, and equal arguments give equal text. The re-import rows rely on that.
QByteArray links(const QByteArray& prefix, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        text += "vless://11111111-2222-3333-4444-555555555555@" + prefix + QByteArray::number(i)
            + ".example.com:443?security=tls#" + prefix + QByteArray::number(i) + '\n';
    }
    return text;
}

// The usage header works out to (1 + 3) of 8, the 50 percent that subscriptions() expects. The
// title becomes the source's label when it is added without a name.
FixtureReply subscription(const QByteArray& prefix, int count, const QByteArray& title = "Acme")
{
    FixtureReply reply = FixtureReply::text(links(prefix, count));
    reply.withHeader("profile-title", title).withHeader("subscription-userinfo", "upload=1; download=3; total=8");
    return reply;
}

// Keeps the registry's order, so comparing the result checks the sorting as well as the content.
QStringList idsOf(const QList<LocationSource>& sources)
{
    QStringList ids;
    for (const LocationSource& source : sources) {
        ids << source.id();
    }
    return ids;
}

// Uses the display name, so an alias shows up here in place of the server's own name.
QStringList namesOf(const QList<ServerConfig>& servers)
{
    QStringList names;
    for (const ServerConfig& server : servers) {
        names << server.displayName();
    }
    return names;
}

// Asks the keyring itself instead of the registry, so a test can tell whether an entry was really
// written or really deleted. Only the state is returned, not the secret.
CredentialStore::Entry::State credential(const QString& service, const QString& key)
{
    return runTask(CredentialStore(service).read(key)).state;
}

} // namespace

// The fixture state shared by the tests. Q_OBJECT in a .cpp file is why the generated .moc file
// has to be included at the very end, after the class is complete.
class TestSourceRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void orderWithPinsAndDisabledSources();
    void overrideStep_data();
    void overrideStep();
    void subscriptions();
    void subscriptionRefreshFailureKeepsEverything();
    void accountSignIn();
    void signInFailures_data();
    void signInFailures();
    void signInOverPlainHttpFallback();
    void accountRefresh();
    void expiredTokenSignsInAgainOrSignsOut();
    void movedPanelIsFollowed();
    void removeManyForgetsEverything();
    void manualImports_data();
    void manualImports();
    void manualImportEnablesItsSource();
    void badStoreNeverThrows();
    void legacyMigration();
    void storedUserInfoIsDropped();
    void removedMidRefreshStoresNothing();
    void disposeMidCall();

private:
    // Opens on the same folder and the same keyring service each time, so a store reopened within
    // one test finds what was written before, or what the test itself put into prefs.json.
    std::unique_ptr<Storage> openStore() const
    {
        const Storage::Options options{.folder = m_dir->path(), .credentialService = m_service};
        return runTask(Storage::open(options));
    }
    // A second registry loading from the same store: what was persisted.
    SourceRegistry& reloaded()
    {
        // Pending writes are flushed first, then a fresh registry loads from the shared Storage
        // object. Each call replaces m_second, so a reference from an earlier call dangles after
        // the next one; keep it only between two calls.
        runTask(m_storage->flush());
        m_second = std::make_unique<SourceRegistry>(*m_storage, quick);
        runTask(m_second->load());
        return *m_second;
    }
    // Returns the raw file text, or an empty string if the file cannot be opened. Callers flush
    // the storage beforehand, directly or through reloaded(), since otherwise the text may lag
    // behind the registry.
    QString prefsText() const
    {
        QFile file(QDir(m_dir->path()).filePath("prefs.json"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Adds a subscription that is expected to work and returns its id. The id is taken from the
    // end of the list, which holds because an unpinned newcomer is placed last.
    QString addSubscription(const QByteArray& path, const QString& name = {})
    {
        const auto error = runTask(m_registry->addSubscription(m_subs->url(path).toString(), name));
        // QVERIFY2 returns without a value on failure, which would not compile in a function
        // returning QString, so it sits in a lambda. A failure is recorded but leaves only the
        // lambda; the helper carries on to the next line.
        [&] { QVERIFY2(!error, qPrintable(error.value_or(""))); }();
        return m_registry->sources().last().id();
    }
    // The defaults match the "ann" account that init() creates on the panel fixture. As in
    // addSubscription(), the new account's id is read from the end of the list.
    QString addAccount(const QString& username = "ann", const QString& password = "secret")
    {
        const auto error = runTask(m_registry->addAccount(m_panelServer->origin(), username, password));
        [&] { QVERIFY2(!error, qPrintable(error.value_or(""))); }();
        return m_registry->accounts().last().id();
    }

    // Declared in order of dependency: the registries are built on the storage, the panel on its
    // HTTP server, and the storage on the folder. Default destruction runs in reverse and so keeps
    // each one alive for its users.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_service;
    std::unique_ptr<HttpFixture> m_subs;
    std::unique_ptr<HttpFixture> m_panelServer;
    std::unique_ptr<PanelFixture> m_panel;
    std::unique_ptr<Storage> m_storage;
    std::unique_ptr<SourceRegistry> m_registry;
    std::unique_ptr<SourceRegistry> m_second;
};

// Builds the world from the bottom up and loads the registry, which starts empty because the
// folder is new.
void TestSourceRegistry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Keyring entries live outside the temporary folder, so the random service name is what
    // separates one test's secrets from another's and from those of a real installation.
    m_service = QStringLiteral("korvandish-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_subs = std::make_unique<HttpFixture>();
    m_panelServer = std::make_unique<HttpFixture>();
    m_panel = std::make_unique<PanelFixture>(*m_panelServer);
    m_panel->addAccount("ann", "secret");
    m_panel->addAccount("bob", "hunter2");
    m_storage = openStore();
    m_registry = std::make_unique<SourceRegistry>(*m_storage, quick);
    runTask(m_registry->load());
}

// Tears down the users before what they use: both registries before the storage, the panel before
// its server, and the folder last, once nothing has files in it.
void TestSourceRegistry::cleanup()
{
    m_second.reset();
    m_registry.reset();
    m_storage.reset();
    m_panel.reset();
    m_panelServer.reset();
    m_subs.reset();
    m_dir.reset();
}

// Covers the ordering rules: pinned sources come first, the rest keep the order in which they were
// added, and servers() follows that order while skipping disabled sources.
void TestSourceRegistry::orderWithPinsAndDisabledSources()
{
    m_subs->route("/a", subscription("a", 2));
    m_subs->route("/b", subscription("b", 1));
    const QString a = addSubscription("/a");
    const QString b = addSubscription("/b");
    QVERIFY(!runTask(m_registry->addManual(QString::fromUtf8(links("m", 1)))).error);
    const QString manual = m_registry->sources().last().id();
    QCOMPARE(namesOf(m_registry->servers()), QStringList({"a0", "a1", "b0", "m0"}));

    // Pinning moves the manual source to the front. Disabling a source only hides its servers from
    // the combined list: it keeps its place, and serversOf() and serverCountOf() still report its
    // two servers.
    runTask(m_registry->setPinned(manual, true));
    runTask(m_registry->setEnabled(a, false));
    runTask(m_registry->rename(b, "  Bee "));
    QCOMPARE(idsOf(m_registry->sources()), QStringList({manual, a, b}));
    QCOMPARE(namesOf(m_registry->servers()), QStringList({"m0", "b0"}));
    QCOMPARE(m_registry->serversOf(a).size(), 2);
    QCOMPARE(m_registry->serverCountOf(a), 2);
    // An unknown id yields an empty answer, not an error.
    QVERIFY(m_registry->serversOf("nobody").isEmpty());
    QCOMPARE(m_registry->serverCountOf("nobody"), 0);

    SourceRegistry& second = reloaded();
    QCOMPARE(idsOf(second.sources()), QStringList({manual, a, b}));
    QCOMPARE(namesOf(second.servers()), QStringList({"m0", "b0"}));
    // rename() stores the label exactly as given, spaces included, whereas addSubscription() trims
    // the name it is passed; see subscriptions().
    QCOMPARE(second.sourceById(b)->label(), QStringLiteral("  Bee "));
    QVERIFY(!second.sourceById(a)->enabled());

    // Unpinning returns the source to its place in the order of adding, so the original position
    // must survive being pinned.
    runTask(m_registry->setPinned(manual, false));
    QCOMPARE(idsOf(m_registry->sources()), QStringList({a, b, manual}));
    // The cached list is rebuilt after a change, not handed out stale.
    QCOMPARE(namesOf(m_registry->servers()), QStringList({"b0", "m0"}));
}

void TestSourceRegistry::overrideStep_data()
{
    QTest::addColumn<QString>("alias"); // empty: none
    QTest::addColumn<bool>("override");
    QTest::addColumn<bool>("coordinates");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("country");
    QTest::addColumn<double>("lat");
    QTest::addColumn<bool>("geoManual");
    QTest::newRow("neither") << "" << false << false << "Node"
                             << "NL" << 52.0 << false;
    QTest::newRow("alias only") << "Home" << false << false << "Home"
                                << "NL" << 52.0 << false;
    QTest::newRow("override without coordinates") << "" << true << false << "Node"
                                                  << "DE" << 52.0 << true;
    QTest::newRow("override with coordinates") << "" << true << true << "Node"
                                               << "DE" << 48.1 << true;
    QTest::newRow("both") << "Home" << true << true << "Home"
                          << "DE" << 48.1 << true;
}

// Sets an alias, a geo override, both or neither for uid "u1", then passes a hand-made server
// through overridden(). The uid alone links the two; no source needs to own the server.
void TestSourceRegistry::overrideStep()
{
    QFETCH(QString, alias);
    QFETCH(bool, override);
    QFETCH(bool, coordinates);
    QFETCH(QString, name);
    QFETCH(QString, country);
    QFETCH(double, lat);
    QFETCH(bool, geoManual);
    const ServerConfig server({.uid = "u1", .name = "Node", .country = "NL", .lat = 52.0, .lon = 5.0});
    if (!alias.isEmpty()) {
        runTask(m_registry->setAlias("u1", alias));
    }
    if (override) {
        // The country is given in lower case on purpose: the rows expect "DE", so it is
        // upper-cased on the way to the shown server.
        runTask(m_registry->setGeo("u1",
                                   GeoOverride("de", coordinates ? std::optional(48.1) : std::nullopt,
                                               coordinates ? std::optional(11.6) : std::nullopt)));
    }
    const ServerConfig shown = m_registry->overridden(server);
    QCOMPARE(shown.displayName(), name);
    QCOMPARE(shown.country(), country);
    QCOMPARE(shown.lat(), std::optional(lat));
    QCOMPARE(shown.geoManual(), geoManual);
    // Comparing addresses, not values: with nothing to override, the result must share the
    // original's fields object, so the common case costs no copy.
    if (alias.isEmpty() && !override) {
        QCOMPARE(&shown.fields(), &server.fields());
    }
}

// Walks a subscription through being added, refused and refreshed, checking after the refusals
// that both the live list and the stored one are unchanged.
void TestSourceRegistry::subscriptions()
{
    // The title is sent base64-encoded behind a "base64:" prefix and must come out decoded as the
    // label "Fast Lane".
    m_subs->route("/s", subscription("s", 3, "base64:" + QByteArray("Fast Lane").toBase64()));
    const QString typed = "  " + m_subs->url("/s").toString() + " ";
    // The same address may be added twice and makes two independent sources, hence 2 sources and 6
    // servers. The first has no name and takes the title; the second keeps the typed name,
    // trimmed. The address is trimmed too.
    QVERIFY(!runTask(m_registry->addSubscription(typed, "")));
    QVERIFY(!runTask(m_registry->addSubscription(typed, "  Mine ")));
    const QList<LocationSource> sources = m_registry->sources();
    QCOMPARE(sources.size(), 2);
    QCOMPARE(sources[0].label(), QStringLiteral("Fast Lane"));
    QCOMPARE(sources[1].label(), QStringLiteral("Mine"));
    QCOMPARE(sources[0].url(), typed.trimmed());
    QVERIFY(sources[0].lastRefresh());
    QCOMPARE(m_registry->usageOf(sources[0].id())->usedPct(), 50.0);
    QCOMPARE(m_registry->servers().size(), 6);

    QCOMPARE(runTask(m_registry->addSubscription(m_subs->url("/missing").toString(), "x")),
             std::optional<QString>("The subscription answered HTTP 404."));
    QCOMPARE(m_registry->sources().size(), 2);
    // Four links against a cap of 3: the whole subscription is refused, not cut down to the first
    // three.
    m_subs->route("/many", subscription("m", 4));
    QCOMPARE(runTask(m_registry->addSubscription(m_subs->url("/many").toString(), "x")),
             std::optional<QString>("The subscription lists more than 3 servers; this app takes at most 3."));
    QCOMPARE(m_registry->sources().size(), 2);
    QCOMPARE(reloaded().sources().size(), 2);

    // A refresh replaces the servers but not the label, even though the header now says "Renamed".
    // Otherwise a name chosen by the user could be overwritten by the provider.
    m_subs->route("/s", subscription("t", 1, "Renamed"));
    runTask(m_registry->refresh(sources[0].id()));
    QCOMPARE(namesOf(m_registry->serversOf(sources[0].id())), QStringList({"t0"}));
    QCOMPARE(m_registry->sourceById(sources[0].id())->label(), QStringLiteral("Fast Lane"));
    QCOMPARE(namesOf(reloaded().serversOf(sources[0].id())), QStringList({"t0"}));
}

// Feeds a working subscription one bad answer after another. Each must leave its message on the
// source while the label, both servers and the usage figures from the last good answer stay.
void TestSourceRegistry::subscriptionRefreshFailureKeepsEverything()
{
    m_subs->route("/s", subscription("s", 2));
    const QString id = addSubscription("/s");
    // The cases are an HTTP error, text whose only link has an unsupported scheme, an empty body,
    // and one server too many. The second also shows that the first parse problem is quoted in the
    // message.
    const QList<std::pair<FixtureReply, QString>> failures = {
        {FixtureReply::text("gone", "text/plain", 404), "The subscription answered HTTP 404."},
        {FixtureReply::text("bogus://1\n"),
         "No usable configs. First problem: bogus://1 — Format error: BOGUS links are not supported yet"},
        {FixtureReply::text(""), "The subscription returned nothing this app can use."},
        {subscription("s", 4), "The subscription lists more than 3 servers; this app takes at most 3."},
    };
    for (const auto& [reply, error] : failures) {
        m_subs->route("/s", reply);
        // The failure does not come back from the call; it is recorded on the source, which is why
        // the error is read from a freshly fetched copy.
        runTask(m_registry->refreshAll());
        const LocationSource source = *m_registry->sourceById(id);
        QCOMPARE(source.error(), std::optional(error));
        QCOMPARE(source.label(), QStringLiteral("Acme"));
        QCOMPARE(m_registry->serversOf(id).size(), 2);
        QVERIFY(m_registry->usageOf(id));
    }
    // The error is stored as well, so it is still shown after a restart. The next successful
    // refresh clears it.
    QCOMPARE(reloaded().sourceById(id)->error(), std::optional(failures.last().second));
    m_subs->route("/s", subscription("s", 2));
    runTask(m_registry->refresh(id));
    QVERIFY(!m_registry->sourceById(id)->error());
}

// Checks what a successful sign-in leaves behind: a trimmed user name, a token, the remembered
// address, the servers and profile from the panel, and secrets kept in the keyring.
void TestSourceRegistry::accountSignIn()
{
    const QString id = addAccount("  ann ", "secret");
    const LocationSource account = *m_registry->primaryAccount();
    QCOMPARE(account.username(), QStringLiteral("ann"));
    QCOMPARE(account.baseUrl(), m_panelServer->origin());
    QVERIFY(account.token());
    QCOMPARE(m_registry->lastBaseUrl(), m_panelServer->origin());
    QVERIFY(!m_registry->lastLoginError());
    QCOMPARE(namesOf(m_registry->servers()), QStringList({"Frankfurt", "Amsterdam"}));
    QCOMPARE(m_registry->profileOf(id)->username(), QStringLiteral("ann"));
    QVERIFY(m_registry->apiOf(id));

    // Credentials go to the keyring, never into the file.
    runTask(m_storage->flush());
    QVERIFY(!prefsText().contains("secret"));
    QVERIFY(!prefsText().contains(*account.token()));
    QCOMPARE(credential(m_service, "source/" + id + "/password"), CredentialStore::Entry::State::found);
    // The password is absent from the file yet present after a reload, so loading must fetch it
    // from the keyring.
    QCOMPARE(reloaded().sourceById(id)->password(), QStringLiteral("secret"));

    // Signing in again is refused, and the extra panel session it opened is ended.
    const QByteArray firstToken = account.token()->toUtf8();
    // Clearing the log means that the logout found below can only stem from the second sign-in.
    // That attempt gets a token of its own, and the logout must carry that one: ending the first
    // session instead would sign out the account in use.
    m_panelServer->clearRequests();
    QCOMPARE(runTask(m_registry->addAccount(m_panelServer->origin(), "ann", "secret")),
             std::optional<QString>("That account is already signed in."));
    QCOMPARE(m_registry->accounts().size(), 1);
    const auto logouts = m_panelServer->requestsTo("/api/client/logout");
    QCOMPARE(logouts.size(), 1);
    QVERIFY(logouts.first().header("Authorization") != "Bearer " + firstToken);
    QVERIFY(m_panel->tokenValid(firstToken));

    // The same panel with another user name is a different account and is accepted.
    addAccount("bob", "hunter2");
    QCOMPARE(m_registry->accounts().size(), 2);
}

// One row per way a sign-in can fail. "baseUrl" is what the registry should remember afterwards:
// normally the address as tried, so that it can be offered again, but nothing when the address
// contained a user name and password, since that would retain the password.
void TestSourceRegistry::signInFailures_data()
{
    QTest::addColumn<QString>("address"); // "{panel}" is the fixture's origin
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("baseUrl");
    QTest::newRow("blank address") << "  "
                                   << "ann"
                                   << "Network error: the panel address is not valid."
                                   << "";
    QTest::newRow("unparsable address") << "http://exa mple"
                                        << "ann"
                                        << "Network error: the panel address is not valid."
                                        << "http://exa mple";
    QTest::newRow("wrong password") << "{panel}"
                                    << "ann"
                                    << "Wrong user name or password."
                                    << "{panel}";
    QTest::newRow("device limit") << "{panel}"
                                  << "full"
                                  << "This account is signed in on too many devices."
                                  << "{panel}";
    QTest::newRow("unreadable answer") << "{panel}/broken"
                                       << "ann"
                                       << "The panel sent an answer this app cannot read."
                                       << "{panel}/broken";
    QTest::newRow("user-info in the address") << "http://ann:secret@{host}"
                                              << "ann" << PanelApi::userInfoRefused << "";
    QTest::newRow("user-info without a scheme") << "ann:secret@{host}"
                                                << "ann" << PanelApi::userInfoRefused << "";
    QTest::newRow("stalled panel") << "{panel}/stall"
                                   << "ann"
                                   << "The server took too long to respond"
                                   << "{panel}/stall";
}

// Each row signs in with the password "wrong", checks the error and what is remembered, and
// finishes with a good sign-in, which must clear the last login error.
void TestSourceRegistry::signInFailures()
{
    QFETCH(QString, address);
    QFETCH(QString, username);
    QFETCH(QString, error);
    QFETCH(QString, baseUrl);
    // Here "wrong" is the correct password, so this row gets past the password check and is turned
    // down for its devices: with a limit of 1, the one already added fills it.
    m_panel->addAccount("full", "wrong", 1);
    m_panel->addDevice("full", {"other-pc", "Other PC"});
    // This login answer is valid JSON but holds only an empty profile, which is not enough to sign
    // in and counts as unreadable.
    m_panelServer->route("/broken/api/client/login", FixtureReply::json(R"({"profile":{}})"));
    FixtureReply stall = FixtureReply::json("{}");
    // The reply stops after its head, so the attempt ends through the time limits in `quick`.
    stall.stallAfterHead = true;
    m_panelServer->route("/stall/api/client/login", stall);
    // The placeholders are filled in here because the port is only known once the fixture is
    // running. {host} is the address without a scheme, for rows that place a user name and
    // password before it.
    address.replace("{panel}", m_panelServer->origin());
    address.replace("{host}", QStringLiteral("127.0.0.1:%1").arg(m_panelServer->port()));
    baseUrl.replace("{panel}", m_panelServer->origin());

    QCOMPARE(runTask(m_registry->addAccount(address, username, "wrong")), std::optional(error));
    QCOMPARE(m_registry->lastBaseUrl(), baseUrl);
    QVERIFY(m_registry->lastLoginError());
    QCOMPARE(m_registry->lastLoginError()->message(), error);
    QCOMPARE(m_registry->lastLoginError()->isDeviceLimit(), username == "full");
    if (username == "full") {
        QCOMPARE(m_registry->lastLoginError()->devices().size(), 1);
    }
    QVERIFY(m_registry->sources().isEmpty());
    QVERIFY(reloaded().sources().isEmpty());
    // Such an address must be refused before anything is sent, so the panel sees no request at
    // all.
    if (error == PanelApi::userInfoRefused) {
        QVERIFY(m_panelServer->requests().isEmpty());
    }
    QVERIFY(!prefsText().contains("secret"));

    addAccount();
    QVERIFY(!m_registry->lastLoginError());
}

void TestSourceRegistry::signInOverPlainHttpFallback()
{
    // "panel.example.test" is guessed https first; here both guesses land on the plain-http fixture.
    SourceRegistryOptions options = quick;
    const quint16 port = m_panelServer->port();
    // Wraps the normal guessing and swaps only the host, leaving schemes and order as
    // baseUrlCandidates() made them. The port is captured by value, so the lambda does not depend
    // on this scope.
    options.candidates = [port](const QString& typed) {
        PanelApi::Candidates candidates = PanelApi::baseUrlCandidates(typed);
        for (QString& url : candidates.urls) {
            url.replace(QLatin1String("panel.example.test"), QStringLiteral("127.0.0.1:%1").arg(port));
        }
        return candidates;
    };
    SourceRegistry registry(*m_storage, options);
    m_panelServer->clearRequests();
    QCOMPARE(runTask(registry.addAccount("panel.example.test", "ann", "secret")),
             std::optional<QString>("This panel answers only over plain http, which would send your password "
                                    "unencrypted. Type the address with http:// to sign in anyway."));
    // No login request may have arrived, which proves that the password was not sent. The plain
    // address that answered is remembered all the same, ready for the explicit attempt below.
    QVERIFY(m_panelServer->requestsTo("/api/client/login").isEmpty());
    QVERIFY(registry.sources().isEmpty());
    QCOMPARE(registry.lastBaseUrl(), m_panelServer->origin());

    QVERIFY(!runTask(registry.addAccount(m_panelServer->origin(), "ann", "secret")));
    QCOMPARE(registry.accounts().size(), 1);
}

// Runs one account through failed and successful session answers. A failure keeps the two known
// servers, while a valid answer replaces them, even with an empty list.
void TestSourceRegistry::accountRefresh()
{
    const QString id = addAccount();
    m_panel->setPanelName("Renamed");
    // The text for the user is taken from the JSON body of the 503 answer, not made up from the
    // status code.
    m_panelServer->route("/api/client/session", FixtureReply::json(R"({"error":"Panel down.","code":"x"})", 503));
    runTask(m_registry->refresh(id));
    QCOMPARE(m_registry->sourceById(id)->error(), std::optional<QString>("Panel down."));
    QCOMPARE(m_registry->servers().size(), 2);

    // A 200 answer without a profile is unreadable. Its empty server list must therefore not be
    // applied, and the 2 servers remain.
    m_panelServer->route("/api/client/session", FixtureReply::json(R"({"servers":[]})"));
    runTask(m_registry->refreshAll());
    QCOMPARE(m_registry->sourceById(id)->error(),
             std::optional<QString>("The panel sent an answer this app cannot read."));
    QCOMPARE(m_registry->servers().size(), 2);

    // This answer has a profile, so its empty list is believed and the servers go. It also brings
    // a blocked reason and the client's own address.
    m_panelServer->route("/api/client/session",
                         FixtureReply::json(R"({"profile":{"username":"ann"},"servers":[],"blocked_reason":"Unpaid",)"
                                            R"("you":{"ip":"203.0.113.9","country":"nl"}})"));
    runTask(m_registry->refresh(id));
    QVERIFY(!m_registry->sourceById(id)->error());
    QVERIFY(m_registry->servers().isEmpty());
    QCOMPARE(m_registry->blockedReasonOf(id), std::optional<QString>("Unpaid"));
    QCOMPARE(m_registry->originOf(id)->ip(), QStringLiteral("203.0.113.9"));

    // An answer without an origin keeps the earlier one.
    m_panelServer->route("/api/client/session", FixtureReply::json(R"({"profile":{"username":"ann"},"servers":[]})"));
    // The two extras behave differently when left out: the missing blocked reason clears the old
    // one, while the origin stays.
    runTask(m_registry->refresh(id));
    QCOMPARE(m_registry->originOf(id)->ip(), QStringLiteral("203.0.113.9"));
    QVERIFY(!m_registry->blockedReasonOf(id));
}

// Covers both outcomes of an expired token: with a stored password the refresh signs in again by
// itself, without one the account ends up signed out.
void TestSourceRegistry::expiredTokenSignsInAgainOrSignsOut()
{
    const QString id = addAccount();
    const QString oldToken = *m_registry->sourceById(id)->token();
    m_panel->expireTokens("ann");
    runTask(m_registry->refresh(id));
    const LocationSource again = *m_registry->sourceById(id);
    QVERIFY(!again.error());
    // The token must differ from the old one, which shows a new sign-in took place, and it must
    // also reach the store, or the next start would begin with the expired one.
    QVERIFY(again.token() && *again.token() != oldToken);
    QCOMPARE(reloaded().sourceById(id)->token(), again.token());

    // Without a stored password the account is signed out and keeps what it had.
    LocationSource::Fields fields = again.fields();
    fields.password.clear();
    runTask(m_storage->setSources({LocationSource(fields)}));
    runTask(m_registry->load());
    m_panel->expireTokens("ann");
    runTask(m_registry->refresh(id));
    const LocationSource out = *m_registry->sourceById(id);
    // Signed out means no token and an error on the source, but the servers and profile stay
    // visible.
    QCOMPARE(out.error(), std::optional<QString>("Signed out"));
    QVERIFY(!out.token());
    QCOMPARE(m_registry->servers().size(), 2);
    QVERIFY(m_registry->profileOf(id));
}

// The session endpoint redirects permanently to another panel. The account must follow, sign in
// there with its stored password and keep the new address across a reload.
void TestSourceRegistry::movedPanelIsFollowed()
{
    const QString id = addAccount();
    HttpFixture moved;
    PanelFixture movedPanel(moved);
    // The new panel knows the same user name and password but has not issued any token, so only a
    // fresh sign-in can succeed there.
    movedPanel.addAccount("ann", "secret");
    m_panelServer->route("/api/client/session",
                         FixtureReply::redirect(308, moved.url("/api/client/session").toEncoded()));
    runTask(m_registry->refresh(id));
    // The token stays home; the new origin's 401 leads to a sign-in there.
    QVERIFY(!moved.requestsTo("/api/client/session").first().hasHeader("Authorization"));
    const LocationSource source = *m_registry->sourceById(id);
    QVERIFY(!source.error());
    QCOMPARE(source.baseUrl(), moved.origin());
    QCOMPARE(reloaded().sourceById(id)->baseUrl(), moved.origin());
}

// Removing a source must also remove what hangs on it: the panel session, keyring entries, cached
// servers, profile, usage figures, and aliases of its servers.
void TestSourceRegistry::removeManyForgetsEverything()
{
    const QString account = addAccount();
    m_subs->route("/s", subscription("s", 1));
    const QString sub = addSubscription("/s");
    const QString token = *m_registry->sourceById(account)->token();
    const QString uid = m_registry->serversOf(sub).first().uid();
    runTask(m_registry->setAlias(uid, "Mine"));
    runTask(m_registry->setGeo(uid, GeoOverride("fr", std::nullopt, std::nullopt)));
    runTask(m_storage->flush());
    // Confirms that the token was in the keyring beforehand, so that notFound after the removal
    // means it was deleted.
    QCOMPARE(credential(m_service, "source/" + account + "/token"), CredentialStore::Entry::State::found);

    // An unknown id and a repeated one are mixed in; both must be ignored without keeping the
    // valid ones from being removed.
    runTask(m_registry->removeMany({"nobody", account, sub, account}));
    QVERIFY(m_registry->sources().isEmpty());
    QVERIFY(m_registry->servers().isEmpty());
    QVERIFY(!m_registry->apiOf(account) && !m_registry->profileOf(account) && !m_registry->usageOf(sub));
    // The panel itself no longer accepts the token, so removal ended the session there and did not
    // merely forget it locally.
    QVERIFY(!m_panel->tokenValid(token.toUtf8()));
    // A made-up server with the removed uid would show "Mine" if the alias had survived; it shows
    // its own name "n" instead.
    QCOMPARE(m_registry->overridden(ServerConfig({.uid = uid, .name = "n"})).displayName(), QStringLiteral("n"));
    QCOMPARE(credential(m_service, "source/" + account + "/token"), CredentialStore::Entry::State::notFound);
    QCOMPARE(credential(m_service, "source/" + account + "/password"), CredentialStore::Entry::State::notFound);
    SourceRegistry& second = reloaded();
    QVERIFY(second.sources().isEmpty());
    QVERIFY(m_storage->cachedSourceServers().isEmpty());
    QVERIFY(m_storage->aliases().isEmpty());
}

// Each row is a series of pastes into the same registry. "source" tells whether a manual source
// should exist at the end.
void TestSourceRegistry::manualImports_data()
{
    QTest::addColumn<QByteArrayList>("pastes");
    QTest::addColumn<QString>("summary"); // of the last paste
    QTest::addColumn<int>("servers");
    QTest::addColumn<bool>("source");
    const QByteArray three = links("p", 3);
    QTest::newRow("three new") << QByteArrayList{three} << "3 added" << 3 << true;
    QTest::newRow("the same three again") << QByteArrayList{three, three} << "3 updated" << 3 << true;
    // The second copy finds the server that the first one just added, so one paste counts 1 added
    // and 1 updated, yet leaves a single server.
    QTest::newRow("one twice in one paste")
        << QByteArrayList{links("d", 1) + links("d", 1)} << "1 added · 1 updated" << 1 << true;
    QTest::newRow("with a broken line") << QByteArrayList{three, links("q", 1) + "vless://\nbogus://x\n"}
                                        << "1 added · 2 skipped" << 4 << true;
    // Blank lines and lines starting with # or // do not count as skipped links, which is why this
    // text gets another message than the one with only broken links.
    QTest::newRow("comments only") << QByteArrayList{"# one\n\n// two\n"} << "No configs found in that text." << 0
                                   << false;
    QTest::newRow("broken only") << QByteArrayList{"vless://\nbogus://x"} << "Nothing could be imported." << 0 << false;
}

// However many pastes there are, they collect in one manual source. An error is set exactly in the
// rows where no source comes about.
void TestSourceRegistry::manualImports()
{
    QFETCH(QByteArrayList, pastes);
    QFETCH(QString, summary);
    QFETCH(int, servers);
    QFETCH(bool, source);
    ImportOutcome outcome;
    for (const QByteArray& paste : pastes) {
        outcome = runTask(m_registry->addManual(QString::fromUtf8(paste)));
    }
    QCOMPARE(outcome.summary(), summary);
    QCOMPARE(outcome.error.has_value(), !source);
    QCOMPARE(m_registry->servers().size(), servers);
    QCOMPARE(m_registry->sources().size(), source ? 1 : 0);
    QCOMPARE(reloaded().servers().size(), servers);
}

// Importing into a disabled manual source switches it back on; otherwise the summary would say "1
// added" with nothing new in the list. The earlier server a0 reappears along with b0.
void TestSourceRegistry::manualImportEnablesItsSource()
{
    runTask(m_registry->addManual(QString::fromUtf8(links("a", 1))));
    const QString id = m_registry->sources().first().id();
    runTask(m_registry->setEnabled(id, false));
    QVERIFY(m_registry->servers().isEmpty());
    QCOMPARE(runTask(m_registry->addManual(QString::fromUtf8(links("b", 1)))).summary(), QStringLiteral("1 added"));
    QVERIFY(reloaded().sourceById(id)->enabled());
    QCOMPARE(namesOf(m_registry->servers()), QStringList({"a0", "b0"}));
}

// Loads a store with contradictory contents. The first of two sources sharing an id wins, and
// cached servers without a source are left out.
void TestSourceRegistry::badStoreNeverThrows()
{
    // Registry and storage are closed, in that order, before the file is replaced, so that no open
    // store can write over it or keep older values in memory.
    m_registry.reset();
    m_storage.reset();
    QFile prefs(QDir(m_dir->path()).filePath("prefs.json"));
    QVERIFY(prefs.open(QIODevice::WriteOnly));
    // Two sources with one id, and cached servers for an id that names no source.
    prefs.write(
        R"({"location_sources":[{"id":"sub_a","kind":"subscription","label":"First","url":"https://a.example"},)"
        R"({"id":"sub_a","kind":"subscription","label":"Second","url":"https://b.example"}],)"
        R"("source_servers":{"sub_a":[{"uid":"sub_a#1","name":"Kept"}],)"
        R"("sub_gone":[{"uid":"sub_gone#1","name":"Orphan"}]}})");
    prefs.close();
    m_storage = openStore();
    m_registry = std::make_unique<SourceRegistry>(*m_storage, quick);
    runTask(m_registry->load());
    QCOMPARE(m_registry->sourceById("sub_a")->label(), QStringLiteral("First"));
    const QStringList names = namesOf(m_registry->servers());
    QVERIFY(names.contains("Kept") && !names.contains("Orphan"));
    QVERIFY(m_registry->serversOf("sub_gone").isEmpty());
    QCOMPARE(m_registry->serverCountOf("sub_gone"), 0);
}

// Starts from the older single-account layout, with address, token, user name, servers and profile
// as top-level keys, and expects one ordinary account source after loading.
void TestSourceRegistry::legacyMigration()
{
    m_registry.reset();
    m_storage.reset();
    QFile prefs(QDir(m_dir->path()).filePath("prefs.json"));
    QVERIFY(prefs.open(QIODevice::WriteOnly));
    // The cached servers and profile are JSON text stored inside JSON strings, hence the escaped
    // quotes.
    prefs.write(R"({"panel_base_url":"https://old.example","auth_token":"legacy-token","saved_username":"ann",)"
                R"("cached_servers":"[{\"id\":7,\"uid\":\"old#7\",\"source_id\":\"old\",\"name\":\"Seven\",)"
                R"(\"address\":\"h.example\",\"port\":443}]","cached_profile":"{\"username\":\"ann\"}"})");
    prefs.close();
    m_storage = openStore();
    m_registry = std::make_unique<SourceRegistry>(*m_storage, quick);
    runTask(m_registry->load());

    const LocationSource account = *m_registry->primaryAccount();
    QCOMPARE(account.baseUrl(), QStringLiteral("https://old.example"));
    QCOMPARE(account.token(), std::optional<QString>("legacy-token"));
    QCOMPARE(account.username(), QStringLiteral("ann"));
    const QList<ServerConfig> servers = m_registry->servers();
    QCOMPARE(servers.size(), 1);
    // The servers are re-keyed to the new account: "old#7" becomes the account's id followed by
    // "#7", and the source id changes with it.
    QCOMPARE(servers.first().uid(), account.id() + "#7");
    QCOMPARE(servers.first().sourceId(), account.id());
    QCOMPARE(m_registry->profileOf(account.id())->username(), QStringLiteral("ann"));
    // The token lives in the keyring now, and the file no longer carries it.
    runTask(m_storage->flush());
    QVERIFY(!prefsText().contains("legacy-token"));
    // The old token slot is emptied, while the old base URL stays readable.
    QVERIFY(!m_storage->token());
    QCOMPARE(m_storage->baseUrl(), QStringLiteral("https://old.example"));

    // Removing the migrated account does not bring it back.
    runTask(m_registry->removeMany({account.id()}));
    QVERIFY(reloaded().sources().isEmpty());
}

// Addresses holding a user name and password must lose them on load, both in the registry and in
// the file, without breaking the source.
void TestSourceRegistry::storedUserInfoIsDropped()
{
    // As an older build stored what was typed, user name and password in the address included.
    m_subs->route("/s", subscription("s", 1));
    const QString account = addAccount();
    const QString host = QStringLiteral("127.0.0.1:%1").arg(m_panelServer->port());
    const QString subscriptionUrl = m_subs->url("/s").toString();
    QList<LocationSource> stored = m_registry->sources();
    // Writes such addresses straight to the store, one for a subscription and one for the account,
    // bypassing the checks made when a source is added.
    stored.append(LocationSource({.id = "sub-old", .url = QString(subscriptionUrl).replace("://", "://bob:secret@")}));
    stored.first() = stored.first().copyWith({.baseUrl = "http://ann:secret@" + host});
    runTask(m_storage->setSources(stored));
    runTask(m_storage->flush());
    // Shows that the storage writes addresses as they are given, so it is the registry's load that
    // strips them and saves the result.
    QVERIFY(prefsText().contains("secret"));

    SourceRegistry& registry = reloaded();
    QCOMPARE(registry.sources().first().baseUrl(), "http://" + host);
    QCOMPARE(registry.sources().last().url(), subscriptionUrl);
    runTask(m_storage->flush());
    QVERIFY(!prefsText().contains("secret"));
    // The account still works from its address without the user-info.
    const qsizetype before = m_panelServer->requests().size();
    runTask(registry.refresh(account));
    QVERIFY(m_panelServer->requests().size() > before);
    QVERIFY(!registry.sources().first().error());
}

// Removes a subscription and an account while their refresh is pending. The answers that come in
// afterwards must not bring back any state, in memory or in the store.
void TestSourceRegistry::removedMidRefreshStoresNothing()
{
    FixtureReply slow = subscription("s", 1);
    m_subs->route("/s", slow);
    const QString id = addSubscription("/s");
    const QString account = addAccount();
    // The delay is added only after the sources exist, so adding them stays quick. 300 ms leaves
    // time for the removal but is well under the limits in `quick`, so the replies arrive instead
    // of timing out.
    slow.headDelay = 300ms;
    m_subs->route("/s", slow);
    m_panelServer->route("/api/client/session", [](const korvtest::RecordedRequest&) {
        FixtureReply reply = FixtureReply::json(R"({"profile":{"username":"ann"},"servers":[],"blocked_reason":"x"})");
        reply.headDelay = 300ms;
        return reply;
    });
    // The task is kept and only awaited after the removal, so that its results are handled when
    // the sources are already gone.
    auto refreshing = m_registry->refreshAll();
    runTask(m_registry->removeMany({id, account}));
    runTask(std::move(refreshing));
    QVERIFY(m_registry->sources().isEmpty());
    QVERIFY(!m_registry->usageOf(id) && !m_registry->blockedReasonOf(account) && !m_registry->profileOf(account));
    // A heartbeat for a removed account is the same hazard by another route: it must be dropped,
    // not stored under the old id.
    m_registry->applyHeartbeat(account, Profile({}), QStringLiteral("late"));
    QVERIFY(!m_registry->profileOf(account));
    runTask(m_storage->flush());
    QVERIFY(m_storage->cachedSourceServers().isEmpty());
    QVERIFY(m_storage->cachedSourceProfiles().isEmpty());
}

// Disposes the registry with a refresh and a sign-in pending. Both tasks must still finish, and
// neither may report or record an error because of it.
void TestSourceRegistry::disposeMidCall()
{
    const QString account = addAccount();
    m_subs->route("/s", subscription("s", 1));
    const QString sub = addSubscription("/s");
    FixtureReply stall = FixtureReply::json("{}");
    // Both servers stall, so without dispose() the refresh would run into its time limit and leave
    // an error on the subscription.
    stall.stallAfterHead = true;
    m_panelServer->route("/api/client/session", stall);
    m_subs->route("/s", stall);
    auto refreshing = m_registry->refreshAll();
    auto signingIn = m_registry->addAccount(m_panelServer->origin(), "bob", "hunter2");
    m_registry->dispose();
    runTask(std::move(refreshing));
    // The interrupted sign-in ends without an error message, yet adds nothing: the store still
    // holds just the 2 sources from before.
    QVERIFY(!runTask(std::move(signingIn)));
    QVERIFY(!m_registry->apiOf(account));
    QVERIFY(!m_registry->sourceById(sub)->error());
    QCOMPARE(reloaded().sources().size(), 2);
}

// Constructed during static initialisation, which enters the suite under this name before main()
// runs.
const korvtest::SuiteRegistration testSourceRegistrySuite{"test_source_registry", korvtest::run<TestSourceRegistry>};

#include "test_source_registry.moc"
