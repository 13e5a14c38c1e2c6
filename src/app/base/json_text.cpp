#include "json_text.h"

#include <vector>

namespace {

// Builds the document from the parser's events, as nlohmann's own reader does, and stops the parse at the first
// container past the limit: nothing deeper is ever built, and the rest of the input is not read.
class DocumentBuilder
{
public:
    using string_t = Json::string_t;

    explicit DocumentBuilder(Json& root)
        : m_root(root)
    { }

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const string_t&) { return add(value); }
    bool string(string_t& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(std::move(value)); }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool key(string_t& name)
    {
        m_slot = &(*m_open.back())[std::move(name)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    bool tooDeep() const { return m_tooDeep; }

private:
    template<typename Value>
    Json* place(Value&& value)
    {
        if (m_open.empty()) {
            m_root = Json(std::forward<Value>(value));
            return &m_root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.emplace_back(std::forward<Value>(value));
            return &parent.back();
        }
        // Only the object's newest member is written, so the pointer is still valid.
        *m_slot = Json(std::forward<Value>(value));
        return m_slot;
    }
    template<typename Value>
    bool add(Value&& value)
    {
        place(std::forward<Value>(value));
        return true;
    }
    bool open(Json::value_t kind)
    {
        if (m_open.size() >= std::size_t(JsonText::maxDepth)) {
            m_tooDeep = true;
            return false;
        }
        m_open.push_back(place(kind));
        return true;
    }
    bool close()
    {
        m_open.pop_back();
        return true;
    }

    Json& m_root;
    std::vector<Json*> m_open;
    Json* m_slot = nullptr;
    bool m_tooDeep = false;
};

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

JsonText::Document JsonText::read(QByteArrayView utf8)
{
    const char* begin = utf8.data();
    Json value;
    DocumentBuilder builder(value);
    if (!Json::sax_parse(begin, begin + utf8.size(), &builder)) {
        return {.value = std::nullopt, .tooDeep = builder.tooDeep()};
    }
    return {.value = std::move(value), .tooDeep = false};
}

std::optional<Json> JsonText::parse(QByteArrayView utf8)
{
    return read(utf8).value;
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
