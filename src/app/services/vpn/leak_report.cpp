/*
 * Supplies the two fixed reports and the two summaries of a leak report. The summaries are not
 * opposites: a report with one `unmeasured` state and the rest `verified` is neither leaking nor
 * holding.
 */
#include "leak_report.h"

const LeakReport& LeakReport::allOff()
{
    static const LeakReport report;
    return report;
}

const LeakReport& LeakReport::allChecking()
{
    // Built on the first call and shared by reference from then on. The initialisers must follow
    // the order in which the fields are declared.
    static const LeakReport report{.dns = GuardState::checking,
                                   .ipv6 = GuardState::checking,
                                   .webRtc = GuardState::checking,
                                   .timezone = GuardState::checking,
                                   .lan = GuardState::checking,
                                   .quic = GuardState::checking,
                                   .exit = GuardState::checking};
    return report;
}

bool LeakReport::anyLeaking() const
{
    for (const GuardState state : {dns, ipv6, webRtc, timezone, lan, quic, exit}) {
        if (state == GuardState::leaking) {
            return true;
        }
    }
    return false;
}

bool LeakReport::allHolding() const
{
    // `off` passes, so a report with every guard off counts as holding. A new guard must join this
    // list and the one in `anyLeaking`.
    for (const GuardState state : {dns, ipv6, webRtc, timezone, lan, quic, exit}) {
        if (state == GuardState::leaking || state == GuardState::checking || state == GuardState::unmeasured) {
            return false;
        }
    }
    return true;
}
