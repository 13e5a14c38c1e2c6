#include "wine_prefix.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

namespace korvtest {

WinePrefix::WinePrefix(Options options)
    : m_wine(QStandardPaths::findExecutable(QStringLiteral("wine")))
    , m_wineboot(QStandardPaths::findExecutable(QStringLiteral("wineboot")))
    , m_wineserver(QStandardPaths::findExecutable(QStringLiteral("wineserver")))
    , m_environment(std::move(options.environment))
{
    if (m_wine.isEmpty() || m_wineboot.isEmpty() || m_wineserver.isEmpty()) {
        m_missing = QStringLiteral("Wine is not installed: wine, wineboot and wineserver must be on PATH "
                                   "(scripts/setup installs them).");
        return;
    }
    QDir().mkpath(options.folder);
    m_environment.insert(QStringLiteral("WINEPREFIX"), QDir(options.folder).absolutePath());
    // mscoree and mshtml off: no Mono or Gecko installer dialog on the first boot; no menu entries in HOME.
    m_environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
    m_environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    m_environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    m_environment.remove(QStringLiteral("LC_ALL"));
    m_environment.remove(QStringLiteral("LC_CTYPE"));

    // A server left persistent by an interrupted run would keep an old environment; end it first.
    runServer({QStringLiteral("-k")}, 10000);
    runServer({QStringLiteral("-p")}, 10000);

    const int limitMs = int(std::chrono::milliseconds(options.bootLimit).count());
    QElapsedTimer clock;
    clock.start();
    QProcess boot;
    boot.setProcessEnvironment(m_environment);
    boot.setStandardOutputFile(QProcess::nullDevice());
    boot.start(m_wineboot, {QStringLiteral("--init")});
    if (!boot.waitForStarted(10000)) {
        m_unavailable = QStringLiteral("wineboot did not start: ") + boot.errorString();
        return;
    }
    if (!boot.waitForFinished(limitMs)) {
        boot.kill();
        boot.waitForFinished(5000);
        m_unavailable = QStringLiteral("wineboot --init did not finish within %1 s").arg(options.bootLimit.count());
        return;
    }
    m_bootTime = std::chrono::milliseconds(clock.elapsed());
    if (boot.exitStatus() != QProcess::NormalExit || boot.exitCode() != 0) {
        m_unavailable = QStringLiteral("wineboot --init failed (exit code %1): %2")
                            .arg(boot.exitCode())
                            .arg(QString::fromLocal8Bit(boot.readAllStandardError()).trimmed().right(400));
        return;
    }
    // One Wine program kept running for the suite: when the last one ends, Wine winds down its services and
    // desktop, and a program started meanwhile waits some 10 s for them (CoInitialize's RpcSs start times out).
    m_keeper.setProcessEnvironment(m_environment);
    m_keeper.setStandardOutputFile(QProcess::nullDevice());
    m_keeper.setStandardErrorFile(QProcess::nullDevice());
    m_keeper.start(m_wine, {QStringLiteral("cmd.exe")});
    m_keeper.waitForStarted(10000);
}

WinePrefix::~WinePrefix()
{
    if (!m_missing.isEmpty()) {
        return;
    }
    // Ends every Wine process of this prefix, the persistent server included.
    runServer({QStringLiteral("-k")}, 20000);
    m_keeper.waitForFinished(10000);
}

bool WinePrefix::runServer(const QStringList& arguments, int limitMs) const
{
    QProcess server;
    server.setProcessEnvironment(m_environment);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(m_wineserver, arguments);
    return server.waitForFinished(limitMs) && server.exitStatus() == QProcess::NormalExit && server.exitCode() == 0;
}

} // namespace korvtest
