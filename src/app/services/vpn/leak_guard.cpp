/*
 * Probes what gets out while a tunnel is up and gathers the results in one report. `check` starts
 * the DNS, IPv6, WebRTC and QUIC probes side by side, then collects them, and adds the time zone
 * and exit verdicts, which compare values it already has. A probe for a guard that is switched off
 * is replaced by a task that answers `off` at once. For IPv6 and WebRTC a connection that succeeds
 * is the bad outcome; for DNS a resolved name is the good one. The probes share no state, as each
 * has its own copy of the settings.
 */
#include "leak_guard.h"

#include <memory>

#include "base/signal_wait.h"
#include "services/vpn/tcp_probe.h"
#include "services/vpn/timezone_guard.h"

namespace {

// Carries one lookup's answer to the awaiting probe; the lookup reports into it, never into a frame.
class LookupAnswer : public QObject
{
    Q_OBJECT

public:
    void deliver(const QHostInfo& info)
    {
        // The first answer wins. It is stored before the signal goes out, so a waiter resumed by
        // the signal finds it in `info`.
        if (m_info) {
            return;
        }
        m_info = info;
        emit answered();
    }
    const std::optional<QHostInfo>& info() const { return m_info; }

signals:
    void answered();

private:
    std::optional<QHostInfo> m_info;
};

} // namespace

// QHostInfo does not call `done` once `context` is destroyed, so a late answer cannot reach a
// deleted receiver.
HostLookup HostLookup::system()
{
    return {.start =
                [](const QString& host, QObject* context, std::function<void(const QHostInfo&)> done) {
                    return QHostInfo::lookupHost(host, context, std::move(done));
                },
            .abort = [](int id) { QHostInfo::abortHostLookup(id); }};
}

LeakTarget LeakGuardSettings::defaultDomain()
{
    return {QStringLiteral("www.google.com"), 443};
}

QList<LeakTarget> LeakGuardSettings::defaultIpv6Targets()
{
    // IPv6-only names of two operators, so one outage does not read as "verified".
    return {{QStringLiteral("ipv6.google.com"), 80}, {QStringLiteral("ipv6.icanhazip.com"), 80}};
}

QList<LeakTarget> LeakGuardSettings::defaultStunTargets()
{
    return {{QStringLiteral("stun.l.google.com"), 19302}, {QStringLiteral("stun1.l.google.com"), 19302}};
}

QCoro::Task<LeakReport> LeakGuard::check(LeakCheckRequest request, LeakGuardSettings settings)
{
    // Tasks run eagerly up to their first wait, so all four probes are under way before the first is awaited.
    QCoro::Task<GuardState> dns = request.dns ? checkDns(settings) : off();
    QCoro::Task<GuardState> ipv6 = request.ipv6 ? checkIpv6(settings) : off();
    QCoro::Task<GuardState> webRtc = request.webRtc ? checkWebRtc(settings) : off();
    QCoro::Task<GuardState> quic = request.quic ? checkQuic(settings) : off();

    // The order of the awaits only sets the order of collecting. At the default limits DNS may
    // take 6 s and two IPv6 targets 4 s each, yet these overlap: about 8 s in all, not 14.
    LeakReport report;
    report.dns = co_await std::move(dns);
    report.ipv6 = co_await std::move(ipv6);
    report.webRtc = co_await std::move(webRtc);
    report.quic = co_await std::move(quic);

    if (request.timezone) {
        const int offset =
            settings.utcOffsetMinutes ? settings.utcOffsetMinutes() : TimezoneGuard::deviceOffsetMinutes();
        const TimezoneGuard::Verdict verdict = TimezoneGuard::check(request.expectedCountry, offset);
        report.timezone = verdict.state;
        report.timezoneDetail = verdict.detail;
    }
    // Has no switch in the request, so the exit is judged on every check; `lan` below is taken
    // from the request without a probe.
    const ExitVerdict exit = checkExit(request.expectedCountry, request.seenCountry, request.seenIp);
    report.exit = exit.state;
    report.exitDetail = exit.detail;
    report.lan = request.lan ? GuardState::enforced : GuardState::off;
    co_return report;
}

LeakGuard::ExitVerdict LeakGuard::checkExit(const std::optional<QString>& expectedCountry, const QString& seenCountry,
                                            const QString& seenIp)
{
    // Tested first: until the client's country is known there is nothing to compare, whatever is
    // expected. With a country seen but none expected, the address is shown and the state is
    // `unmeasured`.
    if (seenCountry.isEmpty()) {
        return {GuardState::checking, std::nullopt};
    }
    if (!expectedCountry || expectedCountry->isEmpty()) {
        return {GuardState::unmeasured, QStringLiteral("Seen from ") + seenIp};
    }
    // Country codes match in any case: "de" seen and "DE" expected is `verified`, while "NL" seen
    // gives "Seen from NL, expected DE" and `leaking`.
    if (seenCountry.compare(*expectedCountry, Qt::CaseInsensitive) == 0) {
        return {GuardState::verified, QStringLiteral("Seen from ") + seenCountry};
    }
    return {GuardState::leaking, QStringLiteral("Seen from %1, expected %2").arg(seenCountry, *expectedCountry)};
}

QCoro::Task<GuardState> LeakGuard::checkDns(LeakGuardSettings settings)
{
    // The receiver belongs to this coroutine's frame and is the lookup's context, so it lives
    // across the wait and goes when the probe ends.
    const auto answer = std::make_unique<LookupAnswer>();
    LookupAnswer* const sink = answer.get();
    const int id =
        settings.lookup.start(settings.domain.host, sink, [sink](const QHostInfo& info) { sink->deliver(info); });
    // `start` may have answered already; its signal would then be past, and waiting would last the
    // whole limit.
    if (!answer->info()) {
        // Not qCoro: its time-out and an answer queued just before it would both resume the wait.
        co_await nextSignal(sink, &LookupAnswer::answered, settings.lookupLimit);
    }
    // Looks at the stored answer, not at how the wait ended. Without one, the lookup is aborted
    // and the state is `unmeasured`, as it is for a lookup error.
    if (!answer->info()) {
        settings.lookup.abort(id);
        co_return GuardState::unmeasured;
    }
    const QHostInfo& info = *answer->info();
    if (info.error() != QHostInfo::NoError) {
        co_return GuardState::unmeasured;
    }
    // Only a lookup without an error gets here; one that still brought no address counts as
    // `leaking`.
    co_return info.addresses().isEmpty() ? GuardState::leaking : GuardState::verified;
}

QCoro::Task<GuardState> LeakGuard::checkIpv6(LeakGuardSettings settings)
{
    // `settings` is a by-value parameter kept in the coroutine's frame, so `target` stays valid
    // across each wait.
    for (const LeakTarget& target : settings.ipv6Targets) {
        const std::optional<QHostAddress> peer =
            co_await TcpProbe::connect(target.host, target.port, settings.connectLimit);
        if (peer && peer->protocol() == QAbstractSocket::IPv6Protocol && !peer->toIPv4Address()) {
            co_return GuardState::leaking;
        }
    }
    co_return GuardState::verified;
}

QCoro::Task<GuardState> LeakGuard::checkWebRtc(LeakGuardSettings settings)
{
    for (const LeakTarget& target : settings.stunTargets) {
        const std::optional<QHostAddress> peer =
            co_await TcpProbe::connect(target.host, target.port, settings.connectLimit);
        // A peer of either address family counts here, unlike in the IPv6 probe, and the first one
        // ends the loop.
        if (peer) {
            co_return GuardState::leaking;
        }
    }
    co_return GuardState::verified;
}

QCoro::Task<GuardState> LeakGuard::checkQuic(LeakGuardSettings settings)
{
    // QUIC is blocked by the configuration; the connection only shows the path is open for TCP.
    co_await TcpProbe::connect(settings.domain.host, settings.domain.port, settings.connectLimit);
    co_return GuardState::enforced;
}

// Gives a skipped guard the same task type as a running probe, so `check` awaits both alike.
QCoro::Task<GuardState> LeakGuard::off()
{
    co_return GuardState::off;
}

#include "leak_guard.moc"
