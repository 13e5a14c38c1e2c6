#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "base/json_text.h"

// Takes the plain passwords and tokens an older run left out of a stored value that no reader accepts, before
// the store keeps a copy of it beside the file: a key whose name ends in "password" or "token".
class UnreadableSecrets
{
public:
    // A secret of one listed source: an element of the list with a text "id".
    struct Owned
    {
        QString sourceId;
        bool token = false; // else the password
        QString value;
    };
    struct Taken
    {
        Json value; // the same value with "" in place of each password and null in place of each token
        Json ownedTaken; // the same value with only the owned secrets blanked
        QList<Owned> owned;
        int dropped = 0; // secrets that belong to no source, blanked in `value`
    };

    // A value of the sources key, as JSON.
    static Taken fromSources(const Json& value);
    // Any text, JSON or damaged (nested JSON texts too): each secret's value emptied wherever a key can still be
    // told, whatever else is broken. `blanked` counts them.
    static QByteArray blankText(QByteArrayView text, int* blanked);
};
