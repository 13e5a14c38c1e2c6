#pragma once

#include <utility>

#include <QList>
#include <QString>

// The flag emoji of a two-letter code (regional indicator pair), or "" for anything else.
QString countryFlag(const QString& code);
// The English name of a known code; an unknown code comes back upper-cased.
QString countryName(const QString& code);
// Every known code with its name, in the table's order.
QList<std::pair<QString, QString>> knownCountries();
