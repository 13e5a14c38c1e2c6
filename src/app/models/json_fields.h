#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <QDateTime>
#include <QString>

#include "base/json_text.h"

// A record read that failed: a value of the wrong kind, a required value missing, a value out of range. The
// text names the key.
class RecordError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Typed reads of one JSON object's keys. A missing key or null gives the fallback; any other kind than the one
// asked for throws RecordError. nlohmann's own get<int>() would truncate 443.0 and wrap large numbers silently,
// so every kind is checked here.
class JsonFields
{
public:
    // Throws unless `object` is a JSON object; `what` names it in the error.
    explicit JsonFields(const Json& object, const char* what = "record");

    // The value under `key`, or nullptr when it is missing or null.
    const Json* find(const char* key) const;

    QString text(const char* key, const QString& fallback = {}) const;
    std::optional<QString> optionalText(const char* key) const;
    bool boolean(const char* key, bool fallback) const;
    double real(const char* key, double fallback) const;
    // Any JSON number, as a real.
    std::optional<double> optionalReal(const char* key) const;
    template<typename T>
    T integer(const char* key, T fallback) const
    {
        return optionalInteger<T>(key).value_or(fallback);
    }
    template<typename T>
    std::optional<T> optionalInteger(const char* key) const
    {
        const auto value = optionalInt64(key);
        if (value && !std::in_range<T>(*value)) {
            throw outOfRange(key);
        }
        return value ? std::optional<T>(T(*value)) : std::nullopt;
    }
    // Any JSON number, rounded to the nearest integer with halves away from zero.
    std::optional<int> optionalRounded(const char* key) const;
    // Text parsed as an ISO-8601 date-time; "" or text that does not parse gives nothing.
    std::optional<QDateTime> optionalDate(const char* key) const;
    // An object or array under `key`, or nullptr when missing or null.
    const Json* object(const char* key) const;
    const Json* array(const char* key) const;

    static QString toText(const Json& stringValue);
    static std::string toStd(const QString& text) { return text.toStdString(); }
    static Json optionalToJson(const std::optional<QString>& text);
    // ISO-8601 with milliseconds and the UTC offset, or null.
    static Json dateToJson(const std::optional<QDateTime>& time);
    // True when `value` nests no deeper than `limit` levels (a scalar is 0). Checked without recursion, since a
    // deep value would overflow the stack of every recursive copy or dump.
    static bool depthWithin(const Json& value, int limit);

private:
    std::optional<qint64> optionalInt64(const char* key) const;
    RecordError wrongKind(const char* key, const char* expected) const;
    RecordError outOfRange(const char* key) const;

    const Json& m_object;
};
