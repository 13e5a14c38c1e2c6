#include "elevation.h"

#include <qcoro/qcorofuture.h>

#include <QCoreApplication>
#include <QtConcurrent>

#include "win32/shell32.h"

bool Elevation::isElevated()
{
    if (s_override) {
        return *s_override;
    }
    return win32::isUserAnAdmin();
}

void Elevation::overrideElevated(std::optional<bool> elevated)
{
    s_override = elevated;
}

QCoro::Task<bool> Elevation::relaunchElevated()
{
    const std::u16string file = QCoreApplication::applicationFilePath().toStdU16String();
    const std::u16string folder = QCoreApplication::applicationDirPath().toStdU16String();
    // The call blocks until the user answers the elevation prompt: a worker thread keeps the UI running.
    QFuture<bool> accepted = QtConcurrent::run(&win32::runElevated, file, folder);
    const bool result = co_await accepted;
    co_return result;
}
