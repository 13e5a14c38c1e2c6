#include "stats_totals.h"

#include <cmath>
#include <string>

#include "base/json_text.h"

namespace {

// Reads the document as events and keeps only the two totals at its top level: a listing of thousands of
// connections is never built, not even as discarded values.
class TotalsReader : public nlohmann::json_sax<Json>
{
public:
    StatsTotals totals;
    bool topIsObject = false;

    bool null() override { return scalar(std::nullopt); }
    bool boolean(bool) override { return scalar(std::nullopt); }
    bool number_integer(number_integer_t value) override
    {
        return scalar(value >= 0 && value <= StatsTotals::maxValue ? std::optional<qint64>(value) : std::nullopt);
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        return scalar(value <= static_cast<number_unsigned_t>(StatsTotals::maxValue)
                          ? std::optional<qint64>(static_cast<qint64>(value))
                          : std::nullopt);
    }
    bool number_float(number_float_t value, const string_t&) override
    {
        // Compared as doubles first, so the conversion is always defined; a fraction is cut to its whole part.
        const bool inRange =
            std::isfinite(value) && value >= 0.0 && value <= static_cast<double>(StatsTotals::maxValue);
        return scalar(inRange ? std::optional<qint64>(static_cast<qint64>(value)) : std::nullopt);
    }
    bool string(string_t&) override { return scalar(std::nullopt); }
    bool binary(binary_t&) override { return scalar(std::nullopt); }
    bool start_object(std::size_t) override
    {
        if (m_depth == 0) {
            topIsObject = true;
        }
        return open();
    }
    bool key(string_t& name) override
    {
        if (m_depth == 1) {
            m_slot = name == "uploadTotal" ? &totals.upload : name == "downloadTotal" ? &totals.download : nullptr;
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool scalar(std::optional<qint64> value)
    {
        if (m_depth == 1 && m_slot) {
            *m_slot = value;
        }
        m_slot = nullptr;
        return true;
    }
    bool open()
    {
        // A total whose value is an object or a list is no total.
        if (m_depth == 1 && m_slot) {
            *m_slot = std::nullopt;
        }
        m_slot = nullptr;
        // Nothing deeper is read from outside, even where no tree is built.
        if (m_depth >= JsonText::maxDepth) {
            return false;
        }
        ++m_depth;
        return true;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    std::optional<qint64>* m_slot = nullptr;
};

} // namespace

StatsTotals StatsTotals::parse(const QByteArray& body)
{
    TotalsReader reader;
    const bool complete = Json::sax_parse(body.constData(), body.constData() + body.size(), &reader);
    if (!complete || !reader.topIsObject) {
        return {};
    }
    return reader.totals;
}
