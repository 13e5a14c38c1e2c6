#pragma once

#include <string>
#include <vector>

// The arguments after the program path, in order, as UTF-8; empty when the command line cannot be split.
std::vector<std::string> commandLineArguments();

// "" for a null or empty text and for one that is not valid UTF-16 (a lone surrogate).
std::string toUtf8(const wchar_t* text);
