#include "screens/app_tunnels_screen.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "screens/app_tunnel_pickers.h"
#include "screens/settings_pages.h"
#include "services/app_list.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/plain_label.h"
#include "widgets/row_list.h"

namespace {

constexpr qreal controlBox = 30;
constexpr qreal controlGap = 6;
constexpr qreal switchWidth = 40;
constexpr qreal switchHeight = 23;
constexpr qreal controlsWidth = controlBox * 2 + switchWidth + controlGap * 2;

const QString explainer = QStringLiteral(
    "Each app listed here uses its own location. Everything else uses the main connection.\n\nThey all run through "
    "one core, so changing a binding restarts the tunnel briefly. Matching is by executable name (chrome.exe), and "
    "it works best in VPN mode — in proxy mode only apps that honour the system proxy can be routed.");

PageNote::Look infoBoxLook()
{
    return {.radius = 12,
            .padding = 13,
            .glyphPx = 16,
            .lineHeight = 1.55,
            .textColour = &KorvColors::text2,
            .mutedBox = true};
}

// The page's bar: filled `surface`, the back button, the title and an action at the end.
class PageBar : public QWidget
{
public:
    PageBar(TapAction onBack, QWidget* action)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 12, 8);
        row->setSpacing(6);
        auto* back = glyphButton(SettingsGlyph::arrowBack, 20, &KorvColors::text2, QStringLiteral("Back"),
                                 std::move(onBack), this);
        back->setObjectName(QStringLiteral("backButton"));
        row->addWidget(back);
        QLabel* title =
            plainLabel(QStringLiteral("Per-app tunnels"), KorvText::display(16, 600).font, &KorvColors::text, this);
        title->setWordWrap(false);
        row->addWidget(title, 1);
        row->addWidget(action);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), KorvColors::surface());
        painter.fillRect(QRect(0, height() - 1, width(), 1), KorvColors::borderSoft());
    }
};

} // namespace

AppTunnelsScreen::AppTunnelsScreen(AppState& state, std::function<void()> onChanged, TapAction onBack, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("appTunnelsScreen"));
    m_stopAll = textButton(QStringLiteral("Stop all"), &KorvColors::danger, 400);
    m_stopAll->setObjectName(QStringLiteral("stopAllButton"));
    connect(m_stopAll, &QAbstractButton::clicked, this,
            [this] { run(QStringLiteral("stopping the app tunnels"), change(this, m_state.stopAllBindings(), {})); });
    auto* bar = new PageBar(std::move(onBack), m_stopAll);

    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = scrollingColumn(this, &column);
    column->setContentsMargins(16, 16, 16, 28);
    column->addWidget(new PageNote(SettingsGlyph::infoOutline, explainer, infoBoxLook(), nullptr));
    column->addSpacing(16);
    m_empty = new PageNote(
        SettingsGlyph::apps,
        QStringLiteral("No apps are bound yet. Pick one below and choose where its traffic should come out."),
        infoBoxLook(), nullptr);
    m_empty->setObjectName(QStringLiteral("emptyBox"));
    column->addWidget(m_empty);

    m_list = new KorvRowList(
        {.rowHeight = KorvListRow::rowHeight(true, controlBox, true),
         .paintRow = [this](QPainter& painter, int index, const QRectF& rect,
                            const QPainterPath& clip) { paintBinding(painter, index, rect, clip); },
         .buttons = [](int, const QRectF& rect) { return controlRects(rect); },
         .onTap = [this](int index) { tapRow(index); },
         .onButton = [this](int index, int control) { tapControl(index, control); },
         .onDelete = [this](int index) { tapControl(index, 2); },
         .toolTip = [this](int index, int control) -> QString {
             if (control == 0) {
                 return QStringLiteral("Change location");
             }
             if (control == 2) {
                 return QStringLiteral("Remove");
             }
             return control < 0 && index < m_titles.size() ? plainToolTip(m_titles[index].source()) : QString();
         }});
    m_list->setObjectName(QStringLiteral("bindingList"));
    m_section = new KorvSection(QStringLiteral("App tunnels"), {m_list});
    column->addWidget(m_section);

    m_selectionBar = new QWidget;
    m_selectionBar->setObjectName(QStringLiteral("selectionBar"));
    {
        auto* outer = new QVBoxLayout(m_selectionBar);
        outer->setContentsMargins(0, 12, 0, 0);
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(13, 9, 9, 9);
        auto* box = new KorvCard(content, 0, 12);
        m_selectionCount =
            plainLabel(QString(), KorvText::ui(12.5, {.weight = 600}).font, &KorvColors::text, m_selectionBar);
        m_selectionCount->setWordWrap(false);
        row->addWidget(m_selectionCount, 1);
        auto* cancel = textButton(QStringLiteral("Cancel"), &KorvColors::muted, 400);
        cancel->setObjectName(QStringLiteral("cancelSelectionButton"));
        connect(cancel, &QAbstractButton::clicked, this, [this] {
            m_selection.clear();
            sync();
        });
        auto* stop = textButton(QStringLiteral("Stop selected"), &KorvColors::danger);
        stop->setObjectName(QStringLiteral("stopSelectedButton"));
        connect(stop, &QAbstractButton::clicked, this, [this] {
            const QStringList ids(m_selection.cbegin(), m_selection.cend());
            m_selection.clear();
            run(QStringLiteral("stopping the app tunnels"), change(this, m_state.stopBindings(ids), {}));
        });
        row->addWidget(cancel);
        row->addWidget(stop);
        outer->addWidget(box);
    }
    column->addWidget(m_selectionBar);
    column->addSpacing(6);
    // "Bind an app to a location": outlined, across the width.
    auto* bind = new KorvButton({.text = QStringLiteral("Bind an app to a location"),
                                 .look = KorvButton::Look::outlined,
                                 .height = 44,
                                 .radius = 11.5,
                                 .fontSize = 13,
                                 .weight = 500,
                                 .icon = SettingsGlyph::add,
                                 .wide = true});
    bind->setObjectName(QStringLiteral("bindButton"));
    connect(bind, &QAbstractButton::clicked, this, [this] { run(QStringLiteral("binding an app"), addBinding(this)); });
    m_bind = bind;
    column->addWidget(m_bind);
    column->addStretch();

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(bar);
    page->addWidget(scroll, 1);

    connect(&m_state, &AppState::changed, this, &AppTunnelsScreen::queueSync);
    sync();
    loadRunning();
}

AppTunnelsScreen::~AppTunnelsScreen() = default;

void AppTunnelsScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), KorvColors::bg());
}

void AppTunnelsScreen::run(const QString& action, QCoro::Task<> work)
{
    runCaught(this, action, std::move(work));
}

QList<QRectF> AppTunnelsScreen::controlRects(const QRectF& rect)
{
    const qreal body = rect.height() - 1;
    const qreal right = rect.right() - 14;
    const QRectF remove(right - controlBox, rect.top() + (body - controlBox) / 2, controlBox, controlBox);
    const QRectF toggle(remove.left() - controlGap - switchWidth, rect.top() + (body - switchHeight) / 2, switchWidth,
                        switchHeight);
    const QRectF edit(toggle.left() - controlGap - controlBox, remove.top(), controlBox, controlBox);
    return {edit, toggle, remove};
}

std::optional<ServerConfig> AppTunnelsScreen::serverFor(const AppBinding& binding) const
{
    // The registry changes its list before the state's notification (and this page's sync) arrives: an index
    // of the last sync is used only while it still points at this binding's server.
    const QList<ServerConfig>& servers = m_state.servers();
    const auto found = m_serverIndex.constFind(binding.serverUid());
    if (found == m_serverIndex.cend() || *found >= servers.size() || servers[*found].uid() != binding.serverUid()) {
        return std::nullopt;
    }
    return servers[*found];
}

void AppTunnelsScreen::loadRunning()
{
    if (!m_loading) {
        scan(this);
    }
}

QCoro::Task<> AppTunnelsScreen::scan(QPointer<AppTunnelsScreen> page)
{
    page->m_loading = true;
    emit page->scanChanged();
    // AppList answers an empty list on any failure.
    QCoro::Task<QList<AppEntry>> listing = AppList::running();
    const QList<AppEntry> running = co_await std::move(listing);
    if (!page) {
        co_return;
    }
    page->m_running = running;
    page->m_loading = false;
    emit page->scanChanged();
}

void AppTunnelsScreen::queueSync()
{
    m_syncTurn.request();
}

void AppTunnelsScreen::sync()
{
    m_bindings =
        readPreference("app_bindings", QList<AppBinding>(), [this] { return m_state.storage().appBindings(); });
    const QList<ServerConfig>& servers = m_state.servers();
    m_serverIndex.clear();
    m_serverIndex.reserve(servers.size());
    for (qsizetype i = 0; i < servers.size(); ++i) {
        m_serverIndex.insert(servers[i].uid(), i);
    }
    m_titles.clear();
    m_subtitles.clear();
    QSet<QString> ids;
    bool anyEnabled = false;
    for (const AppBinding& binding : std::as_const(m_bindings)) {
        ids.insert(binding.id());
        anyEnabled = anyEnabled || binding.enabled();
        m_titles.append(ElidedLine(binding.displayLabel()));
        const std::optional<ServerConfig> server = serverFor(binding);
        m_subtitles.append(ElidedLine(server ? QStringLiteral("→ ") + server->displayName()
                                             : QStringLiteral("Location no longer available — pick another")));
    }
    // Bindings gone elsewhere leave the selection too.
    m_selection.intersect(ids);
    m_stopAll->setVisible(anyEnabled);
    m_empty->setVisible(m_bindings.isEmpty());
    m_section->setVisible(!m_bindings.isEmpty());
    if (m_list->count() != m_bindings.size()) {
        m_list->setCount(static_cast<int>(m_bindings.size()));
    } else {
        m_list->update();
    }
    m_selectionBar->setVisible(!m_selection.isEmpty());
    const QString count = QStringLiteral("%1 selected").arg(m_selection.size());
    if (m_selectionCount->text() != count) {
        m_selectionCount->setText(count);
    }
    m_bind->setEnabled(!servers.isEmpty());
}

void AppTunnelsScreen::changed()
{
    sync();
    if (m_onChanged) {
        m_onChanged();
    }
}

QCoro::Task<> AppTunnelsScreen::change(QPointer<AppTunnelsScreen> page, QCoro::Task<> work, QStringList dropped)
{
    co_await std::move(work);
    if (!page) {
        co_return;
    }
    for (const QString& id : dropped) {
        page->m_selection.remove(id);
    }
    page->changed();
}

void AppTunnelsScreen::tapRow(int index)
{
    if (index < 0 || index >= m_bindings.size()) {
        return;
    }
    const QString id = m_bindings[index].id();
    if (!m_selection.remove(id)) {
        m_selection.insert(id);
    }
    sync();
}

void AppTunnelsScreen::tapControl(int index, int control)
{
    if (index < 0 || index >= m_bindings.size()) {
        return;
    }
    const AppBinding binding = m_bindings[index];
    if (control == 0) {
        run(QStringLiteral("moving an app tunnel"), editBinding(this, binding));
    } else if (control == 1) {
        // A binding whose location is gone shows off, and its switch does nothing.
        if (serverFor(binding)) {
            run(QStringLiteral("switching an app tunnel"),
                change(this, m_state.setBindingEnabled(binding.id(), !binding.enabled()), {}));
        }
    } else {
        run(QStringLiteral("removing an app tunnel"),
            change(this, m_state.removeBindings({binding.id()}), {binding.id()}));
    }
}

void AppTunnelsScreen::paintBinding(QPainter& painter, int index, const QRectF& rect, const QPainterPath& clip) const
{
    const AppBinding& binding = m_bindings[index];
    const bool last = index + 1 == m_bindings.size();
    const bool selected = m_selection.contains(binding.id());
    const char32_t icon = selected ? SettingsGlyph::checkBox
        : binding.enabled()        ? SettingsGlyph::playCircle
                                   : SettingsGlyph::pauseCircle;
    KorvListRow::paintRow(painter, QRectF(rect.topLeft(), QSizeF(rect.width(), rect.height() - (last ? 1 : 0))),
                          {.title = &m_titles[index],
                           .subtitle = &m_subtitles[index],
                           .icon = icon,
                           .trailingWidth = controlsWidth,
                           .divider = !last},
                          clip);
    const QList<QRectF> controls = controlRects(rect);
    KorvIcons::paint(painter, controls[0].center(), SettingsGlyph::editLocation, 16, KorvColors::text2());
    const bool on = binding.enabled() && m_serverIndex.contains(binding.serverUid());
    KorvSwitch::paint(painter, controls[1].topLeft(), on ? 1 : 0, on ? 1 : 0);
    KorvIcons::paint(painter, controls[2].center(), SettingsGlyph::close, 16, KorvColors::danger());
}

QCoro::Task<> AppTunnelsScreen::editBinding(QPointer<AppTunnelsScreen> page, AppBinding binding)
{
    AppState& state = page->m_state;
    const std::optional<ServerConfig> current = page->serverFor(binding);
    const QString title = QStringLiteral("Where should %1 come out?").arg(binding.displayLabel());
    const QList<ServerConfig> servers = state.servers();
    const std::optional<QString> currentUid = current ? std::optional<QString>(current->uid()) : std::nullopt;
    QCoro::Task<std::optional<ServerConfig>> picking = pickServer(page, title, servers, currentUid);
    const std::optional<ServerConfig> server = co_await std::move(picking);
    if (!server || !page) {
        co_return;
    }
    QCoro::Task<> moving = state.setBindingServer(binding.id(), *server);
    QCoro::Task<> changing = change(page, std::move(moving), {});
    co_await std::move(changing);
}

QCoro::Task<> AppTunnelsScreen::addBinding(QPointer<AppTunnelsScreen> page)
{
    AppState& state = page->m_state;
    QCoro::Task<std::optional<AppEntry>> choosing = pickApp(page);
    const std::optional<AppEntry> entry = co_await std::move(choosing);
    if (!entry || !page) {
        co_return;
    }
    const QString title = QStringLiteral("Where should %1 come out?").arg(entry->name);
    const QList<ServerConfig> servers = state.servers();
    QCoro::Task<std::optional<ServerConfig>> picking = pickServer(page, title, servers, std::nullopt);
    const std::optional<ServerConfig> server = co_await std::move(picking);
    if (!server || !page) {
        co_return;
    }
    QCoro::Task<> adding = state.addBinding(entry->name, *server, entry->name);
    QCoro::Task<> changing = change(page, std::move(adding), {});
    co_await std::move(changing);
}
