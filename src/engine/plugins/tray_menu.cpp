/*
 * Rebuilds a menu from a list of items, tying each action to a copy of its item.
 */
#include "tray_menu.h"

#include <QAction>
#include <QMenu>
#include <QTextDocument>

void fillTrayMenu(QMenu& menu, const QList<TrayMenuItem>& items, std::function<void(const TrayMenuItem&)> onChosen)
{
    menu.clear();
    menu.setToolTipsVisible(true);
    for (const TrayMenuItem& item : items) {
        if (item.kind == TrayMenuItem::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        QString label = item.label;
        // Qt takes a single "&" as a shortcut marker, so "Tom & Jerry" is passed as "Tom &&
        // Jerry". The replacement edits a copy, and onChosen still receives the original label.
        QAction* const action = menu.addAction(label.replace(QLatin1Char('&'), QLatin1String("&&")));
        if (!item.toolTip.isEmpty()) {
            action->setToolTip(Qt::convertFromPlainText(item.toolTip));
        }
        action->setEnabled(!item.disabled);
        // Only checked items become checkable, and this must come first because setChecked has no
        // effect on an action that is not checkable.
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        QObject::connect(action, &QAction::triggered, &menu, [onChosen, item] { onChosen(item); });
    }
}
