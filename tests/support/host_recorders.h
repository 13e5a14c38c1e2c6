#pragma once

#include <memory>

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include "plugins/url_launcher_plugin.h"
#include "recording_window_manager.h"
#include "widgets/host_services.h"

namespace korvtest {

// A stand-in `xdg-open` first on PATH for as long as it lives, recording every page the real launcher hands
// it, one per line.
class RecordingXdgOpen
{
public:
    RecordingXdgOpen();
    ~RecordingXdgOpen();
    RecordingXdgOpen(const RecordingXdgOpen&) = delete;
    RecordingXdgOpen& operator=(const RecordingXdgOpen&) = delete;

    // The pages opened so far, in order.
    QStringList opened() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

// The program around a view under test: the recording window manager, the real URL launcher over the
// recording xdg-open, and an end routine that records its codes.
class RecordingHost
{
public:
    RecordingWindowManager windowManager;
    RecordingXdgOpen xdgOpen;
    QtUrlLauncher launcher;
    QList<int> endCodes;

    // With `withLauncher` false the views get no launcher, as on a platform without one.
    HostServices services(bool withLauncher = true);
};

} // namespace korvtest
