#pragma once

#include <exception>

#include <qcoro/qcorotask.h>

#include <QString>

#include "services/preference_read.h"

// Helpers of the application state's files.

// Runs a started task to its end without anyone awaiting it; a failure is printed as "<what> failed: <text>".
void detach(const char* what, QCoro::Task<> task);

// The sentence of a failure: its what() text.
QString failureText(const std::exception& failure);
// The same with its first "Exception: " removed.
QString failureSentence(const std::exception& failure);
