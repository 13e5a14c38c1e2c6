/*
 * Builds a snapshot of the user-space processes by walking /proc. The stat line of each numeric
 * folder supplies the parent pid and the flags, the exe link or comm file the name, and statm the
 * resident size. A process may end between these reads: without a stat line it is skipped, while a
 * later loss leaves an empty name or a zero size.
 */
#include "process_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "command_line.h"

namespace standin {

namespace {

namespace fs = std::filesystem;

constexpr unsigned long kernelThreadFlag = 0x00200000; // PF_KTHREAD

std::string readFirstLine(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string imageName(const fs::path& folder)
{
    std::error_code error;
    const fs::path exe = fs::read_symlink(folder / "exe", error);
    if (!error && !exe.empty()) {
        std::string name = exe.filename().string();
        // The kernel appends this to the link target once the file is unlinked, as after an
        // update: "/opt/app/tool (deleted)" must still give "tool".
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() && name.ends_with(deleted)) {
            name.resize(name.size() - deleted.size());
        }
        return name;
    }
    // The exe link of another user's process is usually unreadable; comm is readable but cut to 15
    // characters.
    return readFirstLine(folder / "comm");
}

} // namespace

std::vector<ProcessEntry> processTable()
{
    std::vector<ProcessEntry> table;
    const long pageKiB = ::sysconf(_SC_PAGESIZE) / 1024;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto pid = parsePid(entry.path().filename().string());
        if (!pid) {
            continue;
        }
        // The short name in /proc/N/stat sits in parentheses and may itself hold blanks and parentheses.
        const std::string stat = readFirstLine(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue; // ended while we looked
        }
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        int parentPid = 0;
        long long skip = 0;
        unsigned long flags = 0;
        // Between parent pid and flags stand process group, session, terminal and foreground
        // group; the last may be -1, so the skipped fields are read as signed.
        fields >> state >> parentPid >> skip >> skip >> skip >> skip >> flags;
        if (!fields || (flags & kernelThreadFlag) != 0) {
            continue;
        }
        ProcessEntry process{.pid = *pid, .parentPid = parentPid, .imageName = imageName(entry.path())};
        std::istringstream statm(readFirstLine(entry.path() / "statm"));
        long long sizePages = 0;
        long long residentPages = 0;
        statm >> sizePages >> residentPages;
        process.residentKiB = residentPages * pageKiB;
        table.push_back(std::move(process));
    }
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return table;
}

} // namespace standin
