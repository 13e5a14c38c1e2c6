#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win32 {

// The Windows system folder (GetSystemDirectoryW), where reg.exe and its kin live.
std::u16string systemFolder();

// Console output in the OEM code page as UTF-16; nothing when the bytes are not valid in it.
std::optional<std::u16string> decodeOem(std::string_view bytes);

} // namespace win32
