#include "screens/home_detailed.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include "base/colour_mix.h"
#include "screens/home_detailed_parts.h"
#include "screens/home_detailed_texts.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/error_panel.h"
#include "widgets/map/server_nodes.h"
#include "widgets/soft_shadow.h"
#include "widgets/update_banner.h"
#include "widgets/view_action.h"

using namespace DetailedHomeTexts;

namespace {

QFont routeFont(bool compact)
{
    return KorvText::display(compact ? 14 : 16, 600).font;
}

constexpr int cardWidth = 330;
constexpr int securityWidth = 300;
constexpr int floatInset = 30;

} // namespace

// The top bar: the state's pill, the route over the meta line and, when wide, the connect button.
class DetailedHome::StatusBar : public QWidget
{
public:
    explicit StatusBar(QWidget* parent)
        : QWidget(parent)
        , m_pill(new HomeStatePill(this))
        , m_meta(new HomeMetaLine(this))
        , m_button(new HomeBarButton(this))
    {
        setObjectName(QStringLiteral("statusBar"));
    }

    HomeStatePill* pill() const { return m_pill; }
    HomeMetaLine* meta() const { return m_meta; }
    HomeBarButton* button() const { return m_button; }
    QString routeText() const { return m_route.source(); }

    void setValues(const QString& route, const QList<MetaItem>& items, bool compact)
    {
        const bool reshaped = compact != m_compact;
        m_compact = compact;
        if (route != m_route.source()) {
            m_route.setText(route);
            update();
        }
        m_meta->setItems(items, compact);
        m_button->setVisible(!compact);
        if (reshaped) {
            update();
        }
        placeChildren();
    }

    int heightForWidth(int width) const override
    {
        const int column = qCeil(QFontMetricsF(routeFont(m_compact)).height()) + 3
            + m_meta->heightForWidth(std::max(1, columnWidth(width)));
        const int button = m_compact ? 0 : m_button->sizeHint().height();
        return 12 + std::max({m_pill->sizeHint().height(), column, button}) + 12;
    }
    bool hasHeightForWidth() const override { return true; }

protected:
    void resizeEvent(QResizeEvent*) override { placeChildren(); }

    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(KorvColors::border(), 1));
        painter.setBrush(withAlpha(KorvColors::surface(), 0.86));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        const QFont font = routeFont(m_compact);
        const QRectF title(columnLeft(), 12, std::max(0, columnWidth(width())), QFontMetricsF(font).height());
        // Map frames repaint bands of the bar; shaping the route for one that misses it was most of the paint.
        if (!paintReaches(*event, title)) {
            return;
        }
        painter.setFont(font);
        painter.setPen(KorvColors::text());
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, m_route.fitted(font, title.width()));
    }

private:
    int sidePadding() const { return m_compact ? 12 : 16; }
    int columnLeft() const { return sidePadding() + m_pill->sizeHint().width() + (m_compact ? 10 : 16); }
    int columnWidth(int width) const
    {
        const int button = m_compact ? 0 : 12 + m_button->sizeHint().width();
        return width - columnLeft() - button - sidePadding();
    }

    void placeChildren()
    {
        const int inner = std::max(0, height() - 24);
        const QSize pill = m_pill->sizeHint();
        m_pill->setGeometry(sidePadding(), 12 + (inner - pill.height()) / 2, pill.width(), pill.height());
        const int column = std::max(0, columnWidth(width()));
        const int top = 12 + qCeil(QFontMetricsF(routeFont(m_compact)).height()) + 3;
        m_meta->setGeometry(columnLeft(), top, column, m_meta->heightForWidth(std::max(1, column)));
        if (!m_compact) {
            const QSize button = m_button->sizeHint();
            m_button->setGeometry(width() - sidePadding() - button.width(), 12 + (inner - button.height()) / 2,
                                  button.width(), button.height());
        }
    }

    HomeStatePill* m_pill;
    HomeMetaLine* m_meta;
    HomeBarButton* m_button;
    ElidedLine m_route;
    bool m_compact = false;
};

// A panel's shadow beneath it, as a view of its own between the map and the panel: the panel keeps its laid
// out size and takes input only on its box, and a map frame repaints only the shadow's part it touches.
class DetailedHome::Shadows : public QWidget
{
public:
    explicit Shadows(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Covers the shadow of a panel at `box` (in the parent's coordinates).
    void follow(const QRect& box)
    {
        const int reach = qCeil(SoftShadow::reach(34));
        const QRect area = box.adjusted(-reach, -reach + 14, reach, reach + 14);
        const QRectF inside(box.translated(-area.topLeft()));
        // Placed again on every rebuild; a shadow that stays where it was repaints nothing (nor the page under it).
        if (area == geometry() && inside == m_box) {
            return;
        }
        m_box = inside;
        setGeometry(area);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintHomePanelShadow(painter, m_box);
    }

private:
    QRectF m_box;
};

DetailedHome::DetailedHome(AppState& state, HostServices host, std::function<void()> openLocations, QWidget* parent,
                           DetailedHomeOptions options)
    : QWidget(parent)
    , m_state(state)
    , m_host(std::move(host))
    , m_openLocations(std::move(openLocations))
    , m_map(new MapCanvas(this, {.timeLine = options.timeLine}))
{
    setObjectName(QStringLiteral("detailedHome"));
    m_map->setObjectName(QStringLiteral("homeMap"));
    // Created bottom to top: the map, the shadows, then the bars, notices and panels over them.
    m_cardShadow = new Shadows(this);
    m_securityShadow = new Shadows(this);
    m_statusBar = new StatusBar(this);
    m_banner = new UpdateBanner(state, m_host, false, this);
    m_errorPanel = new ErrorPanel(state, m_host, false, this);
    m_serverCard = new HomeServerCard(this);
    m_security = new HomeSecurityPanel(this);
    m_connect = new PrimaryActionButton({}, this);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_serverCard->setOnTap([this] {
        if (m_openLocations) {
            m_openLocations();
        }
    });
    // The notices rebuild themselves first (they listen first); the page places them after.
    connect(&state, &AppState::changed, this, &DetailedHome::queueRebuild);
    m_wide = wideFor(window()->width());
    rebuild();
}

DetailedHome::~DetailedHome() = default;

std::optional<ServerConfig> DetailedHome::shownServer() const
{
    return m_state.activeServer() ? m_state.activeServer() : m_state.selectedServer();
}

QString DetailedHome::routeText() const
{
    return m_statusBar->routeText();
}

HomeStatePill* DetailedHome::statePill() const
{
    return m_statusBar->pill();
}

HomeMetaLine* DetailedHome::metaLine() const
{
    return m_statusBar->meta();
}

HomeBarButton* DetailedHome::barButton() const
{
    return m_statusBar->button();
}

bool DetailedHome::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::LayoutRequest:
        // A notice appeared, went or changed its height.
        place();
        break;
    case QEvent::PaletteChange:
        queueRebuild();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void DetailedHome::resizeEvent(QResizeEvent*)
{
    place();
}

void DetailedHome::showEvent(QShowEvent*)
{
    // The layout follows the window's width, not the page's.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow) {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    if (wideFor(window()->width()) != m_wide) {
        rebuild();
    }
}

bool DetailedHome::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize && wideFor(window()->width()) != m_wide) {
        queueRebuild();
    }
    return QWidget::eventFilter(watched, event);
}

void DetailedHome::queueRebuild()
{
    m_rebuildTurn.request();
}

void DetailedHome::rebuild()
{
    m_wide = wideFor(window()->width());
    const bool compact = !m_wide;
    const std::optional<ServerConfig> shown = shownServer();
    const VpnState vpn = m_state.vpnState();
    const bool connected = vpn == VpnState::connected;
    const bool busy = m_state.tunnelBusy();
    const ClientOrigin origin = m_state.origin();

    m_statusBar->pill()->setState(vpn);
    m_statusBar->setValues(routeTitle(shown, origin), metaItems(vpn, m_state.stats(), shown, origin), compact);
    HomeBarButton::Options bar;
    bar.label = connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
    if (vpn != VpnState::disconnecting) {
        bar.onTap = [this] { runViewAction(this, m_state.toggleConnection()); };
    }
    bar.danger = connected;
    bar.busy = busy;
    bar.busyLabel = vpn == VpnState::disconnecting ? QStringLiteral("Stopping…") : QStringLiteral("Cancel");
    m_statusBar->button()->setOptions(std::move(bar));

    m_banner->setCompact(compact);
    m_errorPanel->setCompact(compact);

    HomeServerCard::Values card;
    card.server = shown;
    if (shown) {
        if (const auto ping = m_state.pings().constFind(shown->id()); ping != m_state.pings().constEnd()) {
            card.ping = *ping;
        }
    }
    card.stats = m_state.stats();
    card.downHistory = QList<qreal>(m_state.downHistory().cbegin(), m_state.downHistory().cend());
    card.upHistory = QList<qreal>(m_state.upHistory().cbegin(), m_state.upHistory().cend());
    m_serverCard->setValues(card);

    GuardInputs guards;
    guards.report = m_state.leakReport();
    guards.connected = connected;
    guards.killSwitchEnabled = m_state.killSwitchEnabled();
    guards.killSwitchEngaged = m_state.killSwitchEngaged();
    guards.engagedChip = m_state.killSwitchTexts().chip;
    const Storage& storage = m_state.storage();
    guards.quicGuard = readPreference(
        "guard_quic", false, [&storage] { return storage.quicGuard(); }, &m_unreadable);
    guards.blockAds = readPreference(
        "block_ads", false, [&storage] { return storage.blockAds(); }, &m_unreadable);
    m_security->setValues(guardChips(guards), securitySummary(guards.report, connected));

    PrimaryActionButton::Options button;
    button.label = connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
    button.onTap = [this] { runViewAction(this, m_state.toggleConnection()); };
    button.busy = busy;
    button.danger = connected;
    button.busyLabel = QStringLiteral("Connecting…");
    button.onCancel = [this] { runViewAction(this, m_state.disconnect()); };
    button.height = 44;
    m_connect->setOptions(std::move(button));
    m_connect->setVisible(compact);

    rebuildMap(shown);
    place();
}

void DetailedHome::rebuildMap(const std::optional<ServerConfig>& shown)
{
    const QList<ServerConfig>& servers = m_state.registry().servers();
    const QHash<qint64, int>& pings = m_state.pings();
    const bool serversChanged = !m_hasNodes || !servers.isSharedWith(m_nodeServers);
    if (serversChanged) {
        // Placing and spreading the servers is the dear part; a test of all only brings new latencies.
        m_baseNodes = buildNodes(servers, {});
        m_nodeServers = servers;
        m_hasNodes = true;
    }
    const bool rebuilt = serversChanged || pings != m_nodePings;
    if (rebuilt) {
        m_nodes = withPings(m_baseNodes, pings);
        m_nodePings = pings;
        ++m_nodeBuilds;
    }

    const std::optional<QPointF> home = countryCentroid(m_state.origin().country());
    MapCanvas::Params params;
    params.nodes = m_nodes;
    params.home = home;
    if (shown) {
        params.selectedId = static_cast<int>(shown->id());
    }
    params.onSelect = [this](int id) { onMapSelect(id); };
    if (!shown) {
        params.arcState = ArcState::none;
    } else if (m_state.vpnState() == VpnState::connected) {
        params.arcState = ArcState::connected;
    } else if (m_state.tunnelBusy()) {
        params.arcState = ArcState::connecting;
    } else {
        params.arcState = ArcState::selected;
    }
    params.showLabels = m_wide;
    params.interactive = m_wide;
    params.hoverTooltips = m_wide;
    params.showZoomControls = false;
    params.cover = !m_wide;
    params.fitSlack = m_wide ? 0.24 : 0;
    if (!m_wide) {
        if (home) {
            params.fitPoints.append(*home);
        }
        if (shown) {
            if (const std::optional<QPointF> at = serverCoords(*shown)) {
                params.fitPoints.append(*at);
            }
        }
    }
    params.flyOnSelect = false;
    params.cornerRadius = 16;
    const MapCanvas::Params& old = m_map->params();
    // Skips the canvas's own comparison of every node when nothing it shows changed.
    const bool same = !rebuilt && old.home == params.home && old.selectedId == params.selectedId
        && old.arcState == params.arcState && old.showLabels == params.showLabels && old.cover == params.cover
        && old.fitPoints == params.fitPoints && old.nodes.size() == params.nodes.size() && m_mapParamsSet;
    if (!same) {
        m_map->setParams(std::move(params));
        m_mapParamsSet = true;
    }
}

void DetailedHome::onMapSelect(int id)
{
    // A node of a server that has left the list since the last build does nothing.
    for (const ServerConfig& server : m_state.registry().servers()) {
        if (static_cast<int>(server.id()) == id) {
            runViewAction(this, select(&m_state, server));
            return;
        }
    }
}

QCoro::Task<> DetailedHome::select(QPointer<AppState> state, ServerConfig server)
{
    if (state) {
        co_await state->selectServer(std::move(server));
    }
}

void DetailedHome::place()
{
    const int w = std::max(0, width());
    const int h = std::max(0, height());
    const bool banner = !m_banner->isHidden();
    const bool error = !m_errorPanel->isHidden();
    if (m_wide) {
        const QRect map(16, 8, std::max(0, w - 32), std::max(0, h - 24));
        m_map->setGeometry(map);
        const int columnWidth = std::max(0, map.width() - 32);
        int y = map.top() + 8;
        const int x = map.left() + 16;
        const int bar = m_statusBar->heightForWidth(columnWidth);
        m_statusBar->setGeometry(x, y, columnWidth, bar);
        y += bar;
        if (banner) {
            y += 8;
            const int height = m_banner->heightForWidth(columnWidth);
            m_banner->setGeometry(x, y, columnWidth, height);
            y += height;
        }
        if (error) {
            y += 8;
            m_errorPanel->setGeometry(x, y, columnWidth, m_errorPanel->heightForWidth(columnWidth));
        }
        const int card = std::min(cardWidth, std::max(0, w - 2 * floatInset));
        const int cardHeight = m_serverCard->heightForWidth(card);
        m_serverCard->setGeometry(floatInset, std::max(0, h - floatInset - cardHeight), card, cardHeight);
        const int security = std::min(securityWidth, std::max(0, w - 2 * floatInset));
        const int securityHeight = m_security->heightForWidth(security);
        m_security->setGeometry(std::max(0, w - floatInset - security), std::max(0, h - floatInset - securityHeight),
                                security, securityHeight);
    } else {
        const int bar = m_statusBar->heightForWidth(w);
        const int bannerHeight = banner ? 8 + m_banner->heightForWidth(w) : 0;
        const int errorHeight = error ? 8 + m_errorPanel->heightForWidth(w) : 0;
        const int cardHeight = m_serverCard->heightForWidth(w);
        const int button = 44;
        const int securityHeight = m_security->heightForWidth(w);
        const int fixed = bar + bannerHeight + 8 + errorHeight + 8 + cardHeight + 8 + button + 8 + securityHeight;
        const int mapHeight = std::max(0, h - fixed);
        int y = 0;
        m_statusBar->setGeometry(0, y, w, bar);
        y += bar;
        if (banner) {
            m_banner->setGeometry(0, y + 8, w, bannerHeight - 8);
            y += bannerHeight;
        }
        y += 8;
        m_map->setGeometry(0, y, w, mapHeight);
        y += mapHeight;
        if (error) {
            m_errorPanel->setGeometry(0, y + 8, w, errorHeight - 8);
            y += errorHeight;
        }
        y += 8;
        m_serverCard->setGeometry(0, y, w, cardHeight);
        y += cardHeight + 8;
        m_connect->setGeometry(0, y, w, button);
        y += button + 8;
        m_security->setGeometry(0, y, w, securityHeight);
    }
    m_cardShadow->follow(m_serverCard->geometry());
    m_securityShadow->follow(m_security->geometry());
    // The cards float over the wide map: its labels keep out from under them.
    QList<QRectF> cover;
    if (m_wide) {
        for (const QWidget* card :
             {static_cast<QWidget*>(m_statusBar), static_cast<QWidget*>(m_banner), static_cast<QWidget*>(m_errorPanel),
              static_cast<QWidget*>(m_serverCard), static_cast<QWidget*>(m_security)}) {
            if (!card->isHidden()) {
                cover.append(QRectF(card->geometry().translated(-m_map->pos())));
            }
        }
    }
    m_map->setLabelCover(cover);
}
