#pragma once

#include <string>

#include <windows.h>

// A top-level window of the runner's own class. Subclasses fill it after creation and clean up before it is
// destroyed; every message of the window reaches `handleMessage` of the object that opened it.
class Win32Window
{
public:
    Win32Window();
    // Leaves the live count first, so releasing the last window also unregisters the class.
    virtual ~Win32Window();

    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window hidden at `origin` with `size`, both logical units scaled by the DPI of the monitor
    // nearest to `origin`; false with `error()` when the class, the window or `afterCreate` fails.
    bool open(const std::wstring& title, POINT origin, SIZE size);
    // Destroys the window, if any; the class goes with the last live window object.
    void release();
    // Makes `child` the window's content, filling its client area.
    void embedChild(HWND child);
    RECT clientRect() const;
    // When set, destroying the window ends the message loop with 0.
    void setQuitWhenClosed(bool quit) { m_quitWhenClosed = quit; }
    std::string error() const { return m_error; }

protected:
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool afterCreate() { return true; }
    virtual void beforeDestroy() { }

    void setError(const std::string& error) { m_error = error; }

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static bool registerWindowClass();
    static void applyTitleBarTheme(HWND window);

    HWND m_window = nullptr;
    HWND m_child = nullptr;
    bool m_quitWhenClosed = false;
    std::string m_error;
};
