#include "screens/stats_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "screens/login_parts.h"
#include "screens/quota_texts.h"
#include "screens/shell.h"
#include "screens/source_texts.h"
#include "screens/stats_parts.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/elided_label.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/thin_scroll.h"
#include "widgets/view_action.h"

namespace {

const QString dash = QStringLiteral("\u2014");

void setColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QString stateWord(VpnState state)
{
    switch (state) {
    case VpnState::connecting:
        return QStringLiteral("Connecting");
    case VpnState::connected:
        return QStringLiteral("Connected");
    case VpnState::disconnecting:
        return QStringLiteral("Disconnecting");
    case VpnState::error:
        return QStringLiteral("Error");
    case VpnState::disconnected:
        break;
    }
    return QStringLiteral("Disconnected");
}

// "127.0.0.1:" and the port.
QString localPort(int port)
{
    return QStringLiteral("127.0.0.1:") + QString::number(port);
}

// The values a log line must never show: every source's credentials and links, every server's link and keys.
QStringList secretValues(const SourceRegistry& registry)
{
    QStringList values;
    for (const LocationSource& source : registry.sources()) {
        values << source.token().value_or(QString()) << source.password() << source.url();
    }
    for (const ServerConfig& server : registry.servers()) {
        values << server.link();
        for (const char* key : {"uuid", "password"}) {
            const Json& outbound = server.outbound();
            if (outbound.is_object() && outbound.contains(key) && outbound[key].is_string()) {
                values << QString::fromStdString(outbound.at(key).get<std::string>());
            }
        }
    }
    values.removeAll(QString());
    return values;
}

size_t secretsKey(const SourceRegistry& registry)
{
    // The merged list is one shared copy until sources, servers, aliases or overrides change.
    const QList<ServerConfig>& servers = registry.servers();
    size_t key = qHash(quintptr(servers.constData())) ^ qHash(servers.size());
    for (const LocationSource& source : registry.sources()) {
        key = key * 31 + qHash(source.id()) + qHash(source.token().value_or(QString())) + qHash(source.password())
            + qHash(source.url());
    }
    return key;
}

} // namespace

StatsScreen::StatsScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("statsScreen"));
    m_scroll = new QScrollArea(this);
    // The controls inside are the stops; a control's focus scrolls it into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themeScrollBars(m_scroll);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    m_title = new QLabel(QStringLiteral("Session statistics"), content);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(KorvText::display(22, 700).font);
    header->addWidget(m_title, 1);
    auto* refresh =
        new KorvIconButton({.icon = KorvIcons::refresh, .tooltip = QStringLiteral("Refresh account")}, content);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    connect(refresh, &QAbstractButton::clicked, this, [this] { runViewAction(this, StatsScreen::refresh(m_state)); });
    header->addWidget(refresh);
    column->addLayout(header);
    column->addSpacing(14);

    column->addWidget(buildLiveCard());
    column->addSpacing(18);
    m_session = new StatGrid(QStringLiteral("Session"), content);
    m_session->setObjectName(QStringLiteral("sessionGrid"));
    column->addWidget(m_session);
    column->addSpacing(18);
    column->addWidget(buildAccountSection());
    column->addWidget(buildLogCard());
    column->addStretch();

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_scroll);

    connect(&state, &AppState::changed, this, &StatsScreen::scheduleSync);
    applyMargins();
    recolour();
    sync();
}

StatsScreen::~StatsScreen() = default;

QWidget* StatsScreen::buildLiveCard()
{
    auto* inside = new QWidget;
    auto* column = new QVBoxLayout(inside);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_livePill = new StatusPill(QStringLiteral("Idle"), KorvColors::muted(), false, 0, inside);
    m_livePill->setObjectName(QStringLiteral("livePill"));
    column->addWidget(m_livePill, 0, Qt::AlignLeft);
    m_rates = new RatePair(inside);
    m_rates->setObjectName(QStringLiteral("rates"));
    column->addWidget(m_rates);
    m_band = new ThroughputBand(inside);
    m_band->setObjectName(QStringLiteral("throughputBand"));
    column->addWidget(m_band);
    column->addWidget(new BandLegend(inside));
    return new KorvCard(inside, 18, 22);
}

QWidget* StatsScreen::buildAccountSection()
{
    m_accounts = new QWidget;
    auto* column = new QVBoxLayout(m_accounts);
    column->setContentsMargins(0, 0, 0, 18);
    column->setSpacing(10);
    auto* caption = new QHBoxLayout;
    m_accountCaption = new QLabel(m_accounts);
    m_accountCaption->setObjectName(QStringLiteral("accountCaption"));
    m_accountCaption->setFont(KorvText::label({.size = 11}).font);
    caption->addWidget(m_accountCaption, 1);
    m_sourceCount = new QLabel(m_accounts);
    m_sourceCount->setObjectName(QStringLiteral("sourceCount"));
    m_sourceCount->setFont(KorvText::ui(12).font);
    caption->addWidget(m_sourceCount);
    column->addLayout(caption);
    m_tabs = new AccountTabs([this](const QString& id) { selectSource(id); }, m_accounts);
    column->addWidget(m_tabs);

    auto* panel = new QWidget;
    auto* inside = new QVBoxLayout(panel);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->setSpacing(12);
    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_panelLabel = new ElidedLabel({}, KorvText::ui(15, {.weight = 700}).font, KorvColors::text(), 1, 0, panel);
    m_panelLabel->setObjectName(QStringLiteral("panelLabel"));
    titles->addWidget(m_panelLabel);
    m_panelSubline = new QLabel(panel);
    m_panelSubline->setObjectName(QStringLiteral("panelSubline"));
    m_panelSubline->setTextFormat(Qt::PlainText);
    m_panelSubline->setFont(KorvText::ui(12).font);
    titles->addWidget(m_panelSubline);
    top->addLayout(titles, 1);
    m_panelPill = new StatusPill(QString(), KorvColors::accent(), false, 0, panel);
    m_panelPill->setObjectName(QStringLiteral("panelPill"));
    top->addWidget(m_panelPill, 0, Qt::AlignTop);
    inside->addLayout(top);
    m_quota = new QuotaBar(0, 4, panel);
    inside->addWidget(m_quota);
    m_notice = new ErrorBox({.fill = 0.1, .border = 0.35, .glyph = false, .dangerText = false}, nullptr, panel);
    m_notice->setObjectName(QStringLiteral("panelNotice"));
    inside->addWidget(m_notice);
    m_details = new StatGrid(QStringLiteral("Details"), panel);
    m_details->setObjectName(QStringLiteral("detailsGrid"));
    inside->addWidget(m_details);
    column->addWidget(new KorvCard(panel, 18, 22));
    return m_accounts;
}

QWidget* StatsScreen::buildLogCard()
{
    auto* inside = new QWidget;
    auto* column = new QVBoxLayout(inside);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* trailing = new QWidget;
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    auto* reload = new KorvIconButton(
        {.icon = KorvIcons::refresh, .tooltip = QStringLiteral("Read the log again"), .size = 30, .glyph = 16},
        trailing);
    reload->setObjectName(QStringLiteral("logRefreshButton"));
    auto* arrow = new KorvIconButton({.icon = KorvIcons::keyboardArrowDown,
                                      .tooltip = QStringLiteral("Show the log"),
                                      .size = 30,
                                      .glyph = 20,
                                      .boxed = false},
                                     trailing);
    arrow->setObjectName(QStringLiteral("logToggleButton"));
    buttons->addWidget(reload);
    buttons->addWidget(arrow);
    m_logRow = new KorvListRow({.title = QStringLiteral("Core log"),
                                .subtitle = QString(),
                                .icon = KorvIcons::terminal,
                                .trailing = trailing,
                                .onTap = [this] { setLogExpanded(!m_logExpanded); }},
                               inside);
    m_logRow->setObjectName(QStringLiteral("logRow"));
    column->addWidget(m_logRow);
    connect(arrow, &QAbstractButton::clicked, this, [this] { setLogExpanded(!m_logExpanded); });
    connect(reload, &QAbstractButton::clicked, this, [this] { syncLog(); });

    m_logBox = new QWidget(inside);
    auto* box = new QVBoxLayout(m_logBox);
    box->setContentsMargins(0, 0, 0, 0);
    m_log = new CoreLogView(m_logBox);
    m_log->setMaximumHeight(220);
    m_log->setMinimumHeight(120);
    box->addWidget(m_log);
    m_logEmpty = new QLabel(QStringLiteral("No output yet."), m_logBox);
    m_logEmpty->setObjectName(QStringLiteral("logEmpty"));
    m_logEmpty->setFont(KorvText::mono(10.5).font);
    m_logEmpty->setContentsMargins(12, 12, 12, 12);
    box->addWidget(m_logEmpty);
    m_logBox->hide();
    column->addWidget(m_logBox);
    auto* card = new KorvCard(inside, 0, 18);
    m_logRow->setClipShape([this, card] {
        QPainterPath shape;
        const QRectF box = QRectF(card->rect()).translated(-m_logRow->pos());
        shape.addRoundedRect(box, 18, 18);
        return shape;
    });
    return card;
}

QMargins StatsScreen::pageMargins() const
{
    const QWidget* host = window();
    const bool wide = host && host->width() >= 900;
    return {16, 10, 16, wide ? 24 : int(mobileTabBarClearance())};
}

void StatsScreen::applyMargins()
{
    m_scroll->widget()->layout()->setContentsMargins(pageMargins());
}

void StatsScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyMargins();
}

void StatsScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        recolour();
        sync();
    }
}

void StatsScreen::recolour()
{
    setColour(m_title, KorvColors::text());
    setColour(m_accountCaption, KorvColors::muted());
    setColour(m_sourceCount, KorvColors::muted());
    setColour(m_panelSubline, KorvColors::muted());
    setColour(m_logEmpty, KorvColors::muted());
    m_panelLabel->setColour(KorvColors::text());
    QPalette box = m_logBox->palette();
    box.setColor(QPalette::Window, KorvColors::bg());
    m_logBox->setPalette(box);
    m_logBox->setAutoFillBackground(true);
}

void StatsScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), KorvColors::bg());
}

void StatsScreen::scheduleSync()
{
    // One sync per turn of the loop, however often the state notifies.
    m_syncTurn.request();
}

void StatsScreen::sync()
{
    syncLive();
    syncSession();
    syncAccounts();
    syncLog();
}

void StatsScreen::syncLive()
{
    const bool live = m_state.vpnState() == VpnState::connected;
    m_livePill->setLook(live ? QStringLiteral("Live throughput") : QStringLiteral("Idle"),
                        live ? KorvColors::accent() : KorvColors::muted(), live);
    const VpnStats& stats = m_state.stats();
    const SpeedText down = formatSpeed(stats.downloadRate);
    const SpeedText up = formatSpeed(stats.uploadRate);
    m_rates->setRates(down.number, down.unit, up.number, up.unit);
    m_band->setHistories(m_state.downHistory(), m_state.upHistory());
}

void StatsScreen::syncSession()
{
    const VpnState state = m_state.vpnState();
    const VpnStats& stats = m_state.stats();
    std::optional<ServerConfig> server = m_state.activeServer();
    if (!server) {
        server = m_state.selectedServer();
    }
    const Storage& storage = m_state.storage();
    using SourceTexts::Stat;
    using SourceTexts::Tone;
    m_session->setStats({
        {QStringLiteral("Status"), stateWord(state), false,
         state == VpnState::connected ? Tone::accent : Tone::secondary},
        {QStringLiteral("Connected to"), server ? server->name() : dash, false},
        {QStringLiteral("Location"), server ? server->displayLocation() : dash, false},
        {QStringLiteral("Protocol"), server ? server->protoLabel() : dash, false},
        {QStringLiteral("Endpoint"), server ? SourceTexts::endpoint(*server) : dash, true},
        {QStringLiteral("Session"), formatDuration(stats.connectedFor), true},
        {QStringLiteral("Downloaded"), formatBytes(stats.downloadTotal), true},
        {QStringLiteral("Uploaded"), formatBytes(stats.uploadTotal), true},
        // A port of the wrong kind shows the default the next connect uses.
        {QStringLiteral("Local SOCKS"),
         localPort(readPreference(
             "socks_port", 10808, [&] { return storage.socksPort(); }, &m_unreadable)),
         true},
        {QStringLiteral("Local HTTP"),
         localPort(readPreference(
             "http_port", 10809, [&] { return storage.httpPort(); }, &m_unreadable)),
         true},
    });
}

void StatsScreen::syncAccounts()
{
    const SourceRegistry& registry = m_state.registry();
    const QList<LocationSource> sources = registry.sources();
    m_accounts->setVisible(!sources.isEmpty());
    if (sources.isEmpty()) {
        m_shownId.clear();
        return;
    }
    const auto chosen = std::find_if(sources.cbegin(), sources.cend(),
                                     [this](const LocationSource& source) { return source.id() == m_selectedId; });
    const LocationSource& source = chosen == sources.cend() ? sources.first() : *chosen;
    m_shownId = source.id();
    const bool several = sources.size() > 1;
    m_accountCaption->setText(several ? QStringLiteral("ACCOUNTS") : QStringLiteral("ACCOUNT"));
    m_sourceCount->setText(several ? QString::number(sources.size()) + QStringLiteral(" sources") : QString());
    m_sourceCount->setVisible(several);
    m_tabs->setVisible(several);
    if (several) {
        QList<AccountTab> tabs;
        tabs.reserve(sources.size());
        for (const LocationSource& each : sources) {
            const QString& id = each.id();
            tabs.append({id, each.displayLabel(), each.kind(), registry.serverCountOf(id),
                         registry.blockedReasonOf(id).has_value() || each.error().has_value() || !each.enabled()});
        }
        m_tabs->setTabs(tabs, m_shownId);
    }

    const QString& id = source.id();
    const std::optional<Profile> profile = registry.profileOf(id);
    const std::optional<SubscriptionUsage> usage = registry.usageOf(id);
    const std::optional<QString> blocked = registry.blockedReasonOf(id);
    const int count = registry.serverCountOf(id);
    const QDateTime now = m_state.clock().now();
    m_panelLabel->setText(source.displayLabel());
    m_panelSubline->setText(SourceTexts::panelSubline(source, count));
    const SourceTexts::StatusWord status = SourceTexts::statusWord(source, profile, blocked);
    m_panelPill->setLook(status.word, toneColour(status.tone), false);
    std::optional<qreal> percent;
    if (profile) {
        if (!profile->unlimited()) {
            percent = quotaPercent(*profile);
        }
    } else if (usage && usage->total() > 0) {
        percent = usage->usedPct();
    }
    m_quota->setVisible(percent.has_value());
    m_quota->setPercent(percent.value_or(0));
    const std::optional<QString> notice = blocked ? blocked : source.error();
    m_notice->setVisible(notice.has_value());
    if (notice) {
        m_notice->setText(*notice);
    }
    if (profile) {
        m_details->setStats(SourceTexts::profileTiles(source, *profile, count, now));
    } else if (usage) {
        m_details->setStats(SourceTexts::usageTiles(source, *usage, count, now));
    } else {
        m_details->setStats(SourceTexts::plainTiles(source, count, now));
    }
}

void StatsScreen::syncLog()
{
    const DesktopVpnEngine& engine = m_state.engine();
    const int lines = int(engine.log().size());
    m_logRow->setSubtitle(QString::number(lines) + QStringLiteral(" lines from the Xray process"));
    m_logRow->setDivider(m_logExpanded);
    m_logBox->setVisible(m_logExpanded);
    if (!m_logExpanded) {
        return;
    }
    const SourceRegistry& registry = m_state.registry();
    const size_t key = secretsKey(registry);
    if (!m_secretsBuilt || key != m_secretsKey) {
        m_log->setKnownSecrets(KnownSecrets(secretValues(registry)));
        m_secretsKey = key;
        m_secretsBuilt = true;
    }
    m_log->follow(engine);
    m_log->setVisible(m_log->lineCount() > 0);
    m_logEmpty->setVisible(m_log->lineCount() == 0);
}

void StatsScreen::setLogExpanded(bool expanded)
{
    if (expanded == m_logExpanded) {
        return;
    }
    m_logExpanded = expanded;
    if (auto* arrow = findChild<KorvIconButton*>(QStringLiteral("logToggleButton"))) {
        arrow->setGlyph(expanded ? KorvIcons::keyboardArrowUp : KorvIcons::keyboardArrowDown);
        arrow->setToolTip(expanded ? QStringLiteral("Hide the log") : QStringLiteral("Show the log"));
    }
    syncLog();
}

void StatsScreen::selectSource(const QString& id)
{
    m_selectedId = id;
    syncAccounts();
}

QCoro::Task<> StatsScreen::refresh(AppState& state)
{
    auto refreshing = state.refresh();
    co_await std::move(refreshing);
}
