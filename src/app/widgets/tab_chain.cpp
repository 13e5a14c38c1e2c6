#include "widgets/tab_chain.h"

#include <QList>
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

void chainTabStops(QWidget* root)
{
    QList<QWidget*> stops;
    collect(root, stops);
    for (qsizetype i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(stops[i - 1], stops[i]);
    }
}
