/*
 * Keeps a bounded queue of cleaned lines: `add` appends at the back and drops from the front past
 * the capacity, while the count of lines ever kept goes on growing.
 */
#include "engine_log.h"

#include <algorithm>

EngineLog::EngineLog(int capacity, qsizetype lineCap)
    : m_capacity(capacity)
    , m_lineCap(lineCap)
{ }

void EngineLog::add(const QString& line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace()) {
        --end;
    }
    if (end == 0 || QStringView(line).left(end).trimmed().isEmpty()) {
        return;
    }
    if (end > m_lineCap) {
        // Never split a surrogate pair.
        qsizetype cut = m_lineCap - 1;
        // The ellipsis takes one place of the cap: of 4001 characters at a cap of 4000, 3999 stay,
        // or 3998 when the last of those is a high surrogate.
        if (cut > 0 && line.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        m_lines.push_back(line.left(cut) + QChar(0x2026));
    } else {
        m_lines.push_back(end == line.size() ? line : line.left(end));
    }
    ++m_added;
    while (m_lines.size() > static_cast<size_t>(m_capacity)) {
        m_lines.pop_front();
    }
}

QStringList EngineLog::lines() const
{
    QStringList copy;
    copy.reserve(static_cast<qsizetype>(m_lines.size()));
    for (const QString& line : m_lines) {
        copy.append(line);
    }
    return copy;
}

QString EngineLog::tail(int count) const
{
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size;
    // a count above the size takes every line.
    const size_t taken = std::min(m_lines.size(), static_cast<size_t>(std::max(count, 0)));
    QStringList last;
    for (auto it = m_lines.end() - static_cast<std::ptrdiff_t>(taken); it != m_lines.end(); ++it) {
        last.append(*it);
    }
    return last.join(QLatin1Char('\n'));
}
