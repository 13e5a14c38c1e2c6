#pragma once

#include <unistd.h>

#include <QFile>
#include <QString>

namespace korvtest {

// A program under another name: a hard link keeps the name in /proc/N/exe; a copy where links cannot go.
inline bool linkAs(const QString& target, const QString& path)
{
    if (::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0) {
        return true;
    }
    return QFile::copy(target, path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
}

} // namespace korvtest
