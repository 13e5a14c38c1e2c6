#pragma once

#include <algorithm>

#include <QColor>

// `colour` at the given opacity, 0 to 1 (clamped).
inline QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(static_cast<float>(std::clamp<qreal>(alpha, 0, 1)));
    return colour;
}

// The colour `t` of the way from `from` to `to` (0 to 1), opacity included.
inline QColor mix(const QColor& from, const QColor& to, qreal t)
{
    const auto lerp = [t](float a, float b) { return a + (b - a) * static_cast<float>(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}
