#pragma once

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

    struct Document
    {
        std::optional<Json> value{};
        // No value because the text nests deeper than `maxDepth`; it may hold more faults past that point.
        bool tooDeep = false;
    };
    static Document read(QByteArrayView utf8);
    // Nothing for text that is not exactly one JSON document, or one nested deeper than `maxDepth`.
    static std::optional<Json> parse(QByteArrayView utf8);
    static std::optional<Json> parseText(const QString& text);

    static std::string toStd(const QString& text);
    static QString fromStd(const std::string& text);
};
