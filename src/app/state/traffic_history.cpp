#include "state/traffic_history.h"

#include <algorithm>

TrafficHistory::TrafficHistory()
    : m_values(capacity, 0.0)
{ }

void TrafficHistory::push(double value)
{
    m_values.append(value);
    while (m_values.size() > capacity) {
        m_values.removeFirst();
    }
}

void TrafficHistory::zero()
{
    std::fill(m_values.begin(), m_values.end(), 0.0);
}
