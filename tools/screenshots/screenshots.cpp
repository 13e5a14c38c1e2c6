// Writes pictures of the common view components, the title bar, the orb, the text prompt and toasts into a
// folder: `screenshots <folder>`, always offscreen. Every picture is painted at a frame set by hand, in both
// brightnesses; its name carries the component, the state, the brightness and the pixel ratio, so a run with
// QT_SCALE_FACTOR=2 writes beside a run at 1.

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "services/assets.h"
#include "state/formatters.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/korv_menu.h"
#include "widgets/motion.h"
#include "widgets/text_prompt.h"
#include "widgets/toast.h"
#include "widgets/tunnel_orb.h"
#include "widgets/window_chrome.h"

namespace {

// The speed tiles' glyphs, as the home screens pass them.
constexpr char32_t arrowDownward = 0xE5DB;
constexpr char32_t arrowUpward = 0xE5D8;

// A window as the title bar sees it, standing still: maximised or not, and nothing the bar asks changes it.
class StillWindowManager : public WindowManager
{
public:
    explicit StillWindowManager(bool maximised)
        : m_maximised(maximised)
    { }

    // Runs the callback at once, before returning, so whatever the caller defers until the window
    // is ready has already happened when this call ends.
    void waitUntilReadyToShow(const WindowOptions&, std::function<void()> then) override { then(); }
    void setResizable(bool) override { }
    void setPreventClose(bool) override { }
    bool isPreventClose() const override { return false; }
    void show() override { }
    void hide() override { }
    bool isVisible() const override { return true; }
    void focus() override { }
    bool isMaximized() const override { return m_maximised; }
    void maximize() override { }
    void unmaximize() override { }
    void minimize() override { }
    void close() override { }
    // False tells the caller that no system move has begun.
    bool startSystemMove() override { return false; }
    // Listeners are dropped, not stored: this window never changes state, so there is never an
    // event to report to them.
    void addListener(WindowListener*) override { }
    void removeListener(WindowListener*) override { }

private:
    bool m_maximised;
};

// The page a component sits on: `bg`, large enough for the shadows and glows that reach past the component.
class Backdrop : public QWidget
{
public:
    explicit Backdrop(QSize size, Brightness brightness)
    {
        // The page's size decides the picture's size: the grab has these logical pixels times the
        // device pixel ratio, so a 368 by 92 page becomes 736 by 184 at ratio 2.
        resize(size);
        // As the root view does: stock widgets (the prompt's field, labels) take the theme's palette.
        setPalette(buildKorvTheme(brightness).palette);
    }

    // The views go before what they lean on (the title bar's window manager, the prompt's task).
    ~Backdrop() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }

    // Keeps what a shot owns for as long as its views live.
    std::shared_ptr<void> keep;

protected:
    // The colour is read while painting, not when the page is made, so the theme's brightness must
    // still be this page's own when the picture is grabbed.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), KorvColors::bg()); }
};

// A recipe for one picture, run by writeShot: `build` fills the page before it shows, `act` runs
// on the shown page, and then the clock is set to `frameMs`. Colours belong inside the two
// functions, because the list of shots is put together before writeShot sets the brightness it
// paints in.
struct Shot
{
    // Component and state together name the file, so each pair must be unique in the list; a
    // second shot with the same pair would overwrite the first one's picture.
    QString component;
    QString state;
    QSize size; // of the page, logical pixels
    // Builds the component on the page.
    std::function<void(Backdrop& page)> build;
    // What happens at time 0 once the page shows: hovering, pressing, a new value.
    std::function<void(Backdrop& page)> act{};
    // Time of the painted frame in milliseconds, counted from the moment `act` runs. At 0 the
    // picture shows the very start of whatever the component animates.
    int frameMs = 0;
};

// Puts `view` in the middle of `page` at `size`, its size hint standing in for a side that is not positive.
template<typename View>
View* centred(Backdrop& page, View* view, QSize size = {})
{
    // The page becomes the owner here, so callers can pass a fresh `new` view and forget it. This
    // has to happen before the page is shown: a child added to a visible parent stays hidden until
    // it is shown explicitly.
    view->setParent(&page);
    const QSize hint = view->sizeHint();
    // Each side is decided on its own. The default QSize is -1 by -1, which takes both sides from
    // the hint, while QSize(180, 0) fixes the width at 180 and takes only the height from the
    // hint.
    view->resize(size.width() > 0 ? size.width() : hint.width(), size.height() > 0 ? size.height() : hint.height());
    // The spare room is halved: a 280 by 92 card on a 328 by 140 page lands at (24, 24), leaving
    // 24 pixels on every side for its shadow.
    view->move((page.width() - view->width()) / 2, (page.height() - view->height()) / 2);
    return view;
}

// Finds the first view of this type at any depth below the page. The result is null when there is
// none, and callers use it unchecked, so a shot's `act` may only look for what its `build` has put
// there.
template<typename View>
View* find(Backdrop& page)
{
    return page.findChild<View*>();
}

// The label is returned without a parent; the caller has to hand it to a layout or another view,
// which then owns it.
QLabel* textLabel(const QString& text, const KorvTextStyle& style)
{
    auto* label = new QLabel(text);
    // Without this QLabel guesses the format from the text, and something that looks like markup
    // would be rendered instead of shown.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font);
    QPalette palette = label->palette();
    // A style without a colour of its own falls back to the theme's text colour. Both are fixed in
    // the palette when the label is made, so this must run after the brightness is set.
    palette.setColor(QPalette::WindowText, style.color.value_or(KorvColors::text()));
    label->setPalette(palette);
    return label;
}

// Puts the pointer over the middle of the view without a real mouse. No leave event follows, so
// the view is still hovered when the picture is taken.
void sendEnter(QWidget* view)
{
    const QPointF at(view->width() / 2.0, view->height() / 2.0);
    QEnterEvent enter(at, at, view->mapToGlobal(at));
    // Delivery is synchronous: the view has handled the event when this returns, which is also why
    // the event can live on the stack.
    QApplication::sendEvent(view, &enter);
}

// Sends a left press at `at`, in the view's own coordinates. No release is sent, so the view stays
// held down for the picture.
void sendPress(QWidget* view, QPointF at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &press);
}

// Sixty made-up readings computed from the index alone, with nothing random, so that the graphs
// come out the same on every run.
QList<qreal> sampleHistory()
{
    QList<qreal> values;
    for (int i = 0; i < 60; ++i) {
        // A slow wave and a faster, smaller one around 40, with a spike of 25 on every seventh
        // value from index 3. Index 0 gives 40; index 3 gives about 40 + 16.9 + 11.8 + 25 = 93.7.
        values.append(40 + 30 * std::sin(i / 5.0) + 12 * std::sin(i / 1.7) + (i % 7 == 3 ? 25 : 0));
    }
    return values;
}

// Makes a row with no parent yet. By default it has no trailing view and an empty action.
KorvListRow* sampleRow(const QString& title, std::optional<QString> subtitle, char32_t icon, bool divider,
                       QWidget* trailing = nullptr, TapAction onTap = {})
{
    return new KorvListRow({.title = title,
                            .subtitle = std::move(subtitle),
                            .icon = icon,
                            .trailing = trailing,
                            .onTap = std::move(onTap),
                            .divider = divider});
}

// Builds a section whose rows vary by position, so one picture covers several kinds. With three
// rows: the first has a subtitle and a switch that is on, the second has an action and no switch,
// the third has a switch that is off and no divider.
KorvSection* sampleSection(const QString& title, int rows)
{
    const QList<std::pair<QString, char32_t>> titles{
        {QStringLiteral("Kill switch"), KorvIcons::shield},
        {QStringLiteral("Launch at login"), KorvIcons::powerSettingsNew},
        {QStringLiteral("Block ads"), KorvIcons::gppBad},
        {QStringLiteral("Refresh servers"), KorvIcons::refresh},
        {QStringLiteral("Check for updates"), KorvIcons::checkCircleOutline},
    };
    QList<QWidget*> list;
    for (int i = 0; i < rows; ++i) {
        // The index wraps around, so asking for more rows than there are titles repeats them from
        // the top instead of running past the end.
        const auto& [name, icon] = titles.at(i % titles.size());
        // Even rows get a switch, on at 0 and 4 and off at 2. Odd rows get none and are given a
        // tap action further down.
        QWidget* trailing = i % 2 == 0 ? new KorvSwitch(i % 4 == 0, {}) : nullptr;
        std::optional<QString> subtitle;
        if (i == 0) {
            subtitle = QStringLiteral("Blocks traffic while the tunnel is down");
        }
        // The divider goes below each row but the last. The action on odd rows does nothing when
        // run; it is there so that the row has one, whereas even rows get an empty TapAction.
        list.append(sampleRow(name, subtitle, icon, i + 1 < rows, trailing, i % 2 == 1 ? [] {} : TapAction()));
    }
    return new KorvSection(title, list);
}

void addGrid(Backdrop& page, const QList<int>& rows)
{
    QList<KorvSection*> sections;
    const QStringList titles{QStringLiteral("Connection"), QStringLiteral("Privacy"), QStringLiteral("Account"),
                             QStringLiteral("About")};
    for (qsizetype i = 0; i < rows.size(); ++i) {
        sections.append(sampleSection(titles.at(i % titles.size()), rows.at(i)));
    }
    auto* grid = new KorvSectionGrid(sections, &page);
    // Leaves a margin of 24 on both sides: a page 864 wide gives the grid 816, the width that
    // addGridShots measured with.
    const int width = page.width() - 48;
    // The page has no layout here, so nothing else would size the grid; its height has to be asked
    // for at exactly the width it is given.
    grid->setGeometry(24, 24, width, grid->heightForWidth(width));
}

// Adds the grid at two widths. Its height depends on how the sections fall into columns, so a
// throwaway grid is measured first and the page is made to fit.
void addGridShots(QList<Shot>& shots)
{
    // The probe below spells out these same row counts. Change both together, or the page's height
    // will no longer match the grid drawn on it.
    const QList<int> rows{5, 1, 1, 1};
    for (const auto& [state, width] : {std::pair{"two-columns", 816}, std::pair{"three-columns", 1180}}) {
        // The page fits the grid's own height at that width.
        KorvSectionGrid probe(
            QList<KorvSection*>{sampleSection(QStringLiteral("Probe"), 5), sampleSection(QStringLiteral("Probe"), 1),
                                sampleSection(QStringLiteral("Probe"), 1), sampleSection(QStringLiteral("Probe"), 1)});
        // The 48 is the margin of 24 above and below, matching the position addGrid uses.
        const int height = probe.heightForWidth(width) + 48;
        // `rows` is captured by value because the builder runs long after this function has
        // returned.
        shots.append({QStringLiteral("grid"), QString::fromLatin1(state), QSize(width + 48, height),
                      [rows](Backdrop& page) { addGrid(page, rows); }});
    }
}

void addButtonShots(QList<Shot>& shots)
{
    const QSize page(368, 92);
    // Turns a set of options into a builder. The options are copied into it, and each run makes a
    // new button, so no widget is shared between pictures. The 320 by 44 button leaves 24 pixels
    // free on each side of the 368 by 92 page.
    const auto button = [](PrimaryActionButton::Options options) {
        return [options](Backdrop& page) { centred(page, new PrimaryActionButton(options), QSize(320, 44)); };
    };
    const QString connect = QStringLiteral("Connect");
    const QString connecting = QStringLiteral("Connecting…");
    // The sheen is off the button at 0 and in its middle half way through its 2,600 ms.
    shots.append(
        {QStringLiteral("button"), QStringLiteral("idle"), page, button({.label = connect, .onTap = [] {}}), {}, 0});
    shots.append({QStringLiteral("button"),
                  QStringLiteral("mid-sheen"),
                  page,
                  button({.label = connect, .onTap = [] {}}),
                  {},
                  1300});
    shots.append({QStringLiteral("button"),
                  QStringLiteral("busy"),
                  page,
                  button({.label = connect, .busy = true, .busyLabel = connecting}),
                  {},
                  1300});
    // Differs from the plain busy shot in having a cancel action, and in being painted at 1,700 ms
    // instead of 1,300.
    shots.append({QStringLiteral("button"),
                  QStringLiteral("busy-cancellable"),
                  page,
                  button({.label = connect, .busy = true, .busyLabel = connecting, .onCancel = [] {}}),
                  {},
                  1700});
    shots.append({QStringLiteral("button"),
                  QStringLiteral("danger"),
                  page,
                  button({.label = QStringLiteral("Disconnect"), .onTap = [] {}, .danger = true}),
                  {},
                  1300});
}

// The family's looks with the keyboard's focus ring on them.
void addFocusRingShots(QList<Shot>& shots)
{
    const auto ringed = [](KorvButton::Options options) {
        // The state's name is derived from the options, and the order of the tests matters: the
        // look is checked before `danger`, so only a button that is neither text nor outlined can
        // be called "danger". A dangerous text button would be named "text" and overwrite the
        // picture of the plain one.
        return Shot{QStringLiteral("focus-ring"),
                    options.look == KorvButton::Look::text           ? QStringLiteral("text")
                        : options.look == KorvButton::Look::outlined ? QStringLiteral("outlined")
                        : options.danger                             ? QStringLiteral("danger")
                                                                     : QStringLiteral("filled"),
                    QSize(200, 80), [options](Backdrop& page) { centred(page, new KorvButton(options)); },
                    [](Backdrop& page) {
                        // The window takes the focus first: the focus it hands over on coming forward shows no ring.
                        page.activateWindow();
                        // Activation arrives through the event loop, so a few turns are run until
                        // it does. The limit of 20 keeps the run from hanging on a platform that
                        // never activates the window.
                        for (int turn = 0; turn < 20 && !page.isActiveWindow(); ++turn) {
                            QCoreApplication::processEvents();
                        }
                        // Tab on the page's one control keeps the focus there and marks it the keyboard's.
                        auto* button = page.findChild<KorvButton*>();
                        button->setFocus(Qt::TabFocusReason);
                        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                        QApplication::sendEvent(button, &tab);
                    }};
    };
    shots.append(ringed({.text = QStringLiteral("Cancel")}));
    shots.append(ringed({.text = QStringLiteral("Add"), .look = KorvButton::Look::outlined, .icon = KorvIcons::add}));
    shots.append(ringed({.text = QStringLiteral("Sign in"), .look = KorvButton::Look::filled}));
    shots.append(ringed({.text = QStringLiteral("Remove"), .look = KorvButton::Look::filled, .danger = true}));
}

void addTitleBarShots(QList<Shot>& shots)
{
    const QSize page(1020, 40);
    const auto bar = [](bool maximised, bool connected) {
        return [maximised, connected](Backdrop& page) {
            // The title bar receives the manager by reference, so the page has to hold on to it.
            // The page's destructor deletes its child views first and `keep` goes afterwards, so
            // the bar never outlives its manager.
            auto windows = std::make_shared<StillWindowManager>(maximised);
            page.keep = windows;
            auto* titleBar =
                new KorvTitleBar(*windows, QStringLiteral("Korvandish"),
                                 connected ? QStringLiteral("Connected") : QStringLiteral("Idle"), connected, &page);
            titleBar->setGeometry(page.rect());
        };
    };
    // Takes the button's accessor as a member pointer, since the title bar does not exist yet when
    // the list of shots is written; the button is looked up when the shot runs.
    const auto hover = [](WindowButton* (KorvTitleBar::*button)() const, bool press) {
        return [button, press](Backdrop& page) {
            WindowButton* target = (find<KorvTitleBar>(page)->*button)();
            sendEnter(target);
            // The press follows the enter event, as with a real mouse, so a pressed button is also
            // a hovered one.
            if (press) {
                // The point is in the button's own coordinates, not the title bar's.
                sendPress(target, QPointF(23, 20));
            }
        };
    };
    shots.append({QStringLiteral("titlebar"), QStringLiteral("normal"), page, bar(false, true), {}, 400});
    shots.append({QStringLiteral("titlebar"), QStringLiteral("idle"), page, bar(false, false), {}, 400});
    shots.append({QStringLiteral("titlebar"), QStringLiteral("maximised"), page, bar(true, true), {}, 400});
    shots.append({QStringLiteral("titlebar"), QStringLiteral("minimise-hovered"), page, bar(false, true),
                  hover(&KorvTitleBar::minimiseButton, false), 400});
    shots.append({QStringLiteral("titlebar"), QStringLiteral("maximise-pressed"), page, bar(false, true),
                  hover(&KorvTitleBar::maximiseButton, true), 400});
    shots.append({QStringLiteral("titlebar"), QStringLiteral("close-hovered"), page, bar(false, true),
                  hover(&KorvTitleBar::closeButton, false), 400});
    shots.append({QStringLiteral("titlebar"), QStringLiteral("close-pressed"), page, bar(false, true),
                  hover(&KorvTitleBar::closeButton, true), 400});
}

void addOrbShots(QList<Shot>& shots)
{
    constexpr qreal size = 236;
    // The orb's view is a square with 80 pixels more than the orb itself: 316 for a size of 236.
    const int square = static_cast<int>(size) + 80;
    // Rounded up, so that a fraction of a pixel of overflow still gets a whole pixel of page.
    const int reach = static_cast<int>(std::ceil(TunnelOrb::overflow(size)));
    // The overflow is added on both sides, so what the orb paints beyond its own square still
    // falls inside the picture.
    const QSize page(square + 2 * reach, square + 2 * reach);
    const QList<std::pair<QString, VpnState>> states{
        {QStringLiteral("disconnected"), VpnState::disconnected},
        {QStringLiteral("connecting"), VpnState::connecting},
        {QStringLiteral("connected"), VpnState::connected},
        {QStringLiteral("disconnecting"), VpnState::disconnecting},
        {QStringLiteral("error"), VpnState::error},
    };
    for (const auto& [name, state] : states) {
        // Copied to a plain variable for the lambda below, because capturing a structured binding
        // directly is not accepted by every compiler and language level.
        const VpnState shown = state;
        // 1,200 ms in: the ripples spread, the glow half way up, the orbits a little turned.
        shots.append(
            {QStringLiteral("orb"),
             name,
             page,
             [shown](Backdrop& page) { centred(page, new TunnelOrb(shown, size, [] {}), QSize(square, square)); },
             {},
             1200});
    }
}

// The prompt and the toasts over a small page: a card with a row, as a screen would show beneath them.
void addOverlayPage(Backdrop& page)
{
    // Giving the layout the page as its parent installs it there, so the card is placed by the
    // layout and not by `centred`. The prompt and the toasts are added later, by `act`.
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(24, 24, 24, 24);
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(
        sampleRow(QStringLiteral("Tokyo 3"), QStringLiteral("vless · jp3.example.net"), KorvIcons::shield, true));
    rows->addWidget(
        sampleRow(QStringLiteral("Osaka 1"), QStringLiteral("trojan · osa1.example.net"), KorvIcons::shield, false));
    column->addWidget(new KorvCard(inner, 4, 16));
    // Takes up the height left over, which keeps the card at the top instead of stretched over the
    // page.
    column->addStretch();
}

void addOverlayShots(QList<Shot>& shots)
{
    const QSize page(560, 420);
    // Returns an `act`, not a `build`: the prompt needs the card from addOverlayPage to attach to,
    // and opens over a page that is already showing. Title, initial text and options are captured
    // by value so they last until then.
    const auto prompt = [](QString title, QString initial, TextPromptOptions options) {
        return [title, initial, options](Backdrop& page) {
            // The page owns the prompt's task; the prompt completes with nothing when the page goes.
            page.keep = std::make_shared<QCoro::Task<std::optional<QString>>>(
                promptForText(page.findChild<KorvCard*>(), initial, title, options));
        };
    };
    shots.append(
        {QStringLiteral("prompt"), QStringLiteral("rename"), page, addOverlayPage,
         prompt(QStringLiteral("Rename server"), QStringLiteral("Tokyo 3"), {.hint = QStringLiteral("Server name")})});
    // The initial text begins with a flag emoji, which is two code points and four UTF-16 units,
    // so the field is pictured with characters beyond the basic plane.
    shots.append({QStringLiteral("prompt"), QStringLiteral("flag-name"), page, addOverlayPage,
                  prompt(QStringLiteral("Rename source"), QStringLiteral("\U0001F1E9\U0001F1EA Frankfurt"), {})});
    shots.append({QStringLiteral("prompt"), QStringLiteral("numeric"), page, addOverlayPage,
                  prompt(QStringLiteral("Local port"), QStringLiteral("2080"),
                         {.hint = QStringLiteral("Port"),
                          .helper = QStringLiteral("The port the local proxy listens on, 1024 to 65535."),
                          .numeric = true})});
    shots.append({QStringLiteral("toast"), QStringLiteral("done"), page, addOverlayPage,
                  [](Backdrop& page) { showKorvToast(&page, QStringLiteral("sing-box installed")); }});
    shots.append({QStringLiteral("toast"), QStringLiteral("notice"), page, addOverlayPage, [](Backdrop& page) {
                      showKorvToast(&page, QStringLiteral("Reconnect for this to take effect"), ToastTone::notice);
                  }});
    shots.append({QStringLiteral("toast"), QStringLiteral("not-restarted"), page, addOverlayPage, [](Backdrop& page) {
                      showPlainToast(&page,
                                     QStringLiteral("Not restarted. Right-click Korvandish and choose \"Run as "
                                                    "administrator\"."));
                  }});
    shots.append({QStringLiteral("toast"), QStringLiteral("install-failed"), page, addOverlayPage, [](Backdrop& page) {
                      showPlainToast(&page, QStringLiteral("The downloaded installer failed verification."), true);
                  }});
    shots.append({QStringLiteral("toast"), QStringLiteral("error"), page, addOverlayPage, [](Backdrop& page) {
                      showKorvToast(&page, QStringLiteral("Could not copy to the clipboard."), true);
                  }});
    // The shot calls no toast function itself; the toast pictured is the one that copyToClipboard
    // brings up.
    shots.append({QStringLiteral("toast"), QStringLiteral("copied"), page, addOverlayPage, [](Backdrop& page) {
                      copyToClipboard(&page, QStringLiteral("vless://example"), QStringLiteral("Link copied"));
                  }});
}

// The Accounts card's menu, drawn on the page for its picture instead of in a pop-up window of its own: as the
// pointer leaves it (the first item tinted) and as the keys reach its first item (with the focus ring).
void addMenuShots(QList<Shot>& shots)
{
    const auto build = [](Backdrop& page) {
        auto* menu = new KorvMenu(&page);
        // A QMenu is a pop-up window by default, and grabbing the page paints only the page and
        // its child widgets. Making the menu an ordinary child puts it in the picture. Changing
        // the flags hides a widget, so this is done before the page shows.
        menu->setWindowFlags(Qt::Widget);
        for (const char* text : {"Refresh now", "Rename", "Show locations first", "Select", "Log out"}) {
            menu->addAction(QString::fromLatin1(text));
        }
        // Marks the last entry, "Log out", through a dynamic property on its action. An entry
        // added after the loop would take over as the last one.
        menu->actions().constLast()->setProperty("danger", true);
        // Has to come after the actions are added, since the menu's size follows from them, and no
        // layout or pop-up call sizes it here.
        menu->adjustSize();
        menu->move(24, 24);
    };
    shots.append({QStringLiteral("menu"), QStringLiteral("pointer"), QSize(260, 250), build, [](Backdrop& page) {
                      auto* menu = page.findChild<KorvMenu*>();
                      menu->setActiveAction(menu->actions().constFirst());
                  }});
    shots.append({QStringLiteral("menu"), QStringLiteral("keys"), QSize(260, 250), build, [](Backdrop& page) {
                      // Goes through the menu's own key handling, unlike the pointer shot, which
                      // sets the active item directly. That is what lets the two pictures differ.
                      QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                      QApplication::sendEvent(page.findChild<KorvMenu*>(), &down);
                  }});
}

// Collects every shot in the order the pictures are written. Nothing is put on a page here, only
// functions that will do so; the grid's probe is the one widget made, to measure it.
QList<Shot> allShots()
{
    QList<Shot> shots;
    // Shorthand for a shot named by literals, with no action and time 0 unless given. It holds
    // `shots` by reference, so it must not be kept beyond this function.
    const auto one = [&shots](const char* component, const char* state, QSize page,
                              std::function<void(Backdrop&)> build, std::function<void(Backdrop&)> act = {},
                              int frameMs = 0) {
        shots.append({QString::fromLatin1(component), QString::fromLatin1(state), page, std::move(build),
                      std::move(act), frameMs});
    };

    one("card", "plain", {328, 140}, [](Backdrop& page) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(textLabel(QStringLiteral("Frankfurt 2"), KorvText::display(17, 600)));
        // The muted colour is looked up inside the builder, when the brightness of this picture is
        // already set. Taken outside, it would be the colour of whichever brightness was in force
        // when the list was made.
        column->addWidget(
            textLabel(QStringLiteral("vless · de2.example.net"), KorvText::ui(11.5, {.color = KorvColors::muted()})));
        centred(page, new KorvCard(content, 16, 22), QSize(280, 92));
    });
    one(
        "card", "pressed", {328, 140},
        [](Backdrop& page) {
            auto* content = textLabel(QStringLiteral("Tap to choose a server"), KorvText::ui(13.5));
            centred(page, new KorvCard(content, 16, 16, [] {}), QSize(280, 92));
        },
        [](Backdrop& page) { sendPress(find<KorvCard>(page), QPointF(70, 46)); }, 120);

    // Leaves 24 pixels around each 360 by 57 row.
    const QSize rowPage(408, 105);
    one("row", "title", rowPage, [](Backdrop& page) {
        centred(page, sampleRow(QStringLiteral("Launch at login"), std::nullopt, KorvIcons::powerSettingsNew, false),
                QSize(360, 57));
    });
    one("row", "subtitle-switch-divider", rowPage, [](Backdrop& page) {
        centred(page,
                sampleRow(QStringLiteral("Kill switch"), QStringLiteral("Blocks traffic while the tunnel is down"),
                          KorvIcons::shield, true, new KorvSwitch(true, {})),
                QSize(360, 57));
    });
    one("row", "long-title", rowPage, [](Backdrop& page) {
        centred(page,
                sampleRow(QStringLiteral("Frankfurt am Main · Premium business node 7 · 10 Gbit/s · IPv6"),
                          QStringLiteral("A subtitle that is far too long for the row and is cut at its end"),
                          KorvIcons::gppGood, false),
                QSize(360, 57));
    });
    one(
        "row", "pressed", rowPage,
        [](Backdrop& page) {
            centred(
                page,
                sampleRow(QStringLiteral("Refresh servers"), std::nullopt, KorvIcons::refresh, false, nullptr, [] {}),
                QSize(360, 57));
        },
        [](Backdrop& page) { sendPress(find<KorvListRow>(page), QPointF(120, 28)); }, 120);

    one("section", "three-rows", {448, 260}, [](Backdrop& page) {
        KorvSection* section = sampleSection(QStringLiteral("Connection"), 3);
        // The section's height depends on its width, so it is asked for at the 400 pixels it will
        // have; the size hint alone would not take that width into account.
        centred(page, section, QSize(400, section->heightForWidth(400)));
    });
    addGridShots(shots);

    const QSize switchPage(72, 55);
    one("switch", "on", switchPage, [](Backdrop& page) { centred(page, new KorvSwitch(true, {})); });
    one("switch", "off", switchPage, [](Backdrop& page) { centred(page, new KorvSwitch(false, {})); });
    // Half of the 180 ms slide from off to on.
    one(
        "switch", "mid-slide", switchPage, [](Backdrop& page) { centred(page, new KorvSwitch(false, {})); },
        [](Backdrop& page) { find<KorvSwitch>(page)->setValue(true); }, 90);

    one("mark", "52", {140, 140}, [](Backdrop& page) { centred(page, new KorvMark(52)); });
    one("mark", "18", {60, 60}, [](Backdrop& page) { centred(page, new KorvMark(18)); });
    addButtonShots(shots);
    addFocusRingShots(shots);

    const QSize pillPage(200, 60);
    // A quarter into the pulse's 4,400 ms: the glow half spread.
    one(
        "pill", "pulse", pillPage,
        [](Backdrop& page) { centred(page, new StatusPill(QStringLiteral("Connected"), KorvColors::accent(), true)); },
        {}, 1100);
    one("pill", "still", pillPage,
        [](Backdrop& page) { centred(page, new StatusPill(QStringLiteral("Idle"), KorvColors::muted(), false)); });
    one("pill", "icon", pillPage, [](Backdrop& page) {
        centred(page, new StatusPill(QStringLiteral("Leak found"), KorvColors::danger(), false, KorvIcons::gppBad));
    });

    // The last value lies above 100 on purpose, to picture a quota that has been exceeded.
    for (const auto& [state, percent] :
         {std::pair{"30", 30.0}, std::pair{"80", 80.0}, std::pair{"95", 95.0}, std::pair{"over", 130.0}}) {
        const qreal shown = percent;
        one("quota", state, {288, 28},
            [shown](Backdrop& page) { centred(page, new QuotaBar(shown, 4), QSize(240, 4)); });
    }

    one("spark", "filled", {288, 72}, [](Backdrop& page) {
        centred(page, new MiniSpark(sampleHistory(), KorvColors::accent(), 40, 1.4, true), QSize(240, 40));
    });
    one("spark", "line", {288, 72}, [](Backdrop& page) {
        centred(page, new MiniSpark(sampleHistory(), KorvColors::upload(), 40, 2, false), QSize(240, 40));
    });

    const QSize tilePage(228, 124);
    // The figures and units as the screens write them.
    const auto tile = [](const char* label, qint64 bytesPerSecond, char32_t icon, bool upload) {
        // Copying `label` copies only the pointer, which is fine for the string literals passed
        // below because they last as long as the program. A pointer to a temporary string would
        // not do.
        return [=](Backdrop& page) {
            const SpeedText speed = formatSpeed(bytesPerSecond);
            centred(page,
                    new SpeedTile({.label = QString::fromLatin1(label),
                                   .value = speed.number,
                                   .unit = speed.unit,
                                   .icon = icon,
                                   .color = upload ? KorvColors::upload() : KorvColors::accent(),
                                   .history = sampleHistory().mid(upload ? 20 : 0)}),
                    QSize(180, 0));
        };
    };
    one("speedtile", "download", tilePage, tile("Download", 6'025'000, arrowDownward, false));
    one("speedtile", "upload", tilePage, tile("Upload", 98'875, arrowUpward, true));

    // Covers an absent latency, a negative one for a failed test, and four positive ones. The
    // names state the bars expected, but the limits between them lie in SignalBars; if those move,
    // the values here need another look.
    for (const auto& [state, ms] : {std::pair{"none", std::optional<int>()}, std::pair{"failed", std::optional(-1)},
                                    std::pair{"1-bar", std::optional(120)}, std::pair{"2-bars", std::optional(40)},
                                    std::pair{"3-bars", std::optional(22)}, std::pair{"4-bars", std::optional(12)}}) {
        const std::optional<int> latency = ms;
        one("signal", state, {39, 35}, [latency](Backdrop& page) { centred(page, new SignalBars(latency)); });
    }

    // The first of each pair goes to the chip as the protocol and also names the file; the second
    // is the text shown, which need not be the same word, as with "hysteria2" and "HY2".
    for (const auto& [protocol, label] :
         {std::pair{"vless", "VLESS"}, std::pair{"vmess", "VMESS"}, std::pair{"trojan", "TROJAN"},
          std::pair{"ss", "SS"}, std::pair{"hysteria2", "HY2"}}) {
        const QString name = QString::fromLatin1(protocol);
        const QString shown = QString::fromLatin1(label);
        one("chip", protocol, {100, 40}, [name, shown](Backdrop& page) { centred(page, new ProtoChip(name, shown)); });
    }

    const auto flagBox = [](CountryFlagBox::Options options) {
        return [options](Backdrop& page) {
            // The view is sized from the options themselves, so a box given 24 by 18 is laid out
            // at that size and the others at the options' defaults.
            centred(page, new CountryFlagBox(options), QSize(qRound(options.width), qRound(options.height)));
        };
    };
    const QSize flagPage(64, 54);
    // The code is given in lower case with spaces around it, to picture how the box takes an
    // untidy code.
    one("flagbox", "jp", flagPage, flagBox({.code = QStringLiteral(" jp ")}));
    one("flagbox", "de-selected", flagPage, flagBox({.code = QStringLiteral("DE"), .selected = true}));
    one("flagbox", "us-small", flagPage, flagBox({.code = QStringLiteral("US"), .width = 24, .height = 18}));
    one("flagbox", "fallback-code", flagPage, flagBox({.code = QStringLiteral("XX")}));
    one("flagbox", "fallback-name-selected", flagPage, flagBox({.name = QStringLiteral("Home lab"), .selected = true}));
    one("flagbox", "fallback-small", flagPage, flagBox({.code = QStringLiteral("../jp"), .width = 24, .height = 18}));
    // Neither a code nor a name, the case where the box has nothing to draw from.
    one("flagbox", "fallback-none", flagPage, flagBox({}));

    const QSize chipPage(62, 62);
    one("flagchip", "gb", chipPage,
        [](Backdrop& page) { centred(page, new FlagChip(QStringLiteral("GB"), QString()), QSize(38, 38)); });
    one("flagchip", "ch", chipPage,
        [](Backdrop& page) { centred(page, new FlagChip(QStringLiteral("ch"), QString()), QSize(38, 38)); });
    one("flagchip", "fallback", chipPage,
        [](Backdrop& page) { centred(page, new FlagChip(QString(), QStringLiteral("Office VPN")), QSize(38, 38)); });

    addTitleBarShots(shots);
    addOrbShots(shots);
    addOverlayShots(shots);
    addMenuShots(shots);
    return shots;
}

QString brightnessName(Brightness brightness)
{
    return brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Every clock of the page follows `line`, so the picture is the frame `line` is set to.
void followAll(Backdrop& page, ManualFrameClock& line)
{
    // The search goes through the whole tree below the page but only sees clocks that exist now,
    // so it must be repeated after anything that may create views.
    for (FrameClock* clock : page.findChildren<FrameClock*>()) {
        clock->follow(&line);
    }
}

// Makes one picture on a page of its own and reports whether it was saved. The order counts:
// brightness, build, show, clocks, act, clocks again, events, frame time, grab.
bool writeShot(const Shot& shot, Brightness brightness, const QString& ratio, const QDir& folder)
{
    // Comes before the page is made, because the palette and the colours are read from the theme
    // while building as well as while painting.
    KorvTheme::setBrightness(brightness);
    bool saved = false;
    QString file;
    {
        auto page = std::make_unique<Backdrop>(shot.size, brightness);
        shot.build(*page);
        ManualFrameClock line;
        page->show();
        // Done before `act`, so that an animation it starts is timed from 0 on the manual clock
        // and not by real time.
        followAll(*page, line);
        if (shot.act) {
            shot.act(*page);
            // A prompt or a toast is created by `act`, after the first pass; its clocks are caught
            // here.
            followAll(*page, line);
        }
        // Delivers the window's activation, so the prompt's field shows its focused look.
        QCoreApplication::processEvents();
        // Moves from 0 to the wanted frame in one step, so how long the machine took to get here
        // has no effect on the picture.
        line.setTime(shot.frameMs);
        // Gives names such as "button-mid-sheen-dark-dpr1.png". A picture of the same name from an
        // earlier run is replaced.
        file = folder.filePath(
            QStringLiteral("%1-%2-%3-%4.png").arg(shot.component, shot.state, brightnessName(brightness), ratio));
        // Grabbing paints the page right away, without waiting for the event loop, so the frame
        // just set is the one saved. The format follows from the ".png" ending.
        saved = page->grab().toImage().save(file);
    }
    // Deleting the page completes a prompt; let its continuation run before the next picture.
    QCoreApplication::processEvents();
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    // Fixes fonts at 96 dots per inch whatever the screen reports, so text has the same size on
    // every machine. It must be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    // The platform plugin is chosen while QApplication is constructed, so setting this any later
    // would have no effect. It replaces a value from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after QApplication is made, since that removes the options Qt recognises from the
    // arguments. Wrong usage returns 2, while a failure to create the folder or write a picture
    // returns 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Creates the folder along with missing parents, and also succeeds when it is already there.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "could not create %s\n", argv[1]);
        return 1;
    }
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    // Needs both steps before it: the application object, for the font database, and the assets
    // folder.
    Assets::registerFonts();
    // Pictures show the moving looks (sheen, pulse, orbit), whatever the machine says.
    setReducedMotionOverride(false);

    // Rounded to a whole number for the name: ratio 1 gives "dpr1" and ratio 2 gives "dpr2".
    const QString ratio = QStringLiteral("dpr%1").arg(qRound(app.devicePixelRatio()));
    bool ok = true;
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        // The list is made anew for each brightness, and before writeShot switches to it.
        for (const Shot& shot : allShots()) {
            // writeShot stands on the left of `&&` so that it runs even after an earlier failure;
            // one picture that cannot be saved does not stop the rest, yet still makes the result
            // 1.
            ok = writeShot(shot, brightness, ratio, folder) && ok;
        }
    }
    return ok ? 0 : 1;
}
