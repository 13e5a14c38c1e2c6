#pragma once

#include <optional>

#include <QString>

// One guard's state. `unmeasured` is a check that could not give an answer (no DNS reply, nothing to compare
// with); it is never shown as held.
enum class GuardState {
    off,
    checking,
    verified,
    leaking,
    enforced,
    unmeasured,
};

// The result of one leak check.
struct LeakReport
{
    GuardState dns = GuardState::off;
    GuardState ipv6 = GuardState::off;
    GuardState webRtc = GuardState::off;
    GuardState timezone = GuardState::off;
    GuardState lan = GuardState::off;
    GuardState quic = GuardState::off;
    GuardState exit = GuardState::off;
    std::optional<QString> timezoneDetail{};
    std::optional<QString> exitDetail{};

    // No tunnel connected: every state off.
    static const LeakReport& allOff();
    // A watch is starting: every state checking.
    static const LeakReport& allChecking();

    bool anyLeaking() const;
    // No guard leaking, still checking or unmeasured: what "All guards holding" says.
    bool allHolding() const;

    bool operator==(const LeakReport&) const = default;
};
