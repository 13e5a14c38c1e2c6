#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace standin {

// Windows commands compare switches and names without regard to case.
std::string lower(std::string_view text);
bool sameText(std::string_view a, std::string_view b);

// A whole decimal number in the range of a process id, nothing otherwise.
std::optional<int> parsePid(std::string_view text);

// Writes one line ending in CRLF, as Windows consoles do.
void printLine(std::string_view text);
void printErrorLine(std::string_view text);

} // namespace standin
