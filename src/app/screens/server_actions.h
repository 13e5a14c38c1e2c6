#pragma once

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "models/server_config.h"

class QWidget;

// The per-server action sheet along the bottom of `context`'s window: "rename", "geo" or "fav", or nothing
// when it is dismissed or the context goes away first.
QCoro::Task<std::optional<QString>> showServerActions(QWidget* context, ServerConfig server, bool favourite);
