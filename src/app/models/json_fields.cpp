/*
 * Reads typed values out of a JSON object and converts texts and dates for writing. The readers go
 * through find, which treats a missing key and null alike, then check the kind before converting,
 * so a mismatch throws a RecordError naming the key. The object is held by reference and must
 * outlive the reader. A separate check measures nesting depth without recursion.
 */
#include "json_fields.h"

#include <cmath>
#include <limits>
#include <vector>

JsonFields::JsonFields(const Json& object, const char* what)
    : m_object(object)
{
    if (!object.is_object()) {
        throw RecordError(std::string(what) + " is not a JSON object");
    }
}

const Json* JsonFields::find(const char* key) const
{
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into the caller's object, so it is valid only while that object lives unchanged.
    return &*it;
}

QString JsonFields::text(const char* key, const QString& fallback) const
{
    // The fallback replaces only a missing or null value; a present "" stays "".
    return optionalText(key).value_or(fallback);
}

std::optional<QString> JsonFields::optionalText(const char* key) const
{
    const Json* value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw wrongKind(key, "a text");
    }
    return toText(*value);
}

bool JsonFields::boolean(const char* key, bool fallback) const
{
    const Json* value = find(key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        throw wrongKind(key, "a boolean");
    }
    return value->get<bool>();
}

double JsonFields::real(const char* key, double fallback) const
{
    return optionalReal(key).value_or(fallback);
}

std::optional<double> JsonFields::optionalReal(const char* key) const
{
    const Json* value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        throw wrongKind(key, "a number");
    }
    return value->get<double>();
}

std::optional<int> JsonFields::optionalRounded(const char* key) const
{
    const Json* value = find(key);
    if (!value) {
        return std::nullopt;
    }
    // Integers skip the conversion to double and get the exact range check of optionalInteger.
    if (value->is_number_integer()) {
        return optionalInteger<int>(key);
    }
    if (!value->is_number_float()) {
        throw wrongKind(key, "a number");
    }
    // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double rounded = std::round(value->get<double>());
    // The range must be checked before the cast, since converting an out-of-range double to int is
    // undefined. 2147483647.4 rounds to the int maximum and passes; 2147483647.5 rounds one above
    // it and throws. NaN needs isfinite because both comparisons are false for it.
    if (!std::isfinite(rounded) || rounded < double(std::numeric_limits<int>::min())
        || rounded > double(std::numeric_limits<int>::max())) {
        throw outOfRange(key);
    }
    return int(rounded);
}

std::optional<QDateTime> JsonFields::optionalDate(const char* key) const
{
    const auto value = optionalText(key);
    if (!value || value->isEmpty()) {
        return std::nullopt;
    }
    // Text that is not a date gives nullopt instead of an error, but a value that is not text has
    // already thrown in optionalText.
    const QDateTime time = QDateTime::fromString(*value, Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time;
}

const Json* JsonFields::object(const char* key) const
{
    const Json* value = find(key);
    if (value && !value->is_object()) {
        throw wrongKind(key, "an object");
    }
    return value;
}

const Json* JsonFields::array(const char* key) const
{
    const Json* value = find(key);
    if (value && !value->is_array()) {
        throw wrongKind(key, "a list");
    }
    return value;
}

QString JsonFields::toText(const Json& stringValue)
{
    // The value must be a string: on another kind get_ref throws nlohmann's own exception, not
    // RecordError.
    const auto& text = stringValue.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

Json JsonFields::optionalToJson(const std::optional<QString>& text)
{
    return text ? Json(toStd(*text)) : Json(nullptr);
}

Json JsonFields::dateToJson(const std::optional<QDateTime>& time)
{
    // An invalid time is written as null, like an absent one.
    if (!time || !time->isValid()) {
        return nullptr;
    }
    // An explicit offset keeps the instant when another time zone reads it back.
    return toStd(time->toOffsetFromUtc(time->offsetFromUtc()).toString(Qt::ISODateWithMs));
}

bool JsonFields::depthWithin(const Json& value, int limit)
{
    // Each entry pairs a node with the number of containers around it; the root has 0. The list
    // lives on the heap, so deep input cannot exhaust the call stack.
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) {
            continue;
        }
        // A container adds a level even when empty. With limit 1, [1] passes, but [[1]] fails at
        // the inner list, where depth is 1 and 1 + 1 > 1.
        if (depth + 1 > limit) {
            return false;
        }
        for (const auto& child : *node) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

std::optional<qint64> JsonFields::optionalInt64(const char* key) const
{
    const Json* value = find(key);
    if (!value) {
        return std::nullopt;
    }
    // Must come before the integer test, because is_number_integer is also true for unsigned
    // values. Reading 9223372036854775808 directly as int64 would turn it negative; here it
    // throws.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (!std::in_range<qint64>(number)) {
            throw outOfRange(key);
        }
        return qint64(number);
    }
    // A float is refused even when whole, so 443.0 is the wrong kind.
    if (!value->is_number_integer()) {
        throw wrongKind(key, "an integer");
    }
    return value->get<std::int64_t>();
}

RecordError JsonFields::wrongKind(const char* key, const char* expected) const
{
    return RecordError(std::string("\"") + key + "\" is not " + expected);
}

RecordError JsonFields::outOfRange(const char* key) const
{
    return RecordError(std::string("\"") + key + "\" is out of range");
}
