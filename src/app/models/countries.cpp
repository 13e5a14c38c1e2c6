/*
 * Turns two-letter country codes into flag emoji and English names. One constant table feeds both
 * the name lookup, through a hash built on first use, and the ordered list of known countries.
 * Flags are computed from the letters alone, so they do not depend on the table.
 */
#include "countries.h"

#include <QHash>

namespace {

struct Country
{
    const char* code;
    const char* name; // UTF-8
};

// Codes must be upper case, because countryName upper-cases its argument before the lookup. The
// order of rows is the order knownCountries returns.
constexpr Country table[] = {
    {"AE", "United Arab Emirates"},
    {"AM", "Armenia"},
    {"AR", "Argentina"},
    {"AT", "Austria"},
    {"AU", "Australia"},
    {"AZ", "Azerbaijan"},
    {"BE", "Belgium"},
    {"BG", "Bulgaria"},
    {"BR", "Brazil"},
    {"CA", "Canada"},
    {"CH", "Switzerland"},
    {"CL", "Chile"},
    {"CN", "China"},
    {"CY", "Cyprus"},
    {"CZ", "Czechia"},
    {"DE", "Germany"},
    {"DK", "Denmark"},
    {"EE", "Estonia"},
    {"ES", "Spain"},
    {"FI", "Finland"},
    {"FR", "France"},
    {"GB", "United Kingdom"},
    {"GE", "Georgia"},
    {"GR", "Greece"},
    {"HK", "Hong Kong"},
    {"HR", "Croatia"},
    {"HU", "Hungary"},
    {"ID", "Indonesia"},
    {"IE", "Ireland"},
    {"IL", "Israel"},
    {"IN", "India"},
    {"IR", "Iran"},
    {"IS", "Iceland"},
    {"IT", "Italy"},
    {"JP", "Japan"},
    {"KR", "South Korea"},
    {"KZ", "Kazakhstan"},
    {"LT", "Lithuania"},
    {"LU", "Luxembourg"},
    {"LV", "Latvia"},
    {"MD", "Moldova"},
    {"MX", "Mexico"},
    {"MY", "Malaysia"},
    {"NL", "Netherlands"},
    {"NO", "Norway"},
    {"NZ", "New Zealand"},
    {"PL", "Poland"},
    {"PT", "Portugal"},
    {"QA", "Qatar"},
    {"RO", "Romania"},
    {"RS", "Serbia"},
    {"RU", "Russia"},
    {"SA", "Saudi Arabia"},
    {"SE", "Sweden"},
    {"SG", "Singapore"},
    {"SI", "Slovenia"},
    {"SK", "Slovakia"},
    {"TH", "Thailand"},
    {"TR", "Türkiye"},
    {"TW", "Taiwan"},
    {"UA", "Ukraine"},
    {"US", "United States"},
    {"UZ", "Uzbekistan"},
    {"VN", "Vietnam"},
    {"ZA", "South Africa"},
};

const QHash<QString, QString>& names()
{
    // Built once, on the first call, and shared by later calls; initialization of a local static
    // is thread-safe.
    static const QHash<QString, QString> byCode = [] {
        QHash<QString, QString> map;
        for (const Country& country : table) {
            map.insert(QString::fromLatin1(country.code), QString::fromUtf8(country.name));
        }
        return map;
    }();
    return byCode;
}

} // namespace

QString countryFlag(const QString& code)
{
    const QString upper = code.toUpper();
    if (upper.size() != 2) {
        return {};
    }
    QString flag;
    for (const QChar letter : upper) {
        // Checked after upper-casing, so "de" passes, while "D1" gives an empty string rather than
        // half a flag.
        if (letter < u'A' || letter > u'Z') {
            return {};
        }
        // The offset moves 'A' (0x41) to U+1F1E6, the first regional indicator. "DE" becomes
        // U+1F1E9 and U+1F1EA, which fonts draw as one flag.
        const char32_t indicator = char32_t(letter.unicode()) + 0x1F1A5;
        flag += QString::fromUcs4(&indicator, 1);
    }
    return flag;
}

QString countryName(const QString& code)
{
    const QString upper = code.toUpper();
    return names().value(upper, upper);
}

QList<std::pair<QString, QString>> knownCountries()
{
    // Read from the table and not from the hash, since QHash keeps no defined order.
    QList<std::pair<QString, QString>> list;
    list.reserve(std::size(table));
    for (const Country& country : table) {
        list.append({QString::fromLatin1(country.code), QString::fromUtf8(country.name)});
    }
    return list;
}
