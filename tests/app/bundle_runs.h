#pragma once

#include <memory>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "x_session.h"

namespace korvtest {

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
    // True when the run ended by itself with exit code 0 within the start limit; else its errors are printed.
    static bool endsWithZero(QProcess& process);

    void clear();

private:
    XSession& m_x;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace korvtest
