#include "korv_style.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

#include "theme.h"

namespace {

constexpr qreal tipRadius = 8;
constexpr int tipPadding = 6;

bool isToolTip(const QWidget* widget)
{
    return widget && widget->inherits("QTipLabel");
}

} // namespace

KorvStyle::KorvStyle()
    : QProxyStyle(QStringLiteral("Fusion"))
{ }

void KorvStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (!isToolTip(widget)) {
        return;
    }
    // Polished before its window exists, so the rounded corners can stay see-through. Each tip is made anew
    // after the last one hid, so it takes the brightness of the moment.
    widget->setAttribute(Qt::WA_TranslucentBackground);
    const KorvThemeData::Tooltip look = buildKorvTheme(KorvTheme::brightness()).tooltip;
    widget->setFont(look.text.font);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::ToolTipBase, look.background);
    colours.setColor(QPalette::ToolTipText, look.text.color.value_or(KorvColors::text2()));
    colours.setColor(QPalette::WindowText, look.text.color.value_or(KorvColors::text2()));
    colours.setColor(QPalette::Mid, look.outline.color);
    widget->setPalette(colours);
}

void KorvStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    if (element == PE_PanelTipLabel) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option->palette.color(QPalette::Mid), 1));
        painter->setBrush(option->palette.toolTipBase());
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), tipRadius - 0.5, tipRadius - 0.5);
        painter->restore();
        return;
    }
    if (element != PE_PanelMenu) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->fillRect(option->rect, option->palette.window());
    // The outline in the theme's border colour, inside the rectangle as Fusion draws it.
    painter->setPen(option->palette.color(QPalette::Mid));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

int KorvStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_ToolTipLabelFrameWidth) {
        return tipPadding;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int KorvStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const
{
    if (hint == SH_ToolTip_Mask) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
