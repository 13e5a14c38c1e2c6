#pragma once

namespace win32 {

// Asks the loaded uxtheme to draw this process's menus dark or light (ordinal 135 with 2 or 3), then lets open
// menus take up the mode (ordinal 136). Only from Windows 10 build 18362 on: before it, ordinal 135 is
// AllowDarkModeForApp(BOOL), which 3 would switch on. Nothing without a loaded uxtheme or those exports.
void setPreferredMenuMode(bool dark);

} // namespace win32
