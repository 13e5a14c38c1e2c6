// Outside JSON text (stored preferences, panel and subscription bodies) goes through JsonText::parse; whatever
// it accepts must survive a compact and a pretty round trip unchanged.
#include <cstdint>
#include <cstdlib>

#include "base/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parsed = JsonText::parse(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!parsed) {
        return 0;
    }
    const auto compact = JsonText::parse(JsonText::compact(*parsed));
    const auto pretty = JsonText::parse(JsonText::pretty(*parsed));
    if (!compact || !pretty || *compact != *pretty || JsonText::compact(*compact) != JsonText::compact(*parsed)) {
        std::abort();
    }
    return 0;
}
