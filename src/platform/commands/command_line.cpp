#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace standin {

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool sameText(std::string_view a, std::string_view b)
{
    return lower(a) == lower(b);
}

std::optional<int> parsePid(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

void printLine(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\r\n", stdout);
}

void printErrorLine(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputs("\r\n", stderr);
}

} // namespace standin

#ifdef __SANITIZE_ADDRESS__
// A command lives for milliseconds and the suites start these thousands of times; in the sanitized build the leak
// scan at exit was most of each start's cost. Memory errors are still caught where they happen.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}
#endif
