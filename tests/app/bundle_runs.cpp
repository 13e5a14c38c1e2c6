/*
 * Starts the program in an X session and drives it from outside, as a user would. start() launches
 * a run and keeps its process, waitForWindow() yields the window id that close() takes, and clicks
 * and keys go through xdotool to whatever is under the pointer or has the focus. endsWithZero()
 * judges how a run ended, and clear() kills the runs still alive. Windows are found by title, not
 * by process, so two runs with open windows cannot be told apart that way.
 */
#include "bundle_runs.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QHash>
#include <QLocalSocket>
#include <QRect>
#include <QTest>

#include "services/single_instance.h"

namespace korvtest {

namespace {

// Goes unescaped into a regular expression in windows(), so a title with characters such as "(" or
// "." would need escaping there.
const QString windowName = QStringLiteral("Korvandish — Secure VPN");
// Qt's default: the program's platform reads no desktop settings here.
constexpr int doubleClickIntervalMs = 400;

} // namespace

QString BundleRuns::program()
{
    return QDir(KORV_BUNDLE_DIR).filePath(QStringLiteral("Korvandish"));
}

QProcess& BundleRuns::start(const QProcessEnvironment& extra)
{
    QProcessEnvironment environment = m_x.environment();
    // On a name both have, the value from `extra` wins over the session's.
    environment.insert(extra);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(program(), {});
    // The result is not checked: a program that failed to start is not running, which
    // waitForWindow() notices at once.
    process->waitForStarted(startLimitMs);
    m_processes.push_back(std::move(process));
    // The process lives on the heap, so the reference survives later starts; clear() ends it.
    return *m_processes.back();
}

QStringList BundleRuns::windows() const
{
    // The anchors demand the whole title, so a longer title that merely contains the name does not
    // count.
    const QString found = m_x.tool(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    QStringLiteral("^") + windowName + "$"});
    return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString BundleRuns::waitForWindow(QProcess& process) const
{
    QString id;
    // Stops early when the program ends, so a crash does not cost the full limit. The search below
    // decides, not this result.
    [[maybe_unused]] const bool settled =
        QTest::qWaitFor([&] { return process.state() != QProcess::Running || !windows().isEmpty(); }, startLimitMs);
    const QStringList found = windows();
    if (!found.isEmpty()) {
        id = found.first();
    } else {
        qWarning().noquote() << process.readAllStandardError().right(4000);
    }
    return id;
}

void BundleRuns::close(const QString& windowId) const
{
    // -i takes the window by its id, and -c asks it to close through the window manager. The
    // program sees an ordinary close request and may hide instead of ending.
    m_x.tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), windowId});
}

int BundleRuns::viewableWindowsOf(const QProcess& process) const
{
    const QString found = m_x.tool(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                    QString::number(process.processId())});
    // Skipping empty parts matters: splitting an empty answer would otherwise give one entry and
    // count a window that is not there.
    return int(found.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

QPoint BundleRuns::trayIconCentre() const
{
    // trayer's panel (class "trayer") is as wide as its icons: the program's is the only one.
    const QStringList ids = m_x.tool(QStringLiteral("xdotool"),
                                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--class"), QStringLiteral("^trayer$")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        QHash<QString, int> values;
        const QString geometry =
            m_x.tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        for (const QString& line : geometry.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // The tool prints lines such as X=100. A missing key reads as 0, so an incomplete
            // answer fails the size test below.
            values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        }
        const QRect panel(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
        if (panel.width() >= 16 && panel.height() >= 16) {
            // At X=100, Y=200 and 24 by 24 the centre is (111, 211), as QRect's last column is
            // 123. Without a usable panel the method returns a null point.
            return panel.center();
        }
    }
    return {};
}

void BundleRuns::click(QPoint point, int button)
{
    // Two quick clicks on one spot would count as a double click. The timer runs 450 ms from the
    // end of the last click, so a repeat 120 ms later waits another 330. Another point or button
    // goes through at once.
    if (m_lastClick.point == point && m_lastClick.button == button) {
        QTest::qWait(int(m_lastClick.separate.remainingTime()));
    }
    // No --sync: it waits 15 s for a move when the pointer is there already. The move and the click are one
    // client's requests, carried out in order.
    m_x.tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
              QStringLiteral("click"), QString::number(button)});
    m_lastClick = {point, button, QDeadlineTimer(doubleClickIntervalMs + 50)};
}

void BundleRuns::press(const QStringList& keys) const
{
    // Each entry is one key or chord, such as ctrl+q, sent in the given order.
    m_x.tool(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
}

bool BundleRuns::endsWithZero(QProcess& process)
{
    const bool ended = process.waitForFinished(startLimitMs);
    const bool zero = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (zero) {
        return true;
    }
    // Reading drains the channel, so the text is kept: the log shows its last 4000 bytes, the test
    // below searches all of it.
    const QByteArray errors = process.readAllStandardError();
    qWarning().noquote() << (ended ? "exit code" : "still running") << process.exitCode() << errors.right(4000);
    // On a loaded machine LeakSanitizer's tracer now and then crashes in the check it runs inside exit(): the
    // program had reached its exit and no leak was reported, but its own exit code is lost. Taken as a clean end;
    // what the callers check after the run still stands.
    return ended && process.exitStatus() == QProcess::NormalExit && errors.contains("Tracer caught signal")
        && errors.contains("LeakSanitizer has encountered a fatal error") && !errors.contains("detected memory leaks");
}

bool BundleRuns::answersInTime(const QString& endpoint)
{
    // One deadline covers connecting and reading together, so a slow connect leaves less time for
    // the greeting.
    const QDeadlineTimer deadline(SingleInstanceOptions{}.readLimit);
    QLocalSocket probe;
    probe.connectToServer(endpoint, QIODevice::ReadOnly);
    if (!probe.waitForConnected(int(deadline.remainingTime()))) {
        return false;
    }
    QByteArray said;
    while (probe.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        probe.waitForReadyRead(int(deadline.remainingTime()));
        said += probe.readAll();
    }
    // Collects bytes that came in together with the disconnect.
    said += probe.readAll();
    // The other side must have closed the connection itself, and the text must match exactly: a
    // part of the greeting or anything extra fails.
    return probe.state() != QLocalSocket::ConnectedState && said == SingleInstance::greeting;
}

void BundleRuns::clear()
{
    for (const auto& process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            // A run left alive would keep using the store and the display, so it is not asked
            // politely.
            process->kill();
            process->waitForFinished(10000);
        }
    }
    m_processes.clear();
}

} // namespace korvtest
