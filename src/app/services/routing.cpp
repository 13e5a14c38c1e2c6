#include "services/routing.h"

#include <QRegularExpression>

namespace {

// \d is ASCII 0-9 here; the shape is all these check.
const QRegularExpression& ipv4Shape()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\d{1,3}(\.\d{1,3}){3}(/\d{1,2})?$)"));
    return pattern;
}

const QRegularExpression& ipv6Shape()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[0-9a-fA-F:]+(/\d{1,3})?$)"));
    return pattern;
}

const QRegularExpression& scheme()
{
    static const QRegularExpression pattern(QStringLiteral("^https?://"));
    return pattern;
}

// \s covers every Unicode white space, as trimmed() does, so a pasted non-breaking space separates entries.
const QRegularExpression& separators()
{
    static const QRegularExpression pattern(QStringLiteral(R"([,\s\n]+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

bool isAddressRange(const QString& line)
{
    return ipv4Shape().match(line).hasMatch()
        || (line.contains(QLatin1Char(':')) && ipv6Shape().match(line).hasMatch());
}

} // namespace

RoutingRules RoutingRules::parse(const QStringList& lines)
{
    RoutingRules rules;
    for (const QString& raw : lines) {
        QString line = raw.trimmed().toLower();
        if (line.isEmpty()) {
            continue;
        }
        if (isAddressRange(line)) {
            if (!line.contains(QLatin1Char('/'))) {
                line += line.contains(QLatin1Char(':')) ? QStringLiteral("/128") : QStringLiteral("/32");
            }
            rules.ipCidrs.append(line);
            continue;
        }
        const auto schemeMatch = scheme().match(line);
        if (schemeMatch.hasMatch()) {
            line.remove(0, schemeMatch.capturedLength());
        }
        const qsizetype slash = line.indexOf(QLatin1Char('/'));
        rules.domainSuffixes.append(slash < 0 ? line : line.left(slash));
    }
    return rules;
}

QStringList RoutingRules::splitInput(const QString& text)
{
    QStringList entries;
    for (const QString& piece : text.split(separators())) {
        const QString entry = piece.trimmed();
        if (!entry.isEmpty()) {
            entries.append(entry);
        }
    }
    return entries;
}
