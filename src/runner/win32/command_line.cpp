/*
 * Turns the process's own command line into UTF-8 strings without the program path. An argument
 * that cannot be converted stays in the list as "", so the later ones keep their place.
 */
#include "command_line.h"

#include <cwchar>

#include <windows.h>

#include <shellapi.h>

std::vector<std::string> commandLineArguments()
{
    int count = 0;
    wchar_t** const arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) {
        return {};
    }
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i) {
        result.push_back(toUtf8(arguments[i]));
    }
    LocalFree(arguments);
    return result;
}

std::string toUtf8(const wchar_t* text)
{
    if (!text) {
        return {};
    }
    const int textLength = static_cast<int>(std::wcslen(text));
    // Measures first. With an explicit length no terminator is counted: "é" gives 2. The flag
    // makes a lone surrogate fail instead of becoming U+FFFD.
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, textLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string converted(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, textLength, converted.data(), length, nullptr, nullptr)
        == 0) {
        return {};
    }
    return converted;
}
