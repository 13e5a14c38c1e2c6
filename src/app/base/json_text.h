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

    // Nothing for text that is not exactly one JSON document.
    static std::optional<Json> parse(QByteArrayView utf8);
    static std::optional<Json> parseText(const QString& text);

    static std::string toStd(const QString& text);
    static QString fromStd(const std::string& text);
};
