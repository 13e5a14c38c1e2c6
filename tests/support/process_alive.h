#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace korvtest {

// The process exists and is not a zombie waiting to be reaped.
inline bool processAlive(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    return !line.mid(line.lastIndexOf(')') + 1).trimmed().startsWith('Z');
}

} // namespace korvtest
