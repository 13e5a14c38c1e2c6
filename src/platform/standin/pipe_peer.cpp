// The peer of a Unix domain socket, from the kernel's record of who connected or listened.
#include "win32/pipe_peer.h"

#include <sys/socket.h>

namespace win32 {

std::optional<std::int64_t> endpointServerProcessId(std::intptr_t handle)
{
    struct ucred credentials
    {
    };
    socklen_t length = sizeof credentials;
    if (handle < 0 || ::getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || credentials.pid <= 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(credentials.pid);
}

} // namespace win32
