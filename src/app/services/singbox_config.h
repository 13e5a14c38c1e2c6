#pragma once

#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "base/json_text.h"
#include "models/server_config.h"
#include "services/routing.h"

// Declared opaquely: vpn_engine.h holds AppRoute in its options and so includes this header.
namespace Vpn {
enum class TunnelMode : int;
enum class SplitMode : int;
} // namespace Vpn
using Vpn::SplitMode;
using Vpn::TunnelMode;

// A group of executables sent through another location than the chosen one.
struct AppRoute
{
    QStringList processes;
    ServerConfig server;
};

// The core cannot carry this server; what() is the user's text.
class UnsupportedOperation : public std::runtime_error
{
public:
    explicit UnsupportedOperation(const QString& text);
};

// The server's record or settings, or a setting of the user, cannot be written for the core; what() is the
// user's sentence.
class InvalidConfigInput : public std::runtime_error
{
public:
    explicit InvalidConfigInput(const QString& sentence);
};

// Turns one server and the options of one connect into the core's configuration. One-shot: the engine sets
// the fields, builds once and drops it.
class SingBoxConfigBuilder
{
public:
    QList<AppRoute> appRoutes;
    bool dnsGuard = false;
    bool ipv6Guard = false;
    bool webRtcGuard = false;
    bool lanGuard = false;
    bool quicGuard = false;
    TunnelMode mode{};
    int socksPort = 0;
    int httpPort = 0;
    QStringList dnsServers;
    bool bypassLan = false;
    bool blockAds = false;
    SplitMode splitMode{};
    QStringList splitApps;
    RoutingRules tunnelRules;
    RoutingRules bypassRules;
    int clashPort = 0;
    int mtu = 9000;
    // Required by the statistics API; the engine makes a fresh one per connect.
    QString clashSecret;

    // Whether the record's protocol and network are ones the builder can translate.
    static bool supports(const ServerConfig& server);
    // The stored "DNS servers" text as a connect reads it: split at commas and white space, blanks dropped.
    static QStringList splitDnsServers(const QString& text);
    // The sentence build() would fail with for these DNS servers (split as the settings are), or nothing. Only the
    // entries a connect uses are checked: the first two, or the built-in pair for none.
    static std::optional<QString> checkDnsServers(const QStringList& servers);

    // Throws UnsupportedOperation or InvalidConfigInput; std::logic_error without a secret.
    Json build(const ServerConfig& server);
    // build() as two-space indented UTF-8.
    QByteArray buildJson(const ServerConfig& server);

    // After build(): one line per routing entry left out because the core would refuse it.
    const QStringList& ignoredEntries() const { return m_ignoredEntries; }

private:
    static Json dns(const QStringList& servers, bool ipv6Guard);
    static Json dnsServer(const QString& entry, const char* tag, bool throughTunnel);
    Json inbounds() const;
    Json outbounds(const ServerConfig& server) const;
    static Json outbound(const ServerConfig& server, const QString& tag, bool perAppRoute);
    static Json translate(const ServerConfig& server, const QString& tag);
    static const Json& firstUser(const Json& settings);
    static const Json& firstServer(const Json& settings);
    static Json tls(const Json& stream, const ServerConfig& server);
    static Json transport(const Json& stream);
    Json route();
    Json routeRules();
    static QStringList nonBlank(const QStringList& names);
    Json validRanges(const QStringList& ranges);
    Json validDomains(const QStringList& domains);

    QStringList m_ignoredEntries;
};
