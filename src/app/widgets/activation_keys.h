#pragma once

#include <QKeyEvent>

// The keys that press a focused control: Space, Return and the keypad's Enter.
inline bool isPress(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}
