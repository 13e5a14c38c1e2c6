// Damaged preference files and values go through UnreadableSecrets before a copy of them is kept: whatever they
// hold, a second pass finds nothing left to blank, and a sources value that parses keeps no owned secret.
#include <cstdint>
#include <cstdlib>

#include "base/json_text.h"
#include "services/unreadable_secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    int blanked = 0;
    const QByteArray kept = UnreadableSecrets::blankText(input, &blanked);
    int again = 0;
    UnreadableSecrets::blankText(QByteArrayView(kept), &again);
    if (again != 0 || blanked < 0) {
        std::abort();
    }
    if (const auto parsed = JsonText::parse(input)) {
        const UnreadableSecrets::Taken taken = UnreadableSecrets::fromSources(*parsed);
        if (!UnreadableSecrets::fromSources(taken.value).owned.isEmpty()) {
            std::abort();
        }
    }
    return 0;
}
