#pragma once

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

#include "services/command_runner.h"

struct AutoStartOptions
{
    // How long each `reg` may take; one that does not answer in time tells nothing.
    std::chrono::milliseconds commandLimit = CommandRunner::defaultLimit;
};

// Launch at login: the value "Korvandish" under the current user's Run key, written and read with `reg`; a
// legacy startup shortcut of older versions also counts, and disabling removes it.
class AutoStart
{
public:
    static const QString runKey;
    static const QString valueName;

    // The startup entry is present; false when that cannot be told.
    static QCoro::Task<bool> isEnabled(AutoStartOptions options = {});
    // Writes or deletes the entry; true when it then reads back as asked.
    static QCoro::Task<bool> setEnabled(bool enable, AutoStartOptions options = {});

    // The program the entry starts; the running executable (the runner, also when asked from the library)
    // unless a test says otherwise.
    static void setExecutablePath(std::optional<QString> path);
    static QString executablePath();

    // The legacy shortcut in the user's Startup folder; nothing without an absolute APPDATA.
    static std::optional<QString> windowsStartupShortcut();

private:
    enum class Presence { present, absent, unknown };

    static QCoro::Task<Presence> presence(AutoStartOptions options);
    static QCoro::Task<> setWindows(bool enable, AutoStartOptions options);

    static inline std::optional<QString> s_executablePath;
};
