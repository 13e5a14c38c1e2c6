#pragma once

#include <optional>

#include <QFont>
#include <QList>
#include <QPointF>
#include <QSizeF>

#include "widgets/map/map_canvas.h"
#include "widgets/map/map_paint_cache.h"

// The labels' style: mono 9.5, weight 600.
const QFont& mapLabelFont();

// The labels of `map` on a canvas of `size`, with the nodes at `positions` (NaN where not finite), the selected
// node's index `selected` (-1: none) and the home point's screen position `home`. The selected node's label goes
// first, then "YOU", then the nodes' in order. A node's label takes the first place beside its point (above,
// below, right, left) that lies inside the canvas and out of the views over it, overlaps no placed label, hides
// no node's dot, the home marker or the selected node's ring, and sits nearer its own point than any other node
// of another city; with none, or with the same city named close by already, it is left out. The selected node's
// label and "YOU" are always drawn, if need be in a place that breaks these rules, but never over the selected
// node's ring where any other place shows it whole.
QList<MapLabel> placeMapLabels(const MapPainter& map, QSizeF size, const QList<QPointF>& positions, qsizetype selected,
                               std::optional<QPointF> home, MapPaintCache::Data& cache);
