/*
 * Wraps two Windows text calls whose results need checking before use: the system folder's path
 * and the decoding of OEM bytes.
 */
#include "console.h"

#include <windows.h>

namespace win32 {

std::u16string systemFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    // When the buffer is too small the call returns the size it needs, so a length above MAX_PATH
    // means no path was written.
    if (length == 0 || length > MAX_PATH) {
        return u"C:\\Windows\\System32";
    }
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

std::optional<std::u16string> decodeOem(std::string_view bytes)
{
    // MultiByteToWideChar fails on a zero length, so empty input is answered first.
    if (bytes.empty()) {
        return std::u16string();
    }
    const int size = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::u16string text(static_cast<size_t>(needed), u'\0');
    if (MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, bytes.data(), size, reinterpret_cast<wchar_t*>(text.data()),
                            needed)
        != needed) {
        return std::nullopt;
    }
    return text;
}

} // namespace win32
