#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QString>

#include "services/vpn/leak_report.h"

// A host and port that a probe connects to.
struct LeakTarget
{
    QString host{};
    quint16 port = 0;
};

// Starts a name lookup that reports to `done` at most once, in `context`'s thread, and answers an id that
// `abort` takes. The default is QHostInfo's.
struct HostLookup
{
    std::function<int(const QString& host, QObject* context, std::function<void(const QHostInfo&)> done)> start;
    std::function<void(int id)> abort;

    static HostLookup system();
};

struct LeakGuardSettings
{
    // Resolved by the DNS probe; the QUIC probe connects to its port.
    LeakTarget domain = defaultDomain();
    QList<LeakTarget> ipv6Targets = defaultIpv6Targets();
    QList<LeakTarget> stunTargets = defaultStunTargets();
    std::chrono::milliseconds lookupLimit{std::chrono::seconds(6)};
    std::chrono::milliseconds connectLimit{std::chrono::seconds(4)};
    HostLookup lookup = HostLookup::system();
    std::function<int()> utcOffsetMinutes{};

    // The public hosts the probes use, in one place.
    static LeakTarget defaultDomain();
    static QList<LeakTarget> defaultIpv6Targets();
    static QList<LeakTarget> defaultStunTargets();
};

// The guards the user switched on, and what the panel saw of the client.
struct LeakCheckRequest
{
    bool dns = false;
    bool ipv6 = false;
    bool webRtc = false;
    bool lan = false;
    bool quic = false;
    bool timezone = false;
    std::optional<QString> expectedCountry{}; // the connected server's country code
    QString seenCountry{};
    QString seenIp{};
};

// Looks at what gets out while a tunnel is up; the guards themselves are the core configuration's.
class LeakGuard
{
public:
    // Never fails; every probe ends within its limits.
    static QCoro::Task<LeakReport> check(LeakCheckRequest request, LeakGuardSettings settings = {});

    // The exit comparison, which needs no network.
    struct ExitVerdict
    {
        GuardState state = GuardState::checking;
        std::optional<QString> detail{};
    };
    static ExitVerdict checkExit(const std::optional<QString>& expectedCountry, const QString& seenCountry,
                                 const QString& seenIp);

private:
    static QCoro::Task<GuardState> checkDns(LeakGuardSettings settings);
    static QCoro::Task<GuardState> checkIpv6(LeakGuardSettings settings);
    static QCoro::Task<GuardState> checkWebRtc(LeakGuardSettings settings);
    static QCoro::Task<GuardState> checkQuic(LeakGuardSettings settings);
    static QCoro::Task<GuardState> off();
};
