#pragma once

#include <QList>

class QWidget;

// The Tab stops inside `root` in the order its children are laid out in (depth first, each child's stops after
// the child itself), which on our pages is the reading order: the order of creation is not, since views are
// often made before the box they go into.
QList<QWidget*> tabStopsIn(QWidget* root);

// Tab goes through `stops` in this order. Hidden stops keep their place and are skipped while hidden.
void chainTabStops(const QList<QWidget*>& stops);

// The stops inside `root` in their reading order.
void chainTabStops(QWidget* root);
