#pragma once

#include <QList>

// The last 40 rates of one direction, oldest first; starts as 40 zeros.
class TrafficHistory
{
public:
    static constexpr int capacity = 40;

    TrafficHistory();

    const QList<double>& values() const { return m_values; }
    // Appends and drops the oldest while more than `capacity` are kept.
    void push(double value);
    // Every entry becomes 0.
    void zero();

private:
    QList<double> m_values;
};
