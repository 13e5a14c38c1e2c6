#pragma once

#include <QStringList>

// The arguments after the program path, in order; one that is not valid UTF-8 becomes "".
QStringList commandLineArguments(int argc, const char* const* argv);
