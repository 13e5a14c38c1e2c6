#include "screens/desktop_sidebar.h"

#include <QKeyEvent>
#include <QPainter>

#include "base/colour_mix.h"
#include "screens/quota_texts.h"
#include "screens/sidebar_item.h"
#include "services/storage.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/common.h"
#include "widgets/flag_text.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/plain_label.h"

namespace {

constexpr int widthMs = 220;
constexpr int colourMs = 250;
constexpr int edgePadding = 14;
constexpr int itemSpacing = 4;
constexpr int buttonSize = 28;
constexpr int modeLineHeight = 16;

int sidePadding(bool collapsed)
{
    return collapsed ? 8 : 12;
}

QFont brandFont()
{
    return KorvText::display(14, 600).font;
}

QFont statusFont()
{
    return KorvText::ui(11, {.weight = 500}).font;
}

QFont modeFont()
{
    return KorvText::mono(10).font;
}

QString itemName(const QString& label)
{
    return label.toLower() + QStringLiteral("Item");
}

// The 28 x 28 bordered square with a double chevron.
void showCollapsed(KorvButton* button, bool collapsed)
{
    button->setIcon(collapsed ? KorvIcons::keyboardDoubleArrowRight : KorvIcons::keyboardDoubleArrowLeft,
                    &KorvColors::text2);
    button->setToolTip(collapsed ? QStringLiteral("Expand menu") : QStringLiteral("Collapse menu to icons"));
}

} // namespace

// The account's allowance: the bar alone when collapsed (its texts in the tooltip), else a card with the caption,
// the user name, the bar and the remaining traffic and days.
class DesktopSidebar::Quota : public QWidget
{
public:
    explicit Quota(QWidget* parent)
        : QWidget(parent)
        , m_bar(new QuotaBar(0, 3, this))
    { }

    void setProfile(const std::optional<Profile>& profile, bool collapsed)
    {
        setVisible(profile.has_value());
        if (!profile) {
            m_collapsed = collapsed;
            return;
        }
        m_bar->setPercent(quotaPercent(*profile));
        const QString remaining = quotaRemainingText(*profile);
        const QString days = quotaDaysText(*profile);
        if (m_placed && collapsed == m_collapsed && profile->username() == m_username.source()
            && remaining == m_remaining && days == m_days) {
            return;
        }
        m_placed = true;
        m_collapsed = collapsed;
        m_username.setText(profile->username());
        m_remaining = remaining;
        m_days = days;
        setToolTip(collapsed ? plainToolTip(profile->username() + QLatin1Char('\n') + m_remaining
                                            + QStringLiteral(" left · ") + m_days)
                             : QString());
        place();
        update();
    }
    int preferredHeight() const { return m_collapsed ? 11 : 96; }
    QString text() const { return m_username.source() + QLatin1Char(' ') + m_remaining + QLatin1Char(' ') + m_days; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void paintEvent(QPaintEvent*) override
    {
        if (m_collapsed) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(KorvColors::border(), 1));
        painter.setBrush(KorvColors::surface2());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
        const qreal inner = width() - 24;
        const QFont caption = KorvText::label({.color = KorvColors::muted(), .size = 9.5}).font;
        painter.setFont(caption);
        painter.setPen(KorvColors::muted());
        painter.drawText(QRectF(12, 12, inner, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("SUBSCRIPTION"));
        const QFont name = KorvText::ui(12.5, {.weight = 600}).font;
        painter.setFont(name);
        painter.setPen(KorvColors::text());
        drawTextWithFlags(painter, QRectF(12, 30, inner, 18), Qt::AlignLeft | Qt::AlignVCenter,
                          m_username.fitted(name, inner));
        const QFont figures = KorvText::mono(10.5).font;
        painter.setFont(figures);
        painter.setPen(KorvColors::text2());
        const QRectF row(12, 66, inner, 16);
        const qreal daysWidth = std::min(QFontMetricsF(figures).horizontalAdvance(m_days), inner / 2);
        painter.drawText(row.adjusted(0, 0, -daysWidth - 6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(figures).elidedText(m_remaining, Qt::ElideRight, inner - daysWidth - 6));
        painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter,
                         QFontMetricsF(figures).elidedText(m_days, Qt::ElideRight, daysWidth + 1));
    }

private:
    void place()
    {
        if (m_collapsed) {
            m_bar->setGeometry(0, 4, width(), 3);
        } else {
            m_bar->setGeometry(12, 56, std::max(0, width() - 24), 3);
        }
    }

    QuotaBar* m_bar;
    bool m_collapsed = false;
    bool m_placed = false;
    ElidedLine m_username;
    QString m_remaining;
    QString m_days;
};

DesktopSidebar::DesktopSidebar(AppState& state, PageKey current, const std::array<PageEntry, pageCount>& pages,
                               std::function<void(PageKey)> onSelect, bool collapsed, std::function<void()> onToggle,
                               QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_onSelect(std::move(onSelect))
    , m_onToggle(std::move(onToggle))
    , m_collapsed(collapsed)
    , m_clock(new FrameClock(this, [this] { return isAnimating(); }))
    , m_width(collapsed ? collapsedWidth : expandedWidth, widthMs)
    , m_protectedColour(0, colourMs)
    , m_smallMark(new KorvMark(28, this))
    , m_mark(new KorvMark(30, this))
    , m_collapse(new KorvButton({.look = KorvButton::Look::outlined,
                                 .height = buttonSize,
                                 .padding = (buttonSize - 16) / 2.0,
                                 .radius = 8,
                                 .icon = KorvIcons::keyboardDoubleArrowLeft,
                                 .iconSize = 16,
                                 .iconInk = &KorvColors::text2},
                                this))
    , m_quota(new Quota(this))
{
    setObjectName(QStringLiteral("desktopSidebar"));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PageEntry& entry = pages[i];
        const PageKey key = entry.key;
        auto* item = new SidebarItem(
            entry.icon, entry.label, key == current, [this, key] { m_onSelect(key); }, std::nullopt, collapsed, this);
        item->setObjectName(itemName(entry.label));
        m_items[i] = item;
    }
    // Tab order: the collapse button, then the pages from the top.
    setTabOrder(m_collapse, m_items[0]);
    for (std::size_t i = 1; i < m_items.size(); ++i) {
        setTabOrder(m_items[i - 1], m_items[i]);
    }
    m_collapse->setObjectName(QStringLiteral("collapseButton"));
    m_collapse->setFocusPolicy(Qt::TabFocus);
    connect(m_collapse, &QAbstractButton::clicked, this, [this] { m_onToggle(); });
    showCollapsed(m_collapse, collapsed);
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (!isAnimating()) {
            m_clock->reconsider();
        }
        emit widthChanged();
        update();
    });
    connect(m_clock, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State clockState) {
        if (clockState == QAbstractAnimation::Stopped) {
            const bool moved = m_width.isRunning(m_clock->elapsed());
            m_width.settle();
            m_protectedColour.settle();
            if (moved) {
                emit widthChanged();
            }
        }
    });
    refresh();
    place();
}

DesktopSidebar::~DesktopSidebar() = default;

int DesktopSidebar::now() const
{
    return m_clock->state() == QAbstractAnimation::Running ? m_clock->elapsed() : 0;
}

bool DesktopSidebar::isAnimating() const
{
    const int at = now();
    return m_width.isRunning(at) || m_protectedColour.isRunning(at);
}

bool DesktopSidebar::isResizing() const
{
    return m_width.isRunning(now());
}

int DesktopSidebar::currentWidth() const
{
    return qRound(m_width.value(now()));
}

SidebarItem* DesktopSidebar::item(PageKey key) const
{
    return m_items[static_cast<std::size_t>(key)];
}

QWidget* DesktopSidebar::collapseButton() const
{
    return m_collapse;
}

void DesktopSidebar::setCurrent(PageKey current)
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        m_items[i]->setSelected(static_cast<std::size_t>(current) == i);
    }
}

void DesktopSidebar::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed) {
        return;
    }
    m_collapsed = collapsed;
    m_width.setTarget(targetWidth(), now());
    m_clock->reconsider();
    if (m_clock->state() != QAbstractAnimation::Running) {
        // Not shown: nothing to ease.
        m_width.settle();
    }
    showCollapsed(m_collapse, collapsed);
    for (SidebarItem* item : m_items) {
        item->setCollapsed(collapsed);
    }
    refresh();
    place();
    emit widthChanged();
}

void DesktopSidebar::refresh()
{
    const SourceRegistry& registry = m_state.registry();
    const qsizetype servers = registry.servers().size();
    const qsizetype sources = registry.sources().size();
    item(PageKey::locations)->setBadge(servers > 0 ? std::optional(QString::number(servers)) : std::nullopt);
    item(PageKey::accounts)->setBadge(sources > 0 ? std::optional(QString::number(sources)) : std::nullopt);

    const QString brand = m_state.brand();
    const QString mode = m_mode;
    const bool isProtected = m_state.vpnState() == VpnState::connected;
    bool changed = brand != m_brand.source() || isProtected != m_protected;
    m_brand.setText(brand);
    if (isProtected != m_protected) {
        m_protected = isProtected;
        m_protectedColour.setTarget(isProtected ? 1 : 0, now());
        m_clock->reconsider();
        if (m_clock->state() != QAbstractAnimation::Running) {
            m_protectedColour.settle();
        }
    }
    const VpnEngineOptions options = m_state.engineOptions();
    m_mode = options.mode == TunnelMode::vpn ? QStringLiteral("VPN mode · full tunnel")
                                             : QStringLiteral("Proxy mode · ") + QString::number(options.socksPort);
    const std::optional<Profile> profile = m_state.profile();
    const bool hadQuota = m_quota->isVisibleTo(this);
    m_quota->setProfile(profile, m_collapsed);
    if (hadQuota != profile.has_value()) {
        place();
        changed = true;
    }
    // Refreshed on every change of the state, statistics included: only a change the sidebar shows repaints it.
    if (changed || mode != m_mode) {
        update();
    }
}

QString DesktopSidebar::statusText() const
{
    return m_protected ? QStringLiteral("Protected") : QStringLiteral("Idle");
}

bool DesktopSidebar::hasQuota() const
{
    return m_quota->isVisibleTo(this);
}

QString DesktopSidebar::quotaText() const
{
    return hasQuota() ? m_quota->text() : QString();
}

void DesktopSidebar::resizeEvent(QResizeEvent*)
{
    place();
}

void DesktopSidebar::place()
{
    // Laid out for the width it eases to; the sidebar's own width clips it.
    const int width = targetWidth();
    const int pad = sidePadding(m_collapsed);
    const int inner = width - 2 * pad;
    int y = edgePadding;
    m_smallMark->setVisible(m_collapsed);
    m_mark->setVisible(!m_collapsed);
    if (m_collapsed) {
        m_smallMark->move((width - m_smallMark->width()) / 2, y);
        y += m_smallMark->height() + 8;
        m_collapse->move((width - buttonSize) / 2, y);
        y += buttonSize;
    } else {
        m_mark->move(pad, y);
        m_collapse->move(width - pad - buttonSize, y + (m_mark->height() - buttonSize) / 2);
        y += m_mark->height();
    }
    y += 12;
    for (SidebarItem* item : m_items) {
        item->setGeometry(pad, y, inner, item->height());
        y += item->height() + itemSpacing;
    }
    int bottom = height() - edgePadding;
    if (!m_collapsed) {
        bottom -= modeLineHeight + 9;
    }
    const int quotaHeight = m_quota->preferredHeight();
    m_quota->setGeometry(pad, bottom - quotaHeight, inner, quotaHeight);
}

void DesktopSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int shown = width();
    painter.fillRect(QRect(0, 0, shown, height()), KorvColors::surface());
    painter.fillRect(QRectF(shown - 1, 0, 1, height()), KorvColors::border());
    if (m_collapsed) {
        return;
    }
    painter.setClipRect(QRect(0, 0, shown - 1, height()));
    const int pad = sidePadding(false);
    const qreal left = pad + m_mark->width() + 10;
    const qreal right = m_collapse->x() - 8;
    const qreal space = std::max<qreal>(0, right - left);
    const QFont brand = brandFont();
    painter.setFont(brand);
    painter.setPen(KorvColors::text());
    painter.drawText(QRectF(left, edgePadding - 2, space, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     m_brand.fitted(brand, space));
    painter.setFont(statusFont());
    painter.setPen(mix(KorvColors::muted(), KorvColors::accent(), m_protectedColour.value(now())));
    painter.drawText(QRectF(left, edgePadding + 16, space, 15), Qt::AlignLeft | Qt::AlignVCenter, statusText());
    if (!m_mode.isEmpty()) {
        const QFont mode = modeFont();
        painter.setFont(mode);
        painter.setPen(KorvColors::muted());
        const QRectF line(pad, height() - edgePadding - modeLineHeight, targetWidth() - 2 * pad, modeLineHeight);
        painter.drawText(line, Qt::AlignCenter, QFontMetricsF(mode).elidedText(m_mode, Qt::ElideRight, line.width()));
    }
}
