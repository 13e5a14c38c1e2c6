#pragma once

#include <QtGlobal>

namespace korvtest {

// A loopback TCP port that was free a moment ago.
quint16 freePort();

} // namespace korvtest
