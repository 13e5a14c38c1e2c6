#include "screens/locations_screen.h"

#include <exception>

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

#include "models/countries.h"
#include "screens/geo_choice.h"
#include "screens/location_dock.h"
#include "screens/location_filter_tabs.h"
#include "screens/location_hud.h"
#include "screens/location_list.h"
#include "screens/location_picker.h"
#include "screens/location_summary.h"
#include "screens/locations_sheet.h"
#include "screens/server_actions.h"
#include "screens/shell.h"
#include "screens/test_all_button.h"
#include "services/geo/projection.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/prompt_field.h"
#include "widgets/tab_chain.h"
#include "widgets/text_prompt.h"
#include "widgets/toast.h"
#include "widgets/view_action.h"

namespace {

constexpr int wideFrom = 900;
constexpr int panelWidth = 252;
constexpr int mapGap = 16;
constexpr int overlayInset = 14;

// One line of static text in a style, coloured when painted, so a brightness change needs no rebuild.
class TextLine : public QWidget
{
public:
    TextLine(const QString& text, QFont font, QColor (*colour)(), QWidget* parent)
        : QWidget(parent)
        , m_text(text)
        , m_font(std::move(font))
        , m_colour(colour)
    {
        setFixedHeight(qCeil(QFontMetricsF(m_font).height()));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setText(const QString& text)
    {
        if (text != m_text) {
            m_text = text;
            update();
        }
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(m_font);
        painter.setPen(m_colour());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
    QFont m_font;
    QColor (*m_colour)();
};

// The wide layout's list panel: opaque surface with a border line along its right edge.
class SidePanel : public QWidget
{
public:
    explicit SidePanel(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("locationPanel"));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), KorvColors::surface());
        painter.fillRect(QRect(width() - 1, 0, 1, height()), KorvColors::border());
    }
};

// A place in a layout that one of the shared controls moves into.
QWidget* makeSlot(QWidget* parent, QMargins margins = {})
{
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(margins);
    column->setSpacing(0);
    return holder;
}

void moveInto(QWidget* holder, QWidget* widget)
{
    if (widget->parentWidget() == holder) {
        return;
    }
    if (QWidget* old = widget->parentWidget(); old && old->layout()) {
        old->layout()->removeWidget(widget);
    }
    holder->layout()->addWidget(widget);
    widget->show();
}

QString emptyText(bool noServers)
{
    return noServers ? QStringLiteral("No locations yet. Add an account, a subscription, or paste your own configs "
                                      "from the Accounts tab.")
                     : QStringLiteral("No locations match.");
}

} // namespace

LocationsScreen::LocationsScreen(AppState& state, std::function<void()> afterConnect, QWidget* parent,
                                 MapCanvasOptions mapOptions)
    : QWidget(parent)
    , m_state(state)
    , m_afterConnect(std::move(afterConnect))
    , m_search(new PromptField(QString(), this))
    , m_tabs(new LocationFilterTabs(this))
    , m_testAll(new TestAllButton(this))
    , m_list(new LocationListView(this))
    , m_mapArea(new QWidget(this))
    , m_map(new MapCanvas(m_mapArea, std::move(mapOptions)))
    , m_hud(new LocationHud(m_mapArea))
    , m_dock(new LocationDock(m_mapArea))
    , m_panel(new SidePanel(this))
    , m_titleRow(new QWidget(this))
    , m_sheet(new LocationsSheet(this))
{
    setObjectName(QStringLiteral("locationsScreen"));
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search city or country…"));
    m_search->setLeadingGlyph(KorvIcons::search);
    m_search->setClearable(true);
    m_list->setObjectName(QStringLiteral("locationList"));
    m_map->setObjectName(QStringLiteral("locationMap"));
    m_mapArea->setObjectName(QStringLiteral("mapArea"));

    // Wide: the list panel.
    auto* panelColumn = new QVBoxLayout(m_panel);
    panelColumn->setContentsMargins(0, 0, 1, 0);
    panelColumn->setSpacing(0);
    auto* heading = new QWidget(m_panel);
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(16, 14, 16, 12);
    headingRow->setSpacing(8);
    auto* headingText = new QVBoxLayout;
    headingText->setSpacing(2);
    headingText->addWidget(
        new TextLine(QStringLiteral("Locations"), KorvText::display(16, 600).font, &KorvColors::text, heading));
    auto* counts = new TextLine(QString(), KorvText::ui(11).font, &KorvColors::muted, heading);
    counts->setObjectName(QStringLiteral("countsLine"));
    m_counts = counts;
    headingText->addWidget(counts);
    headingRow->addLayout(headingText, 1);
    m_panelTestAllSlot = makeSlot(heading);
    headingRow->addWidget(m_panelTestAllSlot, 0, Qt::AlignTop);
    panelColumn->addWidget(heading);
    panelColumn->addSpacing(10);
    m_panelSearchSlot = makeSlot(m_panel, {16, 0, 16, 0});
    panelColumn->addWidget(m_panelSearchSlot);
    panelColumn->addSpacing(10);
    m_panelTabsSlot = makeSlot(m_panel, {16, 0, 16, 0});
    panelColumn->addWidget(m_panelTabsSlot);
    panelColumn->addSpacing(8);
    m_panelListSlot = makeSlot(m_panel);
    panelColumn->addWidget(m_panelListSlot, 1);

    // Narrow: the title row over the map, and the sheet.
    auto* titleRow = new QHBoxLayout(m_titleRow);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(
        new TextLine(QStringLiteral("Choose location"), KorvText::display(17, 600).font, &KorvColors::text, m_titleRow),
        1);
    m_titleTestAllSlot = makeSlot(m_titleRow);
    titleRow->addWidget(m_titleTestAllSlot);
    m_summary = new LocationSummary(m_sheet->header());
    auto* summaryBox = new QWidget(m_sheet->header());
    auto* summaryRow = new QVBoxLayout(summaryBox);
    // The sheet's rounded top already holds 3 px of the space above.
    summaryRow->setContentsMargins(14, 1, 14, 10);
    summaryRow->addWidget(m_summary);
    m_sheet->headerLayout()->addWidget(summaryBox);
    m_sheetSearchSlot = makeSlot(m_sheet->header(), {14, 4, 14, 8});
    m_sheet->headerLayout()->addWidget(m_sheetSearchSlot);
    m_sheetTabsSlot = makeSlot(m_sheet->header(), {14, 0, 14, 8});
    m_sheet->headerLayout()->addWidget(m_sheetTabsSlot);
    m_sheetFooter = new QWidget(m_sheet->body());
    auto* footerRow = new QVBoxLayout(m_sheetFooter);
    footerRow->setContentsMargins(14, 8, 14, qRound(mobileTabBarClearance() + 10));
    m_sheetButton = new PrimaryActionButton({.height = 44}, m_sheetFooter);
    m_sheetButton->setObjectName(QStringLiteral("sheetConnectButton"));
    footerRow->addWidget(m_sheetButton);
    m_sheet->footerLayout()->addWidget(m_sheetFooter);
    m_sheet->setList(m_list);

    connect(m_search, &QLineEdit::textChanged, this, [this] { applyPredicate(); });
    m_search->installEventFilter(this);
    m_tabs->onChanged = [this](LocationFilter filter) { setFilter(filter); };
    m_testAll->onTap = [this] { testAllServers(); };
    m_list->onTap = [this](qint64 id) { select(id); };
    m_list->onMore = [this](qint64 id) { editServer(id); };
    m_dock->onFavourite = [this] {
        if (m_selected) {
            toggleFavourite(m_selected->id());
        }
    };
    m_dock->onConnect = [this] {
        if (connectedHere()) {
            disconnectTunnel();
        } else {
            connectSelected();
        }
    };
    m_dock->onCancel = [this] { disconnectTunnel(); };
    connect(&m_state, &AppState::changed, this, &LocationsScreen::queueRebuild);

    m_wide = true;
    placeShared(m_wide);
    rebuild();
}

LocationsScreen::~LocationsScreen() = default;

LocationFilter LocationsScreen::filter() const
{
    return m_tabs->filter();
}

QList<qint64> LocationsScreen::visibleIds() const
{
    QList<qint64> ids;
    ids.reserve(m_visible.size());
    for (const int index : m_visible) {
        ids.append(m_servers.at(index).id());
    }
    return ids;
}

QString LocationsScreen::countsText() const
{
    return static_cast<TextLine*>(m_counts)->text();
}

void LocationsScreen::queueRebuild()
{
    // One rebuild per turn of the loop, however often the state notifies within it.
    m_rebuildTurn.request();
}

void LocationsScreen::rebuild()
{
    ++m_rebuilds;
    const QList<ServerConfig>& servers = m_state.servers();
    if (!m_serversRead || !servers.isSharedWith(m_servers)) {
        m_serversRead = true;
        m_servers = servers;
        m_keys = locationSearchKeys(m_servers);
        m_baseNodes = buildNodes(m_servers, {});
    }
    m_sources = m_state.registry().sources();
    m_pings = m_state.pings();
    const Storage& storage = m_state.storage();
    const QList<qint64> favourites = readPreference(
        "favourite_servers", QList<qint64>(), [&storage] { return storage.favourites(); }, &m_unreadable);
    m_favourites = QSet<qint64>(favourites.cbegin(), favourites.cend());
    m_selected = m_state.selectedServer();
    m_origin = m_state.origin();
    m_home = countryCentroid(m_origin.country());
    m_nodes = withPings(m_baseNodes, m_pings);
    applyPredicate();
    applyChrome();
}

void LocationsScreen::applyPredicate()
{
    const QString query = locationQuery(m_search->text());
    const LocationFilter filter = m_tabs->filter();
    QList<MapNode> nodes = m_nodes;
    m_visible.clear();
    // Read through at(): a write access would detach the list from the state's, and the next rebuild would take
    // the servers for changed.
    for (int i = 0; i < m_servers.size(); ++i) {
        const bool matches = locationMatches(m_servers.at(i), m_keys.at(i), query, filter, m_favourites, m_pings);
        if (matches) {
            m_visible.append(i);
        }
        if (i < nodes.size()) {
            nodes[i].dimmed = !matches;
        }
    }
    m_list->setEmptyText(emptyText(m_servers.isEmpty()));
    m_list->setContent({
        .servers = m_servers,
        .sections = locationSections(m_keys, m_visible, m_sources),
        .selectedId = m_selected ? std::optional<qint64>(m_selected->id()) : std::nullopt,
        .pings = m_pings,
        .favourites = m_favourites,
        .bottomGap = m_wide ? 16 : 10,
    });
    static_cast<TextLine*>(m_counts)->setText(visibleCountsLine(m_keys, m_visible));
    m_shownNodes = std::move(nodes);
    m_map->setParams(mapParams(m_shownNodes));
}

MapCanvas::Params LocationsScreen::mapParams(QList<MapNode> nodes)
{
    ArcState arc = ArcState::none;
    if (m_selected) {
        if (m_state.vpnState() == VpnState::connected) {
            arc = ArcState::connected;
        } else if (m_state.tunnelBusy()) {
            arc = ArcState::connecting;
        } else {
            arc = ArcState::selected;
        }
    }
    MapCanvas::Params params;
    params.fitPoints = m_wide ? QList<QPointF>() : locationFitPoints(nodes, m_home);
    params.nodes = std::move(nodes);
    params.home = m_home;
    params.selectedId = m_selected ? std::optional<int>(static_cast<int>(m_selected->id())) : std::nullopt;
    params.onSelect = [this](int id) { select(id); };
    // A tap on the selected node connects, whatever id it names.
    params.onSelectedTap = [this](int) { connectSelected(); };
    params.arcState = arc;
    params.showLabels = m_wide;
    params.interactive = true;
    params.showZoomControls = m_wide;
    params.hoverTooltips = m_wide;
    params.cover = false;
    params.fitSlack = m_wide ? 0.22 : 0;
    m_paddedHeight = paddedHeight();
    params.padding = m_wide ? QMarginsF() : QMarginsF(0, 0, 0, LocationsSheet::smallest * m_paddedHeight);
    params.flyOnSelect = m_wide;
    params.cornerRadius = m_wide ? 16 : 0;
    return params;
}

std::optional<int> LocationsScreen::pingOf(qint64 id) const
{
    const auto ping = m_pings.constFind(id);
    return ping == m_pings.cend() ? std::nullopt : std::optional<int>(*ping);
}

bool LocationsScreen::connectedHere() const
{
    const std::optional<ServerConfig>& active = m_state.activeServer();
    return m_selected && m_state.vpnState() == VpnState::connected && active && active->id() == m_selected->id();
}

void LocationsScreen::applyChrome()
{
    m_testAll->setBusy(m_state.pingingAll());
    const bool here = connectedHere();
    const bool busy = m_state.tunnelBusy();

    QList<LocationHudCard> cards;
    if (!m_origin.ip().isEmpty() || !m_origin.country().isEmpty()) {
        cards.append({QStringLiteral("You"),
                      m_origin.country().isEmpty() ? m_origin.ip() : countryName(m_origin.country()), true});
    }
    if (m_selected) {
        cards.append({QStringLiteral("Selected"), m_selected->displayName(), false});
        const std::optional<QPointF> position = serverCoords(*m_selected);
        if (m_home && position) {
            cards.append(
                {QStringLiteral("Distance"), thousands(distanceKm(*m_home, *position)) + QStringLiteral(" km"), false});
        }
    }
    m_hud->setCards(cards, std::max(0, m_mapArea->width() - 2 * overlayInset));
    m_hud->setVisible(m_wide && !cards.isEmpty());

    if (m_selected) {
        m_dock->setContent({.server = *m_selected,
                            .ms = pingOf(m_selected->id()),
                            .favourite = m_favourites.contains(m_selected->id()),
                            .connectedHere = here,
                            .busy = busy});
    }
    m_dock->setVisible(m_wide && m_selected.has_value());
    // The cards and the dock float over the map: its labels keep out from under them.
    QList<QRectF> cover;
    if (!m_hud->isHidden()) {
        cover.append(QRectF(m_hud->geometry()));
    }
    if (!m_dock->isHidden()) {
        cover.append(QRectF(m_dock->restingGeometry()));
    }
    m_map->setLabelCover(cover);

    m_summary->setServer(m_selected, m_selected ? pingOf(m_selected->id()) : std::nullopt);
    m_sheetFooter->setVisible(m_selected.has_value());
    if (m_selected) {
        m_sheetButton->setOptions({
            .label = here ? QStringLiteral("Disconnect")
                          : QStringLiteral("Connect to ") + mapOneLine(m_selected->displayName().left(256)),
            .onTap =
                [this] {
                    if (connectedHere()) {
                        disconnectTunnel();
                    } else {
                        connectSelected();
                    }
                },
            .busy = busy,
            .danger = here,
            .busyLabel = QStringLiteral("Connecting…"),
            .onCancel = [this] { disconnectTunnel(); },
            .height = 44,
        });
    }
}

void LocationsScreen::placeShared(bool wide)
{
    const bool focused = m_search->hasFocus();
    const int cursor = m_search->cursorPosition();
    const int selectionStart = m_search->selectionStart();
    const int selectionLength = m_search->selectionLength();
    const bool listFocused = m_list->hasFocus();
    moveInto(wide ? m_panelSearchSlot : m_sheetSearchSlot, m_search);
    moveInto(wide ? m_panelTabsSlot : m_sheetTabsSlot, m_tabs);
    moveInto(wide ? m_panelTestAllSlot : m_titleTestAllSlot, m_testAll);
    if (wide) {
        moveInto(m_panelListSlot, m_list);
    } else if (m_list->parentWidget() != m_sheet->body()) {
        if (QWidget* old = m_list->parentWidget(); old && old->layout()) {
            old->layout()->removeWidget(m_list);
        }
        m_sheet->listLayout()->addWidget(m_list);
        m_list->show();
    }
    // Moving a control takes its focus away: give the search back its focus, cursor and selection.
    if (focused) {
        m_search->setFocus();
        if (selectionLength > 0) {
            m_search->setSelection(selectionStart, selectionLength);
        } else {
            m_search->setCursorPosition(cursor);
        }
    } else if (listFocused) {
        m_list->setFocus();
    }
    m_panel->setVisible(wide);
    m_titleRow->setVisible(!wide);
    m_sheet->setVisible(!wide);
    // The order on screen: wide, the panel's test button above the search, then the map's controls from its top
    // to the dock at its foot; narrow, the title row's test button, the map's controls, then the sheet's handle,
    // header, list and its Connect button below.
    QList<QWidget*> order = {m_testAll->button()};
    order += tabStopsIn(m_map);
    if (!wide) {
        order.append(m_sheet->handle());
    }
    order += {m_search, m_search->clearButton(), m_tabs, m_list};
    if (wide) {
        order += {m_dock->favouriteButton(), m_dock};
    } else {
        order.append(m_sheetButton);
    }
    chainTabStops(order);
}

void LocationsScreen::layOut()
{
    const QWidget* top = window();
    const bool wide = (top ? top->width() : width()) >= wideFrom;
    const bool changedLayout = wide != m_wide;
    const bool switched = changedLayout || !m_placed;
    if (changedLayout) {
        m_wide = wide;
        placeShared(wide);
    }
    if (m_wide) {
        m_panel->setGeometry(0, 0, panelWidth, height());
        m_mapArea->setGeometry(panelWidth, 0, std::max(0, width() - panelWidth - mapGap),
                               std::max(0, height() - mapGap));
    } else {
        m_mapArea->setGeometry(rect());
        m_titleRow->setGeometry(14, 6, std::max(0, width() - 28), 36);
        m_titleRow->raise();
        m_sheet->setPage(rect());
        m_sheet->raise();
        if (switched && isVisible()) {
            m_sheet->enter();
        }
    }
    m_map->setGeometry(m_mapArea->rect());
    m_hud->move(overlayInset, overlayInset);
    m_dock->placeIn(QRect(overlayInset, 0, std::max(0, m_mapArea->width() - 2 * overlayInset),
                          std::max(0, m_mapArea->height() - overlayInset)));
    m_hud->raise();
    m_dock->raise();
    m_placed = true;
    // The list's gap and the map's table depend on the layout, the map's padding on the narrow page's height; a
    // resize that changes neither keeps the predicate as it is (at 10,000 servers it costs 5 ms).
    if (changedLayout) {
        applyPredicate();
    } else if (m_paddedHeight != paddedHeight()) {
        m_map->setParams(mapParams(m_shownNodes));
    }
    applyChrome();
}

void LocationsScreen::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), KorvColors::bg());
}

void LocationsScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void LocationsScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWidget* top = window();
    if (top != m_watchedWindow) {
        if (m_watchedWindow) {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = top;
        if (top && top != this) {
            top->installEventFilter(this);
        }
    }
    layOut();
}

bool LocationsScreen::searchKey(const QKeyEvent& key)
{
    if (key.modifiers() != Qt::NoModifier && key.modifiers() != Qt::KeypadModifier) {
        return false;
    }
    switch (key.key()) {
    case Qt::Key_Down:
        // Into the list, on the selected server or the first one shown.
        if (!m_visible.isEmpty()) {
            m_list->setFocus(Qt::TabFocusReason);
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_visible.size() == 1) {
            select(m_servers.at(m_visible.first()).id());
        }
        return true;
    default:
        return false;
    }
}

bool LocationsScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress && searchKey(*static_cast<QKeyEvent*>(event))) {
        return true;
    }
    // The layout follows the window's width, which may cross 900 without this page changing size.
    if (watched == m_watchedWindow && event->type() == QEvent::Resize) {
        QMetaObject::invokeMethod(
            this, [this] { layOut(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

const ServerConfig* LocationsScreen::listed(qint64 id) const
{
    // The state's list now, not the one of the last rebuild: a server gone since does nothing.
    for (const ServerConfig& server : m_state.servers()) {
        if (server.id() == id) {
            return &server;
        }
    }
    return nullptr;
}

void LocationsScreen::setFilter(LocationFilter filter)
{
    m_tabs->setFilter(filter);
    applyPredicate();
}

void LocationsScreen::select(qint64 id)
{
    if (const ServerConfig* server = listed(id)) {
        selectTask(QPointer<LocationsScreen>(this), m_state, *server);
    }
}

void LocationsScreen::connectSelected()
{
    if (const std::optional<ServerConfig> server = m_state.selectedServer()) {
        connectTask(QPointer<LocationsScreen>(this), m_state, *server, m_afterConnect);
    }
}

void LocationsScreen::disconnectTunnel()
{
    runViewAction(this, m_state.disconnect());
}

void LocationsScreen::testAllServers()
{
    if (m_state.pingingAll()) {
        return;
    }
    // Detached: the run belongs to the state, which outlives this page; the button follows pingingAll().
    runViewAction(this, m_state.pingAll());
}

void LocationsScreen::toggleFavourite(qint64 id)
{
    favouriteTask(QPointer<LocationsScreen>(this), m_state.storage(), id);
}

void LocationsScreen::editServer(qint64 id)
{
    if (const ServerConfig* server = listed(id)) {
        // The favourites this page shows, read from the store at its last rebuild, as the dock's star is.
        editTask(QPointer<LocationsScreen>(this), m_state, *server, m_favourites.contains(id));
    }
}

bool LocationsScreen::stillShown(const QPointer<LocationsScreen>& page)
{
    // The shell deletes the page as it leaves it: a page that lives is the page shown.
    return !page.isNull();
}

void LocationsScreen::finish(const QPointer<LocationsScreen>& page, const std::optional<QString>& failure)
{
    if (!stillShown(page)) {
        return;
    }
    if (failure) {
        showKorvToast(page, *failure, true);
    }
    page->rebuild();
}

namespace {

QString failureText(const std::exception& error)
{
    return actionFailureText(QString::fromUtf8(error.what()));
}

} // namespace

QCoro::Task<> LocationsScreen::selectTask(QPointer<LocationsScreen> page, AppState& state, ServerConfig server)
{
    std::optional<QString> failure;
    try {
        QCoro::Task<> selecting = state.selectServer(server);
        co_await std::move(selecting);
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    finish(page, failure);
}

QCoro::Task<> LocationsScreen::connectTask(QPointer<LocationsScreen> page, AppState& state, ServerConfig server,
                                           std::function<void()> afterConnect)
{
    std::optional<QString> failure;
    try {
        const std::optional<ServerConfig> target = server;
        QCoro::Task<> connecting = state.connect(target);
        co_await std::move(connecting);
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (!stillShown(page)) {
        co_return;
    }
    if (failure) {
        showKorvToast(page, *failure, true);
    }
    // The Connect page shows how it went, refusals included.
    if (afterConnect) {
        afterConnect();
    }
}

QCoro::Task<> LocationsScreen::favouriteTask(QPointer<LocationsScreen> page, Storage& storage, qint64 id)
{
    std::optional<QString> failure;
    try {
        QCoro::Task<> toggling = storage.toggleFavourite(id);
        // The store holds the change at once: show it now, not after the write.
        if (stillShown(page)) {
            page->rebuild();
        }
        co_await std::move(toggling);
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    finish(page, failure);
}

QCoro::Task<> LocationsScreen::editTask(QPointer<LocationsScreen> page, AppState& state, ServerConfig server,
                                        bool favourite)
{
    QCoro::Task<std::optional<QString>> asking = showServerActions(page, server, favourite);
    const std::optional<QString> choice = co_await std::move(asking);
    if (!choice || !stillShown(page)) {
        co_return;
    }
    if (*choice == QLatin1String("rename")) {
        QCoro::Task<> renaming = renameTask(page, state, server);
        co_await std::move(renaming);
    } else if (*choice == QLatin1String("geo")) {
        QCoro::Task<> placing = placeTask(page, state, server);
        co_await std::move(placing);
    } else if (*choice == QLatin1String("fav")) {
        QCoro::Task<> toggling = favouriteTask(page, state.storage(), server.id());
        co_await std::move(toggling);
    }
}

QCoro::Task<> LocationsScreen::renameTask(QPointer<LocationsScreen> page, AppState& state, ServerConfig server)
{
    const QString initial = server.alias().value_or(QString());
    QCoro::Task<std::optional<QString>> asking =
        promptForText(page, initial, QStringLiteral("Name this location"),
                      TextPromptOptions{.hint = server.name(),
                                        .helper = QStringLiteral("The real name stays visible underneath. Clear the "
                                                                 "field to go back to it.")});
    const std::optional<QString> text = co_await std::move(asking);
    if (!text) {
        co_return;
    }
    std::optional<QString> failure;
    try {
        QCoro::Task<> naming = state.setServerAlias(server, *text);
        co_await std::move(naming);
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    finish(page, failure);
}

QCoro::Task<> LocationsScreen::placeTask(QPointer<LocationsScreen> page, AppState& state, ServerConfig server)
{
    QCoro::Task<std::optional<GeoChoice>> asking = showLocationPicker(page, server);
    const std::optional<GeoChoice> choice = co_await std::move(asking);
    if (!choice) {
        co_return;
    }
    const std::optional<GeoOverride> geo = choice->clear ? std::nullopt : choice->override;
    std::optional<QString> failure;
    try {
        QCoro::Task<> placing = state.setServerLocation(server, geo);
        co_await std::move(placing);
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    finish(page, failure);
}
