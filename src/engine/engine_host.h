#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class Notifications;
class QWidget;
class ScreenInfo;
class Tray;
class UrlLauncher;
class WindowManager;

// What the engine hands the application's entry point: its arguments, its view and the plug-ins.
class EngineHost
{
public:
    virtual ~EngineHost() = default;

    // The command-line arguments without the program path, as given (an invalid one is "").
    virtual QStringList arguments() const = 0;
    virtual QString assetFolder() const = 0;
    // The widget the application builds in; it fills the window's client area.
    virtual QWidget* view() const = 0;

    // The plug-ins; null when one is not registered.
    virtual Notifications* notifications() const = 0;
    virtual ScreenInfo* screenInfo() const = 0;
    virtual Tray* tray() const = 0;
    virtual UrlLauncher* urlLauncher() const = 0;
    virtual WindowManager* windowManager() const = 0;

    // Runs `callback` once, after the first layout that follows the entry point's return (also while hidden).
    virtual void afterFirstFrame(std::function<void()> callback) = 0;
    // Ends the event loop with that exit code; teardown runs in order after it.
    virtual void exit(int code) = 0;
};

// The application's one exported function: extern "C" void korvandish_app_main_v1(EngineHost* host).
// The version in the name makes a mismatched application fail to resolve instead of misusing these classes.
using AppEntryPoint = void (*)(EngineHost* host);
inline constexpr char appEntryPointName[] = "korvandish_app_main_v1";
