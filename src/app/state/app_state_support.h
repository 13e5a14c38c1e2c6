#pragma once

#include <exception>

#include <qcoro/qcorotask.h>

#include <QDebug>
#include <QString>

#include "services/storage.h"

// Helpers of the application state's files.

// Runs a started task to its end without anyone awaiting it; a failure is printed as "<what> failed: <text>".
void detach(const char* what, QCoro::Task<> task);

// The sentence of a failure: its what() text.
QString failureText(const std::exception& failure);
// The same with its first "Exception: " removed.
QString failureSentence(const std::exception& failure);

// A preference read that falls back to `fallback` on a stored value of the wrong kind, printing
// "preference unreadable: <key>".
template<typename T, typename Read>
T readPreference(const char* key, Read read, T fallback)
{
    try {
        return read();
    } catch (const StorageError&) {
        qWarning().noquote() << "preference unreadable:" << key;
        return fallback;
    }
}
