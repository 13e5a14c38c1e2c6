#pragma once

#include <optional>
#include <string>
#include <vector>

// Knobs of the stand-ins for the in-process Windows facilities, for tests.
namespace standin {

// Makes the stand-in WinINet refuse (or accept again) every change of the options.
void setWinInetRefusing(bool refusing);

// Puts the stand-in WinINet back into the state of a fresh Windows: direct, automatically detect settings.
void resetWinInet();

// The program the stand-in ShellExecuteW "runas" starts the file with; /usr/bin/pkexec unless set.
void setElevationHelper(const std::string& path);

// One call of the stand-in uxtheme: the export's ordinal and its argument, if it takes one.
struct UxthemeCall
{
    int ordinal = 0;
    std::optional<int> argument;

    bool operator==(const UxthemeCall&) const = default;
};

// The calls so far, oldest first, and a fresh start.
std::vector<UxthemeCall> uxthemeCalls();
void clearUxthemeCalls();

} // namespace standin
