#pragma once

#include <QString>

// QString::trimmed() plus the byte-order mark: text pasted from some editors starts with U+FEFF, which Qt does
// not count as white space.
QString trimText(const QString& text);
