/*
 * Turns the core's exit code, its last log lines and the local ports into sentences for the user.
 * The log-based sentences come from searching a lower-cased copy of the text for known fragments,
 * and the first group that matches decides, so the order of the checks is part of the behaviour.
 * Where the core's own lines follow a sentence, they are added in their original case. Nothing
 * here keeps state beyond constant strings.
 */
#include "engine_messages.h"

#include <initializer_list>

#include "models/server_config.h"

namespace {

// Case-sensitive, so callers lower-case the text first and each needle must be written in lower
// case; one with a capital would never match.
bool containsAny(const QString& text, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        if (text.contains(QLatin1String(needle))) {
            return true;
        }
    }
    return false;
}

// Reads the two host names when called, not while the constants are being set up, and fills both
// places in one `arg` call.
QString realityHint()
{
    return QStringLiteral("(%1:443 works, %2 does not).")
        .arg(EngineMessages::realityWorks, EngineMessages::realityFails);
}

const QString adminRights = QStringLiteral("VPN mode needs administrator rights. Right-click Korvandish and choose "
                                           "\"Run as administrator\". Or switch to Proxy mode in Settings.");

} // namespace

const QString EngineMessages::realityWorks = QStringLiteral("www.microsoft.com");
const QString EngineMessages::realityFails = QStringLiteral("www.cloudflare.com");

// Checks run from the specific to the general, and the fragments may come from different lines of
// the tail. The exit code appears only in the last sentence: an empty tail with code 1 gives "The
// tunnel stopped unexpectedly (exit code 1)."
QString EngineMessages::diagnose(int exitCode, const QString& tail, TunnelMode mode)
{
    const QString text = tail.toLower();
    if (containsAny(text, {"address already in use", "only one usage of each socket address"})) {
        return QStringLiteral("Another program is already using one of the local ports. Change the SOCKS/HTTP ports in "
                              "Settings, or close whatever else is listening — often a second VPN client.");
    }
    // Stands before the TUN driver check: in VPN mode a line such as "wintun: Access is denied"
    // must lead to the advice about administrator rights, not to reinstalling the app.
    if (containsAny(text, {"operation not permitted", "access is denied", "permission denied"})) {
        return mode == TunnelMode::vpn ? adminRights
                                       : QStringLiteral("The core was denied permission to start. Antivirus or a "
                                                        "security policy is the usual cause.");
    }
    // Must precede the time-out check: "TLS handshake timeout" matches both groups and is reported
    // as a rejected handshake.
    if (containsAny(text, {"reality", "handshake"})) {
        return QStringLiteral("The server rejected the handshake. For REALITY inbounds this is almost always the "
                              "server's \"dest\": it must be a TLS 1.3 site with a small certificate chain ")
            + realityHint();
    }
    // "lookup" and "failed" count only together, since either word alone is too common. Tested
    // before the time-outs, so "lookup failed: i/o timeout" is reported as a name that did not
    // resolve.
    if (text.contains(QLatin1String("no such host"))
        || (text.contains(QLatin1String("lookup")) && text.contains(QLatin1String("failed")))) {
        return QStringLiteral("The server address could not be resolved. Check the address, or try a different "
                              "location.");
    }
    if (containsAny(text, {"connection refused", "i/o timeout", "timeout"})) {
        return QStringLiteral("The server did not answer. It may be down, or blocked from this network — try another "
                              "location.");
    }
    if (containsAny(text, {"decode config", "parse config", "invalid config", "unknown field"})) {
        return QStringLiteral("The core rejected the generated configuration. This is a bug in the app or an option "
                              "the installed core is too old for — the log below names the field.");
    }
    if (containsAny(text, {"missing tun", "wintun", "utun"})) {
        return QStringLiteral("The TUN driver could not be opened. Reinstall the app, or switch to Proxy mode in "
                              "Settings.");
    }
    // Reached when no fragment is known, so every exit still gets a sentence.
    return QStringLiteral("The tunnel stopped unexpectedly (exit code %1).").arg(exitCode);
}

// Unlike `diagnose`, this keeps the core's lines below the sentence, and an unknown cause falls
// back to naming the silent port.
QString EngineMessages::startupFailure(TunnelMode mode, int socksPort, const QString& lines)
{
    const QString text = lines.toLower();
    // The rights advice fits VPN mode only. In proxy mode the same "access is denied" falls
    // through to the general sentence, with the core's line beneath it.
    if (mode == TunnelMode::vpn
        && containsAny(text, {"operation not permitted", "access is denied", "administrator", "permission denied"})) {
        return adminRights + QLatin1Char('\n') + lines;
    }
    if (containsAny(text, {"address already in use", "only one usage of each socket address"})) {
        return portInUse(socksPort) + QLatin1Char('\n') + lines;
    }
    // `lines` is joined on after `arg` has run; inside the template, a "%1" in the core's output
    // would be taken for a placeholder.
    return QStringLiteral("The core did not start listening on port %1.\n").arg(socksPort) + lines;
}

QString EngineMessages::notSupported(const ServerConfig& server)
{
    return QStringLiteral("%1 over %2 is not supported by the desktop core. Pick another location.")
        .arg(server.protocol().toUpper(), server.network().toUpper());
}

QString EngineMessages::httpPortSilent(int socksPort, int httpPort, const QString& lines)
{
    // Each `arg` fills the lowest placeholder left, so the SOCKS port must come first. The core's
    // lines are again added after the numbers.
    return QStringLiteral("The core is listening on %1 but not on %2, which is the port the system proxy uses. "
                          "Something else is holding that port — change the local HTTP port in Settings.\n")
               .arg(socksPort)
               .arg(httpPort)
        + lines;
}

QString EngineMessages::systemProxyNotSet(int httpPort)
{
    return QStringLiteral("The tunnel is up, but the system proxy could not be set — so nothing on this machine is "
                          "actually being routed through it. A policy on a managed device is the usual cause.\n\n"
                          "Switch to VPN mode in Settings, or point apps at 127.0.0.1:%1 yourself.")
        .arg(httpPort);
}

QString EngineMessages::noTraffic()
{
    return QStringLiteral(
               "The local proxy is listening, but nothing gets through it. The core started and the server "
               "did not complete the connection.\n\nIf the inbound uses REALITY, check its \"dest\": it must "
               "be a TLS 1.3 site with a small certificate chain ")
        + realityHint();
}

QString EngineMessages::portInUse(int port)
{
    return QStringLiteral("Port %1 is already in use. Change the local ports in Settings.").arg(port);
}

QString EngineMessages::invalidPort(int port)
{
    return QStringLiteral("Port %1 is not a valid local port. Change the local ports in Settings.").arg(port);
}

QString EngineMessages::didNotStop(qint64 pid)
{
    return QStringLiteral("The core did not stop: process %1 is still running. End it in Task Manager, then connect "
                          "again.")
        .arg(pid);
}
