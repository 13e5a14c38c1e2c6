#include "json_text.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// Members of an object are found by a linear search until it holds this many; a larger object gets an index, so
// that an object of a million keys is not read in quadratic time.
constexpr std::size_t indexedMembers = 16;

// Builds the document from the parser's events, as nlohmann's own reader does, and stops the parse at the first
// container past the depth limit or the first value past the value limit: nothing beyond either is ever built,
// and the rest of the input is not read.
class DocumentBuilder
{
public:
    using string_t = Json::string_t;

    DocumentBuilder(Json& root, std::size_t valueLimit)
        : m_root(root)
        , m_valueLimit(valueLimit)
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
        m_slot = &member(m_open.back(), std::move(name));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    bool tooDeep() const { return m_tooDeep; }
    bool tooLarge() const { return m_tooLarge; }

private:
    struct Open
    {
        Json* value = nullptr;
        // Member positions by key, once an object has `indexedMembers` of them.
        std::unique_ptr<std::unordered_map<string_t, std::size_t>> index{};
    };

    // The slot for a key: a repeated key keeps its first place and takes the later value, as nlohmann's reader does.
    static Json& member(Open& open, string_t&& name)
    {
        // The members as the list they are: ordered_map's own lookups search it from the start.
        Json::object_t::Container& members = open.value->get_ref<Json::object_t&>();
        if (!open.index && members.size() < indexedMembers) {
            for (auto& [key, value] : members) {
                if (key == name) {
                    return value;
                }
            }
            members.emplace_back(std::move(name), nullptr);
            return members.back().second;
        }
        if (!open.index) {
            open.index = std::make_unique<std::unordered_map<string_t, std::size_t>>();
            for (std::size_t i = 0; i < members.size(); ++i) {
                open.index->emplace(members[i].first, i);
            }
        }
        const auto [at, added] = open.index->emplace(name, members.size());
        if (!added) {
            return members[at->second].second;
        }
        members.emplace_back(std::move(name), nullptr);
        return members.back().second;
    }
    template<typename Value>
    Json* place(Value&& value)
    {
        if (m_open.empty()) {
            m_root = Json(std::forward<Value>(value));
            return &m_root;
        }
        Json& parent = *m_open.back().value;
        if (parent.is_array()) {
            parent.emplace_back(std::forward<Value>(value));
            return &parent.back();
        }
        // Only the object's newest member is written, so the pointer is still valid.
        *m_slot = Json(std::forward<Value>(value));
        return m_slot;
    }
    bool count()
    {
        if (++m_values > m_valueLimit) {
            m_tooLarge = true;
            return false;
        }
        return true;
    }
    template<typename Value>
    bool add(Value&& value)
    {
        if (!count()) {
            return false;
        }
        place(std::forward<Value>(value));
        return true;
    }
    bool open(Json::value_t kind)
    {
        if (m_open.size() >= std::size_t(JsonText::maxDepth)) {
            m_tooDeep = true;
            return false;
        }
        if (!count()) {
            return false;
        }
        m_open.push_back({place(kind)});
        return true;
    }
    bool close()
    {
        m_open.pop_back();
        return true;
    }

    Json& m_root;
    std::size_t m_valueLimit;
    std::size_t m_values = 0;
    std::vector<Open> m_open;
    Json* m_slot = nullptr;
    bool m_tooDeep = false;
    bool m_tooLarge = false;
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

JsonText::Document JsonText::read(QByteArrayView utf8, std::size_t valueLimit)
{
    const char* begin = utf8.data();
    Json value;
    DocumentBuilder builder(value, valueLimit);
    if (!Json::sax_parse(begin, begin + utf8.size(), &builder)) {
        return {.value = std::nullopt, .tooDeep = builder.tooDeep(), .tooLarge = builder.tooLarge()};
    }
    return {.value = std::move(value)};
}

std::optional<Json> JsonText::parse(QByteArrayView utf8, std::size_t valueLimit)
{
    return read(utf8, valueLimit).value;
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
