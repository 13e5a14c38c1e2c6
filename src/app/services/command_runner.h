#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "services/command_result.h"

// The Windows commands the program runs; each resolves to a fixed file, never to a PATH lookup.
enum class WindowsCommand { reg, tasklist, taskkill, where };

// Runs outside programs as child processes on the event loop: no shell, stdin closed, streams capped, a time
// limit after which the child is killed and reaped.
class CommandRunner
{
public:
    using Observer = std::function<void(const QString& program, const QStringList& arguments)>;

    // The limit for the Windows commands where no other one is given.
    static constexpr std::chrono::milliseconds defaultLimit = std::chrono::seconds(10);
    // Each of stdout and stderr; more output ends the command as a failure.
    static constexpr qsizetype streamCap = 1024 * 1024;

    static QCoro::Task<CommandResult> run(QString program, QStringList arguments,
                                          std::chrono::milliseconds limit = defaultLimit);

    // The full path of a Windows command: System32 on Windows, the bundled stand-in elsewhere.
    static QString windowsCommand(WindowsCommand command);

    // Where the stand-in commands live; the running executable's folder unless a test says otherwise.
    static void setCommandFolder(std::optional<QString> folder);

    // Hears every command once it has started.
    static void setObserver(Observer observer);

    // Console bytes as text: strict UTF-8 here, the OEM code page on Windows. Nothing for invalid bytes.
    static std::optional<QString> decode(const QByteArray& bytes);

private:
    static inline std::optional<QString> s_commandFolder;
    static inline Observer s_observer;
};
