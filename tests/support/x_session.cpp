#include "x_session.h"

#include <QDeadlineTimer>
#include <QTest>

namespace korvtest {

XSession::XSession(Options options)
{
    m_server.setProgram(QStringLiteral("Xvfb"));
    // The server writes its display number to descriptor 1 once it accepts clients.
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1920x1080x24")});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(10000)) {
        m_error = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        return;
    }
    QByteArray number;
    const QDeadlineTimer deadline(20000);
    while (!number.contains('\n') && !deadline.hasExpired() && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(200);
        number += m_server.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        m_error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
        return;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    if (options.windowManager) {
        if (!startChild(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")})) {
            return;
        }
        int code = -1;
        // A loaded machine (a full parallel test run) can keep openbox from starting for many seconds.
        if (!QTest::qWaitFor(
                [&] {
                    tool(QStringLiteral("wmctrl"), {QStringLiteral("-m")}, &code);
                    return code == 0 || m_windowManager.state() == QProcess::NotRunning;
                },
                60000)
            || code != 0) {
            m_error = m_windowManager.state() == QProcess::NotRunning
                ? QStringLiteral("openbox ended before it took the display")
                : QStringLiteral("openbox did not take the display");
        }
    }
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
    if (!startChild(m_tray, QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                     QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
                     QStringLiteral("true")})) {
        return false;
    }
    return QTest::qWaitFor(
        [&] {
            return !tool(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("trayer")})
                        .isEmpty();
        },
        20000);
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
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        m_error = program + QStringLiteral(" did not start: ") + process.errorString();
        return false;
    }
    return true;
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
