#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ProcessGuardOptions
{
    std::chrono::milliseconds terminateWait{std::chrono::seconds(3)}; // for the exit after a terminate request
    std::chrono::milliseconds killWait{std::chrono::seconds(3)}; // for the exit after the tree was killed
};

// Owns the one child process of the proxy core: starts it with its output cut into lines, records it in a pid
// file, stops it (terminate, then kill its tree when it is still the core), and at start-up ends a core that
// a crashed run left behind. Also keeps the session marker of a connected tunnel.
class ProcessGuard : public QObject
{
    Q_OBJECT

public:
    using ExitCallback = std::function<void(int exitCode)>;
    using LineCallback = std::function<void(const QString& line)>;

    explicit ProcessGuard(QString name, ProcessGuardOptions options = {}, QObject* parent = nullptr);

    // Stops any previous child, then starts this one. Throws std::runtime_error naming the file when it
    // cannot start. Every output line arrives before `onExit`, which never runs for a child that `stop` ended;
    // a core that dies at once may reach `onExit` before this task completes, so keep the process in a QPointer.
    QCoro::Task<QProcess*> run(QString executable, QStringList arguments, ExitCallback onExit, LineCallback onLine,
                               QString workingFolder);
    // True when the child is gone (or there was none); false when it still runs after the kill, in which case
    // the pid file stays for the next start's sweep. A stop while an earlier one still ends its child waits for
    // it and answers its outcome, so nothing starts beside a core that is still going. Without a child, a core
    // that an earlier stop gave up on is stopped once more.
    QCoro::Task<bool> stop();

    bool hasChild() const { return m_process != nullptr; }
    std::optional<qint64> pid() const { return m_pid; }
    // The pid of a core that outlived a stop and still runs.
    std::optional<qint64> strayPid() const;

    static void markSessionOpen();
    static void markSessionClosed();
    static void consumeCrashMarker();
    // Ends cores recorded in leftover pid files, but only a process that is still the recorded one.
    static QCoro::Task<> sweepOrphans();

    static QString pidFilePath(const QString& name);
    static QString sessionMarkerPath();

signals:
    void stopEnded();

private:
    void onFinished(QProcess* process, int exitCode, QProcess::ExitStatus status);
    static QCoro::Task<bool> waitForExit(QPointer<QProcess> process, std::chrono::milliseconds limit);
    static QCoro::Task<bool> windowsPidMatches(qint64 pid, QString name);
    static QCoro::Task<> killTree(qint64 pid, QString name);
    static QCoro::Task<> sweep(QString name, bool ours);

    QString m_name;
    ProcessGuardOptions m_options;
    QPointer<QProcess> m_process;
    std::optional<qint64> m_pid;
    ExitCallback m_onExit;
    int m_stopping = 0; // stops still ending their child
    QPointer<QProcess> m_stray; // the core the last failed stop left running
    static inline bool s_sessionOpen = false;
};
