#include "engine_support.h"

#include <chrono>
#include <csignal>

#include <QDir>
#include <QFile>

#include "run_task.h"
#include "services/command_runner.h"
#include "services/vpn/process_guard.h"
#include "services/vpn/system_proxy.h"

using namespace std::chrono_literals;

namespace korvtest {

QString bundleFolder()
{
    return QStringLiteral(KORV_BUNDLE_DIR);
}

CommandResult reg(const QStringList& arguments)
{
    return runTask(CommandRunner::run(CommandRunner::windowsCommand(WindowsCommand::reg), arguments, 20s));
}

// A missing value and a failed command look the same here: any nonzero exit code gives nothing.
std::optional<QString> registryValue(const QString& name)
{
    const CommandResult result = reg({QStringLiteral("query"), SystemProxy::settingsKey, QStringLiteral("/v"), name});
    if (result.exitCode != 0) {
        return std::nullopt;
    }
    return SystemProxy::parseQueryValue(QString::fromUtf8(result.standardOutput), name);
}

QString windowsProxy()
{
    // The DWORD is compared as printed text, so "0x1" alone counts as on, and an unset value reads
    // as off. When on without a server, the result is "on ?".
    const bool on = registryValue(QStringLiteral("ProxyEnable")).value_or(QStringLiteral("0x0")) == "0x1";
    return on ? QStringLiteral("on ") + registryValue(QStringLiteral("ProxyServer")).value_or(QStringLiteral("?"))
              : QStringLiteral("off");
}

void setUserProxy(const QString& hostPort)
{
    // The server goes in before the enable flag, so the proxy is not switched on while still
    // naming an earlier host. The /f flag overwrites without a prompt.
    reg({"add", SystemProxy::settingsKey, "/v", "ProxyServer", "/t", "REG_SZ", "/d", hostPort, "/f"});
    reg({"add", SystemProxy::settingsKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"});
}

bool writeScript(const QString& path, const QByteArray& body)
{
    // Removing first gives the script a new file, so an old one's permissions or a symlink at that
    // path do not matter.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString commandFolderWith(const QString& parent, const QByteArray& regBody, const QByteArray& taskkillBody)
{
    // Counts across calls, giving commands-1, commands-2 and so on, so calls sharing a parent get
    // separate wrappers.
    static int made = 0;
    const QString folder = QDir(parent).filePath(QStringLiteral("commands-%1").arg(++made));
    QDir().mkpath(folder);
    for (const char* name : {"reg", "tasklist", "taskkill", "where"}) {
        const QString real = QDir(bundleFolder()).filePath(QString::fromLatin1(name));
        // With exec the real command replaces the shell and its exit code reaches the caller, and
        // "$@" keeps arguments with spaces whole. Nothing after a successful exec runs, so an
        // extra body has to come before this line.
        QByteArray body = "exec \"" + real.toUtf8() + "\" \"$@\"";
        if (QByteArray(name) == "reg" && !regBody.isEmpty()) {
            body = regBody + "\n" + body;
        }
        if (QByteArray(name) == "taskkill" && !taskkillBody.isEmpty()) {
            body = taskkillBody;
        }
        writeScript(QDir(folder).filePath(QString::fromLatin1(name)), body);
    }
    return folder;
}

void cueCore(const QByteArray& jsonOrPath)
{
    // Changes this process's environment, which children started later inherit; it stays set until
    // the next call.
    qputenv("KORV_CORE_CUES", jsonOrPath);
}

std::optional<qint64> corePid()
{
    QFile file(ProcessGuard::pidFilePath(QStringLiteral("sing-box")));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    bool ok = false;
    // An empty or non-numeric first line gives nothing, not 0, which kill() would take as the
    // caller's own process group.
    const qint64 pid = file.readLine().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(pid) : std::nullopt;
}

bool ignoresTerminate(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigIgn:")) {
            bool ok = false;
            const qulonglong ignored = line.mid(7).trimmed().toULongLong(&ok, 16);
            // The mask is hexadecimal, with signal n at bit n-1: SIGTERM is 15, so bit 14, and a
            // mask of 0000000000004000 gives true.
            return ok && (ignored & (1ULL << (SIGTERM - 1))) != 0;
        }
    }
    return false;
}

DesktopEngineSettings quickSettings()
{
    // Fields not assigned below keep the engine's defaults.
    DesktopEngineSettings settings;
    settings.portSpacing = 50ms;
    settings.trafficSpacing = 100ms;
    settings.trafficLimit = 3s;
    settings.socksWait = 5s;
    settings.httpWait = 3s;
    settings.guard.terminateWait = 1500ms;
    return settings;
}

} // namespace korvtest
