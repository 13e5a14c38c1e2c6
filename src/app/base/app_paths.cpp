#include "app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace {

const QString productFolder = QStringLiteral("Korvandish");

} // namespace

AppPaths::Folders AppPaths::current()
{
    if (s_override) {
        return *s_override;
    }
    // On Windows both are the user's local application data; elsewhere the XDG config and data homes.
    const QString appData =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(productFolder);
    const QString support =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(productFolder);
    return {.appData = appData, .support = support, .logs = QDir(support).filePath(QStringLiteral("logs"))};
}

QString AppPaths::appDataDir()
{
    return current().appData;
}

QString AppPaths::supportDir()
{
    return current().support;
}

QString AppPaths::logsDir()
{
    return current().logs;
}

QString AppPaths::supportPath(const QString& name)
{
    return QDir::toNativeSeparators(QDir(supportDir()).filePath(name));
}

void AppPaths::override(const Folders& folders)
{
    s_override = folders;
}

void AppPaths::clearOverride()
{
    s_override.reset();
}
