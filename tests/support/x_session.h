#pragma once

#include <memory>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace korvtest {

// A private X server (Xvfb, 1920×1080, no TCP) for one suite, optionally with a window manager (openbox) and a
// notification area (trayer). Children started with `environment()` use it through Qt's xcb platform. The server
// keeps its state when its last client leaves. A server, window manager or tray that ends before it is ready is
// started once more after a short pause (a loaded machine makes that happen now and then), with a warning; a
// second end is reported with its exit code and its last words.
class XSession
{
public:
    struct Options
    {
        bool windowManager = true;
    };

    explicit XSession(Options options);
    ~XSession();

    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Empty when everything started; else what failed.
    QString error() const { return m_error; }
    QString display() const { return m_display; }
    QProcessEnvironment environment() const;

    // False, with error() saying why, when trayer shows no window.
    bool startTray();
    void stopTray();

    // Runs an X tool (xdotool, wmctrl, xprop, xwininfo) on this display; its standard output, trimmed.
    QString tool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) const;

private:
    bool startServer();
    bool startWindowManager();
    bool startTrayOnce();
    bool startChild(QProcess& process, const QString& program, const QStringList& arguments);
    // "<program> <what> (exit code N): <last lines of its output>"
    QString endedText(const QProcess& process, const QString& what) const;
    // Warns with error() and waits a moment before a second start.
    void pauseBeforeRetry() const;
    void stop(QProcess& process);

    QTemporaryDir m_logs;
    QString m_error;
    QString m_display;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_tray;
};

} // namespace korvtest
