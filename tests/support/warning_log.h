#pragma once

#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

namespace korvtest {

// Keeps the warnings printed while it lives, and passes each on (QTest's handler still sees them). One at a
// time.
class WarningLog
{
public:
    WarningLog()
        : m_previous(qInstallMessageHandler(&WarningLog::record))
    {
        s_current = this;
    }
    ~WarningLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    bool contains(const QRegularExpression& pattern) const { return m_lines.indexOf(pattern) >= 0; }
    const QStringList& lines() const { return m_lines; }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (!s_current) {
            return;
        }
        if (type == QtWarningMsg) {
            s_current->m_lines.append(message);
        }
        if (s_current->m_previous) {
            s_current->m_previous(type, context, message);
        }
    }

    static inline WarningLog* s_current = nullptr;
    QtMessageHandler m_previous;
    QStringList m_lines;
};

} // namespace korvtest
