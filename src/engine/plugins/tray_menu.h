#pragma once

#include <functional>

#include <QList>

#include "engine/tray.h"

class QMenu;

// Replaces the menu's entries with the items; choosing one calls `onChosen` with its item. Labels and tooltips
// are plain text: an "&" stays an "&" and markup shows as typed.
void fillTrayMenu(QMenu& menu, const QList<TrayMenuItem>& items, std::function<void(const TrayMenuItem&)> onChosen);
