// The identity of a process from /proc: field 22 of /proc/PID/stat (start time in clock ticks since boot) and
// the target of /proc/PID/exe.
#include "win32/process_identity.h"

#include <charconv>
#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

#include <QFile>
#include <QString>

namespace win32 {

std::optional<ProcessIdentity> processIdentity(std::int64_t pid)
{
    if (pid <= 0 || pid > INT_MAX) {
        return std::nullopt;
    }
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream statFile(folder + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat)) {
        return std::nullopt;
    }
    // The command name (field 2) may hold blanks and parentheses: count the fields after its last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    constexpr std::size_t startTimeIndex = 22 - 3; // field 22, counted from field 3
    if (fields.size() <= startTimeIndex) {
        return std::nullopt;
    }
    ProcessIdentity identity;
    const std::string& startTime = fields[startTimeIndex];
    const auto parsed = std::from_chars(startTime.data(), startTime.data() + startTime.size(), identity.startTime);
    if (parsed.ec != std::errc() || parsed.ptr != startTime.data() + startTime.size()) {
        return std::nullopt;
    }
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink((folder + "/exe").c_str(), path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return std::nullopt;
    }
    path.resize(static_cast<std::size_t>(length));
    identity.executable = QFile::decodeName(QByteArray::fromStdString(path)).toStdU16String();
    return identity;
}

} // namespace win32
