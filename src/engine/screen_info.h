#pragma once

#include <optional>

#include <QPoint>
#include <QRect>

// One display, in logical pixels.
struct ScreenDisplay
{
    QRect geometry{};
    QRect workArea{}; // without task bars and docks
    double scaleFactor = 1.0;
};

// Information about the displays of the desktop.
class ScreenInfo
{
public:
    virtual ~ScreenInfo() = default;
    // The display holding that point in desktop coordinates; none when no display does.
    virtual std::optional<ScreenDisplay> displayAt(QPoint point) const = 0;
    virtual std::optional<ScreenDisplay> primaryDisplay() const = 0;
};
