#pragma once

#include <optional>

#include <QString>

#include "services/vpn/leak_report.h"

// Compares the device's UTC offset with the standard offset of the exit country: a site that reads the
// clock's offset can tell where the user really is.
class TimezoneGuard
{
public:
    struct Verdict
    {
        GuardState state = GuardState::unmeasured;
        QString detail;

        bool operator==(const Verdict&) const = default;
    };

    // Against the device's current offset (daylight saving included).
    static Verdict check(const std::optional<QString>& country);
    static Verdict check(const std::optional<QString>& country, int deviceOffsetMinutes);

    // The standard offset of a two-letter code (any case), nothing when the table has none.
    static std::optional<int> referenceOffset(const QString& country);

    // "UTC+05:30", "UTC-05:00", "UTC+00:00".
    static QString format(int minutes);

    static int deviceOffsetMinutes();
};
