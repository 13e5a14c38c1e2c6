#include "output_lines.h"

#include <utility>

QStringList OutputLines::feed(const QByteArray& bytes)
{
    return split(m_decoder.decode(bytes));
}

QStringList OutputLines::finish()
{
    QStringList lines = split(m_decoder.decode(QByteArray()));
    if (!m_pending.isEmpty() || m_cut) {
        lines.append(std::exchange(m_pending, {}));
        m_cut = false;
    }
    return lines;
}

QStringList OutputLines::split(const QString& text)
{
    QStringList lines;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') && m_afterCarriageReturn) {
            m_afterCarriageReturn = false;
            continue;
        }
        m_afterCarriageReturn = c == QLatin1Char('\r');
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines.append(std::exchange(m_pending, {}));
            m_cut = false;
            continue;
        }
        if (m_pending.size() < maxLineChars) {
            m_pending.append(c);
        } else {
            m_cut = true;
        }
    }
    return lines;
}
