#pragma once

#include <QString>

// Ids of sources and bindings: `prefix` + the time in microseconds in base 36. One counter for every kind, so no
// two ids of a run repeat even when made in the same microsecond.
QString newRecordId(const QString& prefix);
