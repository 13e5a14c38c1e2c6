#include "screens/routing_rules_screen.h"

#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "screens/settings_dialogs.h"
#include "services/preference_read.h"
#include "services/routing.h"
#include "services/storage.h"
#include "theme.h"
#include "widgets/row_list.h"

namespace {

// An entry starting with a digit reads as an address; the rule engine still decides at connect.
char32_t glyphFor(const QString& entry)
{
    return !entry.isEmpty() && entry.front().isDigit() && entry.front().unicode() < 128 ? SettingsGlyph::lan
                                                                                        : SettingsGlyph::globe;
}

QList<ElidedLine> linesOf(const QStringList& entries)
{
    QList<ElidedLine> lines;
    lines.reserve(entries.size());
    for (const QString& entry : entries) {
        lines.append(ElidedLine(entry));
    }
    return lines;
}

} // namespace

RoutingRulesScreen::RoutingRulesScreen(Storage& storage, std::function<void()> onChanged, TapAction onBack,
                                       QWidget* parent)
    : QWidget(parent)
    , m_storage(storage)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("routingRulesScreen"));
    m_lists[0].title = QStringLiteral("Always through the tunnel");
    m_lists[0].hint = QStringLiteral("youtube.com, 203.0.113.0/24");
    m_lists[0].colour = &KorvColors::accent;
    m_lists[0].entries = readPreference("tunnel_rules", QStringList(), [&storage] { return storage.tunnelRules(); });
    m_lists[1].title = QStringLiteral("Never through the tunnel");
    m_lists[1].hint = QStringLiteral("mybank.com, 10.20.0.0/16");
    m_lists[1].colour = &KorvColors::upload;
    m_lists[1].entries = readPreference("bypass_rules", QStringList(), [&storage] { return storage.bypassRules(); });
    m_header = new PageHeader(QStringLiteral("Domain & IP rules"), QString(), std::move(onBack), nullptr, this);

    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = scrollingColumn(this, &column);
    column->setContentsMargins(16, 4, 16, 24);
    column->addWidget(buildList(0));
    column->addWidget(buildList(1));
    column->addWidget(new PageNote(SettingsGlyph::info,
                                   QStringLiteral("A domain also matches its subdomains. IPs may be single addresses "
                                                  "or CIDR ranges. \"Never\" wins over \"always\" if an entry appears "
                                                  "in both. Changes apply on the next connect."),
                                   {}, nullptr));
    column->addStretch();

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(m_header);
    page->addWidget(scroll, 1);
    sync();
}

RoutingRulesScreen::~RoutingRulesScreen() = default;

void RoutingRulesScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), KorvColors::bg());
}

QWidget* RoutingRulesScreen::buildList(int which)
{
    RuleList& rules = m_lists[which];
    rules.lines = linesOf(rules.entries);
    const QString kind = which == 0 ? QStringLiteral("tunnel") : QStringLiteral("bypass");
    rules.list = new KorvRowList(
        {.rowHeight = RemovableRow::height(),
         .paintRow =
             [this, which](QPainter& painter, int index, const QRectF& rect, const QPainterPath& clip) {
                 const RuleList& list = m_lists[which];
                 // Every entry keeps its divider: the "Add entries" row follows.
                 RemovableRow::paint(painter, rect, list.lines[index], glyphFor(list.entries[index]), true, clip);
             },
         .buttons = [](int, const QRectF& rect) -> QList<QRectF> { return {RemovableRow::buttonRect(rect)}; },
         .onButton = [this, which](int index, int) { removeAt(which, index); },
         .onDelete = [this, which](int index) { removeAt(which, index); },
         .toolTip = [](int, int button) { return button == 0 ? QStringLiteral("Remove") : QString(); }});
    rules.list->setObjectName(kind + QStringLiteral("List"));
    rules.empty = new KorvListRow({.title = QStringLiteral("Nothing added yet"),
                                   .subtitle = QStringLiteral("Everything follows the default route"),
                                   .icon = SettingsGlyph::horizontalRule,
                                   .divider = true});
    auto* addRow = new KorvListRow(
        {.title = QStringLiteral("Add entries"),
         .subtitle = rules.hint,
         .icon = SettingsGlyph::addCircle,
         .trailing = new GlyphView(SettingsGlyph::add, 18, rules.colour),
         .onTap = [this, which] { runCaught(this, QStringLiteral("adding rules"), promptAdd(this, which)); }});
    addRow->setObjectName(kind + QStringLiteral("AddRow"));
    return new KorvSection(rules.title, {rules.list, rules.empty, addRow});
}

QCoro::Task<> RoutingRulesScreen::promptAdd(QPointer<RoutingRulesScreen> page, int which)
{
    const QString title = page->m_lists[which].title;
    const QString hint = page->m_lists[which].hint;
    const std::optional<QString> text = co_await askRules(page, title, hint);
    if (page && text && !text->trimmed().isEmpty()) {
        page->add(which, *text);
    }
}

void RoutingRulesScreen::add(int which, const QString& text)
{
    RuleList& rules = m_lists[which];
    // Kept as typed: the engine reads their syntax at connect.
    const QStringList pieces = RoutingRules::splitInput(text);
    rules.entries.append(pieces);
    rules.lines.reserve(rules.lines.size() + pieces.size());
    for (const QString& piece : pieces) {
        rules.lines.append(ElidedLine(piece));
    }
    sync();
    save();
}

void RoutingRulesScreen::removeAt(int which, int index)
{
    RuleList& rules = m_lists[which];
    if (index < 0 || index >= rules.entries.size()) {
        return;
    }
    rules.entries.removeAt(index);
    rules.lines.removeAt(index);
    sync();
    save();
}

void RoutingRulesScreen::save()
{
    runCaught(this, QStringLiteral("saving the routing rules"),
              write(this, m_storage, m_lists[0].entries, m_lists[1].entries, m_onChanged));
}

QCoro::Task<> RoutingRulesScreen::write(QPointer<RoutingRulesScreen> page, Storage& storage, QStringList tunnel,
                                        QStringList bypass, std::function<void()> onChanged)
{
    co_await storage.setTunnelRules(tunnel);
    co_await storage.setBypassRules(bypass);
    if (onChanged) {
        onChanged();
    }
    if (page) {
        page->sync();
    }
}

void RoutingRulesScreen::sync()
{
    m_header->setSubtitle(
        QStringLiteral("%1 tunnelled · %2 direct").arg(m_lists[0].entries.size()).arg(m_lists[1].entries.size()));
    for (RuleList& rules : m_lists) {
        const int count = static_cast<int>(rules.entries.size());
        rules.empty->setVisible(count == 0);
        rules.list->setVisible(count > 0);
        if (rules.list->count() != count) {
            rules.list->setCount(count);
        } else {
            rules.list->update();
        }
    }
}
