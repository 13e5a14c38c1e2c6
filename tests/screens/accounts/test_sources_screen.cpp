/*
 * Drives the sources page in a real window, on top of an application state whose web replies,
 * clock and storage come from a fixture. A test first fills that state by signing in, adding
 * subscriptions, importing links or writing storage, then calls `show()`, acts through clicks,
 * keys or menu actions, and reads the outcome from the page, its cards and the registry. Work that
 * finishes in the event loop is awaited with the QTRY macros, while plain checks cover what must
 * hold at once. The fixture and window are made anew for each test and must be torn down in a
 * fixed order.
 */
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>

#include "app_state_fixture.h"
#include "keyboard_walk.h"
#include "paint_check.h"
#include "paint_counter.h"
#include "screen_support.h"
#include "screens/source_list.h"
#include "screens/sources_screen.h"
#include "services/assets.h"
#include "services/storage.h"
#include "suite_registry.h"
#include "test_main.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/modal_overlay.h"

using namespace std::chrono_literals;
using korvtest::AppStateFixture;
using korvtest::FixtureReply;
using korvtest::PendingValue;

namespace {

// Looks actions up by object name because their texts vary: the same `removeAction` reads "Remove"
// on one card and "Log out" on another. Returns null when the menu has no such action.
QAction* action(QMenu* menu, const QString& name)
{
    for (QAction* each : menu->actions()) {
        if (each->objectName() == name) {
            return each;
        }
    }
    return nullptr;
}

// Keeps menu order, and a separator would appear as an empty text. Comparing with a full list
// therefore checks order, wording and the absence of extra entries together.
QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (const QAction* each : menu->actions()) {
        texts.append(each->text());
    }
    return texts;
}

} // namespace

class TestSourcesScreen : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, before the first test. The fonts have to be registered before any page is built,
    // or the menu font check would meet a fallback family.
    void initTestCase()
    {
        Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
        Assets::registerFonts();
    }

    // QtTest calls this before each test function and again before each data row, so sources added
    // by one row are gone in the next.
    void init()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        m_fixture->bootstrap();
    }

    void cleanup()
    {
        // The window goes first, and the page with it as its child, because the page works on the
        // fixture's state. Pending work is then settled while the fixture still exists, and only
        // after that is the fixture destroyed.
        m_window.reset();
        korvtest::settle(*m_fixture);
        m_fixture.reset();
    }

    void emptyPageHints()
    {
        // `isVisible()` is true only when all parents are shown too, so the checks below mean
        // something only after the window is up.
        SourcesScreen& page = show();
        QCOMPARE(page.summary(), QStringLiteral("Nothing added yet"));
        QVERIFY(page.findChild<QWidget*>(QStringLiteral("emptyHint"))->isVisible());
        QVERIFY(!page.list()->isVisible());
        QVERIFY(!page.findChild<QWidget*>(QStringLiteral("selectionBar"))->isVisible());
    }

    // An account, a subscription with its quota header and pasted links: the header, cards, quota lines, menus.
    void mixedSources()
    {
        // The order of the three steps matters: the test later expects the account at index 0, the
        // subscription at 1 and the pasted links at 2.
        QVERIFY(m_fixture->signIn());
        // The expiry is 216000 s before the fixture's clock, not the system's. Those 2.5 days are
        // cut towards zero and appear as "-2d" on the card.
        const qint64 expired = m_fixture->clock.now().addSecs(-int(2.5 * 86400)).toSecsSinceEpoch();
        // A total of 0 means no quota, which gives the infinite text. The title contains markup on
        // purpose: the card must show the tags as typed letters.
        m_fixture->web.route("/sub/quota",
                             FixtureReply::text(AppStateFixture::link(QStringLiteral("Q1"), 443).toUtf8())
                                 .withHeader("profile-title", "Quota <b>plan</b>")
                                 .withHeader("subscription-userinfo",
                                             "upload=0; download=0; total=0; expire=" + QByteArray::number(expired)));
        // The empty name leaves the label to the `profile-title` header. A nullopt result means
        // the subscription was added without an error.
        QCOMPARE(m_fixture->run(m_fixture->state().addSubscription(
                     m_fixture->web.url(QStringLiteral("/sub/quota")).toString(), QString())),
                 std::nullopt);
        m_fixture->importLinks({AppStateFixture::link(QStringLiteral("P1"), 443)});
        SourcesScreen& page = show();
        // The number of locations is read from the registry because the account brings its own
        // along at sign-in. Only the count of sources is fixed at three.
        const int servers = int(m_fixture->state().registry().servers().size());
        QCOMPARE(page.summary(), QStringLiteral("3 sources \u00B7 %1 locations").arg(servers));
        const QList<LocationSource> sources = m_fixture->state().registry().sources();
        QCOMPARE(page.list()->rows().size(), 3);

        // The panel gives 12.5 of 100 GB used and no left figure or percentage: the line and its bar agree.
        SourceCard* account = page.list()->cardOf(sources[0].id());
        // Checked before the arrow operators below, which need the optional to hold a value.
        QVERIFY(account->look().quota);
        QCOMPARE(account->look().quota->left, QStringLiteral("87.5 GB left"));
        QCOMPARE(account->look().quota->percent, 12.5);

        SourceCard* subscription = page.list()->cardOf(sources[1].id());
        QVERIFY(subscription);
        QCOMPARE(subscription->shownLabel(), QStringLiteral("Quota <b>plan</b>"));
        QVERIFY(subscription->look().quota);
        QCOMPARE(subscription->look().quota->left, QStringLiteral("\u221E remaining"));
        QCOMPARE(subscription->look().quota->right, QStringLiteral("-2d"));
        QCOMPARE(subscription->shownSubtitle(), QStringLiteral("1 location \u00B7 updated just now"));
        // A card with a quota line is taller than one without, so the list holds rows of two
        // heights. The manual card below checks the other one.
        QCOMPARE(subscription->height(), SourceCard::heightFor(true));

        SourceCard* manual = page.list()->cardOf(sources[2].id());
        QVERIFY(!manual->look().quota);
        QCOMPARE(manual->height(), SourceCard::heightFor(false));

        page.openMenu(sources[2].id(), QPoint(10, 10));
        QTRY_VERIFY(page.menu());
        // Pasted links have nowhere to be fetched from, so this menu lacks "Refresh now", which
        // the account's menu has.
        QCOMPARE(actionTexts(page.menu()), QStringList({"Rename", "Show locations first", "Select", "Remove"}));
        page.menu()->close();
        // The first menu must be gone before the next is opened, or the following wait could be
        // satisfied by the old one.
        QTRY_VERIFY(!page.menu());
        page.openMenu(sources[0].id(), QPoint(10, 10));
        QTRY_VERIFY(page.menu());
        QCOMPARE(actionTexts(page.menu()),
                 QStringList({"Refresh now", "Rename", "Show locations first", "Select", "Log out"}));
        // The account's "Log out" is the same action object name as "Remove" elsewhere, and it
        // carries the `danger` property that marks it for the warning colour.
        QVERIFY(action(page.menu(), QStringLiteral("removeAction"))->property("danger").toBool());
        page.menu()->close();
    }

    void menuActions()
    {
        // The links are imported first so that the subscription is the last source. Pinning then
        // has a visible effect, moving it from second place to first.
        m_fixture->importLinks({AppStateFixture::link(QStringLiteral("P1"), 443)});
        QCOMPARE(m_fixture->addSubscription("/sub/a", {AppStateFixture::link(QStringLiteral("A1"), 443)},
                                            QStringLiteral("Alpha")),
                 std::nullopt);
        SourcesScreen& page = show();
        // The id stays the same through renaming and pinning while the row position changes, so
        // everything below looks the card up by id.
        const QString id = m_fixture->state().registry().sources().last().id();

        // Rename through the prompt, then pin: the pinned source comes first with its pin.
        page.openMenu(id, QPoint(10, 10));
        action(page.menu(), QStringLiteral("renameAction"))->trigger();
        QLineEdit* field = nullptr;
        // The assignment sits inside the macro so that the search is repeated until the prompt has
        // appeared.
        QTRY_VERIFY((field = m_window->findChild<QLineEdit*>()) != nullptr);
        QCOMPARE(field->text(), QStringLiteral("Alpha"));
        field->setText(QStringLiteral("Beta"));
        QTest::keyClick(field, Qt::Key_Return);
        // The name is awaited in the registry first and then on the card, which tells a rename
        // that wasn't stored from a card that wasn't updated.
        QTRY_COMPARE(m_fixture->state().registry().sourceById(id)->displayLabel(), QStringLiteral("Beta"));
        QTRY_COMPARE(page.list()->cardOf(id)->shownLabel(), QStringLiteral("Beta"));

        page.openMenu(id, QPoint(10, 10));
        action(page.menu(), QStringLiteral("pinAction"))->trigger();
        QTRY_COMPARE(page.list()->rows().first().id, id);
        QTRY_VERIFY(page.list()->cardOf(id)->look().pinned);
        page.openMenu(id, QPoint(10, 10));
        // The same action now offers the reverse step, which is why it is found by name and not by
        // text.
        QCOMPARE(action(page.menu(), QStringLiteral("pinAction"))->text(), QStringLiteral("Stop showing first"));

        // A single refresh shows its spinner and records nothing new on success.
        action(page.menu(), QStringLiteral("refreshAction"))->trigger();
        // Plain QVERIFY on purpose: the id and the spinner must be set as soon as the action is
        // triggered, before the event loop has run. Only the end of the refresh is awaited.
        QVERIFY(page.refreshingIds().contains(id));
        QVERIFY(page.list()->cardOf(id)->look().refreshing);
        QTRY_VERIFY(page.refreshingIds().isEmpty());
        QTRY_VERIFY(!page.list()->cardOf(id)->look().refreshing);

        page.openMenu(id, QPoint(10, 10));
        action(page.menu(), QStringLiteral("selectAction"))->trigger();
        QCOMPARE(page.selectedIds(), QStringList({id}));
        QVERIFY(page.findChild<QWidget*>(QStringLiteral("selectionBar"))->isVisible());
    }

    // A long press selects at any time; a tap toggles only while selecting; a drag is no press.
    void selectionByPress()
    {
        m_fixture->importLinks({AppStateFixture::link(QStringLiteral("P1"), 443)});
        QCOMPARE(m_fixture->addSubscription("/sub/a", {AppStateFixture::link(QStringLiteral("A1"), 443)}),
                 std::nullopt);
        SourcesScreen& page = show();
        const QList<LocationSource> sources = m_fixture->state().registry().sources();
        SourceCard* first = page.list()->cardOf(sources[0].id());
        SourceCard* second = page.list()->cardOf(sources[1].id());
        // A spot near the top of the card at half its width, used for both cards.
        const QPoint body(first->width() / 2, 20);

        // Outside selection mode a short click on a card must select nothing. The same click
        // selects the second card further down, once the mode is on.
        QTest::mouseClick(first, Qt::LeftButton, {}, body);
        QVERIFY(!page.isSelecting());

        QTest::mousePress(first, Qt::LeftButton, {}, body);
        // Two pixels beyond the platform's drag distance, the least that clearly counts as a drag.
        // The wait that follows outlasts the hold interval by 100 ms, so a long press that was
        // still pending would have fired by then.
        QTest::mouseMove(first, body + QPoint(QApplication::startDragDistance() + 2, 0));
        QTest::qWait(QGuiApplication::styleHints()->mousePressAndHoldInterval() + 100);
        QTest::mouseRelease(first, Qt::LeftButton, {}, body);
        QVERIFY(!page.isSelecting());

        QTest::mousePress(first, Qt::LeftButton, {}, body);
        // The button is still held here: selection starts when the hold time runs out, not on
        // release.
        QTRY_VERIFY(page.isSelecting());
        QTest::mouseRelease(first, Qt::LeftButton, {}, body);
        // Checked after the release, which must not count as a tap and toggle the card off again.
        QCOMPARE(page.selectedIds(), QStringList({sources[0].id()}));
        // The tint is awaited because it reaches its full value gradually, while the look below
        // changes at once.
        QTRY_COMPARE(first->tint(), 1.0);
        QVERIFY(first->look().selecting && first->look().selected);

        QTest::mouseClick(second, Qt::LeftButton, {}, body);
        QCOMPARE(page.selectedIds(), QStringList({sources[0].id(), sources[1].id()}));
        auto* count = page.findChild<QWidget*>(QStringLiteral("selectionBar"))->findChild<QLabel*>();
        QCOMPARE(count->text(), QStringLiteral("2 selected"));
        // Cancelling leaves the mode as a whole, so neither of the two selected cards stays
        // selected.
        QTest::mouseClick(page.findChild<QAbstractButton*>(QStringLiteral("cancelSelectionButton")), Qt::LeftButton);
        QVERIFY(!page.isSelecting());
    }

    void removalWording_data()
    {
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("title");
        // One account among the selected sources is enough to change the title and button from
        // removing to logging out. The body text is the same in both rows.
        QTest::newRow("subscriptions only") << false << "Remove?";
        QTest::newRow("with an account") << true << "Log out?";
    }
    void removalWording()
    {
        QFETCH(bool, withAccount);
        QFETCH(QString, title);
        if (withAccount) {
            QVERIFY(m_fixture->signIn());
        }
        QCOMPARE(m_fixture->addSubscription("/sub/a", {AppStateFixture::link(QStringLiteral("A1"), 443)}),
                 std::nullopt);
        SourcesScreen& page = show();
        // Selects everything in the registry, so that confirming later leaves no source behind and
        // the state falls back to logged out.
        for (const LocationSource& source : m_fixture->state().registry().sources()) {
            page.toggle(source.id());
        }
        const QString count = QString::number(page.selectedIds().size());
        QTest::mouseClick(page.findChild<QAbstractButton*>(QStringLiteral("removeSelectedButton")), Qt::LeftButton);
        QWidget* dialog = nullptr;
        // The dialog is searched from the window and not from the page, since it is laid over the
        // window's content.
        QTRY_VERIFY((dialog = m_window->findChild<QWidget*>(QStringLiteral("removalDialog"))) != nullptr);
        QVERIFY(dialog->findChildren<QLabel*>().first()->text() == title);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("removalText"))->text(),
                 QStringLiteral("Remove ") + count
                     + QStringLiteral(" sources? Their locations disappear from the picker, along with any names or "
                                      "map positions you set for them."));
        auto* confirm = dialog->findChild<QAbstractButton*>(QStringLiteral("confirmButton"));
        // The button repeats the title without its question mark: "Log out?" becomes "Log out".
        QCOMPARE(confirm->text(), title.chopped(1));

        // Cancel changes nothing; confirming removes every selected source and leaves for the sign-in page.
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QTRY_VERIFY(!m_window->findChild<QWidget*>(QStringLiteral("removalDialog")));
        // Cancelling keeps the selection too, so the remove button can be pressed again straight
        // away.
        QCOMPARE(page.selectedIds().size(), count.toInt());
        QTest::mouseClick(page.findChild<QAbstractButton*>(QStringLiteral("removeSelectedButton")), Qt::LeftButton);
        // The pointer has to be fetched anew, because the cancelled dialog no longer exists.
        QTRY_VERIFY((dialog = m_window->findChild<QWidget*>(QStringLiteral("removalDialog"))) != nullptr);
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("confirmButton")), Qt::LeftButton);
        QTRY_COMPARE(m_fixture->state().stage(), AuthStage::loggedOut);
        QTRY_VERIFY(!page.isSelecting());
        QTRY_VERIFY(page.findChild<QWidget*>(QStringLiteral("emptyHint"))->isVisible());
    }

    // The card menu wears the theme in both brightnesses: DM Sans, a rounded `elev` box in a `border` outline,
    // items in `text` and the danger item in `danger`. Opened by the keys, it starts on its first item with the
    // one focus ring; the pointer's item shows its tint alone.
    void cardMenuLook_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void cardMenuLook()
    {
        QFETCH(bool, dark);
        const Brightness brightness = dark ? Brightness::dark : Brightness::light;
        // The brightness is set through a static call and so outlasts the fixture. It is set
        // before the page is built, and the last line of the test puts dark back for the tests
        // that follow.
        KorvTheme::setBrightness(brightness);
        m_fixture->importLinks({AppStateFixture::link(QStringLiteral("P1"), 443)});
        SourcesScreen& page = show();
        m_window->setPalette(buildKorvTheme(brightness).palette);
        page.list()->setFocus();
        // Shift+F10 is the usual key for a context menu. Opening it this way, not through
        // `openMenu`, is what should make the first item active and give it the ring.
        QTest::keyClick(page.list(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(page.menu() && page.menu()->isVisible());
        QMenu* menu = page.menu();
        QCOMPARE(QFontInfo(menu->font()).family(), u"DMSans"_qs);
        QAction* first = menu->actions().first();
        QCOMPARE(menu->activeAction(), first);
        // Counts the pixels of an area close to a colour. Glyph edges are blended with the
        // background, so few pixels match exactly; hence the wide tolerance of 40 and a demand for
        // more than 10 hits instead of a precise number. QRect's bottom and right are inclusive,
        // so the loops use `<=`.
        const auto inkIn = [](const QImage& image, const QRect& area, const QColor& colour) {
            int count = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    count += korvtest::near(image.pixelColor(x, y), colour, 40) ? 1 : 0;
                }
            }
            return count;
        };
        // Item rectangles are in menu coordinates and are used directly as pixel positions in the
        // grabbed image, which holds for a device pixel ratio of 1.
        const QRect firstBox = menu->actionGeometry(first);
        const QRect removeBox = menu->actionGeometry(action(menu, QStringLiteral("removeAction")));
        const QImage keyed = menu->grab().toImage();
        QCOMPARE(keyed.pixelColor(0, 0).alpha(), 0); // the rounded corner
        // Halfway along the top edge no corner rounding interferes: row 0 lies on the outline and
        // row 3 already inside the box.
        QVERIFY(korvtest::near(keyed.pixelColor(keyed.width() / 2, 0), KorvColors::border(), 6));
        QVERIFY(korvtest::near(keyed.pixelColor(keyed.width() / 2, 3), KorvColors::elev(), 2));
        // One pixel in from the item's left edge lies on the focus ring, drawn in the text colour.
        // Six pixels in lies past the ring, where only the tint is seen.
        QVERIFY(korvtest::near(keyed.pixelColor(firstBox.left() + 1, firstBox.center().y()), KorvColors::text(), 30));
        // The tint is translucent, so it is first blended over the box colour to get the opaque
        // colour that the image really contains.
        const QColor tint = korvtest::over(KorvColors::tint(0.07), KorvColors::elev());
        QVERIFY(korvtest::near(keyed.pixelColor(firstBox.left() + 6, firstBox.center().y()), tint, 3));
        // The inset of 14 and 8 pixels leaves the ring and item edges out of the count, so the
        // matches come from the lettering.
        QVERIFY(inkIn(keyed, firstBox.adjusted(14, 8, -14, -8), KorvColors::text()) > 10);
        QVERIFY(inkIn(keyed, removeBox.adjusted(14, 8, -14, -8), KorvColors::danger()) > 10);
        // Down moves the ring on.
        QTest::keyClick(menu, Qt::Key_Down);
        const QImage moved = menu->grab().toImage();
        // The item that was left must lose both ring and tint, so its edge shows the bare box
        // colour again.
        QVERIFY(korvtest::near(moved.pixelColor(firstBox.left() + 1, firstBox.center().y()), KorvColors::elev(), 2));
        const QRect second = menu->actionGeometry(menu->actions().at(1));
        QVERIFY(korvtest::near(moved.pixelColor(second.left() + 1, second.center().y()), KorvColors::text(), 30));
        menu->close();
        QTRY_VERIFY(!page.menu());

        // Opened by a click, the item under the pointer is tinted without a ring.
        SourceCard* card = page.list()->cardOf(page.list()->rows().first().id);
        // A real click comes first so that the latest input is from the pointer, not the keys. A
        // menu opened after that must start without an active item.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() / 2));
        page.openMenu(page.list()->rows().first().id, card->mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(page.menu() && page.menu()->isVisible());
        menu = page.menu();
        QVERIFY(!menu->activeAction());
        // Makes the item active as hovering would, without moving a real pointer. The rectangles
        // measured earlier still apply, since this menu has the same items and font.
        menu->setActiveAction(menu->actions().first());
        const QImage pointed = menu->grab().toImage();
        QVERIFY(korvtest::near(pointed.pixelColor(firstBox.left() + 1, firstBox.center().y()), KorvColors::elev(), 2));
        QVERIFY(korvtest::near(pointed.pixelColor(firstBox.left() + 6, firstBox.center().y()), tint, 3));
        menu->close();
        KorvTheme::setBrightness(Brightness::dark);
    }

    // Keys: arrows move the current card, Space flips its switch, Shift+F10 opens its menu.
    void keyboard()
    {
        m_fixture->importLinks({AppStateFixture::link(QStringLiteral("P1"), 443)});
        QCOMPARE(m_fixture->addSubscription("/sub/a", {AppStateFixture::link(QStringLiteral("A1"), 443)}),
                 std::nullopt);
        SourcesScreen& page = show();
        SourceList* list = page.list();
        list->setFocus();
        // The first card is current from the start, so a single Down leads to index 1.
        QCOMPARE(list->current(), 0);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->current(), 1);
        const QString id = list->rows()[1].id;
        SourceCard* card = list->cardOf(id);
        QTest::keyClick(list, Qt::Key_Space);
        // The switch is checked in two places: first the stored state, then the look of the card
        // that follows from it.
        QTRY_VERIFY(!m_fixture->state().registry().sourceById(id)->enabled());
        // The same card stays bound to its source, so its switch slides.
        QTRY_VERIFY(!list->cardOf(id)->look().enabled);
        // Compares the pointers: a rebuilt card would show the right state too, but would jump to
        // it without the sliding motion.
        QCOMPARE(list->cardOf(id), card);
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(page.menu());
        page.menu()->close();
    }

    // Tab reaches the refresh, the three add tiles and the list; Space opens a tile's sheet, the Menu key the
    // current card's menu.
    void tabWalk()
    {
        m_fixture->importLinks({AppStateFixture::link(QStringLiteral("P1"), 443)});
        QCOMPARE(m_fixture->addSubscription("/sub/a", {AppStateFixture::link(QStringLiteral("A1"), 443)}),
                 std::nullopt);
        SourcesScreen& page = show();
        QStringList unseen;
        const QList<QPointer<QWidget>> walked = korvtest::tabStops(*m_window, &unseen);
        // Joined into one string so that a failure prints the names of the stops that could not be
        // seen.
        QCOMPARE(unseen.join(QStringLiteral(", ")), QString());
        // The inner parentheses keep the commas of the braced list from being read as further
        // macro arguments. The comparison also fixes the order of the stops, with the list as a
        // single stop however many cards it has.
        QCOMPARE(
            korvtest::stopNames(walked),
            (QStringList{"refreshButton", "addAccountTile", "addSubscriptionTile", "pasteConfigsTile", "sourceList"}));
        QCOMPARE(korvtest::ringless(*m_window, walked), QStringList());
        QCOMPARE(korvtest::pressOn(*m_window, *page.list(), Qt::Key_Menu), korvtest::Outcome::menu);
        page.menu()->close();
        // A closed menu may be deleted later or only hidden, and either is enough to go on. An
        // open one would take the key meant for the tile.
        QTRY_VERIFY(!page.menu() || !page.menu()->isVisible());
        auto* tile = page.findChild<QWidget*>(QStringLiteral("addSubscriptionTile"));
        QCOMPARE(korvtest::pressOn(*m_window, *tile, Qt::Key_Space), korvtest::Outcome::overlay);
    }

    // Ten thousand sources: a few cards, reused while scrolling; the last is reachable.
    void tenThousandSources()
    {
        QList<LocationSource> many;
        for (int i = 0; i < 10000; ++i) {
            // The `.invalid` domain is reserved and never resolves, so these addresses can't reach
            // a real server.
            many.append(LocationSource({.id = QStringLiteral("sub-%1").arg(i),
                                        .kind = SourceKind::subscription,
                                        .label = QStringLiteral("Feed %1").arg(i),
                                        .url = QStringLiteral("https://feeds.invalid/%1").arg(i)}));
        }
        // The sources are written straight to storage and then loaded, which skips adding them one
        // by one over the web routes. Both steps must be done before the page is shown.
        m_fixture->run(m_fixture->storage().setSources(many));
        m_fixture->run(m_fixture->state().registry().load());
        SourcesScreen& page = show();
        SourceList* list = page.list();
        QCOMPARE(list->rows().size(), 10000);
        // The size of the pool follows the visible height, not the number of rows: 10000 rows in a
        // 700-pixel window need fewer than 20 cards.
        const int pool = list->poolSize();
        QVERIFY2(pool < 20, qPrintable(QString::number(pool)));
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        // `cardOf` gives a card only for a row that has one at the moment. No event loop runs
        // after the scroll, so the cards must be bound to their new rows at once.
        QVERIFY(list->cardOf(QStringLiteral("sub-9999")));
        QCOMPARE(list->cardOf(QStringLiteral("sub-9999"))->shownLabel(), QStringLiteral("Feed 9999"));
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
        // In the middle of the list a row can be cut off at the top and another at the bottom,
        // which takes one card more than at the very start.
        QVERIFY(list->poolSize() <= pool + 1);
        // The card that showed the first row has been handed on, so the id no longer leads to one.
        QVERIFY(!list->cardOf(QStringLiteral("sub-0")));
    }

    // A change to one source repaints its card only: the others in view keep their looks and are not painted.
    void renameRepaintsOnlyItsCard()
    {
        QList<LocationSource> feeds;
        for (int i = 0; i < 3; ++i) {
            feeds.append(LocationSource({.id = QStringLiteral("sub-%1").arg(i),
                                         .kind = SourceKind::subscription,
                                         .label = QStringLiteral("Feed %1").arg(i),
                                         .url = QStringLiteral("https://feeds.invalid/%1").arg(i)}));
        }
        m_fixture->run(m_fixture->storage().setSources(feeds));
        m_fixture->run(m_fixture->state().registry().load());
        SourcesScreen& page = show();
        // The middle card is renamed and its lower neighbour watched, a card that a repaint of the
        // whole list would reach as well.
        SourceCard* renamed = page.list()->cardOf(QStringLiteral("sub-1"));
        SourceCard* other = page.list()->cardOf(QStringLiteral("sub-2"));
        QVERIFY(renamed && other);
        // Paints still pending from the show happen now, before the counting.
        page.window()->repaint();
        // The filters live on the stack and go away before `cleanup()` destroys the cards. Qt
        // drops a destroyed filter object from the widgets it was installed on.
        korvtest::PaintCounter renamedPaints;
        korvtest::PaintCounter otherPaints;
        renamed->installEventFilter(&renamedPaints);
        other->installEventFilter(&otherPaints);
        m_fixture->run(m_fixture->state().renameSource(QStringLiteral("sub-1"), QStringLiteral("Work")));
        QTRY_COMPARE(renamed->shownLabel(), QStringLiteral("Work"));
        // Waiting for the renamed card's paint gives the zero below its meaning: without it, the
        // count could be zero only because nothing had been painted yet.
        QTRY_VERIFY(renamedPaints.paints > 0);
        QCOMPARE(otherPaints.paints, 0);
        QCOMPARE(other->shownLabel(), QStringLiteral("Feed 2"));
    }

private:
    // Builds the page on whatever the fixture holds at that moment, so tests fill the state first.
    // The window owns the page, and the returned reference is valid until `cleanup()` or another
    // call replaces the window.
    SourcesScreen& show(QSize size = {1020, 700})
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
        auto* page = new SourcesScreen(m_fixture->state(), m_window.get());
        // The window has no layout, so the page must be given its size by hand to fill it.
        page->resize(size);
        m_window->show();
        // Visibility, grabs and paint counts need a window that is really on screen. QVERIFY can't
        // be used here because it returns without a value, so a failure aborts the run.
        if (!QTest::qWaitForWindowExposed(m_window.get())) {
            qFatal("no window");
        }
        return *page;
    }

    // Declared before the window so that it is destroyed after it, the same order that `cleanup()`
    // follows.
    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<QWidget> m_window;
};

// Asks for the widgets kind of application, because QWidget objects can't be created without a
// QApplication.
const korvtest::SuiteRegistration testSourcesScreenSuite{"test_sources_screen",
                                                         korvtest::run<TestSourcesScreen, korvtest::AppKind::widgets>};

#include "test_sources_screen.moc"
