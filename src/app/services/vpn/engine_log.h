#pragma once

#include <deque>

#include <QString>
#include <QStringList>

// The engine's log: the core's output and the engine's own "[app] " lines, the newest `capacity` kept.
class EngineLog
{
public:
    static constexpr int defaultCapacity = 500;
    static constexpr qsizetype defaultLineCap = 4000;

    explicit EngineLog(int capacity = defaultCapacity, qsizetype lineCap = defaultLineCap);

    // Drops a blank line; trims trailing whitespace; cuts a long line, ending it with "…".
    void add(const QString& line);
    // Keeps `added`; counts as one clear.
    void clear()
    {
        m_lines.clear();
        ++m_clears;
    }

    QStringList lines() const;
    // The last `count` lines in their order, joined with "\n".
    QString tail(int count = 20) const;
    int size() const { return static_cast<int>(m_lines.size()); }
    // Lines ever kept, dropped ones included: with `clears`, a reader tells what is new since it last looked.
    qint64 added() const { return m_added; }
    qint64 clears() const { return m_clears; }

private:
    int m_capacity;
    qsizetype m_lineCap;
    std::deque<QString> m_lines;
    qint64 m_added = 0;
    qint64 m_clears = 0;
};
