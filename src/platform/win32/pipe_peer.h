#pragma once

#include <cstdint>
#include <optional>

namespace win32 {

// The process id of the server end of a connected local endpoint (GetNamedPipeServerProcessId of the pipe's
// handle; elsewhere the socket's peer credentials). Nothing when it cannot be told.
std::optional<std::int64_t> endpointServerProcessId(std::intptr_t handle);

} // namespace win32
