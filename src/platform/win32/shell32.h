#pragma once

#include <string>

namespace win32 {

// IsUserAnAdmin: the process runs with administrator rights.
bool isUserAnAdmin();

// ShellExecuteW "runas" of `file` in `folder` with a normal window. Blocks until the user answers the
// elevation prompt, so call it off the UI thread. True when Windows started the elevated program.
bool runElevated(const std::u16string& file, const std::u16string& folder);

} // namespace win32
