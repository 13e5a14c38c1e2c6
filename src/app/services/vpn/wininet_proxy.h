#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

// The WinINet half of the system proxy: the per-connection options of the default LAN connection, which
// running applications pick up at once (the registry values alone reach them only at their next start).
class WinInetProxy
{
public:
    // What WinINet has now: its per-connection flags and configuration script URL.
    struct Snapshot
    {
        quint32 flags = 0;
        QString autoConfigUrl;
    };

    // Direct and through `server`, bypassing `bypass`. True when WinINet accepted the options.
    static bool enable(const QString& server, const QString& bypass);
    // Direct only. True when WinINet accepted the options.
    static bool disable();
    // Exactly these flags, server, bypass list and configuration script URL. True when WinINet accepted them.
    static bool restore(quint32 flags, const QString& server, const QString& bypass, const QString& autoConfigUrl);

    static std::optional<Snapshot> snapshot();

    // Tells running applications that the settings changed; best effort.
    static void refresh();
};
