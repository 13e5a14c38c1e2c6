#pragma once

#include <QString>
#include <QStringList>

// A parsed rule list of the routing-rule editors.
struct RoutingRules
{
    // Lower-case host names; each matches the name and every name below it.
    QStringList domainSuffixes;
    // Ranges in prefix notation; a bare address carries /32 or /128. Only the shape is checked here.
    QStringList ipCidrs;

    // Never fails; keeps the input order, duplicates included.
    static RoutingRules parse(const QStringList& lines);
    // The entries of a rule editor's text, split at commas and white space.
    static QStringList splitInput(const QString& text);

    bool operator==(const RoutingRules&) const = default;
};
