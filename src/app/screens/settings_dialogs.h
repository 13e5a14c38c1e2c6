#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

class QWidget;

// The dialogs of the settings page and the pages it pushes, on the window's modal overlay. Each completes once;
// a dismissal, or the page or window going away first, answers as "Cancel" does.

// "Confirm" pressed: true.
QCoro::Task<bool> askConfirm(QWidget* page, QString title, QString message);
// "Restart now" pressed: true.
QCoro::Task<bool> askRestartElevated(QWidget* page);
// "Add application": the text of the field when "Add" was pressed; Enter does not confirm.
QCoro::Task<std::optional<QString>> askApplicationName(QWidget* page);
// A rule list's add dialog: the text typed when "Add" was pressed; Enter starts a new line.
QCoro::Task<std::optional<QString>> askRules(QWidget* page, QString title, QString hint);
// "Could not download the core": the message, then one line per source tried. True when "Install from a file"
// was pressed.
QCoro::Task<bool> showDownloadFailure(QWidget* page, QString message, QStringList attempts);
