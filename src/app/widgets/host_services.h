#pragma once

#include <functional>

class UrlLauncher;
class WindowManager;

// What the views need of the program around them: the window, the browser and the end of the process. The
// root view gives it, with the `AppState`, to the shell, which passes it on to the pages that need it.
struct HostServices
{
    WindowManager& windowManager;
    // Absent when the platform has no launcher: actions that open a page then say so.
    UrlLauncher* urlLauncher = nullptr;
    // The root's end routine: removes the tray, lifts the close guard and ends the process with the code.
    std::function<void(int)> endProcess{};
};
