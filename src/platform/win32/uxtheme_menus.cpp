#include "uxtheme_menus.h"

#include <windows.h>

namespace {

constexpr DWORD firstBuildWithAppMode = 18362;

template<typename Function>
Function exportOf(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// RtlGetVersion tells the truth; GetVersionExW answers 6.2 to a program without a compatibility manifest.
DWORD windowsBuild()
{
    using RtlGetVersion = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) {
        return 0;
    }
    const auto getVersion = exportOf<RtlGetVersion>(ntdll, "RtlGetVersion");
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!getVersion || getVersion(&info) != 0) {
        return 0;
    }
    return info.dwBuildNumber;
}

} // namespace

namespace win32 {

void setPreferredMenuMode(bool dark)
{
    // The runner loaded it at start; a handle of our own would only hide that it did not.
    const HMODULE uxtheme = GetModuleHandleW(L"uxtheme.dll");
    if (!uxtheme || windowsBuild() < firstBuildWithAppMode) {
        return;
    }
    using SetPreferredAppMode = int(WINAPI*)(int);
    using FlushMenuThemes = void(WINAPI*)();
    if (const auto setMode = exportOf<SetPreferredAppMode>(uxtheme, MAKEINTRESOURCEA(135))) {
        setMode(dark ? 2 : 3);
    }
    if (const auto flush = exportOf<FlushMenuThemes>(uxtheme, MAKEINTRESOURCEA(136))) {
        flush();
    }
}

} // namespace win32
