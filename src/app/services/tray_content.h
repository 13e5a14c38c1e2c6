#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "engine/tray.h"

class AppState;

// What the tray shows for one moment of the application state: the context menu's entries and the icon's
// tooltip. Compared whole, so the tray gets a new menu only when something it shows changed.
struct TrayContent
{
    // Keys of the entries the menu acts on.
    static inline const QString serverKeyPrefix = QStringLiteral("connect:");
    // At most this many servers in each of the favourite and fastest sections.
    static constexpr qsizetype sectionSize = 5;

    QList<TrayMenuItem> items;
    QString toolTip;

    // Reads the server list once; favourites come from the state's preference store (an unreadable one is said
    // once per key in `unreadable` when given).
    static TrayContent of(const AppState& state, QSet<QString>* unreadable = nullptr);

    bool operator==(const TrayContent&) const = default;
};
