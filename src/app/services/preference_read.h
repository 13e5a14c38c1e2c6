#pragma once

#include <QDebug>
#include <QSet>
#include <QString>

#include "services/storage.h"

// A preference read through `read`, one of the store's getters. A stored value of the wrong kind (a hand-edited
// file, another version) gives `fallback` and prints "preference unreadable: <key>"; a view that reads at every
// change passes `said` to print it once per key.
template<typename T, typename Read>
T readPreference(const char* key, T fallback, Read read, QSet<QString>* said = nullptr)
{
    try {
        return read();
    } catch (const StorageError&) {
        const QString name = QString::fromUtf8(key);
        if (!said || !said->contains(name)) {
            if (said) {
                said->insert(name);
            }
            qWarning().noquote() << "preference unreadable:" << name;
        }
        return fallback;
    }
}
