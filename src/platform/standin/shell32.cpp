/*
 * Answers the elevation calls on a Unix system: the effective user id decides who is an
 * administrator, and a helper program, replaceable through the setter, launches the file. The
 * setter and the launch share one path string.
 */
#include "win32/shell32.h"

#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QString>

#include "controls.h"

namespace {

std::string& elevationHelper()
{
    static std::string path = "/usr/bin/pkexec";
    return path;
}

} // namespace

namespace standin {

void setElevationHelper(const std::string& path)
{
    elevationHelper() = path;
}

} // namespace standin

namespace win32 {

bool isUserAnAdmin()
{
    return ::geteuid() == 0;
}

bool runElevated(const std::u16string& file, const std::u16string& folder)
{
    const QString helper = QString::fromStdString(elevationHelper());
    if (!QFileInfo(helper).isExecutable()) {
        return false;
    }
    // True means the helper started; whether the user then agrees is not known here.
    return QProcess::startDetached(helper, {QString::fromStdU16String(file)}, QString::fromStdU16String(folder));
}

} // namespace win32
