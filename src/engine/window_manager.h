#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QSize>
#include <QString>

// What the window manager applies once the top-level window is ready to show.
struct WindowOptions
{
    std::optional<QSize> size{}; // logical pixels
    bool center = false; // in the work area of the screen under the window
    std::optional<QColor> backgroundColor{};
    std::optional<QString> title{};
    bool titleBarHidden = false; // the application draws its own
};

// Receives the top-level window's events, each on a later turn of the event loop and only on a transition.
class WindowListener
{
public:
    virtual ~WindowListener() = default;
    virtual void onWindowClose() { } // a close request intercepted while close is prevented
    virtual void onWindowFocus() { }
    virtual void onWindowRestore() { } // left the minimised state
    virtual void onWindowMaximize() { }
    virtual void onWindowUnmaximize() { }
};

// The one way the application reaches its top-level window. Every call answers at once.
class WindowManager
{
public:
    virtual ~WindowManager() = default;

    // Applies the options on the next turn (while the window stays hidden), then calls `then`.
    virtual void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> then) = 0;
    // Not resizable fixes the normal size; maximising stays possible.
    virtual void setResizable(bool resizable) = 0;
    // While prevented, a close request reaches the listeners' onWindowClose instead of closing.
    virtual void setPreventClose(bool prevent) = 0;
    virtual bool isPreventClose() const = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // Leaves the minimised state, raises and activates the window.
    virtual void focus() = 0;
    virtual bool isMaximized() const = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void minimize() = 0;
    // Asks the window to close: with close prevented this is the close request, else the program ends.
    virtual void close() = 0;
    // Lets the system move the window with the pointer (call it while a button is held); false when refused.
    virtual bool startSystemMove() = 0;

    virtual void addListener(WindowListener* listener) = 0;
    virtual void removeListener(WindowListener* listener) = 0;
};
