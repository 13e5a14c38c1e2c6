/*
 * Converts split modes to and from their names through one shared table, so both directions agree.
 */
#include "services/vpn/vpn_engine.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<SplitMode, const char*>, 3> splitModeNames{{
    {SplitMode::all, "all"},
    {SplitMode::onlyListed, "onlyListed"},
    {SplitMode::exceptListed, "exceptListed"},
}};

} // namespace

QString splitModeName(SplitMode mode)
{
    for (const auto& [value, name] : splitModeNames) {
        if (value == mode) {
            return QString::fromLatin1(name);
        }
    }
    // Reached only by a value outside the table, such as a cast integer.
    return QStringLiteral("all");
}

std::optional<SplitMode> splitModeFromName(QStringView name)
{
    // The match is exact, case included: "onlylisted" yields nothing.
    for (const auto& [value, text] : splitModeNames) {
        if (name == QLatin1StringView(text)) {
            return value;
        }
    }
    return std::nullopt;
}
