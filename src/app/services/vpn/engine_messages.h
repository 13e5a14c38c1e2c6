#pragma once

#include <QString>

#include "services/vpn/vpn_engine.h"

class ServerConfig;

// The sentences the engine gives the user. Each is final English; the core's own lines follow some of them.
class EngineMessages
{
public:
    // A REALITY destination that works on port 443, and one that does not.
    static const QString realityWorks;
    static const QString realityFails;

    // The sentence for a core that stopped, from its exit code and the last lines of its log.
    static QString diagnose(int exitCode, const QString& tail, TunnelMode mode);
    // A core that never opened its SOCKS port; `lines` are its last log lines.
    static QString startupFailure(TunnelMode mode, int socksPort, const QString& lines);
    static QString notSupported(const ServerConfig& server);
    static QString httpPortSilent(int socksPort, int httpPort, const QString& lines);
    static QString systemProxyNotSet(int httpPort);
    static QString noTraffic();
    static QString portInUse(int port);
    static QString invalidPort(int port);
    static QString didNotStop(qint64 pid);
};
