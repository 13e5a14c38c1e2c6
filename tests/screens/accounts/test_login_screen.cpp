/*
 * Drives a real login page against an app state backed by fake HTTP servers, and checks what the
 * user sees, what the servers receive and what ends up stored. Each test gets a fresh fixture
 * bootstrapped to the logged-out stage, stores values or scripts server answers, and then builds a
 * Host, which shows the page in a window. Input goes in as key presses, clicks or direct text.
 * Results that cross the network are polled, while those checked straight after an input must
 * appear within that event. The order matters: stored values and proxy settings go in before the
 * Host, and the fixture has to outlive it.
 */
#include <memory>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app_state_fixture.h"
#include "keyboard_walk.h"
#include "screen_support.h"
#include "screens/login_parts.h"
#include "screens/login_screen.h"
#include "services/assets.h"
#include "services/vpn/local_proxy.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/korv_button.h"

using namespace std::chrono_literals;
using korvtest::AppStateFixture;
using korvtest::FixtureReply;
using korvtest::HttpFixture;
using korvtest::PanelFixture;
using korvtest::toastText;

namespace {

// Reads a credential back with a job of the test's own, not through the store.
QCoro::Task<QString> readSecret(QString service, QString key)
{
    // A keychain job deletes itself after finishing by default. Turning that off keeps it alive
    // for the error and text reads that follow the await.
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setAutoDelete(false);
    // With the fallback off, a value found here came from the system keyring and not from a plain
    // settings file.
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    // The coroutine suspends here, so service and key are taken by value: references could dangle
    // by the time it resumes.
    co_await qCoro(job, &QKeychain::Job::finished);
    // A missing entry and any other job error both come back as an empty string, which is how the
    // sign-out test recognises a removed password.
    const QString text = job->error() == QKeychain::NoError ? job->textData() : QString();
    // Execution resumes from the job's own finished signal, so deletion is left to the event loop;
    // deleting at once could destroy an object that is still emitting.
    job->deleteLater();
    co_return text;
}

// Returns the whole file, or an empty array when it cannot be opened.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A window holding the page as the root view does: a blank page replaces it once the stage leaves `loggedOut`.
struct Host
{
    // Builds, connects and shows in that order, so a stage change is handled from the first moment
    // the page is on screen. Showing the window matters because the tests' isVisible checks are
    // false for children of a hidden one.
    explicit Host(AppState& state, QSize size = {1020, 700})
    {
        window.resize(size);
        page = new LoginScreen(state, &window);
        page->resize(size);
        // The window is the connection's context, so the lambda, which uses this Host, is
        // disconnected when the window is destroyed, even though the state lives on.
        QObject::connect(&state, &AppState::changed, &window, [this, &state] {
            // The page pointer clears itself on deletion, so further changes after the swap fail
            // this condition and no second blank page is made.
            if (state.stage() != AuthStage::loggedOut && page) {
                // Deletion happens synchronously inside the state's signal. A sign-in started by
                // the page may therefore still be unwinding when the page goes, and has to cope
                // with that.
                delete page;
                blank = new QWidget(&window);
            }
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Looks a child up by both type and object name. It gives null for a wrong name, a wrong type
    // or a page already replaced, so tests that may race with the swap check the pointer first.
    template<typename T>
    T* find(const QString& name) const
    {
        return page ? page->findChild<T*>(name) : nullptr;
    }
    QLineEdit* address() const { return find<QLineEdit>(QStringLiteral("addressField")); }
    QLineEdit* username() const { return find<QLineEdit>(QStringLiteral("usernameField")); }
    QLineEdit* password() const { return find<QLineEdit>(QStringLiteral("passwordField")); }
    QAbstractButton* button(const QString& name) const { return find<QAbstractButton>(name); }
    ErrorBox* errorBox() const { return find<ErrorBox>(QStringLiteral("errorBox")); }
    DeviceSlots* deviceList() const { return find<DeviceSlots>(QStringLiteral("deviceSlots")); }
    QString fieldError(int index) const
    {
        // The three notes under the fields, in order; hidden ones read "".
        QStringList shown;
        // Labels are picked by their text, so a hidden note still holds its place and the indexes
        // stay fixed. With just the address missing the list is {"Panel address is required", "",
        // ""}, and index 1 reads as no error. The page must still exist.
        for (QLabel* label : page->findChildren<QLabel*>()) {
            const QString text = label->text();
            if (text.endsWith(QLatin1String(" is required"))) {
                shown.append(label->isVisible() ? text : QString());
            }
        }
        return shown.value(index);
    }
    // Sets the three fields directly, without key events, so neither focus nor the Enter handling
    // plays a part.
    void fill(const QString& address, const QString& user, const QString& pass) const
    {
        // The parameter hides the accessor of the same name, hence the explicit this.
        this->address()->setText(address);
        username()->setText(user);
        password()->setText(pass);
    }

    // Owns the page and its blank successor as child widgets. The two pointers below merely watch
    // them and turn null when either is deleted.
    QWidget window;
    QPointer<LoginScreen> page;
    QPointer<QWidget> blank;
};

} // namespace

// Qt Test calls the private slots one by one. A slot ending in _data supplies rows to the slot of
// the same name, and init and cleanup run around each row, so rows share no stored state.
class TestLoginScreen : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the first test. Text measurements depend on the loaded fonts, and layout
    // checks such as fitsUnscrolled depend on those measurements.
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
    }

    // Checks the starting stage because a Host swaps its page out as soon as the state reports a
    // change while in any other stage.
    void init()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        m_fixture->bootstrap();
        QCOMPARE(m_fixture->state().stage(), AuthStage::loggedOut);
    }

    void cleanup()
    {
        // The proxy setting is static, not part of the fixture, so it would leak into the next
        // test. Clearing it here also covers a test that stopped at a failed check.
        LocalProxy::clear();
        // Settling needs the live fixture, so it has to come before the reset.
        korvtest::settle(*m_fixture);
        m_fixture.reset();
    }

    void startsEmptyWithoutStoredValues()
    {
        Host host(m_fixture->state());
        QCOMPARE(host.address()->text(), QString());
        QCOMPARE(host.username()->text(), QString());
        QCOMPARE(host.password()->text(), QString());
        QCOMPARE(host.password()->echoMode(), QLineEdit::Password);
        // Remember starts switched on when nothing is stored. The keyboard sign-in test relies on
        // this, as it expects a stored password without touching the switch.
        QVERIFY(host.find<SwitchRow>(QStringLiteral("rememberRow"))->value());
        QVERIFY(host.button(QStringLiteral("visibilityButton"))->isEnabled());
        QVERIFY(!host.errorBox()->isVisible());
    }

    // The remembered password fills the field, hidden: no click shows it and no copy takes it; the first
    // edit starts from an empty field.
    void rememberedPasswordStaysHidden()
    {
        Storage& storage = m_fixture->storage();
        // Each run call waits for its storage task, so all three values are in place before the
        // page is built. The password is saved even though remember is off, which shows that the
        // page fills the field and sets the switch independently.
        m_fixture->run(storage.setRememberMe(false));
        m_fixture->run(storage.setSavedUsername(QStringLiteral("bob")));
        m_fixture->run(storage.setSavedPassword(QStringLiteral("hunter2")));
        Host host(m_fixture->state());
        QCOMPARE(host.username()->text(), QStringLiteral("bob"));
        QCOMPARE(host.password()->text(), QStringLiteral("hunter2"));
        QVERIFY(!host.find<SwitchRow>(QStringLiteral("rememberRow"))->value());
        QAbstractButton* eye = host.button(QStringLiteral("visibilityButton"));
        QVERIFY(!eye->isEnabled());
        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(host.password()->echoMode(), QLineEdit::Password);

        // A known marker on the clipboard makes the check meaningful: if the copy got through,
        // "before" would be replaced by the password or by mask characters.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        host.password()->setFocus();
        // Everything is selected first, since a copy with no selection would leave the clipboard
        // alone in any field.
        host.password()->selectAll();
        QTest::keySequence(host.password(), QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(host.password()->text(), QStringLiteral("hunter2"));
        // A cut takes nothing away with it; as the first edit it empties the field.
        QTest::keySequence(host.password(), QKeySequence::Cut);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(host.password()->text(), QString());

        // Stored again so that the second page starts from a remembered password, whatever the
        // edit above did to the saved one.
        m_fixture->run(m_fixture->storage().setSavedPassword(QStringLiteral("hunter2")));
        Host again(m_fixture->state());
        eye = again.button(QStringLiteral("visibilityButton"));
        again.password()->setFocus();
        // Puts the cursor at the end with nothing selected. An ordinary field would then read
        // "hunter2x" after the key press, so the expected "x" proves that the remembered text was
        // dropped first.
        again.password()->end(false);
        QTest::keyClick(again.password(), Qt::Key_X);
        QCOMPARE(again.password()->text(), QStringLiteral("x"));
        QVERIFY(eye->isEnabled());
        // Once the field holds text typed by the user, the same button that was disabled before
        // may reveal it.
        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(again.password()->echoMode(), QLineEdit::Normal);
    }
    // The page opens with the focus where typing starts.
    void focusOnOpen_data()
    {
        // The rows fill the form from the top. Focus belongs in the first empty field, and on the
        // sign-in button when all three have a value.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("focused");
        QTest::newRow("nothing remembered") << ""
                                            << ""
                                            << ""
                                            << "addressField";
        QTest::newRow("address remembered") << "https://panel.test"
                                            << ""
                                            << ""
                                            << "usernameField";
        QTest::newRow("all but the password") << "https://panel.test"
                                              << "bob"
                                              << ""
                                              << "passwordField";
        QTest::newRow("everything") << "https://panel.test"
                                    << "bob"
                                    << "hunter2"
                                    << "signInButton";
    }
    void focusOnOpen()
    {
        QFETCH(QString, address);
        QFETCH(QString, user);
        QFETCH(QString, pass);
        QFETCH(QString, focused);
        // The address is supplied through the raw preferences, which are an option of the
        // fixture's constructor, so those rows need a new fixture. The user name and password go
        // through storage afterwards in every row.
        if (!address.isEmpty()) {
            // Same order as in cleanup: settle while the old fixture lives, then drop it before
            // its replacement is created.
            korvtest::settle(*m_fixture);
            m_fixture.reset();
            m_fixture = std::make_unique<AppStateFixture>(AppStateFixture::Options{
                .rawPreferences = QStringLiteral(R"({"panel_base_url": "%1"})").arg(address).toUtf8()});
            m_fixture->bootstrap();
        }
        Storage& storage = m_fixture->storage();
        m_fixture->run(storage.setSavedUsername(user));
        m_fixture->run(storage.setSavedPassword(pass));
        Host host(m_fixture->state());
        // QApplication reports no focus widget until one of its windows is active, so activation
        // has to come before the focus check.
        host.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        // Focus can arrive a little after activation, so the name is polled instead of read once.
        QTRY_COMPARE(korvtest::stopName(QApplication::focusWidget()), focused);
    }

    // Tab walks the form top to bottom with nothing unseen between, and Space acts on each control.
    void tabWalk()
    {
        Host host(m_fixture->state());
        host.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        QTRY_VERIFY(host.address()->hasFocus());
        QStringList unseen;
        const QList<QPointer<QWidget>> walked = korvtest::tabStops(host.window, &unseen);
        // Joined into one string so that a failure prints the names of the unseen stops.
        QCOMPARE(unseen.join(QStringLiteral(", ")), QString());
        QCOMPARE(korvtest::stopNames(walked),
                 (QStringList{"addressField", "testButton", "usernameField", "passwordField", "visibilityButton",
                              "rememberRow", "signInButton", "subscriptionTile", "pasteTile"}));
        // The fields mark their focus with their accent outline, whichever way it came.
        QCOMPARE(korvtest::ringless(host.window, walked),
                 (QStringList{"addressField", "passwordField", "usernameField"}));
        auto* remember = host.find<SwitchRow>(QStringLiteral("rememberRow"));
        // Compared with its own earlier value, so this check holds whichever way the switch
        // starts.
        const bool before = remember->value();
        remember->setFocus(Qt::TabFocusReason);
        QTest::keyClick(remember, Qt::Key_Space);
        QCOMPARE(remember->value(), !before);
        // Comes last because it opens an overlay on the window, which could get in the way of the
        // checks on the form.
        QCOMPARE(korvtest::pressOn(host.window, *host.button(QStringLiteral("pasteTile")), Qt::Key_Space),
                 korvtest::Outcome::overlay);
    }

    void rememberedPasswordGoesOnBackspace()
    {
        m_fixture->run(m_fixture->storage().setSavedPassword(QStringLiteral("hunter2")));
        Host host(m_fixture->state());
        host.password()->setFocus();
        host.password()->end(false);
        // From the end of the text an ordinary field would keep "hunter2" less one letter. A
        // remembered password goes as a whole, and the visibility button becomes usable again.
        QTest::keyClick(host.password(), Qt::Key_Backspace);
        QCOMPARE(host.password()->text(), QString());
        QVERIFY(host.button(QStringLiteral("visibilityButton"))->isEnabled());
    }

    void userNameKeepsNoWhitespace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("kept");
        // Whitespace inside the name is removed as well as at the ends: " al ice " becomes
        // "alice", where trimming alone would leave "al ice".
        QTest::newRow("typed spaces") << " al ice " << false << "alice";
        QTest::newRow("typed no-break space") << QStringLiteral("al\u00A0ice") << false << "alice";
        QTest::newRow("typed ideographic space") << QStringLiteral("al\u3000ice") << false << "alice";
        QTest::newRow("typed spaces only") << "   " << false << "";
        QTest::newRow("pasted tabs and breaks") << QStringLiteral("\tal\nic\r\ne\u2028") << true << "alice";
        QTest::newRow("pasted mixed") << QStringLiteral(" a\u00A0b\u3000c\u2003d\u000Be ") << true << "abcde";
        QTest::newRow("pasted spaces only") << QStringLiteral(" \t\n\u00A0") << true << "";
    }
    void userNameKeepsNoWhitespace()
    {
        QFETCH(QString, text);
        QFETCH(bool, paste);
        QFETCH(QString, kept);
        Host host(m_fixture->state());
        host.username()->setFocus();
        if (paste) {
            // Pasting hands over the text in one piece, line breaks included, whereas the typed
            // rows deliver one character at a time.
            QApplication::clipboard()->setText(text);
            QTest::keySequence(host.username(), QKeySequence::Paste);
        } else {
            // Each character as a key press carrying it; QTest's own clicks know only ASCII.
            for (const QChar c : text) {
                // The line edit inserts the text carried by the event, so the key code can stay
                // unknown for characters that have no key.
                QTest::sendKeyEvent(QTest::Click, host.username(), Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
        }
        QCOMPARE(host.username()->text(), kept);
    }

    void submitValidatesEveryField()
    {
        Host host(m_fixture->state());
        // The notes are read straight after the click with no waiting, so validation has to finish
        // within the click itself.
        QTest::mouseClick(host.button(QStringLiteral("signInButton")), Qt::LeftButton);
        QCOMPARE(host.fieldError(0), QStringLiteral("Panel address is required"));
        QCOMPARE(host.fieldError(1), QStringLiteral("Username is required"));
        QCOMPARE(host.fieldError(2), QStringLiteral("Password is required"));
        // A form that fails validation must stop before the network, so the server has seen no
        // sign-in request.
        QVERIFY(m_fixture->panelServer.requestsTo("/api/client/login").isEmpty());

        // A password of spaces passes the page; an address of spaces does not.
        host.fill(QStringLiteral("   "), QStringLiteral("alice"), QStringLiteral("   "));
        // The notes for the user name and password disappear on this second attempt, so each
        // submit works them out afresh. The blank address alone is enough to hold back the
        // request.
        QTest::mouseClick(host.button(QStringLiteral("signInButton")), Qt::LeftButton);
        QCOMPARE(host.fieldError(0), QStringLiteral("Panel address is required"));
        QCOMPARE(host.fieldError(1), QString());
        QCOMPARE(host.fieldError(2), QString());
        QVERIFY(m_fixture->panelServer.requestsTo("/api/client/login").isEmpty());
    }

    // Keyboard only: Enter walks the fields and signs in from the password; remember on stores the pair in the
    // credential store, never in prefs.json.
    void keyboardSignInRemembers()
    {
        // The account has to exist on the fake panel, or the final Enter would end in a refusal.
        m_fixture->panel.addAccount("alice", "s3cret-pass");
        Host host(m_fixture->state());
        host.address()->setFocus();
        QTest::keyClicks(host.address(), m_fixture->panelAddress());
        QTest::keyClick(host.address(), Qt::Key_Return);
        // Enter must move the focus within the key press, because the next keys are sent to the
        // following field without a wait.
        QVERIFY(host.username()->hasFocus());
        QTest::keyClicks(host.username(), QStringLiteral("alice"));
        QTest::keyClick(host.username(), Qt::Key_Return);
        QVERIFY(host.password()->hasFocus());
        QTest::keyClicks(host.password(), QStringLiteral("s3cret-pass"));
        QTest::keyClick(host.password(), Qt::Key_Return);
        // The answer comes over HTTP, so the stage is polled. By the time it reads loggedIn, the
        // Host should already have removed the page.
        QTRY_COMPARE(m_fixture->state().stage(), AuthStage::loggedIn);
        QVERIFY(!host.page);

        Storage& storage = m_fixture->storage();
        QVERIFY(storage.rememberMe());
        QCOMPARE(storage.savedUsername(), QStringLiteral("alice"));
        // Waits for pending writes before looking at the keyring and the file from outside the
        // store.
        m_fixture->run(storage.flush());
        QCOMPARE(m_fixture->run(readSecret(m_fixture->credentialServiceName(), QStringLiteral("saved_password"))),
                 QStringLiteral("s3cret-pass"));
        // The search is for the raw password bytes anywhere in the file, so it does not depend on
        // the key they might be saved under.
        QVERIFY(!fileBytes(storage.prefsPath()).contains("s3cret-pass"));
    }

    // Sign-out leaves no way back in without the password: the entry is gone from the keyring and the next
    // sign-in page asks for it; the name and the remember choice stay.
    void signOutForgetsThePassword()
    {
        m_fixture->panel.addAccount("alice", "s3cret-pass");
        // Signs in through the state directly, as no page is needed yet. The final argument is the
        // remember choice, which is expected to survive the sign-out below.
        QVERIFY(m_fixture->run(m_fixture->state().login(m_fixture->panelAddress(), QStringLiteral("alice"),
                                                        QStringLiteral("s3cret-pass"), true)));
        Storage& storage = m_fixture->storage();
        m_fixture->run(storage.flush());
        const QString service = m_fixture->credentialServiceName();
        // Confirms that the entry exists before signing out; otherwise the empty result afterwards
        // would prove nothing.
        QCOMPARE(m_fixture->run(readSecret(service, QStringLiteral("saved_password"))), QStringLiteral("s3cret-pass"));

        m_fixture->run(m_fixture->state().logout());
        QCOMPARE(m_fixture->state().stage(), AuthStage::loggedOut);
        // The removal must have reached the keyring before it is read again with a separate job.
        m_fixture->run(storage.flush());
        QCOMPARE(m_fixture->run(readSecret(service, QStringLiteral("saved_password"))), QString());
        // The store's own view is checked as well as the keyring, since a value still held in
        // memory could fill the next page.
        QCOMPARE(storage.savedPassword(), QString());
        QVERIFY(!fileBytes(storage.prefsPath()).contains("s3cret-pass"));
        QVERIFY(storage.rememberMe());
        QCOMPARE(storage.savedUsername(), QStringLiteral("alice"));

        Host host(m_fixture->state());
        QCOMPARE(host.username()->text(), QStringLiteral("alice"));
        QCOMPARE(host.password()->text(), QString());
        QVERIFY(host.find<SwitchRow>(QStringLiteral("rememberRow"))->value());
    }

    void rememberOffStoresNothing()
    {
        m_fixture->panel.addAccount("alice", "secret");
        Host host(m_fixture->state());
        host.fill(m_fixture->panelAddress(), QStringLiteral("alice"), QStringLiteral("secret"));
        host.find<SwitchRow>(QStringLiteral("rememberRow"))->setFocus();
        QTest::keyClick(host.find<SwitchRow>(QStringLiteral("rememberRow")), Qt::Key_Space);
        // Makes sure the key press really turned the switch off before submitting, as it starts
        // on.
        QVERIFY(!host.find<SwitchRow>(QStringLiteral("rememberRow"))->value());
        QTest::mouseClick(host.button(QStringLiteral("signInButton")), Qt::LeftButton);
        QTRY_COMPARE(m_fixture->state().stage(), AuthStage::loggedIn);
        Storage& storage = m_fixture->storage();
        // The choice itself is saved as off, while the name and password remain empty.
        QVERIFY(!storage.rememberMe());
        QCOMPARE(storage.savedUsername(), QString());
        QCOMPARE(storage.savedPassword(), QString());
    }

    // While a sign-in runs the button is busy and Enter sends nothing more.
    void busyBlocksAnotherSubmit()
    {
        m_fixture->panel.addAccount("alice", "secret");
        HttpFixture& server = m_fixture->panelServer;
        // This route answers in place of the panel's own sign-in, so even the correct password is
        // refused with 401.
        server.route("/api/client/login", [](const korvtest::RecordedRequest&) {
            FixtureReply reply = FixtureReply::json(R"({"error":"Wrong username or password."})", 401);
            // Holds the answer back for 1.5 seconds, so that the second Enter falls while the
            // first sign-in is still running.
            reply.headDelay = 1500ms;
            return reply;
        });
        Host host(m_fixture->state());
        host.fill(m_fixture->panelAddress(), QStringLiteral("alice"), QStringLiteral("secret"));
        auto* button = host.find<KorvButton>(QStringLiteral("signInButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(button->isBusy());
        QVERIFY(!button->isEnabled());
        // The key goes straight to the password field, so the disabled button alone cannot stop
        // it; the submit path has to refuse as well.
        QTest::keyClick(host.password(), Qt::Key_Return);
        QTRY_VERIFY(!m_fixture->state().busy());
        // Counted after the state is idle again, when a second submit would have had time to send
        // its request.
        QCOMPARE(server.requestsTo("/api/client/login").size(), 1);
        QTRY_VERIFY(!button->isBusy());
        QTRY_VERIFY(host.errorBox()->isVisible());
        QCOMPARE(host.errorBox()->text(), QStringLiteral("Wrong username or password."));
        QVERIFY(!host.deviceList()->isVisible());
    }

    // Panel texts are plain text and the box cuts them at 1,000 characters.
    void errorBoxShowsPanelTextPlainAndCut()
    {
        // The markup is 13 characters long, so the whole message has 10,013 and is far over the
        // limit.
        const QString markup = QStringLiteral("<b>Denied</b>") + QString(10000, u'x');
        m_fixture->panelServer.route(
            "/api/client/login",
            FixtureReply::json(nlohmann::ordered_json{{"error", markup.toStdString()}}.dump().c_str(), 403));
        Host host(m_fixture->state());
        host.fill(m_fixture->panelAddress(), QStringLiteral("alice"), QStringLiteral("secret"));
        QTest::mouseClick(host.button(QStringLiteral("signInButton")), Qt::LeftButton);
        QTRY_VERIFY(host.errorBox()->isVisible());
        // The ellipsis counts towards the limit: 13 characters of markup, 986 of x and the
        // ellipsis make 1000.
        QCOMPARE(host.errorBox()->text().size(), 1000);
        // Seeing the tags in the text shows that they were neither interpreted nor stripped.
        QVERIFY(host.errorBox()->text().startsWith(QLatin1String("<b>Denied</b>xx")));
        QVERIFY(host.errorBox()->text().endsWith(QChar(0x2026)));
    }

    // At the device limit the list offers each device; signing one out signs in at once.
    void deviceLimitReleaseThenRetry()
    {
        PanelFixture& panel = m_fixture->panel;
        // A limit of two with two devices already registered leaves no free slot, so the first
        // sign-in fails and brings up the list.
        panel.addAccount("alice", "secret", 2);
        // One device lacks a name and the other a platform. The first falls back to "Unknown
        // device", and the second shows its name with no separator after it.
        panel.addDevice("alice", {.id = "d-1", .name = "", .platform = "windows"});
        panel.addDevice("alice", {.id = "d-2", .name = "Laptop", .platform = ""});
        Host host(m_fixture->state());
        host.fill(m_fixture->panelAddress(), QStringLiteral("alice"), QStringLiteral("secret"));
        QTest::mouseClick(host.button(QStringLiteral("signInButton")), Qt::LeftButton);
        QTRY_VERIFY(host.deviceList() && host.deviceList()->isVisible());
        DeviceSlots* list = host.deviceList();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->rowText(0), QStringLiteral("Unknown device \u00B7 windows"));
        QCOMPARE(list->rowText(1), QStringLiteral("Laptop"));
        QCOMPARE(list->buttonText(1), QStringLiteral("Sign out"));

        // The user name edited since: the release still frees a slot of the account that failed.
        host.username()->setText(QStringLiteral("mallory"));
        // Changed back because the retry after the release reads the fields as they are then. The
        // list has to survive both edits for the click below to work.
        host.username()->setText(QStringLiteral("alice"));
        // The list has no button widgets to look up here, so the click is aimed at the rectangle
        // it reports for the second row.
        QTest::mouseClick(list, Qt::LeftButton, {}, list->buttonRect(1).center());
        // Checked at once, before the release can be answered: the clicked row is busy while the
        // other one stays usable.
        QCOMPARE(list->buttonText(1), QStringLiteral("Signing out\u2026"));
        QVERIFY(!list->buttonEnabled(1));
        QVERIFY(list->buttonEnabled(0));
        // No second click on the sign-in button is made, so reaching this stage shows that the
        // release led to a retry by itself.
        QTRY_COMPARE(m_fixture->state().stage(), AuthStage::loggedIn);
        const QList<PanelFixture::Device> left = panel.devices("alice");
        QVERIFY(std::none_of(left.begin(), left.end(), [](const auto& device) { return device.id == "d-2"; }));
    }

    void releaseSendsTheSubmittedAccount()
    {
        PanelFixture& panel = m_fixture->panel;
        panel.addAccount("alice", "secret", 1);
        panel.addDevice("alice", {.id = "d-1", .name = "Desk"});
        Host host(m_fixture->state());
        host.fill(m_fixture->panelAddress(), QStringLiteral("alice"), QStringLiteral("secret"));
        QTest::mouseClick(host.button(QStringLiteral("signInButton")), Qt::LeftButton);
        QTRY_VERIFY(host.deviceList() && host.deviceList()->isVisible());
        // Both fields change after the failure, so the release and the retry can be told apart by
        // the credentials they carry.
        host.username()->setText(QStringLiteral("mallory"));
        host.password()->setText(QStringLiteral("other"));
        DeviceSlots* list = host.deviceList();
        list->setFocus();
        // With a single device in the list, Space on the focused list releases that one.
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_COMPARE(m_fixture->panelServer.requestsTo("/api/client/devices/release").size(), 1);
        const QByteArray body = m_fixture->panelServer.requestsTo("/api/client/devices/release").first().body;
        // The quotes are part of the search, so the values have to appear as complete JSON strings
        // and not as pieces of longer ones.
        QVERIFY2(body.contains("\"alice\"") && body.contains("\"secret\""), body.constData());
        // The retry signs in with the fields as they stand: the edited account, refused.
        QTRY_VERIFY(m_fixture->panelServer.requestsTo("/api/client/login").size() == 2);
        // The stage was loggedOut all along, so it says something about the retry only after the
        // retry has finished.
        QTRY_VERIFY(!m_fixture->state().busy());
        QCOMPARE(m_fixture->state().stage(), AuthStage::loggedOut);
    }

    void refusedReleaseShowsAToast()
    {
        PanelFixture& panel = m_fixture->panel;
        panel.addAccount("alice", "secret", 1);
        panel.addDevice("alice", {.id = "d-1", .name = "Desk"});
        // Makes the panel turn down the release of this device, while the sign-in itself still
        // fails on the device limit.
        panel.refuseRelease("d-1", 403, QStringLiteral("That device cannot be signed out."));
        Host host(m_fixture->state());
        host.fill(m_fixture->panelAddress(), QStringLiteral("alice"), QStringLiteral("secret"));
        QTest::mouseClick(host.button(QStringLiteral("signInButton")), Qt::LeftButton);
        QTRY_VERIFY(host.deviceList() && host.deviceList()->isVisible());
        QTest::mouseClick(host.deviceList(), Qt::LeftButton, {}, host.deviceList()->buttonRect(0).center());
        QTRY_COMPARE(toastText(host.window), QStringLiteral("That device cannot be signed out."));
        // The row returns from its busy text to "Sign out", so the user can try again.
        QCOMPARE(host.deviceList()->buttonText(0), QStringLiteral("Sign out"));
        QVERIFY(host.deviceList()->isVisible());
        // The count stays at the first attempt, because a failed release must not set off a retry.
        QCOMPARE(m_fixture->panelServer.requestsTo("/api/client/login").size(), 1);
    }

    // Another sign-in's failure (an add-account sheet's) is shown, but its devices are not offered here.
    void anotherSignInsListIsNotOffered()
    {
        m_fixture->panel.addAccount("carol", "secret", 1);
        m_fixture->panel.addDevice("carol", {.id = "d-9", .name = "Phone"});
        Host host(m_fixture->state());
        // Carol's single slot is taken, so this sign-in fails on the device limit, but it is
        // started on the state and not by the page.
        QVERIFY(!m_fixture->run(m_fixture->state().login(m_fixture->panelAddress(), QStringLiteral("carol"),
                                                         QStringLiteral("secret"), false)));
        // Waiting for the error first means the page has already handled the failure when the list
        // is checked.
        QTRY_VERIFY(host.errorBox()->isVisible());
        QVERIFY(!host.deviceList()->isVisible());
    }

    void addressTest()
    {
        Host host(m_fixture->state());
        // A plain pointer is enough here: no sign-in takes place, so the Host does not replace the
        // page.
        auto* page = host.page.data();
        QAbstractButton* test = host.button(QStringLiteral("testButton"));
        // With an empty address the message appears within the click, and no request leaves the
        // app.
        QTest::mouseClick(test, Qt::LeftButton);
        QCOMPARE(page->testMessage(),
                 std::optional<QString>(QStringLiteral("Enter the address your provider gave you")));
        QVERIFY(m_fixture->panelServer.requests().isEmpty());

        // An address at something that is no panel: the client's sentence, the text as typed.
        const QString other = m_fixture->web.origin();
        host.address()->setText(other);
        QTest::mouseClick(test, Qt::LeftButton);
        QTRY_VERIFY(!page->isTesting());
        QCOMPARE(page->testMessage(),
                 std::optional<QString>(QStringLiteral(
                     "This panel does not expose the client API (404). Ask your provider to update the panel.")));
        QCOMPARE(host.address()->text(), other);

        // Editing afterwards keeps the line; a panel answers with its name.
        host.address()->setText(m_fixture->panelAddress());
        // The old result stays after the edit and is replaced when the next test finishes.
        QVERIFY(page->testMessage().has_value());
        // The angle brackets check that the panel's name reaches the message unchanged.
        m_fixture->panel.setPanelName("Night <Owl>");
        QTest::mouseClick(test, Qt::LeftButton);
        QTRY_VERIFY(!page->isTesting());
        QCOMPARE(page->testMessage(), std::optional<QString>(QStringLiteral("Connected to \u201CNight <Owl>\u201D")));
    }

    // A typed address without a scheme, answered over https: the field takes the full address.
    void addressTestTakesTheResolvedAddress()
    {
        // Declared before the panel that is attached to it, so it is destroyed after it.
        HttpFixture secure(HttpFixture::Scheme::https);
        PanelFixture panel(secure);
        Host host(m_fixture->state());
        const QString typed = QStringLiteral("localhost:%1").arg(secure.port());
        host.address()->setText(typed);
        QTest::mouseClick(host.button(QStringLiteral("testButton")), Qt::LeftButton);
        QTRY_VERIFY(!host.page->isTesting());
        QCOMPARE(host.page->testMessage(),
                 std::optional<QString>(QStringLiteral("Connected to \u201CDemo Panel\u201D")));
        QCOMPARE(host.address()->text(), QStringLiteral("https://") + typed);
    }

    // A bare host that only plain http answers: the refusal is the result line and the field stays as typed.
    void plainHttpOnlyIsRefused()
    {
        HttpFixture proxy;
        proxy.fallback([](const korvtest::RecordedRequest& request) {
            // A client asks a proxy for an https tunnel with CONNECT, so refusing that blocks
            // https while plain http requests still get through.
            if (request.method == "CONNECT") {
                return FixtureReply::empty(403);
            }
            // Plain http gets a valid panel answer, so the only thing wrong with this panel is the
            // missing https.
            if (request.path() == "/api/client/ping") {
                return FixtureReply::json(R"({"ok":true,"panel":"Plain"})");
            }
            return FixtureReply::empty(404);
        });
        // Requests now go through the fixture, so the made-up host name need not resolve. It is
        // undone in cleanup.
        LocalProxy::use(proxy.port());
        Host host(m_fixture->state());
        host.address()->setText(QStringLiteral("panel.example"));
        QTest::mouseClick(host.button(QStringLiteral("testButton")), Qt::LeftButton);
        QTRY_VERIFY(!host.page->isTesting());
        QCOMPARE(host.page->testMessage(), std::optional<QString>(SourceRegistry::plainHttpOnly));
        QCOMPARE(host.address()->text(), QStringLiteral("panel.example"));
        // Shows that plain http was really tried and answered, so the message is a refusal and not
        // just a failed connection.
        QVERIFY(!proxy.requestsTo("/api/client/ping").isEmpty());
    }

    // A test that stalls shows its spinner; the page going first ends it quietly.
    void stalledTestEndsWithThePage()
    {
        m_fixture->panelServer.route("/api/client/ping", [](const korvtest::RecordedRequest&) {
            FixtureReply reply = FixtureReply::json(R"({"ok":true,"panel":"Late"})");
            // Far longer than the test needs, so the call is still open when the page is deleted.
            reply.headDelay = 30s;
            return reply;
        });
        Host host(m_fixture->state());
        host.address()->setText(m_fixture->panelAddress());
        QAbstractButton* test = host.button(QStringLiteral("testButton"));
        QTest::mouseClick(test, Qt::LeftButton);
        QVERIFY(host.page->isTesting());
        QVERIFY(!test->isEnabled());
        // Waits until the server has the request, so that the deletion interrupts a call in flight
        // and not one still to be sent.
        QTRY_COMPARE(m_fixture->panelServer.requestsTo("/api/client/ping").size(), 1);
        // Deletes the page by hand, with the state still logged out. The window stays, so a toast
        // could still appear on it.
        delete host.page;
        // The aborted call resumes the test, which finds no page and shows nothing.
        QTest::qWait(0);
        QTRY_VERIFY(toastText(host.window).isEmpty());
    }

    void sideMargins_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("margin");
        // The rows sit on both sides of the switch: up to 640 pixels the margin is 22, and from
        // 641 it is 40.
        QTest::newRow("600") << 600 << 22;
        QTest::newRow("640") << 640 << 22;
        QTest::newRow("641") << 641 << 40;
        QTest::newRow("1020") << 1020 << 40;
    }
    void sideMargins()
    {
        QFETCH(int, width);
        QFETCH(int, margin);
        Host host(m_fixture->state(), {width, 800});
        QCOMPARE(host.page->sideMargin(), margin);
        QWidget* form = host.address()->parentWidget();
        // The width limit matters in all rows: even at 600 pixels, 600 less two margins of 22
        // leaves 556, more than the 420 allowed.
        QVERIFY(form->width() <= 420);
        // The form's left edge is mapped to page coordinates, since its own position is relative
        // to its parent.
        QVERIFY(form->mapTo(host.page, QPoint(0, 0)).x() >= margin);
    }

    // The window's size at start, wide and narrow: the whole form shows without scrolling.
    void fitsUnscrolled_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1020x700") << QSize(1020, 700);
        QTest::newRow("600x700") << QSize(600, 700);
    }
    void fitsUnscrolled()
    {
        QFETCH(QSize, size);
        Host host(m_fixture->state(), size);
        const auto* scroll = host.page->findChild<QScrollArea*>();
        // Before the layout has run, the scroll range could be 0 simply because there is no
        // content height yet, so the test waits for one.
        QTRY_VERIFY(scroll->widget()->height() > 0);
        // A maximum of 0 means that the content is no taller than the visible area.
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        QLabel* footer = nullptr;
        // The footer is found by the start of its text. It serves as the lowest part of the form
        // that has to be on screen.
        for (QLabel* label : host.page->findChildren<QLabel*>()) {
            if (label->text().startsWith(QLatin1String("Forgot your details?"))) {
                footer = label;
            }
        }
        QVERIFY(footer);
        // Mapped to page coordinates so that the whole label, not just its top edge, can be
        // compared with the page's area.
        const QRect shown(footer->mapTo(host.page, QPoint(0, 0)), footer->size());
        QVERIFY2(host.page->rect().contains(shown),
                 qPrintable(QStringLiteral("footer ends at %1").arg(shown.bottom())));
    }

private:
    // Created in init and released in cleanup, so it is set whenever a test body runs; focusOnOpen
    // replaces it midway for some rows.
    std::unique_ptr<AppStateFixture> m_fixture;
};

// A namespace-scope object, so the suite is registered during static initialisation, under the
// name given here. The widgets kind fits the tests, which need a full QApplication.
const korvtest::SuiteRegistration testLoginScreenSuite{"test_login_screen",
                                                       korvtest::run<TestLoginScreen, korvtest::AppKind::widgets>};

#include "test_login_screen.moc"
