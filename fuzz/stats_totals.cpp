// The core's statistics answer is read every second; whatever the body, reading it must not fail, and a total
// it yields is always within 0..2^62, so the rates computed from it cannot overflow.
#include <cstdint>
#include <cstdlib>

#include "services/vpn/stats_totals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const StatsTotals totals = StatsTotals::parse(body);
    for (const std::optional<qint64>& total : {totals.upload, totals.download}) {
        if (total && (*total < 0 || *total > StatsTotals::maxValue)) {
            std::abort();
        }
    }
    return 0;
}
