#pragma once

#include <QString>

// QString::toLower()'s result. Qt 6.4 folds every character through its Unicode tables and a new string: the
// search keys of 10,000 servers spent most of their making there. ASCII text without capitals comes back
// shared; other ASCII text is folded in a plain loop; the rest goes to toLower().
QString lowerCased(const QString& text);
