/*
 * Gives the process a console of its own, reopens stdout and stderr on it and calls the engine's
 * resync last, after both were reopened.
 */
#include "console.h"

#include <cstdio>
#include <iostream>

#include <io.h>

#include "embedding_c.h"

void attachConsoleWindow()
{
    if (!AllocConsole()) {
        return;
    }
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) {
        _dup2(_fileno(stdout), 1);
    }
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) {
        _dup2(_fileno(stdout), 2);
    }
    std::ios::sync_with_stdio();
    KorvDesktopResyncOutputStreams();
}
