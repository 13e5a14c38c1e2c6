#include "x_session.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace korvtest {

namespace {

// Long enough for a loaded machine to let go of what made the first start fail; short next to a suite.
constexpr int retryPauseMs = 500;
constexpr int stderrLinesShown = 5;

} // namespace

XSession::XSession(Options options)
{
    if (!startServer()) {
        return;
    }
    if (options.windowManager && !startWindowManager()) {
        return;
    }
}

bool XSession::startServer()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            pauseBeforeRetry();
        }
        m_server.setProgram(QStringLiteral("Xvfb"));
        // The server writes its display number to descriptor 1 once it accepts clients. Without -noreset it
        // starts over whenever its last client leaves and drops every connection still saying hello: a tool
        // polling for the window manager would throw out openbox connecting at that moment.
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1920x1080x24")});
        m_server.setStandardErrorFile(m_logs.filePath(QStringLiteral("Xvfb.log")));
        m_server.start();
        if (!m_server.waitForStarted(10000)) {
            m_error = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
            return false;
        }
        QByteArray number;
        // As for openbox below: a loaded machine can hold the server's start for many seconds.
        const QDeadlineTimer deadline(60000);
        while (!number.contains('\n') && !deadline.hasExpired() && m_server.state() == QProcess::Running) {
            m_server.waitForReadyRead(200);
            number += m_server.readAllStandardOutput();
        }
        if (number.contains('\n')) {
            m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
            m_error.clear();
            return true;
        }
        if (m_server.state() != QProcess::NotRunning) {
            m_error = QStringLiteral("Xvfb gave no display within 60 s");
            return false;
        }
        m_error = endedText(m_server, QStringLiteral("ended before it gave a display"));
    }
    return false;
}

bool XSession::startWindowManager()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            pauseBeforeRetry();
        }
        if (!startChild(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")})) {
            return false;
        }
        int code = -1;
        // A loaded machine (a full parallel test run) can keep openbox from starting for many seconds.
        const bool settled = QTest::qWaitFor(
            [&] {
                tool(QStringLiteral("wmctrl"), {QStringLiteral("-m")}, &code);
                return code == 0 || m_windowManager.state() == QProcess::NotRunning;
            },
            60000);
        if (settled && code == 0) {
            m_error.clear();
            return true;
        }
        if (m_windowManager.state() != QProcess::NotRunning) {
            m_error = QStringLiteral("openbox did not take the display within 60 s");
            return false;
        }
        m_error = endedText(m_windowManager, QStringLiteral("ended before it took the display"));
    }
    return false;
}

XSession::~XSession()
{
    stop(m_tray);
    stop(m_windowManager);
    stop(m_server);
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

bool XSession::startTray()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            pauseBeforeRetry();
        }
        if (startTrayOnce()) {
            return true;
        }
        if (m_tray.state() != QProcess::NotRunning) {
            return false;
        }
    }
    return false;
}

bool XSession::startTrayOnce()
{
    if (!startChild(m_tray, QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                     QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
                     QStringLiteral("true")})) {
        return false;
    }
    bool shown = false;
    const bool settled = QTest::qWaitFor(
        [&] {
            shown = !tool(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("trayer")})
                         .isEmpty();
            return shown || m_tray.state() == QProcess::NotRunning;
        },
        20000);
    if (settled && shown) {
        m_error.clear();
        return true;
    }
    m_error = m_tray.state() == QProcess::NotRunning
        ? endedText(m_tray, QStringLiteral("ended before it showed its window"))
        : QStringLiteral("trayer showed no window within 20 s");
    return false;
}

void XSession::stopTray()
{
    stop(m_tray);
}

QString XSession::tool(const QString& program, const QStringList& arguments, int* exitCode) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    process.waitForFinished(20000);
    if (exitCode) {
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool XSession::startChild(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProcessEnvironment(environment());
    // Both channels, kept in a file (a pipe nobody reads while a test runs could fill) for the report of an early
    // end: openbox says why it gave up on its standard output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(m_logs.filePath(program + QStringLiteral(".log")));
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        m_error = program + QStringLiteral(" did not start: ") + process.errorString();
        return false;
    }
    return true;
}

QString XSession::endedText(const QProcess& process, const QString& what) const
{
    const QString program = QFileInfo(process.program()).fileName();
    const QString code =
        process.exitStatus() == QProcess::NormalExit ? QString::number(process.exitCode()) : QStringLiteral("crashed");
    QFile log(m_logs.filePath(program + QStringLiteral(".log")));
    QStringList lines;
    if (log.open(QIODevice::ReadOnly)) {
        lines = QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    const QString last = lines.isEmpty()
        ? QStringLiteral("nothing in its output")
        : lines.mid(qMax(0, lines.size() - stderrLinesShown)).join(QStringLiteral(" | "));
    return program + QLatin1Char(' ') + what + QStringLiteral(" (exit code ") + code + QStringLiteral("): ") + last;
}

void XSession::pauseBeforeRetry() const
{
    // A suite that passes shows nothing of an early end; this line keeps it in the suite's output.
    qWarning("%s; starting it once more", qPrintable(m_error));
    QTest::qWait(retryPauseMs);
}

void XSession::stop(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

} // namespace korvtest
