/*
 * Both functions load shell32 for the length of one call and look up the export by name; a missing
 * library or export gives false.
 */
#include "shell32.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "module.h"

namespace win32 {

bool isUserAnAdmin()
{
    using IsUserAnAdminFunction = BOOL(WINAPI*)();
    const Module library(L"shell32.dll");
    const auto isAdmin = library.get<IsUserAnAdminFunction>("IsUserAnAdmin");
    return isAdmin && isAdmin() != 0;
}

bool runElevated(const std::u16string& file, const std::u16string& folder)
{
    using ShellExecuteFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    const Module library(L"shell32.dll");
    const auto shellExecute = library.get<ShellExecuteFunction>("ShellExecuteW");
    if (!shellExecute) {
        return false;
    }
    // ShellExecute may hand the verb to COM shell extensions; this thread needs COM of its own.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE result = shellExecute(nullptr, L"runas", reinterpret_cast<LPCWSTR>(file.c_str()), nullptr,
                                          reinterpret_cast<LPCWSTR>(folder.c_str()), SW_SHOWNORMAL);
    // Every successful CoInitializeEx needs its own CoUninitialize, S_FALSE included. It fails if
    // the thread already uses another COM mode, and then there is nothing to undo.
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    // ShellExecuteW returns a number dressed as a handle: values up to 32 are errors.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace win32
