#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

using Json = nlohmann::ordered_json;

// The one edge between nlohmann's ordered JSON and Qt's strings and bytes.
class JsonText
{
public:
    // Two-space indentation, non-ASCII written as is.
    static QByteArray pretty(const Json& value);
    static QByteArray compact(const Json& value);
    static QString prettyString(const Json& value);
    static QString compactString(const Json& value);

    // Outside documents nest no deeper than this (a scalar is 0, "[]" is 1). Copies, comparisons and dumps of a
    // value recurse once per level, so a deeper document is refused while it is read, never built.
    static constexpr int maxDepth = 100;
    // Outside documents hold no more values than this (every scalar, array and object counts one; a key does not).
    // A value costs nlohmann 20 to 130 bytes beside its text, so a document at the bound stays within a few hundred
    // MB; a larger one is refused while it is read, at the first value past the bound.
    static constexpr std::size_t maxValues = 2'000'000;
    // For the store's own file only: what it keeps was bounded where it came in, and refusing the file for its
    // size would lose every source.
    static constexpr std::size_t anySize = std::numeric_limits<std::size_t>::max();

    struct Document
    {
        std::optional<Json> value{};
        // No value because the text nests deeper than `maxDepth`; it may hold more faults past that point.
        bool tooDeep = false;
        // No value because the text holds more values than the bound; it may hold more faults past that point.
        bool tooLarge = false;
    };
    static Document read(QByteArrayView utf8, std::size_t valueLimit = maxValues);
    // Nothing for text that is not exactly one JSON document, one nested deeper than `maxDepth` or one holding
    // more values than `valueLimit`.
    static std::optional<Json> parse(QByteArrayView utf8, std::size_t valueLimit = maxValues);
    static std::optional<Json> parseText(const QString& text);

    static std::string toStd(const QString& text);
    static QString fromStd(const std::string& text);
};
