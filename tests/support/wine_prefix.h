#pragma once

#include <chrono>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace korvtest {

// One Wine prefix per build folder, booted for a suite on the suite's X server. Its wineserver and one idle
// Wine program stay up while the suite runs (each start would otherwise wait for them) and are ended with the
// object.
class WinePrefix
{
public:
    struct Options
    {
        QString folder;
        // The X session's environment; Wine draws on its display.
        QProcessEnvironment environment;
        std::chrono::seconds bootLimit{180};
    };

    explicit WinePrefix(Options options);
    ~WinePrefix();

    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    // Wine is not installed: a fault of the machine's setup, so the suite fails with this.
    QString missing() const { return m_missing; }
    // Wine is installed but the prefix did not come up: the suite skips with this reason.
    QString unavailable() const { return m_unavailable; }
    bool ready() const { return m_missing.isEmpty() && m_unavailable.isEmpty(); }

    QString wine() const { return m_wine; }
    // For every Wine process of the suite: the prefix, no installer dialogs, UTF-8, no debug chatter.
    QProcessEnvironment environment() const { return m_environment; }
    std::chrono::milliseconds bootTime() const { return m_bootTime; }

private:
    bool runServer(const QStringList& arguments, int limitMs) const;

    QString m_missing;
    QString m_unavailable;
    QString m_wine;
    QString m_wineboot;
    QString m_wineserver;
    QProcessEnvironment m_environment;
    std::chrono::milliseconds m_bootTime{};
    QProcess m_keeper;
};

} // namespace korvtest
