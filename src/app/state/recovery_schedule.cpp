#include "state/recovery_schedule.h"

bool RecoverySchedule::countTick()
{
    ++m_ticks;
    return m_ticks >= m_nextDue;
}

bool RecoverySchedule::beginAttempt()
{
    ++m_attempts;
    if (m_attempts > maxAttempts) {
        return false;
    }
    m_nextDue = m_ticks + spacing(m_attempts);
    return true;
}

void RecoverySchedule::retryNow()
{
    m_attempts = 0;
    m_nextDue = 0;
}

void RecoverySchedule::reset()
{
    m_attempts = 0;
    m_ticks = 0;
    m_nextDue = 0;
}

int RecoverySchedule::spacing(int attempts)
{
    if (attempts < 3) {
        return 1;
    }
    if (attempts < 9) {
        return 3;
    }
    return 6;
}
