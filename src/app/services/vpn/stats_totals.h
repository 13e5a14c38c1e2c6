#pragma once

#include <optional>

#include <QByteArray>
#include <QtGlobal>

// The two totals of a core statistics answer, read without keeping the rest of the document.
struct StatsTotals
{
    static constexpr qint64 maxValue = qint64(1) << 62;

    std::optional<qint64> upload{};
    std::optional<qint64> download{};

    // Each total that is a number from 0 to 2^62 at the top level of a JSON object; a fraction is cut to its
    // whole part. Anything else, or a body that is not a JSON object or nests deeper than `JsonText::maxDepth`,
    // leaves it missing.
    static StatsTotals parse(const QByteArray& body);
};
