#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "models/server_config.h"
#include "screens/geo_choice.h"

class QWidget;

// Asks where `server` is: a country and optional coordinates, in a centred box over `context`'s window.
// Completes with the choice, or with nothing on "Cancel", Escape, a click beside the box, or when the context
// goes away first.
QCoro::Task<std::optional<GeoChoice>> showLocationPicker(QWidget* context, ServerConfig server);

// The picker's rules, for its tests.
namespace LocationPicker {
// A coordinate as the field shows it: the shortest text that reads back the same, ".0" on whole numbers,
// empty when absent or not finite.
QString coordinateText(std::optional<double> value);
// A typed coordinate: trimmed, a plain decimal number, finite and within `limit` either way; else none.
std::optional<double> readCoordinate(const QString& text, double limit);
// Known countries by English name; with a search, those whose name contains it or whose code equals it.
QList<std::pair<QString, QString>> countries(const QString& search);
} // namespace LocationPicker
