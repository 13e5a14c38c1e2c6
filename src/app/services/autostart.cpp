#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

const QString AutoStart::runKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString AutoStart::valueName = QStringLiteral("Korvandish");

namespace {

QCoro::Task<CommandResult> reg(QStringList arguments, AutoStartOptions options)
{
    co_return co_await CommandRunner::run(CommandRunner::windowsCommand(WindowsCommand::reg), std::move(arguments),
                                          options.commandLimit);
}

std::optional<QString> existingShortcut()
{
    const auto shortcut = AutoStart::windowsStartupShortcut();
    if (shortcut && QFileInfo(*shortcut).isFile()) {
        return shortcut;
    }
    return std::nullopt;
}

} // namespace

void AutoStart::setExecutablePath(std::optional<QString> path)
{
    s_executablePath = std::move(path);
}

QString AutoStart::executablePath()
{
    return s_executablePath.value_or(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
}

std::optional<QString> AutoStart::windowsStartupShortcut()
{
    // Read at each call: the environment is the user's, not the build's.
    const QString appData = qEnvironmentVariable("APPDATA");
    if (appData.isEmpty() || !QDir::isAbsolutePath(appData)) {
        return std::nullopt;
    }
    const QString path =
        QDir(appData).filePath(QStringLiteral("Microsoft/Windows/Start Menu/Programs/Startup/Korvandish.lnk"));
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

// A reg that did not run to its end tells nothing: reading that as "absent" would report a failed disable as
// done while the entry stays.
QCoro::Task<AutoStart::Presence> AutoStart::presence(AutoStartOptions options)
{
    if (existingShortcut()) {
        co_return Presence::present;
    }
    QStringList arguments{QStringLiteral("query"), runKey, QStringLiteral("/v"), valueName};
    const CommandResult result = co_await reg(std::move(arguments), options);
    if (!result.completed()) {
        co_return Presence::unknown;
    }
    co_return result.exitCode == 0 ? Presence::present : Presence::absent;
}

QCoro::Task<bool> AutoStart::isEnabled(AutoStartOptions options)
{
    const Presence found = co_await presence(options);
    co_return found == Presence::present;
}

// The exit codes are not read: the read-back afterwards decides.
QCoro::Task<> AutoStart::setWindows(bool enable, AutoStartOptions options)
{
    if (enable) {
        // One argument, quoted as Windows' Run entries are: no shell sees it, so "&", "%" and "^" stay as typed.
        const QString data = QLatin1Char('"') + executablePath() + QLatin1Char('"');
        QStringList add{QStringLiteral("add"), runKey,
                        QStringLiteral("/v"),  valueName,
                        QStringLiteral("/t"),  QStringLiteral("REG_SZ"),
                        QStringLiteral("/d"),  data,
                        QStringLiteral("/f")};
        co_await reg(std::move(add), options);
        co_return;
    }
    QStringList remove{QStringLiteral("delete"), runKey, QStringLiteral("/v"), valueName, QStringLiteral("/f")};
    co_await reg(std::move(remove), options);
    if (const auto shortcut = existingShortcut()) {
        QFile::remove(*shortcut);
    }
}

QCoro::Task<bool> AutoStart::setEnabled(bool enable, AutoStartOptions options)
{
    co_await setWindows(enable, options);
    const Presence found = co_await presence(options);
    if (found == Presence::unknown) {
        co_return false;
    }
    co_return (found == Presence::present) == enable;
}
