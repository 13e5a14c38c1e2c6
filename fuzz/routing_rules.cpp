// Rule-editor text is typed or pasted by the user; splitting and parsing it must never fail, and every range it
// yields carries a prefix length.
#include <cstdint>
#include <cstdlib>

#include "services/routing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList entries = RoutingRules::splitInput(text);
    for (const QString& entry : entries) {
        if (entry.isEmpty() || entry != entry.trimmed()) {
            std::abort();
        }
    }
    for (const QStringList& lines : {entries, text.split(QLatin1Char('\n'))}) {
        const RoutingRules rules = RoutingRules::parse(lines);
        for (const QString& range : rules.ipCidrs) {
            if (!range.contains(QLatin1Char('/')) || range != range.toLower()) {
                std::abort();
            }
        }
        if (rules.domainSuffixes.size() + rules.ipCidrs.size() > lines.size()) {
            std::abort();
        }
    }
    return 0;
}
