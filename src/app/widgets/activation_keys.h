#pragma once

#include <QAbstractButton>
#include <QKeyEvent>

// The keys that press a focused control: Space, Return and the keypad's Enter.
inline bool isPress(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Return and Enter click `button` once per press (Space it handles itself); true when the key was one of them.
inline bool clickOnEnter(QAbstractButton& button, const QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        return false;
    }
    if (!event->isAutoRepeat()) {
        button.click();
    }
    return true;
}
