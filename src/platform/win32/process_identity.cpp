/*
 * Looks up a running process by id and pairs its creation time with its image path. Both must be
 * readable, or no identity is returned.
 */
#include "process_identity.h"

#include <vector>

#include <windows.h>

namespace win32 {

std::optional<ProcessIdentity> processIdentity(std::int64_t pid)
{
    // The id is narrowed to 32 bits below; without this check 4294967300 would silently become 4.
    if (pid <= 0 || pid > 0xFFFFFFFFLL) {
        return std::nullopt;
    }
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        return std::nullopt;
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    std::vector<wchar_t> path(32768);
    // Goes in as the buffer's capacity and comes back as the path's length without the terminator.
    DWORD length = static_cast<DWORD>(path.size());
    const bool ok = GetProcessTimes(process, &created, &exited, &kernel, &user)
        && QueryFullProcessImageNameW(process, 0, path.data(), &length);
    CloseHandle(process);
    if (!ok) {
        return std::nullopt;
    }
    ProcessIdentity identity;
    identity.startTime = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    identity.executable.assign(reinterpret_cast<const char16_t*>(path.data()), length);
    return identity;
}

} // namespace win32
