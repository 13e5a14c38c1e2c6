#pragma once

#include <memory>
#include <vector>

#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "services/single_instance.h"
#include "x_session.h"

namespace korvtest {

// A connect of the sanitized bundle, core start included, on a loaded machine.
inline constexpr int connectLimitMs = 120000;

// Runs of the test build's bundle on one X session, as a user starts them: each a child process, found by its
// window's title, closed as a window manager closes it. Whatever still runs at `clear` is killed.
class BundleRuns
{
public:
    static constexpr int startLimitMs = 60000;

    explicit BundleRuns(XSession& x)
        : m_x(x)
    { }
    ~BundleRuns() { clear(); }

    BundleRuns(const BundleRuns&) = delete;
    BundleRuns& operator=(const BundleRuns&) = delete;

    static QString program();

    // Starts the bundle with the session's environment and `extra` on top of it.
    QProcess& start(const QProcessEnvironment& extra = {});
    // The ids of the program's viewable windows.
    QStringList windows() const;
    // The id of the program's window once it is viewable, or "" when it never came (its errors are printed).
    QString waitForWindow(QProcess& process) const;
    // Asks the window manager to close the window, as its close button does.
    void close(const QString& windowId) const;
    // How many windows of the run are viewable (its tray icon and an open menu included).
    int viewableWindowsOf(const QProcess& process) const;
    // The centre of the notification area's panel once an icon sits in it; none before (or with no tray).
    QPoint trayIconCentre() const;
    // Clicks the mouse button there. A second click of one button on one spot first waits out the double-click
    // interval, as two separate clicks of a user: Qt's tray icon takes the second press of a right double click
    // for nothing, so no menu would open.
    void click(QPoint point, int button);
    // Types the keys (xdotool's names) into whatever holds the keyboard.
    void press(const QStringList& keys) const;
    // True when the run ended by itself with exit code 0 within the start limit, or when only the sanitizer's
    // leak check at its exit crashed; else its errors are printed.
    static bool endsWithZero(QProcess& process);
    // True when the running instance answers a start's probe within the time a start waits for it. Right after
    // its window shows, the sanitized bundle's first frames hold its event loop for a second or more, so a start
    // then would run on its own instead of handing over.
    static bool answersInTime(const QString& endpoint = SingleInstance::endpointName());

    void clear();

private:
    XSession& m_x;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    struct Click
    {
        QPoint point;
        int button = 0;
        QDeadlineTimer separate;
    };
    Click m_lastClick;
};

} // namespace korvtest
