#include "process_guard.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/signal_wait.h"
#include "services/command_runner.h"
#include "services/vpn/output_lines.h"
#include "win32/process_identity.h"

namespace {

using win32::ProcessIdentity;

// Says once that a watched process has finished or gone.
class ExitWatch : public QObject
{
    Q_OBJECT

signals:
    void ended();
};

// Windows process ids are 32-bit; anything past that is not ours.
constexpr qint64 maxPid = 0xFFFFFFFFLL;

// The recorded pid and, when it could be read at start, who that process was.
struct PidRecord
{
    qint64 pid = 0;
    std::optional<ProcessIdentity> identity;
};

QByteArray pidFileContent(qint64 pid)
{
    QByteArray content = QByteArray::number(pid) + '\n';
    if (const auto identity = win32::processIdentity(pid)) {
        content += QByteArray::number(static_cast<qulonglong>(identity->startTime)) + '\n'
            + QString::fromStdU16String(identity->executable).toUtf8() + '\n';
    }
    return content;
}

std::optional<PidRecord> readPidFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid > maxPid) {
        return std::nullopt;
    }
    PidRecord record{.pid = pid, .identity = std::nullopt};
    const qulonglong startTime = lines.value(1).trimmed().toULongLong(&ok);
    const QString executable = QString::fromUtf8(lines.value(2));
    if (ok && !executable.isEmpty()) {
        record.identity = ProcessIdentity{.startTime = startTime, .executable = executable.toStdU16String()};
    }
    return record;
}

} // namespace

ProcessGuard::ProcessGuard(QString name, ProcessGuardOptions options, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_options(options)
{ }

QString ProcessGuard::pidFilePath(const QString& name)
{
    return AppPaths::supportPath(name + QStringLiteral(".pid"));
}

QString ProcessGuard::sessionMarkerPath()
{
    return AppPaths::supportPath(QStringLiteral("tunnel.session"));
}

QCoro::Task<QProcess*> ProcessGuard::run(QString executable, QStringList arguments, ExitCallback onExit,
                                         LineCallback onLine, QString workingFolder)
{
    QPointer<ProcessGuard> self(this);
    co_await stop();
    if (!self) {
        throw std::runtime_error("The core could not be started: the engine was shut down.");
    }
    auto* process = new QProcess(this);
    process->setProgram(executable);
    process->setArguments(arguments);
    process->setWorkingDirectory(workingFolder);
#ifdef Q_OS_WIN
    process->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW: the core is a console program
    });
#endif
    auto out = std::make_shared<OutputLines>();
    auto err = std::make_shared<OutputLines>();
    const auto deliver = [onLine](const QStringList& lines) {
        for (const QString& line : lines) {
            if (onLine) {
                onLine(line);
            }
        }
    };
    connect(process, &QProcess::readyReadStandardOutput, this,
            [process, out, deliver] { deliver(out->feed(process->readAllStandardOutput())); });
    connect(process, &QProcess::readyReadStandardError, this,
            [process, err, deliver] { deliver(err->feed(process->readAllStandardError())); });
    connect(process, &QProcess::finished, this,
            [this, process, out, err, deliver](int exitCode, QProcess::ExitStatus status) {
                // All output before the exit callback, a last line without a break included.
                deliver(out->feed(process->readAllStandardOutput()));
                deliver(err->feed(process->readAllStandardError()));
                deliver(out->finish());
                deliver(err->finish());
                onFinished(process, exitCode, status);
            });

    // The child is current from the start on: a core that dies at once may finish before this coroutine
    // resumes, and its exit must still reach the callback.
    m_process = process;
    m_onExit = std::move(onExit);
    connect(process, &QProcess::started, this, [this, process] {
        if (m_process == process) {
            m_pid = process->processId();
            // Best effort: without the file only the sweep after a crash misses this core.
            AtomicFile::write(pidFilePath(m_name), pidFileContent(*m_pid));
        }
    });

    // The guard (and with it the process) may go while the start is awaited.
    const QPointer<QProcess> child(process);
    auto starting = qCoro(process);
    const bool started = co_await starting.start(QIODevice::ReadOnly);
    if (!self || !child) {
        throw std::runtime_error("The core could not be started: the engine was shut down.");
    }
    if (!started) {
        const QString reason = process->error() == QProcess::FailedToStart
            ? QStringLiteral("the file is missing or cannot be run")
            : QStringLiteral("it did not start in time");
        if (m_process == process) {
            m_process.clear();
            m_pid.reset();
            m_onExit = {};
        }
        process->deleteLater();
        throw std::runtime_error(QStringLiteral("The core %1 could not be started: %2.")
                                     .arg(QDir::toNativeSeparators(executable), reason)
                                     .toStdString());
    }
    co_return process;
}

void ProcessGuard::onFinished(QProcess* process, int exitCode, QProcess::ExitStatus status)
{
    process->deleteLater();
    if (process != m_process) {
        // A child that `stop` gave up on has ended after all: its pid file is stale unless another runs.
        if (!m_process) {
            QFile::remove(pidFilePath(m_name));
        }
        return;
    }
    m_process.clear();
    m_pid.reset();
    QFile::remove(pidFilePath(m_name));
    // A crash (a signal on Unix) is never reported as success.
    const int code = status == QProcess::CrashExit && exitCode == 0 ? 1 : exitCode;
    if (const ExitCallback onExit = std::exchange(m_onExit, {})) {
        onExit(code);
    }
}

QCoro::Task<bool> ProcessGuard::waitForExit(QPointer<QProcess> process, std::chrono::milliseconds limit)
{
    if (!process || process->state() == QProcess::NotRunning) {
        co_return true;
    }
    // Awaited on an object of this frame, not on the process: the exit handler deletes the process, and an
    // awaited signal's resumption is dropped with its sender.
    ExitWatch watch;
    QObject::connect(process, &QProcess::finished, &watch, &ExitWatch::ended);
    QObject::connect(process, &QObject::destroyed, &watch, &ExitWatch::ended);
    QCoro::Task<std::optional<std::tuple<>>> waiting = qCoro(&watch, &ExitWatch::ended, limit);
    const std::optional<std::tuple<>> ended = co_await std::move(waiting);
    co_return ended.has_value() || !process || process->state() == QProcess::NotRunning;
}

QCoro::Task<bool> ProcessGuard::stop()
{
    QPointer<QProcess> process = m_process;
    std::optional<qint64> pid = m_pid;
    m_process.clear();
    m_pid.reset();
    m_onExit = {};
    const QString pidFile = pidFilePath(m_name);
    const QPointer<ProcessGuard> self(this);
    if (!process) {
        // Without a child the file is not this guard's to remove: another instance's core, or a stubborn one of
        // ours left for the next start's sweep (and tried once more below).
        if (m_stopping > 0) {
            while (self && m_stopping > 0) {
                co_await nextSignal(this, &ProcessGuard::stopEnded);
            }
            // Read now, not at the signal: the resumption is queued, and the core may have ended meanwhile.
            co_return !self || !strayPid();
        }
        if (!strayPid()) {
            co_return true;
        }
        process = m_stray;
        pid = process->processId();
    }
    if (process->state() == QProcess::NotRunning) {
        QFile::remove(pidFile);
        co_return true;
    }
    ++m_stopping;
    // On Windows this posts WM_CLOSE, which a console core ignores: there the kill below is the usual path.
    process->terminate();
    bool gone = co_await waitForExit(process, m_options.terminateWait);
    if (!gone && pid) {
        co_await killTree(*pid, m_name);
        gone = co_await waitForExit(process, m_options.killWait);
    }
    if (gone && (!self || !m_process)) {
        QFile::remove(pidFile);
    }
    if (self) {
        --m_stopping;
        if (!gone) {
            m_stray = process;
        } else if (m_stray == process) {
            m_stray.clear();
        }
        emit stopEnded();
    }
    co_return gone;
}

std::optional<qint64> ProcessGuard::strayPid() const
{
    if (m_stray && m_stray->state() != QProcess::NotRunning) {
        return m_stray->processId();
    }
    return std::nullopt;
}

QCoro::Task<bool> ProcessGuard::windowsPidMatches(qint64 pid, QString name)
{
    // Arguments are named first: g++ 12 mishandles temporaries inside a co_await expression.
    const QString program = CommandRunner::windowsCommand(WindowsCommand::tasklist);
    const QStringList arguments{QStringLiteral("/FI"), QStringLiteral("PID eq %1").arg(pid), QStringLiteral("/NH"),
                                QStringLiteral("/FO"), QStringLiteral("CSV")};
    const CommandResult result = co_await CommandRunner::run(program, arguments);
    const std::optional<QString> output = result.outputText();
    co_return result.succeeded() && output && output->toLower().contains(name.toLower());
}

QCoro::Task<> ProcessGuard::killTree(qint64 pid, QString name)
{
    QCoro::Task<bool> matching = windowsPidMatches(pid, name);
    const bool matches = co_await std::move(matching);
    if (!matches) {
        co_return;
    }
    const QString program = CommandRunner::windowsCommand(WindowsCommand::taskkill);
    const QStringList arguments{QStringLiteral("/PID"), QString::number(pid), QStringLiteral("/T"),
                                QStringLiteral("/F")};
    co_await CommandRunner::run(program, arguments);
}

void ProcessGuard::markSessionOpen()
{
    AtomicFile::write(sessionMarkerPath(), QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8());
    s_sessionOpen = true;
}

void ProcessGuard::markSessionClosed()
{
    // Only the marker this process wrote: one it found may be another instance's open tunnel.
    if (std::exchange(s_sessionOpen, false)) {
        QFile::remove(sessionMarkerPath());
    }
}

void ProcessGuard::consumeCrashMarker()
{
    QFile::remove(sessionMarkerPath());
}

QCoro::Task<> ProcessGuard::sweep(QString name, bool ours)
{
    const QString path = pidFilePath(name);
    const std::optional<PidRecord> record = ours ? readPidFile(path) : std::nullopt;
    // Only a process that is still the one recorded dies; a bare pid may by now belong to anyone.
    if (record && record->identity && win32::processIdentity(record->pid) == record->identity) {
        co_await killTree(record->pid, name);
    }
    QFile::remove(path);
}

QCoro::Task<> ProcessGuard::sweepOrphans()
{
    co_await sweep(QStringLiteral("sing-box"), true);
    // Never written by this program: removed, never trusted.
    co_await sweep(QStringLiteral("xray"), false);
}

#include "process_guard.moc"
