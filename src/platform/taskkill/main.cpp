// taskkill /PID N [/T] [/F]: ends a process, with /T its whole tree, as the process table showed it.
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <signal.h>

#include "command_line.h"
#include "process_table.h"

namespace {

using namespace standin;

int invalidSyntax()
{
    printErrorLine("ERROR: Invalid syntax.");
    printErrorLine("Type \"TASKKILL /?\" for usage.");
    return 1;
}

// The process and, with `tree`, its descendants, parents before children.
std::vector<ProcessEntry> targets(const std::vector<ProcessEntry>& table, const ProcessEntry& root, bool tree)
{
    // The list doubles as the work queue: children are appended while the index moves along it, so
    // it grows level by level. With 11 a child of 10 and 12 a child of 11, it goes {10}, {10, 11},
    // {10, 11, 12}. Without the tree flag the loop never runs and the root stays alone.
    std::vector<ProcessEntry> chosen{root};
    for (size_t next = 0; tree && next < chosen.size(); ++next) {
        for (const auto& process : table) {
            // An entry that names itself as its parent would otherwise be appended again and again
            // without end.
            if (process.parentPid == chosen[next].pid && process.pid != chosen[next].pid) {
                chosen.push_back(process);
            }
        }
    }
    return chosen;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<int> pids;
    bool tree = false;
    bool force = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // A trailing /PID with no value fails the bounds test and drops through to the syntax
        // error. Repeated /PID options add up.
        if (sameText(args[i], "/PID") && i + 1 < args.size()) {
            const auto pid = parsePid(args[++i]);
            if (!pid) {
                return invalidSyntax();
            }
            pids.push_back(*pid);
        } else if (sameText(args[i], "/T")) {
            tree = true;
        } else if (sameText(args[i], "/F")) {
            force = true;
        } else {
            return invalidSyntax();
        }
    }
    if (pids.empty()) {
        return invalidSyntax();
    }

    // One snapshot first: once parents die their children move to another parent.
    const std::vector<ProcessEntry> table = processTable();
    int status = 0;
    for (const int pid : pids) {
        // Points into the snapshot, which must stay unchanged while the pointer is in use.
        const ProcessEntry* root = nullptr;
        for (const auto& process : table) {
            if (process.pid == pid) {
                root = &process;
            }
        }
        if (!root) {
            printErrorLine("ERROR: The process \"" + std::to_string(pid) + "\" not found.");
            // Overwrites an earlier 1, and the remaining pids are still handled.
            status = 128;
            continue;
        }
        // Parents are signalled before their children so none can start new ones; Windows reports children
        // first.
        const std::vector<ProcessEntry> chosen = targets(table, *root, tree);
        std::vector<std::string> reports;
        for (const auto& process : chosen) {
            const std::string which = "The process with PID " + std::to_string(process.pid) + " (child process of PID "
                + std::to_string(process.parentPid) + ")";
            // A process that vanished after the snapshot gives ESRCH and counts as ended, for
            // instance a child that went down with its parent. errno is read only when kill()
            // failed.
            if (::kill(process.pid, force ? SIGKILL : SIGTERM) == 0 || errno == ESRCH) {
                reports.push_back("SUCCESS: " + which + " has been terminated.");
            } else {
                reports.push_back("ERROR: " + which + " could not be terminated.\r\nReason: Access is denied.");
                // Keeps an earlier 128, so a missing process outranks a refused one in the exit
                // status.
                status = status == 0 ? 1 : status;
            }
        }
        // The list holds parents first, so walking it backwards gives the children-first order of
        // the reports.
        for (auto report = reports.rbegin(); report != reports.rend(); ++report) {
            if (report->starts_with("SUCCESS")) {
                printLine(*report);
            } else {
                printErrorLine(*report);
            }
        }
    }
    return status;
}
