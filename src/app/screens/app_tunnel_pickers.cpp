/*
 * Opens bottom sheets in which the user picks a server or an app, and returns the choice, or
 * nothing when the sheet closes without one. Each picker has a fill closure that filters its
 * source into tiles for the model and, in the same pass, into a shared list saying what stands
 * behind each row. A click or Enter looks the row up in that list, stores the value in a shared
 * answer and dismisses the overlay, which resumes the waiting coroutine. Tiles and list must be
 * rebuilt together, or a row would return the wrong item.
 */
#include "screens/app_tunnel_pickers.h"

#include <memory>

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "screens/app_tunnels_screen.h"
#include "screens/settings_pages.h"
#include "theme.h"
#include "widgets/focus_ring.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/korv_spinner.h"
#include "widgets/modal_overlay.h"
#include "widgets/plain_label.h"
#include "widgets/prompt_field.h"

namespace {

// The delegate's row height, also used to compute the lists' heights; both need the same value.
constexpr int tileHeight = 52;
// Eight tiles take 8 * 52 + 2 = 418 and fit; nine would need 470, so the list stays at 420 and
// scrolls.
constexpr int maxListHeight = 420;

struct Tile
{
    QString leading{}; // the country code; empty for none
    QString title{};
    QString subtitle{};
    // Marks the choice in force: tinted background, accent title and a check mark at the right.
    bool current = false;
    bool use = false; // the "Use …" tile of a typed name
    bool monoSubtitle = true;
};

// The tiles of a sheet; reset whole on each search keystroke, which is one pass over the keys.
class TileModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // The reset makes earlier row numbers meaningless, so the caller has to have its row list
    // updated by the time a click can arrive.
    void setTiles(QList<Tile> tiles)
    {
        beginResetModel();
        m_tiles = std::move(tiles);
        endResetModel();
    }
    // Does no range check; the row must come from a current index of this model.
    const Tile& tile(int row) const { return m_tiles[row]; }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat list has no children, so a valid parent must give 0.
        return parent.isValid() ? 0 : static_cast<int>(m_tiles.size());
    }
    // Serves the title for display, accessibility and the tooltip, where a shortened title can be
    // read in full. The remaining tile data reaches the delegate through tile().
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_tiles.size()) {
            return {};
        }
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return m_tiles[index.row()].title;
        }
        if (role == Qt::ToolTipRole) {
            return plainToolTip(m_tiles[index.row()].title);
        }
        return {};
    }

private:
    QList<Tile> m_tiles;
};

// Paints from the Tile itself rather than through data(), so the view must show this very model; a
// proxy in between would shift the rows.
class TileDelegate : public QStyledItemDelegate
{
public:
    TileDelegate(const TileModel* model, bool leading, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
        , m_leading(leading)
    { }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {300, tileHeight}; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Tile& tile = m_model->tile(index.row());
        const QRectF rect = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool hovered = option.state & QStyle::State_MouseOver;
        // The current tile keeps its accent tint under the mouse, as the hover tint is used for
        // other tiles alone.
        if (tile.current || hovered) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(tile.current ? KorvColors::accentTint() : KorvColors::tint(0.05));
            painter->drawRoundedRect(rect.adjusted(8, 1, -8, -1), 10, 10);
        }
        if ((option.state & QStyle::State_HasFocus) && FocusRing::keyboardDriven()) {
            FocusRing::paintWithin(*painter, rect.adjusted(4, 0, -4, 0), 13);
        }
        // Left edge of the text, moved past whatever is drawn first. From the tile's left edge it
        // ends at 51 after the add icon (20 + 17 + 14), at 60 after a country code (20 + 30 + 10),
        // and at 20 with neither.
        qreal left = rect.left() + 20;
        if (tile.use) {
            KorvIcons::paint(*painter, QPointF(left + 8.5, rect.center().y()), SettingsGlyph::add, 17,
                             KorvColors::accent());
            left += 17 + 14;
        } else if (m_leading) {
            const QFont font = KorvText::mono(11, {.weight = 600}).font;
            painter->setFont(font);
            painter->setPen(KorvColors::text2());
            // The column is kept when there is no code, with a dash in it, so that titles line up.
            // Codes are cut to three characters to stay within its width of 30.
            painter->drawText(QRectF(left, rect.top(), 30, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              tile.leading.isEmpty() ? QStringLiteral("—") : tile.leading.toUpper().left(3));
            left += 30 + 10;
        }
        // Right edge of the text, moved left past the check mark. In a current server tile 560
        // wide it goes from 540 to 514, which leaves 514 - 60 = 454 for the text.
        qreal right = rect.right() - 20;
        if (tile.current) {
            KorvIcons::paint(*painter, QPointF(right - 8, rect.center().y()), SettingsGlyph::check, 16,
                             KorvColors::accent());
            right -= 16 + 10;
        }
        // A very narrow tile could put the right edge before the left one; eliding then gets 0
        // instead of a negative width.
        const qreal width = std::max<qreal>(0, right - left);
        const QFont titleFont =
            tile.use || tile.current ? KorvText::ui(13, {.weight = 600}).font : KorvText::ui(13).font;
        const QFont subtitleFont = tile.monoSubtitle ? KorvText::mono(10.5).font : KorvText::ui(10.5).font;
        const QFontMetricsF titleMetrics(titleFont);
        const QFontMetricsF subtitleMetrics(subtitleFont);
        // Centres both lines and the gap of 2 between them as one block: with line heights of 17
        // and 14 the block starts (52 - 17 - 2 - 14) / 2 = 9.5 below the tile's top. The ascents
        // are added when drawing because drawText at a point expects the baseline.
        const qreal top = rect.top() + (rect.height() - titleMetrics.height() - 2 - subtitleMetrics.height()) / 2;
        painter->setFont(titleFont);
        painter->setPen(tile.use || tile.current ? KorvColors::accent() : KorvColors::text());
        painter->drawText(QPointF(left, top + titleMetrics.ascent()),
                          titleMetrics.elidedText(ElidedLine(tile.title).source(), Qt::ElideRight, width));
        painter->setFont(subtitleFont);
        painter->setPen(KorvColors::muted());
        painter->drawText(QPointF(left, top + titleMetrics.height() + 2 + subtitleMetrics.ascent()),
                          subtitleMetrics.elidedText(ElidedLine(tile.subtitle).source(), Qt::ElideRight, width));
        // The view uses one painter for many tiles, so the pen, brush and font set here must not
        // carry over to the next.
        painter->restore();
    }

private:
    const TileModel* m_model;
    bool m_leading;
};

// Shared setup of both lists. The delegate belongs to the view, while the model stays with the
// caller, who has to keep it alive as long as the view.
QListView* tileList(TileModel* model, bool leading, QWidget* parent)
{
    auto* view = new QListView(parent);
    view->setModel(model);
    view->setItemDelegate(new TileDelegate(model, leading, view));
    view->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one item and reuse its size, which holds because the delegate's
    // sizeHint is constant.
    view->setUniformItemSizes(true);
    // Delivers mouse moves without a pressed button, which the hover tint depends on.
    view->setMouseTracking(true);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->viewport()->setAutoFillBackground(false);
    view->setAutoFillBackground(false);
    view->setCursor(Qt::PointingHandCursor);
    themeScrollBar(view->verticalScrollBar());
    return view;
}

QLabel* sheetTitle(const QString& text, QWidget* parent)
{
    QLabel* title = plainLabel(text, KorvText::display(15, 600).font, &KorvColors::text, parent);
    title->setObjectName(QStringLiteral("sheetTitle"));
    return title;
}

ModalOverlay::Options sheetOptions(QWidget* page)
{
    ModalOverlay::Options options;
    options.placement = ModalOverlay::Placement::bottomSheet;
    options.maxWidth = 560;
    options.radius = 20;
    options.margin = 0;
    // Leaves 40 of the window free above the sheet: a window 700 high allows 660. The height is
    // read once, when the options are made; without a page there is no limit.
    options.maxHeight = page && page->window() ? page->window()->height() - 40 : QWIDGETSIZE_MAX;
    return options;
}

} // namespace

// Lower case here and in the query of matching() is what makes the search ignore case.
QString AppTunnelPickers::serverKey(const ServerConfig& server)
{
    // Separated so a query never matches across two fields.
    return QStringList{server.displayName(), server.displayLocation(), server.country(), server.address()}
        .join(QChar(0x1F))
        .toLower();
}

// Returns positions in `keys`, in ascending order, so the caller can index the list the keys were
// made from. The keys must already be lower case. For the keys "oslo", "paris" and "porto", the
// query " P " becomes "p" and gives {1, 2}; a blank query gives all rows.
QList<int> AppTunnelPickers::matching(const QStringList& keys, const QString& query)
{
    const QString q = query.trimmed().toLower();
    QList<int> rows;
    rows.reserve(keys.size());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (q.isEmpty() || keys[i].contains(q)) {
            rows.append(static_cast<int>(i));
        }
    }
    return rows;
}

// Everything but the page is taken by value, since the lists and the current uid are used long
// after the caller's statement has suspended.
QCoro::Task<std::optional<ServerConfig>> pickServer(QWidget* page, QString title, QList<ServerConfig> servers,
                                                    std::optional<QString> currentUid)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("serverPicker"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 16, 0, 8);
    column->setSpacing(0);
    auto* heading = sheetTitle(title, content);
    heading->setContentsMargins(16, 0, 16, 8);
    column->addWidget(heading);
    // Built once, in step with `servers`, so a keystroke searches ready-made text.
    QStringList keys;
    keys.reserve(servers.size());
    for (const ServerConfig& server : servers) {
        keys.append(AppTunnelPickers::serverKey(server));
    }
    auto* model = new TileModel(content);
    // The servers behind the tiles, in order.
    auto shown = std::make_shared<QList<int>>();
    // Connecting copies the closure, so `shown` is a shared pointer: the copy run by the search
    // field and the one in `choose` must see the same rows. Without a current uid, no tile is
    // marked.
    const auto fill = [model, servers, keys, currentUid, shown](const QString& query) {
        *shown = AppTunnelPickers::matching(keys, query);
        QList<Tile> tiles;
        tiles.reserve(shown->size());
        for (const int row : std::as_const(*shown)) {
            const ServerConfig& server = servers[row];
            tiles.append({.leading = server.country(),
                          .title = server.displayName(),
                          .subtitle = server.address(),
                          .current = currentUid && server.uid() == *currentUid});
        }
        model->setTiles(std::move(tiles));
    };
    fill(QString());
    // Up to six servers take 6 * 52 + 2 = 314 and are visible without scrolling, so the search
    // field is left out.
    if (servers.size() > 6) {
        auto* search = searchField(QStringLiteral("Search locations"), KorvText::ui(13).font, content);
        search->setObjectName(QStringLiteral("serverSearch"));
        auto* box = new QWidget(content);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(16, 0, 16, 6);
        boxLayout->addWidget(search);
        column->addWidget(box);
        QObject::connect(search, &QLineEdit::textChanged, content, fill);
    }
    QListView* list = tileList(model, true, content);
    list->setObjectName(QStringLiteral("serverList"));
    // Computed from all servers and not from the matches, so the sheet keeps its height while the
    // user types. Five servers give 262.
    list->setFixedHeight(std::min<int>(maxListHeight, static_cast<int>(servers.size()) * tileHeight + 2));
    column->addWidget(list);

    // Shared with the click handler, which writes it while this coroutine is suspended. It stays
    // empty if the sheet is closed any other way.
    auto answer = std::make_shared<std::optional<ServerConfig>>();
    const QPointer<ModalOverlay> overlay = ModalOverlay::open(page, content, sheetOptions(page));
    if (!overlay) {
        co_return std::nullopt;
    }
    // Maps the clicked row through `shown` back to `servers`; with a search active, row 0 may be
    // server 7. The answer is stored before the dismissal, because closing is what lets the
    // coroutine read it.
    const auto choose = [answer, overlay, servers, shown](const QModelIndex& index) {
        if (index.isValid() && index.row() < shown->size() && overlay) {
            *answer = servers[(*shown)[index.row()]];
            overlay->dismiss();
        }
    };
    QObject::connect(list, &QListView::clicked, content, choose);
    // A single click raises `clicked`, while Enter on the focused row arrives as `activated`.
    QObject::connect(list, &QListView::activated, content, choose);
    co_await ModalOverlay::closed(overlay);
    co_return *answer;
}

QCoro::Task<std::optional<AppEntry>> pickApp(AppTunnelsScreen* page)
{
    // The page can be destroyed while the sheet is open, so the closures check this pointer
    // instead of using `page`.
    const QPointer<AppTunnelsScreen> owner(page);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("appPicker"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 16, 0, 8);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 8);
    header->addWidget(sheetTitle(QStringLiteral("Choose an app"), content));
    header->addStretch();
    // The spinner and the refresh button take turns in the same corner; `fill` shows one of them
    // depending on whether a scan is running.
    auto* spinner = new KorvSpinner(14, KorvColors::text2(), 2, content);
    // A tap starts the scan and does nothing else here; the list follows when the page emits
    // scanChanged.
    auto* refresh = glyphButton(
        SettingsGlyph::refresh, 17, &KorvColors::text2, QStringLiteral("Refresh the list"),
        [owner] {
            if (owner) {
                owner->loadRunning();
            }
        },
        content);
    refresh->setObjectName(QStringLiteral("refreshAppsButton"));
    header->addWidget(spinner);
    header->addWidget(refresh);
    column->addLayout(header);

    auto* search = searchField(QStringLiteral("Search, or type chrome.exe"), KorvText::mono(12.5).font, content);
    search->setObjectName(QStringLiteral("appSearch"));
    search->setClearable(true);
    if (search->clearButton()) {
        search->clearButton()->setToolTip(QStringLiteral("Clear"));
    }
    auto* searchBox = new QWidget(content);
    auto* searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(16, 0, 16, 6);
    searchLayout->addWidget(search);
    column->addWidget(searchBox);

    auto* model = new TileModel(content);
    QListView* list = tileList(model, false, content);
    list->setObjectName(QStringLiteral("appList"));
    list->setFixedHeight(maxListHeight);
    column->addWidget(list);
    // The words keep the sheet's side padding and room below them, held by a box of their own.
    auto* emptyBox = new QWidget(content);
    auto* emptyLayout = new QVBoxLayout(emptyBox);
    emptyLayout->setContentsMargins(16, 18, 16, 24);
    QLabel* empty = plainLabel(QString(), KorvText::ui(12, {.height = 1.5}).font, &KorvColors::muted, emptyBox);
    empty->setObjectName(QStringLiteral("appPickerEmpty"));
    emptyLayout->addWidget(empty);
    column->addWidget(emptyBox);

    // The entries behind the tiles, in order; none for the "Use" tile.
    auto entries = std::make_shared<QList<std::optional<AppEntry>>>();
    // Takes no text argument and reads the search field and the page itself, so one closure serves
    // typing and scan changes alike.
    const auto fill = [owner, model, list, empty, emptyBox, spinner, refresh, search, entries] {
        if (!owner) {
            return;
        }
        const bool loading = owner->isLoading();
        spinner->setVisible(loading);
        refresh->setVisible(!loading);
        // Both forms are needed: `q` for comparing without case, `typed` to keep the user's
        // spelling in the result.
        const QString typed = search->text().trimmed();
        const QString q = typed.toLower();
        QList<Tile> tiles;
        entries->clear();
        // True when a running app has exactly the typed name, which makes the "Use" tile
        // redundant. With chrome.exe and chromium.exe running, "chrom" lists both plus the "Use"
        // tile, while "Chrome.exe" lists chrome.exe alone.
        bool exact = false;
        QList<AppEntry> shown;
        for (const AppEntry& entry : owner->running()) {
            const QString key = entry.name.toLower();
            if (q.isEmpty() || key.contains(q)) {
                shown.append(entry);
                exact = exact || key == q;
            }
        }
        // Added before the running apps, so the typed name is row 0 in both the tiles and
        // `entries`.
        if (!q.isEmpty() && !exact) {
            tiles.append({.title = QStringLiteral("Use “%1”").arg(typed),
                          .subtitle = QStringLiteral("As an executable name — it does not have to be running"),
                          .use = true,
                          .monoSubtitle = false});
            entries->append(AppEntry{typed});
        }
        for (const AppEntry& entry : shown) {
            tiles.append({.title = entry.name, .subtitle = entry.name});
            entries->append(entry);
        }
        model->setTiles(std::move(tiles));
        list->setVisible(!entries->isEmpty());
        // Follows the number of tiles, unlike the server list: three tiles give 158. An empty list
        // is hidden instead of being left 2 high.
        list->setFixedHeight(std::min<int>(maxListHeight, static_cast<int>(entries->size()) * tileHeight + 2));
        empty->setText(loading ? QStringLiteral("Looking for running apps…")
                               : QStringLiteral("Nothing matches that. Type the exact name and use it anyway."));
        // Depends on the running apps alone, so for an unknown name the words appear below the
        // "Use" tile they refer to.
        emptyBox->setVisible(shown.isEmpty());
    };
    // Fills the sheet before it opens. It has to come after every widget the closure captures has
    // been created.
    fill();
    QObject::connect(search, &QLineEdit::textChanged, content, fill);
    // Uses `page` directly, as nothing has been awaited yet; it must be non-null. With `content`
    // as the context, the connection ends when the sheet's content is destroyed.
    QObject::connect(page, &AppTunnelsScreen::scanChanged, content, fill);

    auto answer = std::make_shared<std::optional<AppEntry>>();
    const QPointer<ModalOverlay> overlay = ModalOverlay::open(page, content, sheetOptions(page));
    if (!overlay) {
        co_return std::nullopt;
    }
    // Done after opening, when the field is part of the window and can take the keyboard.
    search->setFocus(Qt::OtherFocusReason);
    const auto choose = [answer, overlay, entries](const QModelIndex& index) {
        if (index.isValid() && index.row() < entries->size() && overlay) {
            *answer = (*entries)[index.row()];
            overlay->dismiss();
        }
    };
    QObject::connect(list, &QListView::clicked, content, choose);
    QObject::connect(list, &QListView::activated, content, choose);
    // Enter in the search field takes the typed text itself and not the first match: "chrom"
    // returns "chrom" even while chrome.exe is listed. Blank text leaves the sheet open.
    QObject::connect(search, &QLineEdit::returnPressed, content, [answer, overlay, search] {
        const QString typed = search->text().trimmed();
        if (!typed.isEmpty() && overlay) {
            *answer = AppEntry{typed};
            overlay->dismiss();
        }
    });
    co_await ModalOverlay::closed(overlay);
    co_return *answer;
}
