#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

// Administrator rights: VPN mode needs them, and the program can restart itself with them.
class Elevation
{
public:
    static bool isElevated();
    // Replaces the system's answer to `isElevated` (CI runs as root); nothing gives the system's answer again.
    static void overrideElevated(std::optional<bool> elevated);

    // Asks the system to start this program again with administrator rights. True when the elevated start
    // was accepted; false when the user declined or it failed.
    static QCoro::Task<bool> relaunchElevated();

private:
    static inline std::optional<bool> s_override;
};
