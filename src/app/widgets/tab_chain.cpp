#include "widgets/tab_chain.h"

#include <QWidget>

namespace {

void collect(QWidget* widget, QList<QWidget*>& stops)
{
    for (QObject* child : widget->children()) {
        auto* view = qobject_cast<QWidget*>(child);
        if (!view || view->isWindow()) {
            continue;
        }
        if ((view->focusPolicy() & Qt::TabFocus) && !view->focusProxy()) {
            stops.append(view);
        }
        collect(view, stops);
    }
}

} // namespace

QList<QWidget*> tabStopsIn(QWidget* root)
{
    QList<QWidget*> stops;
    collect(root, stops);
    return stops;
}

void chainTabStops(const QList<QWidget*>& stops)
{
    for (qsizetype i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(stops[i - 1], stops[i]);
    }
}

void chainTabStops(QWidget* root)
{
    chainTabStops(tabStopsIn(root));
}
