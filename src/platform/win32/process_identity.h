#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace win32 {

// Who a process id belongs to right now, so that a recorded pid is never mistaken for another program that was
// later given the same number.
struct ProcessIdentity
{
    std::uint64_t startTime = 0; // creation time in the system's own units
    std::u16string executable; // full path of the image

    bool operator==(const ProcessIdentity&) const = default;
};

// GetProcessTimes and QueryFullProcessImageNameW of the pid; nothing when no such process exists or it cannot
// be inspected.
std::optional<ProcessIdentity> processIdentity(std::int64_t pid);

} // namespace win32
