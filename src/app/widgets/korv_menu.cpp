#include "widgets/korv_menu.h"

#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include "base/colour_mix.h"
#include "theme.h"
#include "widgets/focus_ring.h"

namespace {

// The box's room around its items, an item's height and its text's inset from the item's tint. An item's outer
// band, FocusRing::margin wide, holds its ring; the tint lies inside it.
constexpr int menuPadding = 6;
constexpr int menuItemHeight = 36;
constexpr int menuSeparatorHeight = 9;
constexpr qreal menuTextInset = 10;
constexpr qreal menuTintRadius = 8;

// Paints the whole menu: Fusion's own look would give it square corners and the palette's stock colours.
class KorvMenuStyle final : public QProxyStyle
{
public:
    KorvMenuStyle()
        : QProxyStyle(QStringLiteral("Fusion"))
    { }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_FrameMenu) {
            return; // the panel draws the outline
        }
        if (element != PE_PanelMenu) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(KorvColors::border(), 1));
        painter->setBrush(KorvColors::elev());
        const qreal corner = KorvMenu::radius - 0.5;
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), corner, corner);
        painter->restore();
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_MenuEmptyArea) {
            return;
        }
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const auto* menu = qobject_cast<const KorvMenu*>(widget);
        if (element != CE_MenuItem || !item || !menu) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF rect(item->rect);
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            painter->fillRect(
                QRectF(rect.left() + FocusRing::margin, rect.center().y(), rect.width() - 2 * FocusRing::margin, 1),
                KorvColors::borderSoft());
            painter->restore();
            return;
        }
        const QAction* action = menu->actionAt(item->rect.center());
        const bool danger = action && action->property("danger").toBool();
        const bool enabled = item->state.testFlag(State_Enabled);
        const QRectF tint = rect.adjusted(FocusRing::margin, FocusRing::margin, -FocusRing::margin, -FocusRing::margin);
        if (enabled && item->state.testFlag(State_Selected)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(danger ? withAlpha(KorvColors::danger(), 0.12) : KorvColors::tint(0.07));
            painter->drawRoundedRect(tint, menuTintRadius, menuTintRadius);
            if (menu->keysLead()) {
                FocusRing::paintWithin(*painter, rect, menuTintRadius + FocusRing::margin);
            }
        }
        QColor ink = danger ? KorvColors::danger() : KorvColors::text();
        if (!enabled) {
            ink = KorvColors::muted();
        }
        painter->setPen(ink);
        painter->setFont(menu->font());
        const QRectF text = tint.adjusted(menuTextInset, 0, -menuTextInset, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextHideMnemonic,
                          QFontMetricsF(menu->font())
                              .elidedText(item->text.section(QLatin1Char('\t'), 0, 0), Qt::ElideRight, text.width()));
        painter->restore();
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (type != CT_MenuItem || !item || !widget) {
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        }
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            return {size.width(), menuSeparatorHeight};
        }
        const qreal text = QFontMetricsF(widget->font()).horizontalAdvance(item->text.section(QLatin1Char('\t'), 0, 0));
        return {static_cast<int>(std::ceil(text + 2 * (FocusRing::margin + menuTextInset))), menuItemHeight};
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (metric) {
        case PM_MenuPanelWidth:
            return 1;
        case PM_MenuHMargin:
        case PM_MenuVMargin:
            return menuPadding - 1;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_Menu_Mask) {
            return 0; // the corners are see-through instead
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

KorvMenu::KorvMenu(QWidget* parent)
    : QMenu(parent)
{
    auto* style = new KorvMenuStyle;
    style->setParent(this);
    setStyle(style);
    // Before its window exists, so the rounded corners can stay see-through; a system shadow would be square.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlag(Qt::NoDropShadowWindowHint);
    setFont(KorvText::ui(13, {.weight = 500}).font);
}

void KorvMenu::showEvent(QShowEvent* event)
{
    QMenu::showEvent(event);
    m_keysLead = FocusRing::keyboardDriven();
    if (!m_keysLead || activeAction()) {
        return;
    }
    for (QAction* action : actions()) {
        if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
            setActiveAction(action);
            return;
        }
    }
}

void KorvMenu::keyPressEvent(QKeyEvent* event)
{
    if (!m_keysLead) {
        m_keysLead = true;
        update();
    }
    QMenu::keyPressEvent(event);
}

void KorvMenu::mouseMoveEvent(QMouseEvent* event)
{
    const QAction* before = activeAction();
    QMenu::mouseMoveEvent(event);
    if (m_keysLead && activeAction() != before) {
        m_keysLead = false;
        update();
    }
}
