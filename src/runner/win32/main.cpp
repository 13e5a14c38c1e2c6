#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <objbase.h>

#include "command_line.h"
#include "console.h"
#include "engine_window.h"

namespace {

// The full path of this executable, however long; "" when Windows cannot say.
std::wstring executablePath()
{
    // Paths reach 32,767 characters at most, so the buffer stops growing there.
    constexpr size_t longestPath = 32768;
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= longestPath) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

// "data" beside the executable, never in the working folder: a shortcut's start folder or Downloads must not
// decide which library runs.
std::wstring dataFolder()
{
    const std::wstring executable = executablePath();
    const size_t separator = executable.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return {};
    }
    return executable.substr(0, separator + 1) + L"data";
}

void printLine(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int)
{
    // Libraries loaded by name come from the program's folder and System32, never the working folder or PATH.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // Stays loaded: the application finds it by module handle for its dark menus.
    LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
        attachConsoleWindow();
    }

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    const std::wstring data = dataFolder();
    EngineProject project(data.empty() ? nullptr : KorvEngineProjectCreate(data.c_str()));
    if (!project) {
        printLine((data.empty() ? std::string("the program's own folder") : toUtf8(data.c_str()))
                  + ": not a usable data folder");
        return 1;
    }
    const std::vector<std::string> arguments = commandLineArguments();
    std::vector<const char*> argumentTexts;
    for (const std::string& argument : arguments) {
        argumentTexts.push_back(argument.c_str());
    }
    KorvEngineProjectSetArguments(project.get(), static_cast<int>(argumentTexts.size()), argumentTexts.data());

    auto window = std::make_unique<EngineWindow>(std::move(project), toUtf8((data + L"\\app.dll").c_str()));
    if (!window->open(L"Korvandish", POINT{10, 10}, SIZE{1280, 720})) {
        printLine(window->error());
        window.reset();
        return 1;
    }
    window->setQuitWhenClosed(true);

    MSG message{};
    BOOL got = 0;
    // GetMessage answers -1 on failure: looping while it is non-zero would spin forever.
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    int code = static_cast<int>(message.wParam);
    if (got == -1) {
        printLine("message loop failed: " + std::to_string(GetLastError()));
        code = 1;
    }

    CoUninitialize();
    window.reset();
    return code;
}
