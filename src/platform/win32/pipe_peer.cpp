/*
 * Asks Windows which process serves a named pipe, widening the id to a signed 64-bit value.
 */
#include "pipe_peer.h"

#include <windows.h>

namespace win32 {

std::optional<std::int64_t> endpointServerProcessId(std::intptr_t handle)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(handle), &pid)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(pid);
}

} // namespace win32
