#include "screens/location_list.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QToolTip>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/flag_text.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/map/map_canvas.h"
#include "widgets/soft_shadow.h"

namespace {

constexpr int side = 16;
constexpr int serverHeight = 52;
constexpr int sourceHeight = 50;
constexpr int continentHeight = 33;
constexpr int moreWidth = 26;
constexpr int latencyWidth = 44;
constexpr int tintMs = 140;
// No row shows more than this many characters: longer outside text is cut before it is laid out.
constexpr qsizetype shownCut = 256;

struct RowFonts
{
    QFont name = KorvText::ui(13, {.weight = 600}).font;
    QFont secondary = KorvText::ui(11).font;
    QFont aliasSecondary = KorvText::mono(10).font;
    QFont latency = KorvText::mono(11).font;
    QFont tag = KorvText::mono(8.5, {.letterSpacing = 0.6, .weight = 600}).font;
    QFont sourceTitle = KorvText::ui(12.5, {.weight = 600}).font;
    QFont sourceSubtitle = KorvText::ui(10).font;
    QFont caption = KorvText::mono(10.5, {.letterSpacing = 1.5}).font;
    QFont empty = KorvText::ui(12.5).font;
};

const RowFonts& fonts()
{
    static const RowFonts fonts;
    return fonts;
}

QString fit(const QString& text, const QFont& font, qreal width)
{
    QString line =
        text.size() > shownCut ? text.left(text.at(shownCut - 1).isHighSurrogate() ? shownCut - 1 : shownCut) : text;
    return QFontMetricsF(font).elidedText(mapOneLine(line), Qt::ElideRight, std::max<qreal>(0, width));
}

// Where each part of a server row goes, from the row's rectangle.
struct ServerLayout
{
    explicit ServerLayout(const QRect& row)
    {
        const qreal top = row.top() + 9;
        bar = QRectF(row.left() + side, row.center().y() - 12.5, 2, 26);
        flag = QRectF(row.left() + side + 10, row.center().y() - 10.5, 30, 22);
        more = LocationRowDelegate::moreButtonRect(row);
        latency = QRectF(more.left() - 2 - latencyWidth, top, latencyWidth, 17);
        bars = QPointF(latency.right() - 15, top + 20);
        const qreal textLeft = flag.right() + 10;
        name = QRectF(textLeft, top, latency.left() - 8 - textLeft, 17);
        secondary = QRectF(textLeft, top + 18, name.width(), 15);
    }
    QRectF bar, flag, more, latency, name, secondary;
    QPointF bars;
};

struct ServerTexts
{
    QString name;
    bool favourite = false;
    QString secondary;
    bool aliased = false;
    QString latency;
    std::optional<int> ms;
};

constexpr qreal tagGap = 6;

qreal tagWidth()
{
    return QFontMetricsF(fonts().tag).horizontalAdvance(QStringLiteral("FAV")) + 8;
}

ServerTexts serverTexts(const LocationListModel::Content& content, const ServerConfig& server, const QRect& row)
{
    const ServerLayout at(row);
    ServerTexts texts;
    texts.favourite = content.favourites.contains(server.id());
    const qreal nameWidth = at.name.width() - (texts.favourite ? tagWidth() + tagGap : 0);
    texts.name = fit(server.displayName(), fonts().name, nameWidth);
    texts.aliased = server.secondaryName().has_value();
    texts.secondary = fit(locationSecondaryLine(server), texts.aliased ? fonts().aliasSecondary : fonts().secondary,
                          at.secondary.width());
    const auto ping = content.pings.constFind(server.id());
    if (ping != content.pings.cend()) {
        texts.ms = *ping;
    }
    texts.latency = latencyText(texts.ms);
    return texts;
}

QRectF sourceBand(const QRect& row)
{
    return QRectF(row.left(), row.top() + 14, row.width(), row.height() - 16);
}

} // namespace

LocationListModel::LocationListModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

void LocationListModel::setContent(Content content)
{
    QList<Row> rows;
    rows.reserve(content.servers.size() + content.sections.size() + 1);
    for (int s = 0; s < content.sections.size(); ++s) {
        const LocationSection& section = content.sections[s];
        rows.append({section.kind == LocationSectionKind::source ? Kind::source : Kind::continent, s, 0});
        for (const int index : section.servers) {
            rows.append({Kind::server, index, content.servers[index].id()});
        }
    }
    if (!rows.isEmpty()) {
        rows.append({Kind::end, -1, 0});
    }
    const bool same = sameRows(rows, content.sections) && content.bottomGap == m_content.bottomGap;
    if (same) {
        m_content = std::move(content);
        m_rows = std::move(rows);
        if (!m_rows.isEmpty()) {
            emit dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1));
        }
        return;
    }
    beginResetModel();
    m_content = std::move(content);
    m_rows = std::move(rows);
    endResetModel();
}

bool LocationListModel::sameRows(const QList<Row>& rows, const QList<LocationSection>& sections) const
{
    if (rows.size() != m_rows.size()) {
        return false;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& now = rows[i];
        const Row& before = m_rows[i];
        if (now.kind != before.kind || now.id != before.id) {
            return false;
        }
        if (now.kind == Kind::source || now.kind == Kind::continent) {
            const LocationSection& a = sections[now.index];
            const LocationSection& b = m_content.sections[before.index];
            if (a.title != b.title || a.subtitle != b.subtitle || a.icon != b.icon || a.sourceId != b.sourceId) {
                return false;
            }
        }
    }
    return true;
}

int LocationListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant LocationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const Row& row = m_rows[index.row()];
    if (role == Qt::SizeHintRole) {
        return QSize(0, rowHeight(row.kind, m_content.bottomGap));
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        if (const ServerConfig* s = server(index.row())) {
            return s->displayName();
        }
        if (const LocationSection* sec = section(index.row())) {
            return sec->title;
        }
    }
    return {};
}

const ServerConfig* LocationListModel::server(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].kind != Kind::server) {
        return nullptr;
    }
    return &m_content.servers[m_rows[row].index];
}

const LocationSection* LocationListModel::section(int row) const
{
    if (row < 0 || row >= m_rows.size()) {
        return nullptr;
    }
    const Kind kind = m_rows[row].kind;
    return kind == Kind::source || kind == Kind::continent ? &m_content.sections[m_rows[row].index] : nullptr;
}

int LocationListModel::rowOf(qint64 id) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].kind == Kind::server && m_rows[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int LocationListModel::rowHeight(Kind kind, int bottomGap)
{
    switch (kind) {
    case Kind::source:
        return sourceHeight;
    case Kind::continent:
        return continentHeight;
    case Kind::server:
        return serverHeight;
    case Kind::end:
        return bottomGap;
    }
    return serverHeight;
}

LocationRowDelegate::LocationRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{ }

QRectF LocationRowDelegate::moreButtonRect(const QRect& row)
{
    return QRectF(row.right() + 1 - side - moreWidth, row.top(), moreWidth, row.height());
}

QSize LocationRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    return index.data(Qt::SizeHintRole).toSize();
}

QStringList LocationRowDelegate::shownTexts(const LocationListModel& model, int row, int width)
{
    const QRect rect(0, 0, width, LocationListModel::rowHeight(model.row(row).kind));
    if (const ServerConfig* server = model.server(row)) {
        const ServerTexts texts = serverTexts(model.content(), *server, rect);
        QStringList shown{texts.name};
        if (texts.favourite) {
            shown.append(QStringLiteral("FAV"));
        }
        shown << texts.secondary << texts.latency;
        return shown;
    }
    if (const LocationSection* section = model.section(row)) {
        if (section->kind == LocationSectionKind::continent) {
            return {fit(section->title.toUpper(), fonts().caption, width - 2 * side)};
        }
        const QString subtitle = section->subtitle.value_or(QString());
        const qreal subtitleWidth = std::min<qreal>(QFontMetricsF(fonts().sourceSubtitle).horizontalAdvance(subtitle),
                                                    (width - 2 * side) / 2.0);
        const QString shownSubtitle = fit(subtitle, fonts().sourceSubtitle, subtitleWidth);
        return {fit(section->title, fonts().sourceTitle, width - 2 * side - 22 - subtitleWidth - 10), shownSubtitle};
    }
    return {};
}

void LocationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const LocationListModel*>(index.model());
    if (!model) {
        return;
    }
    const QRect rect = option.rect;
    const LocationListModel::Row& row = model->row(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const QStringList texts = shownTexts(*model, index.row(), rect.width());
    switch (row.kind) {
    case LocationListModel::Kind::end:
        break;
    case LocationListModel::Kind::continent: {
        painter->setFont(fonts().caption);
        painter->setPen(KorvColors::muted());
        painter->drawText(QRectF(rect.left() + side, rect.top() + 14, rect.width() - 2 * side, rect.height() - 20),
                          Qt::AlignLeft | Qt::AlignVCenter, texts.value(0));
        break;
    }
    case LocationListModel::Kind::source: {
        const QRectF band = sourceBand(rect);
        painter->fillRect(band, KorvColors::surface2());
        painter->fillRect(QRectF(band.left(), band.top(), band.width(), 1), KorvColors::border());
        painter->fillRect(QRectF(band.left(), band.bottom() - 1, band.width(), 1), KorvColors::borderSoft());
        const LocationSection* section = model->section(index.row());
        KorvIcons::paint(*painter, QPointF(band.left() + side + 7, band.center().y()), section->icon, 14,
                         KorvColors::text2());
        painter->setFont(fonts().sourceTitle);
        painter->setPen(KorvColors::text());
        drawTextWithFlags(*painter, QRectF(band.left() + side + 22, band.top(), band.width(), band.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, texts.value(0));
        painter->setFont(fonts().sourceSubtitle);
        painter->setPen(KorvColors::muted());
        painter->drawText(QRectF(band.left(), band.top(), band.width() - side, band.height()),
                          Qt::AlignRight | Qt::AlignVCenter, texts.value(1));
        break;
    }
    case LocationListModel::Kind::server: {
        const ServerConfig& server = *model->server(index.row());
        const LocationListModel::Content& content = model->content();
        const ServerLayout at(rect);
        const ServerTexts shown = serverTexts(content, server, rect);
        const bool selected = content.selectedId == server.id();
        const qreal tint = tintOf ? tintOf(server.id()) : (selected ? 1.0 : 0.0);
        if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(rect, KorvColors::tint(0.03));
        }
        if (tint > 0) {
            painter->fillRect(rect, withAlpha(KorvColors::accentTint(), KorvColors::accentTint().alphaF() * tint));
        }
        if ((option.state & QStyle::State_HasFocus) && FocusRing::keyboardDriven()) {
            FocusRing::paintWithin(*painter, QRectF(rect).adjusted(2, 0, -2, 0), 10);
        }
        if (selected) {
            SoftShadow::paintRoundedRect(*painter, at.bar, 1, 10, withAlpha(KorvColors::accent(), 0.7));
            painter->fillRect(at.bar, KorvColors::accent());
        }
        CountryFlagBox::paint(
            *painter, at.flag,
            {.code = server.country(), .name = server.name(), .width = 30, .height = 22, .selected = selected});
        painter->setFont(fonts().name);
        painter->setPen(KorvColors::text());
        drawTextWithFlags(*painter, at.name, Qt::AlignLeft | Qt::AlignVCenter, shown.name);
        if (shown.favourite) {
            const qreal nameWidth = QFontMetricsF(fonts().name).horizontalAdvance(shown.name);
            const QRectF tag(at.name.left() + nameWidth + tagGap, at.name.center().y() - 7, tagWidth(), 14);
            painter->setPen(Qt::NoPen);
            painter->setBrush(KorvColors::accentTint());
            painter->drawRoundedRect(tag, 4, 4);
            painter->setFont(fonts().tag);
            painter->setPen(KorvColors::accent());
            painter->drawText(tag, Qt::AlignCenter, QStringLiteral("FAV"));
        }
        painter->setFont(shown.aliased ? fonts().aliasSecondary : fonts().secondary);
        painter->setPen(shown.aliased ? withAlpha(KorvColors::muted(), 0.8) : KorvColors::muted());
        painter->drawText(at.secondary, Qt::AlignLeft | Qt::AlignVCenter, shown.secondary);
        painter->setFont(fonts().latency);
        painter->setPen(pingColour(shown.ms));
        painter->drawText(at.latency, Qt::AlignRight | Qt::AlignVCenter, shown.latency);
        SignalBars::paint(*painter, at.bars, shown.ms);
        KorvIcons::paint(*painter, at.more.center(), KorvIcons::moreVert, 15, KorvColors::muted());
        break;
    }
    }
    painter->restore();
}

bool LocationRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    const auto* model = qobject_cast<const LocationListModel*>(index.model());
    if (event->type() == QEvent::ToolTip && model && model->server(index.row())
        && moreButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Rename or place this location"), view,
                           moreButtonRect(option.rect).toAlignedRect());
        return true;
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

LocationListView::LocationListView(QWidget* parent)
    : QListView(parent)
    , m_model(new LocationListModel(this))
    , m_delegate(new LocationRowDelegate(this))
    , m_clock(new FrameClock(viewport(), [this] { return m_tintTo || m_tintFrom; }))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setUniformItemSizes(false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    m_delegate->tintOf = [this](qint64 id) { return tintOf(id); };
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (m_clock->elapsed() - m_tintStart >= tintMs) {
            m_tintTo.reset();
            m_tintFrom.reset();
            m_clock->reconsider();
        }
        viewport()->update();
    });
}

LocationListView::~LocationListView() = default;

void LocationListView::setContent(LocationListModel::Content content)
{
    const std::optional<qint64> before = m_model->content().selectedId;
    const std::optional<qint64> after = content.selectedId;
    const int offset = verticalScrollBar()->value();
    const ServerConfig* wasCurrent = currentIndex().isValid() ? m_model->server(currentIndex().row()) : nullptr;
    const std::optional<qint64> currentId = wasCurrent ? std::optional(wasCurrent->id()) : std::nullopt;
    m_model->setContent(std::move(content));
    // A reset puts the view back at the top: keep the offset, clamped to the new length.
    executeDelayedItemsLayout();
    if (verticalScrollBar()->value() != offset) {
        verticalScrollBar()->setValue(std::min(offset, verticalScrollBar()->maximum()));
    }
    // The keys stay on the server they were on, wherever its row went (a new place moves it to another section).
    if (const int row = currentId ? m_model->rowOf(*currentId) : -1; row >= 0 && currentIndex().row() != row) {
        // Without the scroll to it that a current row's change makes: the view stays where the user left it.
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::NoUpdate);
        setAutoScroll(scrolls);
    }
    // A hidden view shows its selection at once: its first show would otherwise start the tint over the page.
    if (before != after && isVisible()) {
        m_tintFrom = before;
        m_tintTo = after;
        // Starting the clock ticks at once: until its time is read, the tint counts as just begun.
        m_tintStart = std::numeric_limits<int>::max();
        m_clock->reconsider();
        m_tintStart = m_clock->elapsed();
        if (m_clock->motionReduced()) {
            m_tintFrom.reset();
            m_tintTo.reset();
            m_clock->reconsider();
        }
    }
}

qreal LocationListView::tintOf(qint64 id) const
{
    const bool selected = m_model->content().selectedId == id;
    const bool moving = (m_tintTo && *m_tintTo == id) || (m_tintFrom && *m_tintFrom == id);
    if (!moving) {
        return selected ? 1 : 0;
    }
    const qreal t = std::clamp<qreal>((m_clock->elapsed() - m_tintStart) / static_cast<qreal>(tintMs), 0, 1);
    return selected ? t : 1 - t;
}

void LocationListView::setEmptyText(const QString& text)
{
    if (m_emptyText != text) {
        m_emptyText = text;
        viewport()->update();
    }
}

QStringList LocationListView::shownTexts(int row) const
{
    return LocationRowDelegate::shownTexts(*m_model, row, viewport()->width());
}

void LocationListView::paintEvent(QPaintEvent* event)
{
    {
        // The list is opaque on the surface: views beneath it never repaint it.
        QPainter background(viewport());
        background.fillRect(event->rect(), KorvColors::surface());
    }
    if (m_model->rowCount() == 0) {
        QPainter painter(viewport());
        painter.setFont(fonts().empty);
        painter.setPen(KorvColors::muted());
        painter.drawText(QRectF(viewport()->rect()).adjusted(28, 28, -28, -28),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_emptyText);
        return;
    }
    QListView::paintEvent(event);
}

std::optional<qint64> LocationListView::serverAt(QPoint position) const
{
    const QModelIndex index = indexAt(position);
    if (const ServerConfig* server = index.isValid() ? m_model->server(index.row()) : nullptr) {
        return server->id();
    }
    return std::nullopt;
}

void LocationListView::updateCursor(QPoint position)
{
    if (serverAt(position)) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
}

void LocationListView::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const std::optional<qint64> id = serverAt(at);
    if (id) {
        setCurrentIndex(indexAt(at));
    }
    if (event->button() == Qt::RightButton) {
        m_press.reset();
        m_hold.stop();
        if (id && onMore) {
            onMore(*id);
        }
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton || !id) {
        event->accept();
        return;
    }
    m_press = at;
    m_pressedId = id;
    m_hold.start(QGuiApplication::styleHints()->mousePressAndHoldInterval(), this);
    event->accept();
}

void LocationListView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (m_press && (at - *m_press).manhattanLength() >= QApplication::startDragDistance()) {
        m_press.reset();
        m_hold.stop();
    }
    updateCursor(at);
    QListView::mouseMoveEvent(event);
}

void LocationListView::mouseReleaseEvent(QMouseEvent* event)
{
    m_hold.stop();
    const std::optional<QPoint> press = std::exchange(m_press, std::nullopt);
    const std::optional<qint64> id = std::exchange(m_pressedId, std::nullopt);
    event->accept();
    if (!press || !id || event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint at = event->position().toPoint();
    if ((at - *press).manhattanLength() >= QApplication::startDragDistance() || serverAt(at) != id) {
        return;
    }
    const QModelIndex index = indexAt(at);
    if (LocationRowDelegate::moreButtonRect(visualRect(index)).contains(at)) {
        if (onMore) {
            onMore(*id);
        }
    } else if (onTap) {
        onTap(*id);
    }
}

void LocationListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click is a second press: two quick taps are two taps.
    mousePressEvent(event);
}

void LocationListView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_hold.timerId()) {
        QListView::timerEvent(event);
        return;
    }
    m_hold.stop();
    m_press.reset();
    // A hold opens the editor and the release that follows is no tap.
    if (const std::optional<qint64> id = std::exchange(m_pressedId, std::nullopt); id && onMore) {
        onMore(*id);
    }
}

void LocationListView::moveCurrent(int step)
{
    const int rows = m_model->rowCount();
    int row = currentIndex().isValid() ? currentIndex().row() : (step > 0 ? -1 : rows);
    for (row += step; row >= 0 && row < rows; row += step) {
        if (m_model->row(row).kind == LocationListModel::Kind::server) {
            setCurrentIndex(m_model->index(row));
            scrollTo(m_model->index(row));
            return;
        }
    }
}

void LocationListView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    const ServerConfig* server = current.isValid() ? m_model->server(current.row()) : nullptr;
    switch (event->key()) {
    case Qt::Key_Up:
        moveCurrent(-1);
        return;
    case Qt::Key_Down:
        moveCurrent(1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (server && onTap) {
            onTap(server->id());
        }
        return;
    case Qt::Key_Menu:
        if (server && onMore) {
            onMore(server->id());
        }
        return;
    default:
        event->ignore();
    }
}

void LocationListView::contextMenuEvent(QContextMenuEvent* event)
{
    // The right button and the Menu key are handled where they are pressed.
    event->accept();
}

void LocationListView::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    if (!currentIndex().isValid() || !m_model->server(currentIndex().row())) {
        const std::optional<qint64> selected = m_model->content().selectedId;
        const int row = selected ? m_model->rowOf(*selected) : -1;
        if (row >= 0) {
            setCurrentIndex(m_model->index(row));
        } else {
            moveCurrent(1);
        }
    }
}

void LocationListView::leaveEvent(QEvent* event)
{
    m_press.reset();
    m_hold.stop();
    QListView::leaveEvent(event);
}

bool LocationListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::HoverMove || event->type() == QEvent::HoverEnter) {
        updateCursor(static_cast<QHoverEvent*>(event)->position().toPoint());
    }
    return QListView::viewportEvent(event);
}
