#include "executable_name.h"

QString executableName(QStringView base)
{
#ifdef Q_OS_WIN
    return base.toString() + QStringLiteral(".exe");
#else
    return base.toString();
#endif
}
