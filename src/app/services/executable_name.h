#pragma once

#include <QString>
#include <QStringView>

// The file name of an executable called `base`: "base.exe" on Windows, "base" elsewhere.
QString executableName(QStringView base);
