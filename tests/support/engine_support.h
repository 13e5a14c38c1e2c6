#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "services/command_result.h"
#include "services/vpn/desktop_engine.h"

namespace korvtest {

// The bundle's stand-ins for the Windows commands (reg, tasklist, taskkill, where).
QString bundleFolder();

// Runs the bundle's `reg` with the arguments, waiting for it (tests only).
CommandResult reg(const QStringList& arguments);
// A value of the Internet Settings key as `reg query` prints it, or nothing when it is not set.
std::optional<QString> registryValue(const QString& name);
// What the Windows proxy reads now, by `reg query`: "on host:port" or "off".
QString windowsProxy();
// Sets the user's own Windows proxy, on.
void setUserProxy(const QString& hostPort);

// Writes an executable shell script.
bool writeScript(const QString& path, const QByteArray& body);
// A folder under `parent` of wrappers around the bundle's commands, for CommandRunner::setCommandFolder:
// `regBody` runs before the real `reg` (a refusal ends there: "exit 1"), `taskkillBody` replaces taskkill.
// Empty bodies leave the command as it is.
QString commandFolderWith(const QString& parent, const QByteArray& regBody, const QByteArray& taskkillBody = {});

// Tells the stand-in core what to do at its next starts (KORV_CORE_CUES; inline JSON or a file's path, read
// at every start).
void cueCore(const QByteArray& jsonOrPath);
// The running core's pid, from its pid file.
std::optional<qint64> corePid();
// Whether the process has set a terminate request aside (SIGTERM ignored), as a stubborn core does once it runs.
bool ignoresTerminate(qint64 pid);

// Engine timings short enough for tests on a loaded machine.
DesktopEngineSettings quickSettings();

} // namespace korvtest
