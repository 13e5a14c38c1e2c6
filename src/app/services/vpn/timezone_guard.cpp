/*
 * Judges whether the device's UTC offset fits the exit country. The one-argument check reads the
 * current offset and passes it to the other, which looks up the country's standard offset,
 * measures the distance around the clock and returns a state with a sentence for display. A
 * missing country, or one the table lacks, gives unmeasured, so neither passes as a match.
 */
#include "timezone_guard.h"

#include <cstdlib>
#include <utility>

#include <QDateTime>

namespace {

// Standard offsets in minutes, without daylight saving time.
constexpr std::pair<const char*, int> referenceTable[] = {
    {"AE", 240},  {"AM", 240},  {"AR", -180}, {"AT", 60},   {"AU", 600}, {"AZ", 240},  {"BE", 60},  {"BG", 120},
    {"BR", -180}, {"CA", -300}, {"CH", 60},   {"CL", -240}, {"CN", 480}, {"CY", 120},  {"CZ", 60},  {"DE", 60},
    {"DK", 60},   {"EE", 120},  {"ES", 60},   {"FI", 120},  {"FR", 60},  {"GB", 0},    {"GE", 240}, {"GR", 120},
    {"HK", 480},  {"HR", 60},   {"HU", 60},   {"ID", 420},  {"IE", 0},   {"IL", 120},  {"IN", 330}, {"IR", 210},
    {"IS", 0},    {"IT", 60},   {"JP", 540},  {"KR", 540},  {"KZ", 300}, {"LT", 120},  {"LU", 60},  {"LV", 120},
    {"MD", 120},  {"MX", -360}, {"MY", 480},  {"NL", 60},   {"NO", 60},  {"NZ", 720},  {"PL", 60},  {"PT", 0},
    {"QA", 180},  {"RO", 120},  {"RS", 60},   {"RU", 180},  {"SA", 180}, {"SE", 60},   {"SG", 480}, {"SI", 60},
    {"SK", 60},   {"TH", 420},  {"TR", 180},  {"TW", 480},  {"UA", 120}, {"US", -300}, {"UZ", 300}, {"VN", 420},
    {"ZA", 120},
};

} // namespace

TimezoneGuard::Verdict TimezoneGuard::check(const std::optional<QString>& country)
{
    return check(country, deviceOffsetMinutes());
}

TimezoneGuard::Verdict TimezoneGuard::check(const std::optional<QString>& country, int deviceOffset)
{
    if (!country || country->trimmed().isEmpty()) {
        return {GuardState::unmeasured, QStringLiteral("No exit country to compare")};
    }
    const std::optional<int> reference = referenceOffset(*country);
    if (!reference) {
        return {GuardState::unmeasured, QStringLiteral("No reference offset for ") + *country};
    }
    int difference = std::abs(deviceOffset - *reference);
    // Offsets wrap after 1440 minutes, so the shorter way round counts: a device at +780 against
    // US at -300 differs by 1080, which becomes 360.
    if (difference > 720) {
        difference = 1440 - difference;
    }
    // The margin absorbs a daylight saving hour, as the table holds standard offsets: DE is 60, a
    // device on summer time is at 120, and the difference of 60 passes.
    if (difference <= 90) {
        return {GuardState::verified, QStringLiteral("Device %1 matches %2").arg(format(deviceOffset), *country)};
    }
    return {GuardState::leaking,
            QStringLiteral("Device is %1 but %2 is %3 — sites can read this and tell where you are. Set your system "
                           "clock to the exit's timezone to hide it.")
                .arg(format(deviceOffset), *country, format(*reference))};
}

std::optional<int> TimezoneGuard::referenceOffset(const QString& country)
{
    const QString code = country.toUpper();
    for (const auto& [entry, minutes] : referenceTable) {
        if (code == QLatin1String(entry)) {
            return minutes;
        }
    }
    return std::nullopt;
}

QString TimezoneGuard::format(int minutes)
{
    // Division and remainder work on the positive value and the sign is added apart: -210 gives 3
    // and 30, hence UTC-03:30.
    const int magnitude = std::abs(minutes);
    return QStringLiteral("UTC%1%2:%3")
        .arg(minutes < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

int TimezoneGuard::deviceOffsetMinutes()
{
    // Qt counts this offset in seconds: 19800 becomes 330.
    return QDateTime::currentDateTime().offsetFromUtc() / 60;
}
