/*
 * Reads and writes the default LAN connection's proxy options through WinINet, loaded anew for
 * each call. Writing builds an option list over local strings, submits it, and sends the change
 * notices once it is accepted. Reading tries two forms of the flags in turn and copies the result
 * into the program's own strings.
 */
#include "wininet.h"

#include <vector>

#include <windows.h>
#include <wininet.h>

#include "module.h"

namespace win32 {

namespace {

using SetOption = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);
using QueryOption = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD);

// WinINet's field takes a non-const pointer, hence the mutable reference. The result points into
// the string's own buffer, so the string must outlive its use and not be resized.
LPWSTR wide(std::u16string& text)
{
    return reinterpret_cast<LPWSTR>(text.data());
}

void notify(SetOption setOption)
{
    // The changed notice goes before the refresh.
    setOption(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    setOption(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

} // namespace

bool setConnectionOptions(const ConnectionOptions& options)
{
    const Module library(L"wininet.dll");
    const auto setOption = library.get<SetOption>("InternetSetOptionW");
    if (!setOption) {
        return false;
    }
    // Own copies: the option list points into them until the call returns.
    std::u16string server = options.proxyServer;
    std::u16string bypass = options.proxyBypass;
    std::u16string url = options.autoConfigUrl.value_or(std::u16string());

    // The fourth entry exists only when a URL is given. Without it three options are sent and
    // WinINet's script URL is left alone; an empty URL that is present is sent and replaces it.
    std::vector<INTERNET_PER_CONN_OPTIONW> list(options.autoConfigUrl ? 4 : 3);
    list[0].dwOption = INTERNET_PER_CONN_FLAGS;
    list[0].Value.dwValue = options.flags;
    list[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    list[1].Value.pszValue = wide(server);
    list[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    list[2].Value.pszValue = wide(bypass);
    if (options.autoConfigUrl) {
        list[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
        list[3].Value.pszValue = wide(url);
    }

    INTERNET_PER_CONN_OPTION_LISTW optionList = {};
    optionList.dwSize = sizeof(optionList);
    optionList.pszConnection = nullptr; // the default LAN connection
    optionList.dwOptionCount = static_cast<DWORD>(list.size());
    optionList.dwOptionError = 0;
    optionList.pOptions = list.data();
    if (!setOption(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &optionList, sizeof(optionList))) {
        // Nothing was accepted, so no notices are sent.
        return false;
    }
    notify(setOption);
    return true;
}

std::optional<ConnectionState> queryConnectionState()
{
    const Module library(L"wininet.dll");
    const auto queryOption = library.get<QueryOption>("InternetQueryOptionW");
    if (!queryOption) {
        return std::nullopt;
    }
    // FLAGS_UI reports what the settings dialog shows (auto-detect included); older systems know only FLAGS.
    for (const DWORD flagsOption : {DWORD(INTERNET_PER_CONN_FLAGS_UI), DWORD(INTERNET_PER_CONN_FLAGS)}) {
        // Zeroed for each attempt, so nothing from a failed query carries over into the next.
        INTERNET_PER_CONN_OPTIONW options[2] = {};
        options[0].dwOption = flagsOption;
        options[1].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
        INTERNET_PER_CONN_OPTION_LISTW optionList = {};
        optionList.dwSize = sizeof(optionList);
        optionList.pszConnection = nullptr;
        optionList.dwOptionCount = 2;
        optionList.pOptions = options;
        DWORD size = sizeof(optionList);
        if (!queryOption(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &optionList, &size)) {
            continue;
        }
        ConnectionState state;
        state.flags = options[0].Value.dwValue;
        // A null pointer leaves the URL empty. Otherwise WinINet allocated the string and the
        // caller must release it with GlobalFree, after the text has been copied.
        if (options[1].Value.pszValue) {
            state.autoConfigUrl = reinterpret_cast<const char16_t*>(options[1].Value.pszValue);
            GlobalFree(options[1].Value.pszValue);
        }
        return state;
    }
    return std::nullopt;
}

void refreshSettings()
{
    const Module library(L"wininet.dll");
    if (const auto setOption = library.get<SetOption>("InternetSetOptionW")) {
        notify(setOption);
    }
}

} // namespace win32
