// tasklist /FO CSV /NH [/FI "PID eq N"]: the running processes from /proc in Windows' CSV form.
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "process_table.h"

namespace {

using namespace standin;

// "12,345 K"
std::string memoryText(long long kib)
{
    const std::string digits = std::to_string(kib);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in when the digits still to come form whole groups of three. For 12345 that
        // is at i = 2, where three remain, giving "12,345"; the i > 0 test stops a leading comma
        // for 123.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text + " K";
}

// "PID eq N", blanks and case as the user likes.
std::optional<int> pidFilter(const std::string& filter)
{
    std::istringstream words(filter);
    std::string field;
    std::string op;
    std::string value;
    std::string extra;
    words >> field >> op >> value;
    // Fewer than three words leave the stream failed, and a fourth word makes the second read
    // succeed; both are refused. "PID eq 12" passes, "PID eq" and "PID eq 12 13" do not.
    if (!words || (words >> extra) || !sameText(field, "PID") || !sameText(op, "eq")) {
        return std::nullopt;
    }
    return parsePid(value);
}

int invalid(const std::string& argument)
{
    printErrorLine("ERROR: Invalid argument/option - '" + argument + "'.");
    printErrorLine("Type \"TASKLIST /?\" for usage.");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    bool csv = false;
    bool header = true;
    std::optional<int> onlyPid;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (sameText(arg, "/NH")) {
            header = false;
        } else if (sameText(arg, "/FO") && i + 1 < args.size()) {
            // The index moves to the value here, so the error names the value, not the option. An
            // /FO with nothing after it lands in the last branch instead.
            if (!sameText(args[++i], "CSV")) {
                return invalid(args[i]);
            }
            csv = true;
        } else if (sameText(arg, "/FI") && i + 1 < args.size()) {
            onlyPid = pidFilter(args[++i]);
            // An empty onlyPid later means no filter, so a filter that failed to parse has to stop
            // here or the whole table would be listed.
            if (!onlyPid) {
                printErrorLine("ERROR: The search filter cannot be recognized.");
                return 1;
            }
        } else {
            return invalid(arg);
        }
    }
    // CSV must be asked for, as no other layout is produced.
    if (!csv) {
        return invalid("/FO");
    }

    std::vector<std::string> lines;
    for (const auto& process : processTable()) {
        if (onlyPid && process.pid != *onlyPid) {
            continue;
        }
        lines.push_back("\"" + process.imageName + "\",\"" + std::to_string(process.pid) + "\",\"Console\",\"1\",\""
                        + memoryText(process.residentKiB) + "\"");
    }
    // No match still exits with 0, so a caller has to tell this line from a CSV row by its text.
    // It comes without the header, even when /NH was not given.
    if (lines.empty()) {
        printLine("INFO: No tasks are running which match the specified criteria.");
        return 0;
    }
    if (header) {
        printLine("\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"");
    }
    for (const auto& line : lines) {
        printLine(line);
    }
    return 0;
}
