// Outside JSON text (panel and subscription bodies, release answers) goes through JsonText::parse; whatever it
// accepts holds no more values than the bound and must survive a compact and a pretty round trip unchanged.
#include <cstdint>
#include <cstdlib>

#include "base/json_text.h"

namespace {

std::size_t valuesIn(const Json& value)
{
    std::size_t count = 1;
    if (value.is_structured()) {
        for (const Json& item : value) {
            count += valuesIn(item);
        }
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parsed = JsonText::parse(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!parsed) {
        return 0;
    }
    if (valuesIn(*parsed) > JsonText::maxValues) {
        std::abort();
    }
    const auto compact = JsonText::parse(JsonText::compact(*parsed));
    const auto pretty = JsonText::parse(JsonText::pretty(*parsed));
    if (!compact || !pretty || *compact != *pretty || JsonText::compact(*compact) != JsonText::compact(*parsed)) {
        std::abort();
    }
    return 0;
}
