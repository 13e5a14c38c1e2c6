#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

// A failure's sentence as a user reads it: without the "Exception: " some layers put in front.
QString actionFailureText(const QString& what);

// Runs a view's action to its end without blocking the view. An action that throws shows its sentence as an
// error toast over `page` while the page is still shown; a page gone by then shows nothing.
void runViewAction(QWidget* page, QCoro::Task<> action);
