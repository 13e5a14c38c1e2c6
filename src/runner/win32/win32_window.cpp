/*
 * Creates and tears down a top-level window and routes its messages to the C++ object that opened
 * it. open() hands the object to CreateWindowExW, windowProcedure() stores it in the window's user
 * data at WM_NCCREATE, and later messages go from there to handleMessage(). Teardown starts either
 * in release() or with a WM_DESTROY from outside; both clear the user data, so the object is no
 * longer called. The window class is shared by the objects and registered on the first open().
 */
#include "win32_window.h"

#include <dwmapi.h>

#include "embedding_c.h"

namespace {

constexpr wchar_t windowClassName[] = L"KORVANDISH_RUNNER_WINDOW";
constexpr int applicationIconResource = 101;
// DWMWA_USE_IMMERSIVE_DARK_MODE, which older SDK headers lack.
constexpr DWORD immersiveDarkModeAttribute = 20;
constexpr wchar_t personalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Counts Win32Window objects, whether or not they have a window at the moment.
int liveWindows = 0;
bool classRegistered = false;

// Drops the fraction: at 120 DPI the scale is 1.25, so 1280 becomes 1600 and 10 becomes 12.
int scaled(LONG logical, double scale)
{
    return static_cast<int>(logical * scale);
}

// Present from Windows 10 1607 on; looked up so that a system without it still starts.
void enableNonClientDpiScaling(HWND window)
{
    HMODULE user32 = LoadLibraryExW(L"User32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!user32) {
        return;
    }
    using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND);
    // Through void(*)(): GetProcAddress's own type matches no real signature.
    const auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable) {
        enable(window);
    }
    // Balances the load above; user32 itself stays loaded for the program's own calls.
    FreeLibrary(user32);
}

void fillWithChild(HWND child, const RECT& frame)
{
    MoveWindow(child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
}

} // namespace

Win32Window::Win32Window()
{
    ++liveWindows;
}

Win32Window::~Win32Window()
{
    --liveWindows;
    release();
}

bool Win32Window::open(const std::wstring& title, POINT origin, SIZE size)
{
    // Lets one object be opened again. The object itself is in the live count, so the class stays
    // registered here.
    release();
    if (!registerWindowClass()) {
        setError("the window class could not be registered: error " + std::to_string(GetLastError()));
        return false;
    }

    const HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
    const double scale = KorvDesktopGetDpiForMonitor(monitor) / 96.0;
    // Stored in the object by the procedure's first message; hidden until the application shows it.
    const HWND window = CreateWindowExW(0, windowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, scaled(origin.x, scale),
                                        scaled(origin.y, scale), scaled(size.cx, scale), scaled(size.cy, scale),
                                        nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window) {
        setError("the window could not be created: error " + std::to_string(GetLastError()));
        return false;
    }
    applyTitleBarTheme(window);
    // On false the window stays in m_window until the next release(), which the destructor also
    // runs.
    return afterCreate();
}

void Win32Window::release()
{
    // Runs even when there is no window, so an override must bear repeated calls.
    beforeDestroy();
    if (m_window) {
        // Messages of the dying window must not reach this object, which may be half destroyed already (a
        // failed afterCreate, or the base destructor).
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (liveWindows == 0 && classRegistered) {
        UnregisterClassW(windowClassName, GetModuleHandleW(nullptr));
        classRegistered = false;
    }
}

void Win32Window::embedChild(HWND child)
{
    m_child = child;
    SetParent(child, m_window);
    fillWithChild(child, clientRect());
    SetFocus(child);
}

RECT Win32Window::clientRect() const
{
    RECT frame{};
    GetClientRect(m_window, &frame);
    return frame;
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // Later messages of this window (WM_NCDESTROY) go to the default procedure with their own handle.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // The window is already being destroyed: a null m_window keeps release() from calling
        // DestroyWindow again.
        m_window = nullptr;
        release();
        // Reached when the window is closed from outside. release() detaches the object before its
        // own DestroyWindow, so that path posts no quit message.
        if (m_quitWhenClosed) {
            PostQuitMessage(0);
        }
        return 0;
    case WM_DPICHANGED: {
        const auto* const suggested = reinterpret_cast<const RECT*>(lparam);
        // Takes the rectangle Windows suggests for the new DPI; a changed size brings WM_SIZE,
        // which refits the child.
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        // Null until embedChild() has run, and sizes can arrive before that.
        if (m_child) {
            fillWithChild(m_child, clientRect());
        }
        return 0;
    case WM_ACTIVATE:
        // The focus belongs to the child, so that keys reach the content and not the empty frame.
        if (m_child) {
            SetFocus(m_child);
        }
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applyTitleBarTheme(window);
        return 0;
    default:
        return DefWindowProcW(m_window, message, wparam, lparam);
    }
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* const create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* const that = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(that));
        enableNonClientDpiScaling(window);
        // Set here and not from the result of CreateWindowExW: messages arrive before that call
        // returns, and handleMessage() uses m_window.
        that->m_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Null before WM_NCCREATE (WM_GETMINMAXINFO comes earlier) and again once the object is
    // detached.
    if (auto* const that = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return that->handleMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Window::registerWindowClass()
{
    if (classRegistered) {
        return true;
    }
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(applicationIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = windowClassName;
    classRegistered = RegisterClassW(&windowClass) != 0;
    return classRegistered;
}

// Follows the user's "app mode": only the title bar is the system's to draw.
void Win32Window::applyTitleBarTheme(HWND window)
{
    DWORD lightTheme = 0;
    DWORD size = sizeof(lightTheme);
    // A missing value, or one that is not a DWORD, leaves the title bar as it is. 0 asks for a
    // dark bar, 1 for a light one.
    if (RegGetValueW(HKEY_CURRENT_USER, personalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme,
                     &size)
        != ERROR_SUCCESS) {
        return;
    }
    const BOOL dark = lightTheme == 0;
    DwmSetWindowAttribute(window, immersiveDarkModeAttribute, &dark, sizeof(dark));
}
