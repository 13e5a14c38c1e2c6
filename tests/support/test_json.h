#pragma once

#include <QByteArray>
#include <QtGlobal>

#include "base/json_text.h"

namespace korvtest {

// JSON written by a test; a typo in it is the test's own fault, so it stops the run.
inline Json json(const QByteArray& text)
{
    const auto value = JsonText::parse(QByteArrayView(text));
    if (!value) {
        qFatal("bad test JSON");
    }
    return *value;
}

// `levels` arrays one inside the other, [[…]], or as many objects, {"a":{"a":…}}.
inline QByteArray nestedArrays(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}
inline QByteArray nestedObjects(int levels)
{
    return QByteArray("{\"a\":").repeated(levels - 1) + "{}" + QByteArray(levels - 1, '}');
}

// A list of `count` copies of one element: wideArray(3, "{}") is [{},{},{}].
inline QByteArray wideArray(qsizetype count, const QByteArray& element = "0")
{
    if (count == 0) {
        return "[]";
    }
    return '[' + (element + ',').repeated(count - 1) + element + ']';
}

} // namespace korvtest
