#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

// The question before sources go: a centred dialog over `context`'s window with "Cancel" and, in the danger
// colour, `action`. True only when `action` was pressed; false on "Cancel", Escape, a click beside the box, or
// when the window goes first.
QCoro::Task<bool> confirmRemoval(QWidget* context, QString title, QString text, QString action);
