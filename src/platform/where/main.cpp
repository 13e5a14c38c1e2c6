// where PATTERN…: files matching each pattern in the working folder, then on PATH; `$VAR:PATTERN` searches
// only the folders in the variable VAR.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fnmatch.h>

#include "command_line.h"

namespace {

using namespace standin;
namespace fs = std::filesystem;

// Splits at colons and drops empty parts. "/bin::/usr" yields "/bin" from 0 to 4, nothing at 5,
// then "/usr" from 6 to 10, where min() turns the failed find into the end of the text. An empty
// value gives no folders.
std::vector<fs::path> folderList(const std::string& value)
{
    std::vector<fs::path> folders;
    size_t start = 0;
    while (start <= value.size()) {
        const size_t end = std::min(value.find(':', start), value.size());
        if (end > start) {
            folders.emplace_back(value.substr(start, end - start));
        }
        start = end + 1;
    }
    return folders;
}

std::vector<std::string> matches(const std::vector<fs::path>& folders, const std::string& pattern)
{
    std::vector<std::string> found;
    std::set<std::string> seen;
    for (const auto& folder : folders) {
        std::error_code error;
        // Made absolute so that "." and a PATH entry for the same folder produce equal paths once
        // normalized, which the duplicate check relies on.
        const fs::path absolute = fs::absolute(folder, error);
        if (error) {
            continue;
        }
        std::vector<std::string> inFolder;
        // A folder that cannot be opened sets the error and yields an empty range, so it is passed
        // over like one without matches.
        for (const auto& entry : fs::directory_iterator(absolute, error)) {
            std::error_code typeError;
            if (entry.is_regular_file(typeError)
                && ::fnmatch(pattern.c_str(), entry.path().filename().c_str(), FNM_PERIOD) == 0) {
                inFolder.push_back(entry.path().lexically_normal().string());
            }
        }
        // Directory order is unspecified, so names are sorted within a folder, while the folders
        // keep their search order.
        std::sort(inFolder.begin(), inFolder.end());
        for (auto& path : inFolder) {
            // The set keeps its own copy, which leaves the original free to be moved. The first
            // folder to yield a path decides its place.
            if (seen.insert(path).second) {
                found.push_back(std::move(path));
            }
        }
    }
    return found;
}

int invalidPattern()
{
    printErrorLine("ERROR: Invalid pattern is specified in \"path:pattern\" format.");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printErrorLine("ERROR: A search pattern must be specified.");
        return 2;
    }
    bool missing = false;
    std::vector<std::string> lines;
    for (const auto& arg : args) {
        // A leading slash is read as an option, so absolute paths are refused too. Nothing has
        // been printed yet, because results wait until all arguments have passed.
        if (arg.empty() || arg.starts_with('/')) {
            printErrorLine("ERROR: Invalid argument or option - '" + arg + "'.");
            printErrorLine("Type \"WHERE /?\" for usage.");
            return 2;
        }
        std::vector<fs::path> folders;
        std::string pattern = arg;
        if (arg.starts_with('$')) {
            const auto colon = arg.find(':');
            // A colon at index 1 means an empty variable name. For "$LIBS:a*" the colon is at 5,
            // so the name is the four characters from 1 and the pattern starts at 6.
            if (colon == std::string::npos || colon == 1) {
                return invalidPattern();
            }
            const char* value = std::getenv(arg.substr(1, colon - 1).c_str());
            if (!value) {
                return invalidPattern();
            }
            folders = folderList(value);
            pattern = arg.substr(colon + 1);
        } else {
            folders.emplace_back(".");
            const char* path = std::getenv("PATH");
            const auto onPath = folderList(path ? path : "");
            folders.insert(folders.end(), onPath.begin(), onPath.end());
        }
        // A pattern names files, never folders.
        if (pattern.empty() || pattern.find('/') != std::string::npos) {
            return invalidPattern();
        }
        const auto found = matches(folders, pattern);
        // One pattern without a match is enough for exit status 1, though the files found for the
        // others are still printed.
        missing = missing || found.empty();
        lines.insert(lines.end(), found.begin(), found.end());
    }
    for (const auto& line : lines) {
        printLine(line);
    }
    if (missing) {
        printErrorLine("INFO: Could not find files for the given pattern(s).");
        return 1;
    }
    return 0;
}
