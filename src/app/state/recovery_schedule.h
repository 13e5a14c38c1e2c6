#pragma once

// When the kill-switch recovery retries a dropped tunnel. Ticks are counted only when they may attempt (no
// attempt running, the tunnel idle); a due tick that finds no network counts but is no attempt. After attempts
// 1 and 2 the next is due on the next counted tick, after 3 to 8 on the third, from 9 on the sixth; the 25th
// due tick with a network gives up.
class RecoverySchedule
{
public:
    static constexpr int maxAttempts = 24;

    // Counts a tick; true when an attempt is due on it.
    bool countTick();
    // A due tick found the network: false when the attempts are used up (the caller gives up), else true with
    // the next attempt scheduled.
    bool beginAttempt();

    // A new engagement: the count of attempts starts again; the tick count and the next due tick stay, so a
    // tunnel that comes back and drops again waits for the due tick it left.
    void restartAttempts() { m_attempts = 0; }
    // The user retried: the next tick is due at once.
    void retryNow();
    // The user ended the tunnel: everything back to the start.
    void reset();

    int attempts() const { return m_attempts; }
    int ticks() const { return m_ticks; }
    int nextDue() const { return m_nextDue; }

    // Counted ticks between attempt `attempts` and the next.
    static int spacing(int attempts);

private:
    int m_attempts = 0;
    int m_ticks = 0;
    int m_nextDue = 0;
};
