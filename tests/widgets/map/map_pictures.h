#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <QImage>
#include <QList>
#include <QPainter>

#include "paint_check.h"
#include "services/assets.h"
#include "widgets/map/map_canvas.h"

// Frames of the map as pictures, sampled in logical pixels.
namespace mappics {

inline constexpr qreal notANumber = std::numeric_limits<qreal>::quiet_NaN();

inline constexpr QSize frameSize{1020, 700};

inline void registerFonts()
{
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
}

// A still map of the whole world at 1020 × 700: no motion, intro done.
inline MapPainter stillMap(QSize size = frameSize)
{
    MapPainter map;
    map.projection = NaturalEarth::fit(QSizeF(size), {}, 0);
    map.introProgress = 1;
    map.reducedMotion = true;
    return map;
}

inline QImage render(const MapPainter& map, qreal dpr = 1, MapPaintCache* cache = nullptr, QSize size = frameSize)
{
    QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::magenta);
    MapPaintCache own;
    QPainter painter(&image);
    map.paint(painter, QSizeF(size), cache ? *cache : own);
    return image;
}

inline QColor pixel(const QImage& image, QPointF logical)
{
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(std::floor(logical.x() * dpr)),
                            static_cast<int>(std::floor(logical.y() * dpr)));
}

inline int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether the picture differs from `bare` somewhere in the logical rectangle.
inline bool changedIn(const QImage& image, const QImage& bare, const QRectF& logical, int threshold = 12)
{
    const qreal dpr = image.devicePixelRatio();
    const QRect device = QRectF(logical.topLeft() * dpr, logical.size() * dpr).toAlignedRect() & image.rect();
    for (int y = device.top(); y <= device.bottom(); ++y) {
        for (int x = device.left(); x <= device.right(); ++x) {
            if (distance(image.pixelColor(x, y), bare.pixelColor(x, y)) > threshold) {
                return true;
            }
        }
    }
    return false;
}

using korvtest::largestDifference;

inline MapNode node(int id, QPointF lonLat, int load = 0, bool dimmed = false, const QString& city = {})
{
    MapNode n;
    n.id = id;
    n.lonLat = lonLat;
    n.load = load;
    n.dimmed = dimmed;
    n.city = city;
    return n;
}

} // namespace mappics

// Test tables carry brightness as a column.
Q_DECLARE_METATYPE(Brightness)
