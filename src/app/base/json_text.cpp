#include "json_text.h"

namespace {

QByteArray dump(const Json& value, int indent)
{
    // Replacing keeps a dump from throwing on a string that holds invalid UTF-8.
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

QByteArray JsonText::pretty(const Json& value)
{
    return dump(value, 2);
}

QByteArray JsonText::compact(const Json& value)
{
    return dump(value, -1);
}

QString JsonText::prettyString(const Json& value)
{
    return QString::fromUtf8(pretty(value));
}

QString JsonText::compactString(const Json& value)
{
    return QString::fromUtf8(compact(value));
}

std::optional<Json> JsonText::parse(QByteArrayView utf8)
{
    const char* begin = utf8.data();
    Json value = Json::parse(begin, begin + utf8.size(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Json> JsonText::parseText(const QString& text)
{
    return parse(QByteArrayView(text.toUtf8()));
}

std::string JsonText::toStd(const QString& text)
{
    return text.toStdString();
}

QString JsonText::fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}
