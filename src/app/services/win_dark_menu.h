#pragma once

#include <optional>

// Native menus (the tray's context menu among them) in the application's brightness.
class WinDarkMenu
{
public:
    // Switches the menus to dark or light; nothing when that choice is already applied.
    static void apply(bool dark);
    // Forgets the applied choice (tests).
    static void reset() { s_applied.reset(); }

private:
    static inline std::optional<bool> s_applied;
};
