#include "screens/sources_screen.h"

#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "screens/add_source_sheets.h"
#include "screens/entry_tile.h"
#include "screens/removal_dialog.h"
#include "screens/shell.h"
#include "screens/source_texts.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/korv_menu.h"
#include "widgets/korv_spinner.h"
#include "widgets/plain_label.h"
#include "widgets/text_prompt.h"
#include "widgets/view_action.h"

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

void setColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A word that does one thing: "Cancel" muted, "Log out selected" in the danger colour.
KorvButton* wordButton(const QString& text, bool danger, QWidget* parent)
{
    return new KorvButton({.text = text,
                           .danger = danger,
                           .tinted = danger,
                           .height = 36,
                           .padding = 14,
                           .radius = 10,
                           .fontSize = 13,
                           .ink = danger ? nullptr : &KorvColors::text2},
                          parent);
}

// The hint in place of the list while no source exists.
class EmptyHint : public QWidget
{
public:
    explicit EmptyHint(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("emptyHint"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 86, 24, 24);
        m_text = plainLabel(QStringLiteral("Sign into a panel, add a subscription from another one, or paste your own "
                                           "configs. Any of the three is enough to connect \u2014 an account is not "
                                           "required."),
                            KorvText::ui(13, {.height = 1.5}).font, &KorvColors::muted, this);
        m_text->setAlignment(Qt::AlignHCenter);
        m_text->setMaximumWidth(380);
        column->addWidget(m_text, 0, Qt::AlignHCenter);
        column->addStretch();
    }

    QString text() const { return m_text->text(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        KorvIcons::paint(painter, QPointF(width() / 2.0, 50), KorvIcons::travelExplore, 52, KorvColors::muted());
    }

private:
    QLabel* m_text;
};

} // namespace

SourcesScreen::SourcesScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("sourcesScreen"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new QLabel(QStringLiteral("Accounts & sources"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(KorvText::display(22, 700).font);
    titles->addWidget(m_title);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summaryLine"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setFont(KorvText::ui(12.5).font);
    titles->addWidget(m_summary);
    header->addLayout(titles, 1);
    m_refresh = new KorvIconButton({.icon = KorvIcons::refresh, .tooltip = QStringLiteral("Refresh everything")}, this);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refreshSpinner = new KorvSpinner(15, KorvColors::muted(), 2, m_refresh);
    m_refreshSpinner->move((m_refresh->width() - m_refreshSpinner->width()) / 2,
                           (m_refresh->height() - m_refreshSpinner->height()) / 2);
    m_refreshSpinner->hide();
    header->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(14);
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { runViewAction(this, refreshAll(m_state)); });

    auto* adds = new QHBoxLayout;
    adds->setSpacing(8);
    auto* account = new EntryTile(KorvIcons::personAdd, QStringLiteral("Add account"), this);
    account->setObjectName(QStringLiteral("addAccountTile"));
    auto* subscription = new EntryTile(KorvIcons::rssFeed, QStringLiteral("Subscription"), this);
    subscription->setObjectName(QStringLiteral("addSubscriptionTile"));
    auto* paste = new EntryTile(KorvIcons::contentPaste, QStringLiteral("Paste configs"), this);
    paste->setObjectName(QStringLiteral("pasteConfigsTile"));
    for (EntryTile* tile : {account, subscription, paste}) {
        adds->addWidget(tile, 1);
    }
    column->addLayout(adds);
    column->addSpacing(14);
    // Detached: each sheet completes on its own when it closes or its window goes.
    connect(account, &QAbstractButton::clicked, this,
            [this] { runViewAction(this, showAddAccountSheet(this, m_state)); });
    connect(subscription, &QAbstractButton::clicked, this,
            [this] { runViewAction(this, showAddSubscriptionSheet(this, m_state)); });
    connect(paste, &QAbstractButton::clicked, this,
            [this] { runViewAction(this, showImportConfigsSheet(this, m_state)); });

    SourceCardActions actions;
    actions.setEnabled = [this](const QString& id, bool on) { runViewAction(this, setEnabled(m_state, id, on)); };
    actions.toggle = [this](const QString& id) { toggle(id); };
    actions.tap = [this](const QString& id) {
        if (isSelecting()) {
            toggle(id);
        }
    };
    actions.menu = [this](const QString& id, QPoint global) { openMenu(id, global); };
    m_list = new SourceList(
        std::move(actions), [this](const QString& id) { return lookOf(id); }, this);
    column->addWidget(m_list, 1);
    m_empty = new EmptyHint(this);
    column->addWidget(m_empty, 1);

    m_selectionBar = new QWidget(this);
    m_selectionBar->setObjectName(QStringLiteral("selectionBar"));
    auto* bar = new QHBoxLayout(m_selectionBar);
    bar->setContentsMargins(0, 10, 0, 0);
    m_selectedCount = new QLabel(m_selectionBar);
    m_selectedCount->setTextFormat(Qt::PlainText);
    m_selectedCount->setFont(KorvText::ui(13, {.weight = 600}).font);
    bar->addWidget(m_selectedCount, 1);
    auto* cancel = wordButton(QStringLiteral("Cancel"), false, m_selectionBar);
    cancel->setObjectName(QStringLiteral("cancelSelectionButton"));
    auto* remove = wordButton(QStringLiteral("Log out selected"), true, m_selectionBar);
    remove->setObjectName(QStringLiteral("removeSelectedButton"));
    bar->addWidget(cancel);
    bar->addWidget(remove);
    column->addWidget(m_selectionBar);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        m_selectedIds.clear();
        syncSelection();
    });
    connect(remove, &QAbstractButton::clicked, this,
            [this] { startRemove(m_selectedIds, QString::number(m_selectedIds.size()) + QStringLiteral(" sources")); });

    connect(&state, &AppState::changed, this, &SourcesScreen::scheduleSync);
    applyMargins();
    recolour();
    sync();
}

SourcesScreen::~SourcesScreen() = default;

QMargins SourcesScreen::pageMargins() const
{
    const QWidget* host = window();
    const bool wide = host && host->width() >= 900;
    return {16, 12, 16, wide ? 16 : int(mobileTabBarClearance())};
}

void SourcesScreen::applyMargins()
{
    layout()->setContentsMargins(pageMargins());
}

void SourcesScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyMargins();
}

void SourcesScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        recolour();
    }
}

void SourcesScreen::recolour()
{
    setColour(m_title, KorvColors::text());
    setColour(m_summary, KorvColors::muted());
    setColour(m_selectedCount, KorvColors::text());
    m_refreshSpinner->setColour(KorvColors::muted());
}

void SourcesScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), KorvColors::bg());
}

QString SourcesScreen::summary() const
{
    return m_summary->text();
}

void SourcesScreen::scheduleSync()
{
    // One sync per turn of the loop, however often the state notifies.
    m_syncTurn.request();
}

void SourcesScreen::sync()
{
    const SourceRegistry& registry = m_state.registry();
    const QList<LocationSource> previous = std::exchange(m_sources, registry.sources());
    const QList<LocationSource>& sources = m_sources;
    // Most notifications leave every source in its place: the index stays.
    const bool samePlaces = sources.isSharedWith(previous)
        || std::equal(sources.cbegin(), sources.cend(), previous.cbegin(), previous.cend(),
                      [](const LocationSource& a, const LocationSource& b) { return a.id() == b.id(); });
    if (!samePlaces) {
        m_sourceIndex.clear();
        m_sourceIndex.reserve(sources.size());
        for (qsizetype i = 0; i < sources.size(); ++i) {
            m_sourceIndex.insert(sources[i].id(), i);
        }
    }
    QList<SourceRow> rows;
    rows.reserve(sources.size());
    for (const LocationSource& source : sources) {
        const QString& id = source.id();
        rows.append({id, registry.profileOf(id).has_value() || registry.usageOf(id).has_value()});
    }
    const QString summary = sources.isEmpty() ? QStringLiteral("Nothing added yet")
                                              : SourceTexts::sources(int(sources.size())) + dot
            + QString::number(registry.servers().size()) + QStringLiteral(" locations");
    if (m_summary->text() != summary) {
        m_summary->setText(summary);
    }
    const bool busy = m_state.busy();
    m_refresh->setEnabled(!busy);
    m_refresh->setGlyph(busy ? 0 : KorvIcons::refresh);
    m_refreshSpinner->setVisible(busy);
    m_list->setVisible(!sources.isEmpty());
    m_empty->setVisible(sources.isEmpty());
    // The rows' heights stay unless a card gains or loses its quota line; the looks are rebound below either way.
    if (rows != m_list->rows()) {
        m_list->setRows(std::move(rows));
    }
    syncSelection();
}

void SourcesScreen::syncSelection()
{
    m_selectedCount->setText(QString::number(m_selectedIds.size()) + QStringLiteral(" selected"));
    m_selectionBar->setVisible(isSelecting());
    m_list->refreshLooks();
}

SourceCardLook SourcesScreen::lookOf(const QString& id) const
{
    SourceCardLook look;
    look.id = id;
    const LocationSource* found = sourceOf(id);
    if (!found) {
        return look;
    }
    const LocationSource& source = *found;
    const SourceRegistry& registry = m_state.registry();
    const QDateTime now = m_state.clock().now();
    look.kind = source.kind();
    look.label = source.displayLabel();
    look.subtitle = SourceTexts::subtitle(source, registry.serverCountOf(id), now);
    look.error = source.error().has_value();
    look.pinned = source.pinned();
    look.enabled = source.enabled();
    look.refreshing = m_refreshingIds.contains(id);
    look.selecting = isSelecting();
    look.selected = m_selectedIds.contains(id);
    look.quota = SourceTexts::quotaLine(registry.profileOf(id), registry.usageOf(id), now);
    return look;
}

const LocationSource* SourcesScreen::sourceOf(const QString& id) const
{
    const auto found = m_sourceIndex.constFind(id);
    return found == m_sourceIndex.cend() ? nullptr : &m_sources[*found];
}

void SourcesScreen::toggle(const QString& id)
{
    if (!m_selectedIds.removeOne(id)) {
        m_selectedIds.append(id);
    }
    syncSelection();
}

void SourcesScreen::openMenu(const QString& id, QPoint global)
{
    const LocationSource* found = sourceOf(id);
    if (!found) {
        return;
    }
    const LocationSource source = *found;
    if (m_menu) {
        m_menu->close();
    }
    auto* menu = new KorvMenu(this);
    menu->setObjectName(QStringLiteral("sourceMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<SourcesScreen> page(this);
    if (source.kind() != SourceKind::manual) {
        QAction* refresh = menu->addAction(QStringLiteral("Refresh now"));
        refresh->setObjectName(QStringLiteral("refreshAction"));
        connect(refresh, &QAction::triggered, this, [this, id] { startRefresh(id); });
    }
    QAction* renaming = menu->addAction(QStringLiteral("Rename"));
    renaming->setObjectName(QStringLiteral("renameAction"));
    connect(renaming, &QAction::triggered, this, [this, id, label = source.label(), shown = source.displayLabel()] {
        runViewAction(this, rename(this, m_state, id, label, shown));
    });
    QAction* pin = menu->addAction(source.pinned() ? QStringLiteral("Stop showing first")
                                                   : QStringLiteral("Show locations first"));
    pin->setObjectName(QStringLiteral("pinAction"));
    connect(pin, &QAction::triggered, this,
            [this, id, pinned = !source.pinned()] { runViewAction(this, setPinned(m_state, id, pinned)); });
    QAction* select = menu->addAction(QStringLiteral("Select"));
    select->setObjectName(QStringLiteral("selectAction"));
    connect(select, &QAction::triggered, this, [this, id] { toggle(id); });
    QAction* remove =
        menu->addAction(source.kind() == SourceKind::account ? QStringLiteral("Log out") : QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("removeAction"));
    remove->setProperty("danger", true);
    connect(remove, &QAction::triggered, this, [this, id, shown = source.displayLabel()] { startRemove({id}, shown); });
    m_menu = menu;
    menu->popup(global);
}

void SourcesScreen::startRefresh(const QString& id)
{
    if (m_refreshingIds.contains(id)) {
        return;
    }
    runViewAction(this, refreshOne(this, m_state, id));
}

void SourcesScreen::startRemove(const QStringList& ids, const QString& description)
{
    runViewAction(this, confirmRemove(this, m_state, ids, description));
}

QCoro::Task<> SourcesScreen::refreshAll(AppState& state)
{
    auto refreshing = state.refresh();
    co_await std::move(refreshing);
}

QCoro::Task<> SourcesScreen::setEnabled(AppState& state, QString id, bool enabled)
{
    auto setting = state.setSourceEnabled(id, enabled);
    co_await std::move(setting);
}

QCoro::Task<> SourcesScreen::setPinned(AppState& state, QString id, bool pinned)
{
    auto pinning = state.setSourcePinned(id, pinned);
    co_await std::move(pinning);
}

QCoro::Task<> SourcesScreen::refreshOne(QPointer<SourcesScreen> page, AppState& state, QString id)
{
    page->m_refreshingIds.insert(id);
    page->m_list->refreshLooks();
    std::exception_ptr failure;
    try {
        auto refreshing = state.refreshSource(id);
        co_await std::move(refreshing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (page) {
        page->m_refreshingIds.remove(id);
        page->m_list->refreshLooks();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> SourcesScreen::rename(QPointer<SourcesScreen> page, AppState& state, QString id, QString label,
                                    QString shown)
{
    auto asking = promptForText(page, label, QStringLiteral("Rename source"), {.hint = shown});
    const std::optional<QString> answer = co_await std::move(asking);
    if (answer) {
        auto renaming = state.renameSource(id, *answer);
        co_await std::move(renaming);
    }
}

QCoro::Task<> SourcesScreen::confirmRemove(QPointer<SourcesScreen> page, AppState& state, QStringList ids,
                                           QString description)
{
    const SourceRegistry& registry = state.registry();
    const bool accounts = std::any_of(ids.cbegin(), ids.cend(), [&registry](const QString& id) {
        const std::optional<LocationSource> source = registry.sourceById(id);
        return source && source->kind() == SourceKind::account;
    });
    const QString word = accounts ? QStringLiteral("Log out") : QStringLiteral("Remove");
    auto asking = confirmRemoval(page, word + u'?',
                                 QStringLiteral("Remove ") + description
                                     + QStringLiteral("? Their locations disappear from the picker, along with any "
                                                      "names or map positions you set for them."),
                                 word);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed) {
        co_return;
    }
    auto removing = state.removeSources(ids);
    co_await std::move(removing);
    if (page) {
        page->m_selectedIds.clear();
        page->syncSelection();
    }
}
