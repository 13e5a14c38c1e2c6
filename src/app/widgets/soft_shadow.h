#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

class QPainter;

// Blurred shapes as CSS draws a box shadow: a blur radius r is a Gaussian of sigma r / 2, drawn out to 3 sigma.
class SoftShadow
{
public:
    // How far past its shape a blur of `blurRadius` reaches.
    static qreal reach(qreal blurRadius);

    // A disc of `radius` blurred by `blurRadius`, as a radial gradient of the blurred profile: cheap enough for
    // a shadow whose blur changes every frame. Within `coveredRadius`, where an opaque shape painted later hides
    // it, nothing is drawn.
    static void paintCircle(QPainter& painter, QPointF centre, qreal radius, qreal blurRadius, const QColor& colour,
                            qreal coveredRadius = 0);

    // A rounded rectangle blurred by `blurRadius`, blurred once per size, radius, blur, colour and pixel ratio.
    static void paintRoundedRect(QPainter& painter, const QRectF& rect, qreal cornerRadius, qreal blurRadius,
                                 const QColor& colour);
};
