#include "korv_style.h"

#include <QPainter>
#include <QStyleOption>

KorvStyle::KorvStyle()
    : QProxyStyle(QStringLiteral("Fusion"))
{ }

void KorvStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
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
