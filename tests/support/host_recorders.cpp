#include "host_recorders.h"

#include <QDir>
#include <QFile>

namespace korvtest {

RecordingXdgOpen::RecordingXdgOpen()
    : m_path(qgetenv("PATH"))
{
    QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
    if (script.open(QIODevice::WriteOnly)) {
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
}

RecordingXdgOpen::~RecordingXdgOpen()
{
    qputenv("PATH", m_path);
}

QStringList RecordingXdgOpen::opened() const
{
    QFile log(m_dir.filePath(QStringLiteral("xdg-open.log")));
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

HostServices RecordingHost::services(bool withLauncher)
{
    return {windowManager, withLauncher ? &launcher : nullptr, [this](int code) { endCodes.append(code); }};
}

} // namespace korvtest
