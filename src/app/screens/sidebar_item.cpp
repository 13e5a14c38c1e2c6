#include "screens/sidebar_item.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/focus_ring.h"
#include "widgets/frame_clock.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"

namespace {

constexpr int selectionMs = 200;
constexpr int itemHeight = 40;
constexpr qreal radius = 10;
constexpr qreal sidePadding = 12;

QFont labelFont()
{
    return KorvText::ui(13, {.weight = 500}).font;
}

QFont badgeFont()
{
    return KorvText::ui(10, {.weight = 600}).font;
}

} // namespace

SidebarItem::SidebarItem(char32_t icon, const QString& label, bool selected, TapAction onTap,
                         std::optional<QString> badge, bool collapsed, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_label(label)
    , m_selected(selected)
    , m_badge(std::move(badge))
    , m_collapsed(collapsed)
    , m_onTap(std::move(onTap))
    , m_clock(new FrameClock(this, [this] { return m_selection.isRunning(now()); }))
    , m_selection(selected ? 1 : 0, selectionMs)
    , m_tap(this)
{
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(itemHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_badgeLine.setText(m_badge.value_or(QString()));
    m_tap.setAction([this] {
        if (m_onTap) {
            const TapAction action = m_onTap;
            action();
        }
    });
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (!m_selection.isRunning(m_clock->elapsed())) {
            m_clock->reconsider();
        }
        update();
    });
    connect(m_clock, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
        if (state == QAbstractAnimation::Stopped) {
            m_selection.settle();
        }
    });
    updateToolTip();
}

SidebarItem::~SidebarItem() = default;

int SidebarItem::now() const
{
    // A stopped clock restarts from 0.
    return m_clock->state() == QAbstractAnimation::Running ? m_clock->elapsed() : 0;
}

void SidebarItem::setSelected(bool selected)
{
    if (selected == m_selected) {
        return;
    }
    m_selected = selected;
    m_selection.setTarget(selected ? 1 : 0, now());
    m_clock->reconsider();
    update();
}

void SidebarItem::setBadge(const std::optional<QString>& badge)
{
    if (badge == m_badge) {
        return;
    }
    m_badge = badge;
    m_badgeLine.setText(badge.value_or(QString()));
    updateToolTip();
    update();
}

void SidebarItem::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed) {
        return;
    }
    m_collapsed = collapsed;
    updateToolTip();
    update();
}

qreal SidebarItem::selection() const
{
    return m_selection.value(m_clock->elapsed());
}

void SidebarItem::updateToolTip()
{
    if (!m_collapsed) {
        setToolTip(QString());
        return;
    }
    const QString text = m_badge ? m_label.source() + QStringLiteral(" · ") + *m_badge : m_label.source();
    setToolTip(plainToolTip(text));
}

QSize SidebarItem::sizeHint() const
{
    return {m_collapsed ? itemHeight : 186, itemHeight};
}

void SidebarItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal t = std::clamp<qreal>(selection(), 0, 1);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    if (t > 0) {
        painter.fillPath(shape, withAlpha(KorvColors::accent(), 0.14 * t));
    }
    if (FocusRing::shows(*this)) {
        FocusRing::paintWithin(painter, box, radius);
    }
    m_tap.paint(painter, shape);

    const QColor iconColour = mix(KorvColors::text2(), KorvColors::accent(), t);
    const qreal cy = box.height() / 2;
    if (m_collapsed) {
        const QPointF centre(box.width() / 2, cy);
        KorvIcons::paint(painter, centre, m_icon, 18, iconColour);
        if (m_badge) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(KorvColors::accent());
            painter.drawEllipse(QPointF(centre.x() + 9 - 1, centre.y() - 9 + 1), 3, 3);
        }
        return;
    }

    KorvIcons::paint(painter, QPointF(sidePadding + 8, cy), m_icon, 16, iconColour);
    qreal right = box.width() - sidePadding;
    if (m_badge) {
        const QFont font = badgeFont();
        const qreal textWidth = std::min<qreal>(QFontMetricsF(font).horizontalAdvance(*m_badge), 60);
        const QRectF pill(right - textWidth - 14, cy - 9, textWidth + 14, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_selected ? withAlpha(KorvColors::accent(), 0.2) : KorvColors::tint(0.08));
        painter.drawRoundedRect(pill, 9, 9);
        painter.setFont(font);
        painter.setPen(m_selected ? KorvColors::accent() : KorvColors::muted());
        painter.drawText(pill, Qt::AlignCenter, m_badgeLine.fitted(font, textWidth + 1));
        right = pill.left() - 8;
    }
    const qreal left = sidePadding + 16 + 10;
    if (right > left) {
        const QFont font = labelFont();
        painter.setFont(font);
        painter.setPen(mix(KorvColors::text2(), KorvColors::text(), t));
        painter.drawText(QRectF(left, 0, right - left, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         m_label.fitted(font, right - left));
    }
}

void SidebarItem::mousePressEvent(QMouseEvent* event)
{
    m_tap.press(*event);
}

void SidebarItem::mouseReleaseEvent(QMouseEvent* event)
{
    m_tap.release(*event);
}

void SidebarItem::keyPressEvent(QKeyEvent* event)
{
    if (isPress(event) && !event->isAutoRepeat()) {
        if (m_onTap) {
            const TapAction action = m_onTap;
            action();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void SidebarItem::focusInEvent(QFocusEvent*)
{
    update();
}

void SidebarItem::focusOutEvent(QFocusEvent*)
{
    update();
}

void SidebarItem::hideEvent(QHideEvent* event)
{
    m_tap.cancel();
    QWidget::hideEvent(event);
}
