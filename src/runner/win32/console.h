#pragma once

// Opens a console of the process's own and puts standard output and error on it; nothing when Windows gives
// the process no console.
void attachConsoleWindow();
