#include "screens/split_tunnel_screen.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "screens/settings_dialogs.h"
#include "screens/settings_pages.h"
#include "services/app_list.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "theme.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/korv_spinner.h"
#include "widgets/prompt_field.h"
#include "widgets/row_list.h"

namespace {

struct ModeRow
{
    SplitMode mode;
    const char* title;
    const char* subtitle;
    char32_t glyph;
};

const ModeRow modeRows[] = {
    {SplitMode::all, "All apps", "Every app on this device uses the tunnel", SettingsGlyph::selectAll},
    {SplitMode::onlyListed, "Only selected apps", "Only the apps you list are tunnelled — everything else is direct",
     SettingsGlyph::funnel},
    {SplitMode::exceptListed, "All except selected", "Everything is tunnelled except the apps you list",
     SettingsGlyph::block},
};

constexpr qreal appPadH = 14;
constexpr qreal appPadV = 10;
constexpr qreal appBox = 32;

int appRowHeight()
{
    return static_cast<int>(appPadV * 2 + appBox) + 1;
}

// One running application: glyph box, name, check box; with `divider` a line below.
void paintAppRow(QPainter& painter, const QRectF& rect, const ElidedLine& name, bool selected, bool divider,
                 const QPainterPath& clip)
{
    const qreal body = rect.height() - 1;
    const QRectF box(rect.left() + appPadH, rect.top() + (body - appBox) / 2, appBox, appBox);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KorvColors::tint(0.05));
    painter.drawRoundedRect(box, 8, 8);
    KorvIcons::paint(painter, box.center(), SettingsGlyph::apps, 16, KorvColors::text2());
    const qreal checkLeft = rect.right() - appPadH - 19;
    const qreal textLeft = box.right() + 12;
    const QFont font = KorvText::ui(13.5, {.weight = 500}).font;
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(KorvColors::text());
    painter.drawText(QPointF(textLeft, rect.top() + (body - metrics.height()) / 2 + metrics.ascent()),
                     name.fitted(font, std::max<qreal>(0, checkLeft - 10 - textLeft)));
    KorvIcons::paint(painter, QPointF(checkLeft + 9.5, rect.top() + body / 2),
                     selected ? SettingsGlyph::checkBox : SettingsGlyph::checkBoxBlank, 19,
                     selected ? KorvColors::accent() : KorvColors::muted());
    if (divider) {
        QPainterPath line;
        line.addRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1));
        // The text's pen would stroke the line's outline into a dark band.
        painter.setPen(Qt::NoPen);
        painter.setBrush(KorvColors::borderSoft());
        painter.drawPath(line.intersected(clip));
    }
}

} // namespace

SplitTunnelScreen::SplitTunnelScreen(Storage& storage, std::function<void()> onChanged, TapAction onBack,
                                     QWidget* parent)
    : QWidget(parent)
    , m_storage(storage)
    , m_onChanged(std::move(onChanged))
    , m_mode(readPreference("split_mode", SplitMode::all, [&storage] { return storage.splitMode(); }))
    , m_apps(readPreference("split_apps", QStringList(), [&storage] { return storage.splitApps(); }))
{
    setObjectName(QStringLiteral("splitTunnelScreen"));
    for (const QString& app : std::as_const(m_apps)) {
        m_appLines.append(ElidedLine(app));
    }

    auto* action = new QWidget;
    auto* actionLayout = new QHBoxLayout(action);
    actionLayout->setContentsMargins(0, 0, 0, 0);
    m_rescan = glyphButton(
        SettingsGlyph::refresh, 19, &KorvColors::text2, QStringLiteral("Rescan running apps"),
        [this] { loadRunning(); }, action);
    m_rescan->setObjectName(QStringLiteral("rescanButton"));
    m_spinner = new KorvSpinner(15, KorvColors::text2(), 2, action);
    m_spinner->setToolTip(QStringLiteral("Rescan running apps"));
    actionLayout->addWidget(m_rescan);
    actionLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_header = new PageHeader(QStringLiteral("Split tunnelling"), QString(), std::move(onBack), action, this);

    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = scrollingColumn(this, &column);
    column->setContentsMargins(16, 4, 16, 24);

    QList<QWidget*> modes;
    for (const ModeRow& row : modeRows) {
        const SplitMode mode = row.mode;
        auto* radio = new GlyphView(SettingsGlyph::radioOff, 19, &KorvColors::muted);
        auto* listRow = new KorvListRow({.title = QString::fromUtf8(row.title),
                                         .subtitle = QString::fromUtf8(row.subtitle),
                                         .icon = row.glyph,
                                         .trailing = radio,
                                         .onTap = [this, mode] { setMode(mode); },
                                         .divider = mode != SplitMode::exceptListed});
        listRow->setObjectName(QStringLiteral("modeRow%1").arg(static_cast<int>(mode)));
        m_radios.append(radio);
        modes.append(listRow);
    }
    column->addWidget(new KorvSection(QStringLiteral("Mode"), modes));

    m_selectedList = new KorvRowList(
        {.rowHeight = RemovableRow::height(),
         .paintRow =
             [this](QPainter& painter, int index, const QRectF& rect, const QPainterPath& clip) {
                 RemovableRow::paint(painter, rect, m_appLines[index], SettingsGlyph::checkCircle,
                                     index + 1 < m_apps.size(), clip);
             },
         .buttons = [](int, const QRectF& rect) -> QList<QRectF> { return {RemovableRow::buttonRect(rect)}; },
         .onButton = [this](int index, int) { removeAt(index); },
         .onDelete = [this](int index) { removeAt(index); },
         .toolTip = [](int, int button) { return button == 0 ? QStringLiteral("Remove") : QString(); }});
    m_selectedList->setObjectName(QStringLiteral("selectedList"));
    m_selectedSection = new KorvSection(QStringLiteral("Selected"), {m_selectedList});
    column->addWidget(m_selectedSection);

    auto* typeRow = new KorvListRow(
        {.title = QStringLiteral("Type a name"),
         .subtitle = QStringLiteral("e.g. chrome.exe"),
         .icon = SettingsGlyph::keyboard,
         .trailing = new GlyphView(SettingsGlyph::add, 18, &KorvColors::accent),
         .onTap = [this] { runCaught(this, QStringLiteral("adding an application"), addManually(this)); }});
    typeRow->setObjectName(QStringLiteral("typeNameRow"));
    m_addSection = new KorvSection(QStringLiteral("Add manually"), {typeRow});
    column->addWidget(m_addSection);

    m_searchBox = new QWidget;
    auto* searchLayout = new QVBoxLayout(m_searchBox);
    searchLayout->setContentsMargins(6, 0, 6, 8);
    m_search = searchField(QStringLiteral("Search running apps..."), KorvText::ui(13).font, m_searchBox);
    m_search->setObjectName(QStringLiteral("searchField"));
    searchLayout->addWidget(m_search);
    column->addWidget(m_searchBox);
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        filter();
        sync();
    });

    m_runningStatus = new KorvListRow({.title = QStringLiteral("Loading...")});
    m_runningList =
        new KorvRowList({.rowHeight = appRowHeight(),
                         .paintRow =
                             [this](QPainter& painter, int index, const QRectF& rect, const QPainterPath& clip) {
                                 const int entry = m_visible[index];
                                 paintAppRow(painter, rect, m_runningLines[entry], isSelected(m_running[entry].name),
                                             index + 1 < m_visible.size(), clip);
                             },
                         .onTap = [this](int index) { toggle(m_running[m_visible[index]].name); }});
    m_runningList->setObjectName(QStringLiteral("runningList"));
    m_runningSection = new KorvSection(QStringLiteral("Running applications"), {m_runningStatus, m_runningList});
    column->addWidget(m_runningSection);

    column->addWidget(new PageNote(SettingsGlyph::autorenew, QStringLiteral("Changes apply the next time you connect."),
                                   {}, nullptr));
    column->addStretch();

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(m_header);
    page->addWidget(scroll, 1);

    appsChanged();
    loadRunning();
}

SplitTunnelScreen::~SplitTunnelScreen() = default;

void SplitTunnelScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), KorvColors::bg());
}

QList<AppEntry> SplitTunnelScreen::visibleApps() const
{
    QList<AppEntry> apps;
    apps.reserve(m_visible.size());
    for (const int index : m_visible) {
        apps.append(m_running[index]);
    }
    return apps;
}

bool SplitTunnelScreen::isSelected(const QString& name) const
{
    return m_appKeys.contains(name.toLower());
}

void SplitTunnelScreen::loadRunning()
{
    if (!m_loading) {
        scan(this);
    }
}

QCoro::Task<> SplitTunnelScreen::scan(QPointer<SplitTunnelScreen> page)
{
    page->m_loading = true;
    page->sync();
    // AppList answers an empty list on any failure.
    const QList<AppEntry> running = co_await AppList::running();
    if (!page) {
        co_return;
    }
    page->m_running = running;
    page->m_runningKeys.clear();
    page->m_runningLines.clear();
    page->m_runningKeys.reserve(running.size());
    page->m_runningLines.reserve(running.size());
    for (const AppEntry& entry : running) {
        page->m_runningKeys.append(entry.name.toLower());
        page->m_runningLines.append(ElidedLine(entry.name));
    }
    page->m_loading = false;
    page->filter();
    page->sync();
}

void SplitTunnelScreen::filter()
{
    const QString query = m_search->text().trimmed().toLower();
    m_visible.clear();
    for (qsizetype i = 0; i < m_runningKeys.size(); ++i) {
        if (query.isEmpty() || m_runningKeys[i].contains(query)) {
            m_visible.append(static_cast<int>(i));
        }
    }
}

void SplitTunnelScreen::setMode(SplitMode mode)
{
    m_mode = mode;
    sync();
    save();
}

void SplitTunnelScreen::toggle(const QString& name)
{
    const QString key = name.toLower();
    if (m_appKeys.contains(key)) {
        for (qsizetype i = m_apps.size() - 1; i >= 0; --i) {
            if (m_apps[i].toLower() == key) {
                m_apps.removeAt(i);
                m_appLines.removeAt(i);
            }
        }
    } else {
        m_apps.append(name);
        m_appLines.append(ElidedLine(name));
    }
    appsChanged();
    save();
}

void SplitTunnelScreen::removeAt(int index)
{
    if (index < 0 || index >= m_apps.size()) {
        return;
    }
    m_apps.removeAt(index);
    m_appLines.removeAt(index);
    appsChanged();
    save();
}

void SplitTunnelScreen::append(const QString& name)
{
    m_apps.append(name);
    m_appLines.append(ElidedLine(name));
    appsChanged();
}

void SplitTunnelScreen::appsChanged()
{
    m_appKeys.clear();
    for (const QString& app : std::as_const(m_apps)) {
        m_appKeys.insert(app.toLower());
    }
    m_selectedList->setCount(static_cast<int>(m_apps.size()));
    m_runningList->update();
    sync();
}

void SplitTunnelScreen::save()
{
    runCaught(this, QStringLiteral("saving split tunnelling"), write(this, m_storage, m_mode, m_apps, m_onChanged));
}

QCoro::Task<> SplitTunnelScreen::write(QPointer<SplitTunnelScreen> page, Storage& storage, SplitMode mode,
                                       QStringList apps, std::function<void()> onChanged)
{
    co_await storage.setSplitMode(mode);
    co_await storage.setSplitApps(apps);
    if (onChanged) {
        onChanged();
    }
    if (page) {
        page->sync();
    }
}

QCoro::Task<> SplitTunnelScreen::addManually(QPointer<SplitTunnelScreen> page)
{
    const std::optional<QString> typed = co_await askApplicationName(page);
    if (!page || !typed) {
        co_return;
    }
    const QString name = typed->trimmed();
    // A name already listed, in any case, is ignored without a message.
    if (name.isEmpty() || page->isSelected(name)) {
        co_return;
    }
    page->append(name);
    page->save();
}

void SplitTunnelScreen::sync()
{
    m_header->setSubtitle(QStringLiteral("%1 app(s) selected").arg(m_apps.size()));
    m_rescan->setVisible(!m_loading);
    m_spinner->setVisible(m_loading);
    for (qsizetype i = 0; i < m_radios.size(); ++i) {
        const bool chosen = modeRows[i].mode == m_mode;
        m_radios[i]->setGlyph(chosen ? SettingsGlyph::radioOn : SettingsGlyph::radioOff,
                              chosen ? &KorvColors::accent : &KorvColors::muted);
    }
    const bool listed = m_mode != SplitMode::all;
    m_selectedSection->setVisible(listed && !m_apps.isEmpty());
    m_addSection->setVisible(listed);
    m_searchBox->setVisible(listed);
    m_runningSection->setVisible(listed);

    const bool showList = !m_loading && !m_visible.isEmpty();
    if (m_loading) {
        m_runningStatus->setTitle(QStringLiteral("Loading..."));
        m_runningStatus->setSubtitle(std::nullopt);
        m_runningStatus->setIcon(SettingsGlyph::hourglass);
    } else {
        m_runningStatus->setTitle(QStringLiteral("Nothing to show"));
        m_runningStatus->setSubtitle(QStringLiteral("Start the app you want to route, then rescan"));
        m_runningStatus->setIcon(SettingsGlyph::searchOff);
    }
    m_runningStatus->setVisible(!showList);
    m_runningList->setVisible(showList);
    if (m_runningList->count() != m_visible.size()) {
        m_runningList->setCount(static_cast<int>(m_visible.size()));
    } else {
        m_runningList->update();
    }
}
