/*
 * Drives the sheets that add a subscription, pasted configs or a panel account, against a real
 * application state and a shown window. A test opens a sheet, holds its task in a Pending, finds
 * the widgets by object name, types and presses, then polls until the task ends or an error
 * sentence appears. The outcome is read from the shared fixture: the stage, the registry, the
 * storage, or the requests its servers received. The fixture has to outlive the window, because
 * open sheets work on its state and end when the window is destroyed.
 */
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app_state_fixture.h"
#include "keyboard_walk.h"
#include "screen_support.h"
#include "screens/add_source_sheets.h"
#include "screens/login_parts.h"
#include "screens/login_screen.h"
#include "services/assets.h"
#include "services/storage.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/modal_overlay.h"

using korvtest::AppStateFixture;
using korvtest::FixtureReply;
using korvtest::Pending;
using korvtest::toastText;

namespace {

// Null when no sheet is open, so tests use it both to reach the sheet and to check that one is
// present or gone.
QWidget* sheetOf(QWidget& window)
{
    return window.findChild<QWidget*>(QStringLiteral("korvSourceSheet"));
}

// Searches only below the open sheet, so a widget of the same name on the page behind is not
// picked up. Null without a sheet or a match; tests that dereference the result directly rely on
// the sheet being open.
template<typename T>
T* inSheet(QWidget& window, const QString& name)
{
    QWidget* sheet = sheetOf(window);
    return sheet ? sheet->findChild<T*>(name) : nullptr;
}

SheetBody* bodyOf(QWidget& window)
{
    return inSheet<SheetBody>(window, QStringLiteral("sheetBody"));
}

// A failed QVERIFY returns from this helper only: the failure is recorded, but the calling test
// goes on to its next line.
void press(QWidget& window)
{
    QWidget* action = inSheet<QWidget>(window, QStringLiteral("sheetAction"));
    QVERIFY(action);
    QTest::mouseClick(action, Qt::LeftButton);
}

// A hidden box counts as no error, whatever text it still holds. The add runs asynchronously, so
// tests poll this with QTRY macros.
QString sheetError(QWidget& window)
{
    auto* box = inSheet<ErrorBox>(window, QStringLiteral("sheetError"));
    return box && box->isVisible() ? box->text() : QString();
}

// The unreachable co_return is what makes this a coroutine. Without it the throw would leave the
// call itself, instead of being kept in the task and rethrown where the task is awaited.
QCoro::Task<std::optional<QString>> failWith(QString sentence)
{
    throw StorageError(sentence);
    co_return std::nullopt;
}

} // namespace

// Qt Test runs init and cleanup around each test and each data row, so none inherits a window or
// state from the one before. The clipboard and the theme brightness are process-wide and do carry
// over.
class TestAddSourceSheets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
    }

    void init()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        m_fixture->bootstrap();
        m_window = std::make_unique<QWidget>();
        m_window->resize(1020, 700);
        m_window->show();
        // Visibility and geometry are checked by the tests, so the window has to be really on
        // screen before a sheet opens on it.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // The order matters: destroying the window ends any sheet a test left open, settle then
        // drains the work still running on the live fixture, and only then does the fixture go. A
        // sheet's Pending may already be gone here; its coroutine shares the flag, so finishing
        // late is harmless.
        m_window.reset();
        korvtest::settle(*m_fixture);
        m_fixture.reset();
    }

    void subscriptionAddsAndCloses()
    {
        const QUrl url = m_fixture->serveSubscription("/sub/one", {AppStateFixture::link(QStringLiteral("One"), 443)});
        Pending sheet(showAddSubscriptionSheet(m_window.get(), m_fixture->state()));
        QVERIFY(sheetOf(*m_window));
        // The window is 1020 wide, so the box takes 640; in the 600 wide window of
        // throwingCallbackAndShortWindow it takes the full 600.
        QCOMPARE(ModalOverlay::of(bodyOf(*m_window))->boxRect().width(), 640);
        inSheet<QLineEdit>(*m_window, QStringLiteral("urlField"))->setText(url.toString());
        inSheet<QLineEdit>(*m_window, QStringLiteral("nameField"))->setText(QStringLiteral("Work"));
        press(*m_window);
        // The task ends only after the subscription has been fetched and added, which needs turns
        // of the event loop.
        QTRY_VERIFY(sheet.done());
        QCOMPARE(m_fixture->state().stage(), AuthStage::loggedIn);
        QCOMPARE(m_fixture->state().registry().sources().first().displayLabel(), QStringLiteral("Work"));
    }

    // A refused add keeps the sheet open with what was typed and the sentence; the button works again.
    void subscriptionFailureStaysOpen()
    {
        const QString url = m_fixture->web.url(QStringLiteral("/missing")).toString();
        Pending sheet(showAddSubscriptionSheet(m_window.get(), m_fixture->state()));
        inSheet<QLineEdit>(*m_window, QStringLiteral("urlField"))->setText(url);
        press(*m_window);
        QTRY_VERIFY(!sheetError(*m_window).isEmpty());
        QVERIFY(!bodyOf(*m_window)->isBusy());
        QVERIFY(!sheet.done());
        QCOMPARE(inSheet<QLineEdit>(*m_window, QStringLiteral("urlField"))->text(), url);
        // Escape dismisses the sheet, and that must also finish the task its opener awaits.
        QTest::keyClick(inSheet<QLineEdit>(*m_window, QStringLiteral("urlField")), Qt::Key_Escape);
        QTRY_VERIFY(sheet.done());
    }

    void errorKeepsTheButtonInTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1020, 700);
        // Narrower than the 640 the sheet takes when there is room, so the box is limited by the
        // window here.
        QTest::newRow("narrow") << QSize(600, 800);
    }

    // The error box grows the sheet within the window: the button stays on screen, with nothing to scroll.
    void errorKeepsTheButtonInTheWindow()
    {
        QFETCH(QSize, size);
        m_window->resize(size);
        Pending sheet(showAddSubscriptionSheet(m_window.get(), m_fixture->state()));
        inSheet<QLineEdit>(*m_window, QStringLiteral("urlField"))
            ->setText(m_fixture->web.url(QStringLiteral("/missing")).toString());
        press(*m_window);
        QTRY_VERIFY(!sheetError(*m_window).isEmpty());
        // The named sheet widget is itself the scroll area, with the body and button inside it.
        auto* scroll = qobject_cast<QAbstractScrollArea*>(sheetOf(*m_window));
        QVERIFY(scroll);
        QWidget* action = inSheet<QWidget>(*m_window, QStringLiteral("sheetAction"));
        // Both checks are needed: a button can lie within the window's bounds and still be clipped
        // by the scroll area's viewport.
        const auto onScreen = [&] {
            const QRect inWindow(action->mapTo(m_window.get(), QPoint(0, 0)), action->size());
            const QRect inView(action->mapTo(scroll->viewport(), QPoint(0, 0)), action->size());
            return m_window->rect().contains(inWindow) && scroll->viewport()->rect().contains(inView);
        };
        QTRY_VERIFY(onScreen());
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
    }

    void pasteStartsFromTheClipboard_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("initial");
        // Text without a link is not offered, so the field starts empty; in the next row the link
        // is kept and the blanks and line breaks around it are dropped.
        QTest::newRow("plain word") << "hello"
                                    << "";
        QTest::newRow("link with spaces") << "  \n vless://x@h:1#a \n"
                                          << "vless://x@h:1#a";
        QTest::newRow("empty") << ""
                               << "";
    }
    void pasteStartsFromTheClipboard()
    {
        QFETCH(QString, clipboard);
        QFETCH(QString, initial);
        // Set before the sheet opens, since its starting text is taken from the clipboard.
        QApplication::clipboard()->setText(clipboard);
        Pending sheet(showImportConfigsSheet(m_window.get(), m_fixture->state()));
        auto* field = inSheet<QPlainTextEdit>(*m_window, QStringLiteral("configsFieldText"));
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), initial);
        // Destroying the window under an open sheet has to finish the task too, not leave its
        // awaiter suspended.
        m_window.reset();
        QTRY_VERIFY(sheet.done());
    }

    void pasteOutcomes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("toast");
        const QString good = AppStateFixture::link(QStringLiteral("Good"), 443);
        QTest::newRow("no link") << "just words"
                                 << "No configs found in that text."
                                 << "";
        QTest::newRow("broken only") << "vless://broken\nfoo://bar"
                                     << "Nothing could be imported."
                                     << "";
        QTest::newRow("all good") << good << ""
                                  << "";
        // Three lines go in: the good link is added, the broken vless and the bare trojan are
        // skipped, giving 1 added and 2 skipped. With nothing skipped, as in the row above, no
        // toast is shown.
        QTest::newRow("mixed") << good + QStringLiteral("\nvless://broken\ntrojan://") << ""
                               << "1 added \u00B7 2 skipped";
    }
    void pasteOutcomes()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(QString, toast);
        QApplication::clipboard()->clear();
        Pending sheet(showImportConfigsSheet(m_window.get(), m_fixture->state()));
        inSheet<QPlainTextEdit>(*m_window, QStringLiteral("configsFieldText"))->setPlainText(text);
        press(*m_window);
        // A row with an error sentence expects a refusal: the state stays logged out and the sheet
        // stays open, to be closed by cleanup.
        if (!error.isEmpty()) {
            QTRY_COMPARE(sheetError(*m_window), error);
            QCOMPARE(m_fixture->state().stage(), AuthStage::loggedOut);
            return;
        }
        QTRY_VERIFY(sheet.done());
        QCOMPARE(m_fixture->state().stage(), AuthStage::loggedIn);
        // The toast is looked up on the window, as the sheet has closed by now. An empty expected
        // text also matches when there is no toast.
        QCOMPARE(toastText(*m_window), toast);
    }

    // Each sheet opens with the focus in its first field, and Tab goes through its fields in order.
    void keyboard_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("subscription") << 0 << QStringList{"urlField", "nameField"};
        QTest::newRow("paste") << 1 << QStringList{"configsFieldText"};
        QTest::newRow("account") << 2 << QStringList{"addressField", "usernameField", "passwordField"};
    }
    void keyboard()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, stops);
        // Widgets only receive keyboard focus in an active window, so focusWidget would be
        // unreliable without this wait.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        AppState& state = m_fixture->state();
        Pending sheet(kind == 0       ? showAddSubscriptionSheet(m_window.get(), state)
                          : kind == 1 ? showImportConfigsSheet(m_window.get(), state)
                                      : showAddAccountSheet(m_window.get(), state));
        QTRY_COMPARE(korvtest::stopName(QApplication::focusWidget()), stops.first());
        const QStringList walked = korvtest::stopNames(korvtest::tabStops(*m_window));
        // Only the leading stops are compared with the fields; the loop below covers the rest, for
        // instance three fields followed by buttons.
        QCOMPARE(walked.mid(0, stops.size()), stops);
        // Whatever follows the fields is the sheet's own.
        for (const QPointer<QWidget>& stop : korvtest::tabStops(*m_window)) {
            QVERIFY(sheetOf(*m_window)->isAncestorOf(stop));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(sheet.done());
    }

    void accountNeedsAddressAndName()
    {
        // No account exists yet and the address is left empty. The refusal comes from the sheet's
        // own check, which is why the panel server must have seen no request.
        Pending sheet(showAddAccountSheet(m_window.get(), m_fixture->state()));
        inSheet<QLineEdit>(*m_window, QStringLiteral("usernameField"))->setText(QStringLiteral("alice"));
        press(*m_window);
        QTRY_COMPARE(sheetError(*m_window), QStringLiteral("Panel address and username are required."));
        QVERIFY(m_fixture->panelServer.requests().isEmpty());
    }

    // The sheet signs in with the user's own remember choice; a second sheet starts at the first account's panel.
    void accountFollowsStaySignedIn()
    {
        // Stored before the sheet opens, so that the sign-in finds the choice already made.
        m_fixture->run(m_fixture->storage().setRememberMe(false));
        m_fixture->panel.addAccount("alice", "secret");
        {
            Pending sheet(showAddAccountSheet(m_window.get(), m_fixture->state()));
            inSheet<QLineEdit>(*m_window, QStringLiteral("addressField"))->setText(m_fixture->panelAddress());
            inSheet<QLineEdit>(*m_window, QStringLiteral("usernameField"))->setText(QStringLiteral("alice"));
            auto* password = inSheet<QLineEdit>(*m_window, QStringLiteral("passwordField"));
            QCOMPARE(password->echoMode(), QLineEdit::Password);
            password->setText(QStringLiteral("secret"));
            // Return in the last field submits the form, without a click on the button.
            QTest::keyClick(password, Qt::Key_Return);
            QTRY_VERIFY(sheet.done());
        }
        QCOMPARE(m_fixture->state().stage(), AuthStage::loggedIn);
        // Signed in, yet nothing is kept: with remember off, neither the password nor the username
        // may reach storage.
        QCOMPARE(m_fixture->storage().savedPassword(), QString());
        QCOMPARE(m_fixture->storage().savedUsername(), QString());

        Pending again(showAddAccountSheet(m_window.get(), m_fixture->state()));
        QCOMPARE(inSheet<QLineEdit>(*m_window, QStringLiteral("addressField"))->text(),
                 m_fixture->state().registry().accounts().first().baseUrl());
        inSheet<QLineEdit>(*m_window, QStringLiteral("addressField"))->setText(m_fixture->panelAddress());
        inSheet<QLineEdit>(*m_window, QStringLiteral("usernameField"))->setText(QStringLiteral("nobody"));
        press(*m_window);
        QTRY_VERIFY(!sheetError(*m_window).isEmpty());
        // The sheet shows the state's own sentence. If the state had none, value_or would give an
        // empty text and the comparison would fail, since the box is known to be filled.
        QCOMPARE(sheetError(*m_window), m_fixture->state().loginError().value_or(QString()));
    }

    // Opened from the sign-in page, the sheet outlives the page the root view replaces, and closes itself.
    void sheetOutlivesTheSignInPage()
    {
        auto* page = new LoginScreen(m_fixture->state(), m_window.get());
        page->resize(m_window->size());
        page->show();
        QPointer<LoginScreen> watched(page);
        // Stands in for the root view: it deletes the page synchronously, inside the changed
        // signal, while the sheet's add may still be under way. The QPointer turns null with the
        // page, so a later signal does not delete it twice.
        QObject::connect(&m_fixture->state(), &AppState::changed, m_window.get(), [this, watched] {
            if (m_fixture->state().stage() == AuthStage::loggedIn && watched) {
                delete watched.data();
            }
        });
        QApplication::clipboard()->setText(AppStateFixture::link(QStringLiteral("Pasted"), 443));
        QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("pasteTile")), Qt::LeftButton);
        QVERIFY(sheetOf(*m_window));
        // Nothing is typed first, because the sheet opened with the link from the clipboard.
        press(*m_window);
        QTRY_VERIFY(!watched);
        // The page started this sheet, so there is no Pending to ask; the sheet's disappearance is
        // the sign that it finished.
        QTRY_VERIFY(!sheetOf(*m_window));
        QCOMPARE(m_fixture->state().stage(), AuthStage::loggedIn);
    }

    // A callback that throws answers its sentence; a tall sheet in a short window fits it and scrolls.
    void throwingCallbackAndShortWindow()
    {
        m_window->resize(600, 260);
        // Three fields, one of them six lines high, make the body taller than the 260 pixel
        // window, so the box is capped and the body scrolls inside it.
        auto* body = new SheetBody(QStringLiteral("Title"), QStringLiteral("About"),
                                   {{.label = QStringLiteral("One"), .name = QStringLiteral("one")},
                                    {.label = QStringLiteral("Two"), .name = QStringLiteral("two")},
                                    {.label = QStringLiteral("Three"), .lines = 6, .name = QStringLiteral("three")}},
                                   QStringLiteral("Go"),
                                   [](QStringList) { return failWith(QStringLiteral("Exception: Disk full.")); });
        Pending sheet(showSheet(m_window.get(), body));
        const QRect box = ModalOverlay::of(body)->boxRect();
        QCOMPARE(box.width(), 600);
        QVERIFY(box.height() <= 260);
        QVERIFY(body->height() > box.height());
        press(*m_window);
        // The callback threw "Exception: Disk full."; the sheet drops the "Exception: " prefix and
        // shows only the sentence.
        QTRY_COMPARE(sheetError(*m_window), QStringLiteral("Disk full."));
        QVERIFY(!body->isBusy());
        // The sheet and its body go with the window, so body must not be used after this line.
        m_window.reset();
        QTRY_VERIFY(sheet.done());
    }

    // A brightness switch while the sheet is open gives its title and field captions the new colours.
    void textsFollowABrightnessSwitch()
    {
        KorvTheme::setBrightness(Brightness::dark);
        m_window->setPalette(buildKorvTheme(Brightness::dark).palette);
        auto* body = new SheetBody(QStringLiteral("Title"), QStringLiteral("About"),
                                   {{.label = QStringLiteral("One"), .name = QStringLiteral("one")}},
                                   QStringLiteral("Go"), [](QStringList) { return failWith(QStringLiteral("No.")); });
        Pending sheet(showSheet(m_window.get(), body));
        // The caption is found by its text, "One", and remembered so that the same label is
        // checked before and after the switch.
        QLabel* caption = nullptr;
        for (QLabel* label : body->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("One")) {
                caption = label;
            }
        }
        QVERIFY(caption);
        auto* title = body->findChild<QLabel*>(QStringLiteral("sheetTitle"));
        QVERIFY(title);
        QCOMPARE(caption->palette().color(QPalette::WindowText), KorvColors::muted());

        // The brightness changes first and the window palette second, so widgets that react to the
        // palette change already read the new colours. The expected colours are fetched again
        // after the switch for the same reason.
        KorvTheme::setBrightness(Brightness::light);
        m_window->setPalette(buildKorvTheme(Brightness::light).palette);
        QCOMPARE(caption->palette().color(QPalette::WindowText), KorvColors::muted());
        QCOMPARE(title->palette().color(QPalette::WindowText), KorvColors::text());
        // Puts back the process-wide brightness, so that later tests do not start in light.
        KorvTheme::setBrightness(Brightness::dark);
        m_window.reset();
        QTRY_VERIFY(sheet.done());
    }

private:
    // Declared before the window, so that implicit destruction, which runs in reverse order, also
    // drops the window first.
    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<QWidget> m_window;
};

// Being a namespace-scope object, it hands over the suite's name and runner during static
// initialisation. The widgets kind is needed because the tests create QWidgets.
const korvtest::SuiteRegistration testAddSourceSheetsSuite{
    "test_add_source_sheets", korvtest::run<TestAddSourceSheets, korvtest::AppKind::widgets>};

#include "test_add_source_sheets.moc"
