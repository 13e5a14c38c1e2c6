#include "command_runner.h"

#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>

#include "base/signal_wait.h"
#include "services/executable_name.h"

#ifdef Q_OS_WIN
#include "win32/console.h"
#endif

namespace {

using namespace std::chrono_literals;

// How long a killed child may take to be reaped before we stop waiting for it.
constexpr auto reapLimit = 5s;

QString commandBaseName(WindowsCommand command)
{
    switch (command) {
    case WindowsCommand::reg:
        return QStringLiteral("reg");
    case WindowsCommand::tasklist:
        return QStringLiteral("tasklist");
    case WindowsCommand::taskkill:
        return QStringLiteral("taskkill");
    case WindowsCommand::where:
        return QStringLiteral("where");
    }
    return {};
}

// Frees the process once it is no longer running; a running QProcess must never be destroyed.
void release(QProcess* process)
{
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
    } else {
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
}

// One signal for "the child is no longer running": finished, or failed to start. QProcess's own stateChanged
// carries a private tag that coroutine signal awaiting cannot bind.
class ProcessEnd : public QObject
{
    Q_OBJECT

public:
    explicit ProcessEnd(QProcess* process)
        : QObject(process)
    {
        connect(process, &QProcess::finished, this, &ProcessEnd::ended);
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                emit ended();
            }
        });
    }

signals:
    void ended();
};

// Waits until the child is no longer running or the deadline passes; true when it ended.
QCoro::Task<bool> awaitEnd(QPointer<QProcess> process, ProcessEnd* end, QDeadlineTimer deadline)
{
    while (process && process->state() != QProcess::NotRunning) {
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (remaining <= 0ms) {
            co_return false;
        }
        // Named first: g++ 12 destroys a temporary inside a co_await expression twice. Not qCoro: its time-out
        // and an end queued just before it would both resume the wait.
        auto ending = nextSignal(end, &ProcessEnd::ended, remaining);
        co_await ending;
    }
    co_return true;
}

} // namespace

QCoro::Task<CommandResult> CommandRunner::run(QString program, QStringList arguments, std::chrono::milliseconds limit)
{
    CommandResult result;
    // A missing program is not started: never fall back to a lookup on PATH.
    const QFileInfo file(program);
    if (!file.isAbsolute() || !file.isFile() || !file.isExecutable()) {
        co_return result;
    }

    QPointer<QProcess> process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    // Commands that ask a question (`reg add` without "/f") read end-of-file and give up instead of hanging.
    process->setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= 0x08000000; }); // CREATE_NO_WINDOW
#endif

    auto failedToStart = std::make_shared<bool>(false);
    auto overflowed = std::make_shared<bool>(false);
    QObject::connect(process, &QProcess::errorOccurred, process, [failedToStart](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            *failedToStart = true;
        }
    });
    QObject::connect(process, &QProcess::started, process, [program, arguments] {
        if (s_observer) {
            s_observer(program, arguments);
        }
    });
    QProcess* raw = process.data();
    auto capture = [raw, overflowed](QByteArray& into, QByteArray chunk) {
        if (*overflowed) {
            return;
        }
        into.append(chunk);
        if (into.size() > streamCap) {
            *overflowed = true;
            raw->kill();
        }
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [raw, capture, &result] { capture(result.standardOutput, raw->readAllStandardOutput()); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [raw, capture, &result] { capture(result.standardError, raw->readAllStandardError()); });

    // Connected before the start: a failure to start may be reported from inside start().
    auto* end = new ProcessEnd(process);
    process->start(QIODevice::ReadOnly);
    auto waiting = awaitEnd(process, end, QDeadlineTimer(limit));
    const bool ended = co_await waiting;
    if (!ended) {
        result.timedOut = true;
        process->kill();
        auto reaping = awaitEnd(process, end, QDeadlineTimer(reapLimit));
        co_await reaping;
    }
    // The coroutine frame (and `result`) is about to go; nothing may append to it afterwards.
    QObject::disconnect(raw, &QProcess::readyReadStandardOutput, nullptr, nullptr);
    QObject::disconnect(raw, &QProcess::readyReadStandardError, nullptr, nullptr);

    if (*failedToStart) {
        release(raw);
        co_return CommandResult{};
    }
    result.started = true;
    if (!*overflowed && raw->state() == QProcess::NotRunning) {
        capture(result.standardOutput, raw->readAllStandardOutput());
        capture(result.standardError, raw->readAllStandardError());
    }
    result.overflowed = *overflowed;
    if (!result.timedOut && !result.overflowed) {
        result.crashed = raw->exitStatus() == QProcess::CrashExit;
        result.exitCode = result.crashed ? -1 : raw->exitCode();
    }
    if (result.overflowed) {
        result.standardOutput.truncate(streamCap);
        result.standardError.truncate(streamCap);
    }
    release(raw);
    co_return result;
}

QString CommandRunner::windowsCommand(WindowsCommand command)
{
    const QString name = executableName(commandBaseName(command));
#ifdef Q_OS_WIN
    if (!s_commandFolder) {
        return QDir(QString::fromStdU16String(win32::systemFolder())).filePath(name);
    }
#endif
    const QString folder = s_commandFolder.value_or(QCoreApplication::applicationDirPath());
    return QDir(folder).filePath(name);
}

void CommandRunner::setCommandFolder(std::optional<QString> folder)
{
    s_commandFolder = std::move(folder);
}

void CommandRunner::setObserver(Observer observer)
{
    s_observer = std::move(observer);
}

std::optional<QString> CommandRunner::decode(const QByteArray& bytes)
{
#ifdef Q_OS_WIN
    const auto text = win32::decodeOem(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!text) {
        return std::nullopt;
    }
    return QString::fromStdU16String(*text);
#else
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
#endif
}

#include "command_runner.moc"
