#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "services/app_entry.h"

// The executables running now, for the split-tunnelling and per-app pickers: one entry per image name,
// without the system's own processes and the proxy cores, unique and sorted regardless of case.
class AppList
{
public:
    // Empty on any failure; never fails.
    static QCoro::Task<QList<AppEntry>> running();

    // The entries of `tasklist /FO CSV /NH` output.
    static QList<AppEntry> parse(const QString& output);

    // The cells of one CSV line: quotes group and are dropped; an empty last cell is not one.
    static QStringList csvCells(QStringView line);

    // Lower-case image names never listed.
    static const QSet<QString>& excludedNames();
};
