#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

namespace korvtest {

// A user of the bundle in the suite's HOME, which the bundle's runs share with the suite so that both read one
// store and one stand-in registry: the manual source with one server on a loopback listener, proxy mode with
// the system proxy and the kill switch, the stand-in core, free ports, the guards that probe the network off,
// and the user's own corporate proxy in the registry.
class BundleProfile
{
public:
    struct Settings
    {
        bool autoConnect = false;
        bool closeToTray = false;
        bool startMinimised = false;
    };

    static const QString corporateServer;
    // A double blank, as users type them: it must come back as it was.
    static const QString corporateBypass;

    BundleProfile();

    // Empty when the core was copied and the listener opened.
    QString error() const { return m_error; }
    // No store, support folder or registry any more; the user's proxy set anew. Call with no run alive.
    void reset() const;
    // Writes the store; false when the server did not go in.
    bool seed(Settings settings) const;
    void setAutoConnect(bool on) const;

    QString corePath() const { return m_corePath; }
    // What `windowsProxy` reads while the tunnel holds the user's proxy.
    QString localProxy() const;
    // The environment a run needs beside the session's: the stand-in core answers the fixed probe hosts itself.
    static QProcessEnvironment runEnvironment();
    // ProxyEnable, ProxyServer and ProxyOverride as `reg query` shows them; "(none)" for one not set.
    static QStringList proxyValues();
    // The same as the user had them before any run.
    static QStringList userProxyValues();

private:
    QTemporaryDir m_coreDir;
    QString m_corePath;
    QTcpServer m_server;
    quint16 m_httpPort = 0;
    quint16 m_socksPort = 0;
    QString m_error;
};

} // namespace korvtest
