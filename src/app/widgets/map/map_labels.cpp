#include "widgets/map/map_labels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include <QFontMetricsF>
#include <QHash>

#include "theme.h"

namespace {

// Room a label's ink keeps from what it must not hide: a node's dot with its rim, the selected node's turning
// ring (radius 16, stroke 1.4).
constexpr qreal dotClearance = 5;
constexpr qreal ringClearance = 16.7;
// How far beside its point a label starts: past a node's glow, or past the selected node's ring.
constexpr qreal sideGap = 9;
constexpr qreal ringSideGap = 20;
// A label whose ink lies farther than this from its point names no point at a glance.
constexpr qreal nearEnough = 24;
// A node whose city a label this close already names needs no label of its own.
constexpr qreal namedAround = 48;
// The halo reaches this far past the glyphs.
constexpr qreal halo = 1.5;

qreal distanceTo(const QRectF& box, QPointF point)
{
    const qreal dx = std::max({box.left() - point.x(), 0.0, point.x() - box.right()});
    const qreal dy = std::max({box.top() - point.y(), 0.0, point.y() - box.bottom()});
    return std::hypot(dx, dy);
}

// Items indexed by the grid cells their bounds cover, so a dense map checks only its neighbours. The cells cover
// `area`; bounds beyond it count in the nearest edge cells, which keeps every test exact.
template<typename Item>
class CellGrid
{
public:
    explicit CellGrid(const QRectF& area)
        : m_origin(area.topLeft())
        , m_columns(std::max(1, static_cast<int>(std::ceil(area.width() / cellSize))))
        , m_rows(std::max(1, static_cast<int>(std::ceil(area.height() / cellSize))))
        , m_cells(static_cast<qsizetype>(m_columns) * m_rows)
    { }

    void add(const QRectF& bounds, Item item)
    {
        const int index = static_cast<int>(m_items.size());
        m_items.append(std::move(item));
        const auto [left, top] = cellOf(bounds.topLeft());
        const auto [right, bottom] = cellOf(bounds.bottomRight());
        for (int row = top; row <= bottom; ++row) {
            for (int column = left; column <= right; ++column) {
                m_cells[static_cast<qsizetype>(row) * m_columns + column].append(index);
            }
        }
    }

    // Whether `test` holds for an item in a cell that `area` meets (an item may be tested more than once).
    template<typename Test>
    bool any(const QRectF& area, Test test) const
    {
        const auto [left, top] = cellOf(area.topLeft());
        const auto [right, bottom] = cellOf(area.bottomRight());
        for (int row = top; row <= bottom; ++row) {
            for (int column = left; column <= right; ++column) {
                for (const int index : m_cells[static_cast<qsizetype>(row) * m_columns + column]) {
                    if (test(m_items[index])) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

private:
    static constexpr qreal cellSize = 64;
    std::pair<int, int> cellOf(QPointF point) const
    {
        // Clamped in floating point first: a point far off must not overflow the cast (fmax also takes NaN to 0).
        const qreal column = std::fmin(std::fmax((point.x() - m_origin.x()) / cellSize, 0), m_columns - 1);
        const qreal row = std::fmin(std::fmax((point.y() - m_origin.y()) / cellSize, 0), m_rows - 1);
        return {static_cast<int>(column), static_cast<int>(row)};
    }

    QPointF m_origin;
    int m_columns;
    int m_rows;
    QList<QList<int>> m_cells;
    QList<Item> m_items;
};

// A point a label may hide: a lit node's dot (`node` its index) or the home marker (`node` -1).
struct Dot
{
    QPointF at;
    qreal clearance = dotClearance;
    qsizetype node = -1;
};

// What a label names: its point, its node (-1 for "YOU") and how far out from the point it starts.
struct Owner
{
    QPointF point;
    qsizetype node = -1;
    qreal above = 15;
    qreal side = sideGap;
};

} // namespace

const QFont& mapLabelFont()
{
    static const QFont font = KorvText::mono(9.5, {.weight = 600}).font;
    return font;
}

QList<MapLabel> placeMapLabels(const MapPainter& map, QSizeF size, const QList<QPointF>& positions, qsizetype selected,
                               std::optional<QPointF> home, MapPaintCache::Data& cache)
{
    QList<MapLabel> placed;
    if (!map.showLabels || size.isEmpty()) {
        return placed;
    }
    const QFontMetricsF metrics(mapLabelFont());
    const qreal height = metrics.height();
    const QRectF canvas(QPointF(), size);
    if (cache.labelTexts.size() > 8192) {
        cache.labelTexts.clear();
    }
    // Labels are upper case: their ink, halo included, runs from the capitals' height to the baseline.
    const qreal inkTop = metrics.ascent() - metrics.capHeight() - halo;
    const qreal inkBottom = metrics.descent() - halo;
    const auto inkOf = [&](const QRectF& box) { return box.adjusted(0, inkTop, 0, -inkBottom); };
    // A box's bottom below a point: as far under the point as above it, less the capitals' empty descent.
    const auto below = [&](qreal above) { return above - metrics.descent() + height; };
    // The bottom of a box beside a point, its capitals centred on the point's height.
    const qreal besideBottom = metrics.capHeight() / 2 + metrics.descent();
    // The box of `width` with its bottom centre on (x, bottom), moved sideways into the canvas.
    const auto boxAt = [&](qreal x, qreal bottom, qreal width) {
        const qreal left = std::clamp(x - width / 2, 0.0, std::max(0.0, size.width() - width));
        return QRectF(left, bottom - height, width, height);
    };
    const auto placesOf = [&](const Owner& owner, qreal width) {
        const QPointF p = owner.point;
        return std::array<QRectF, 4>{boxAt(p.x(), p.y() - owner.above, width),
                                     boxAt(p.x(), p.y() + below(owner.above), width),
                                     boxAt(p.x() + owner.side + width / 2, p.y() + besideBottom, width),
                                     boxAt(p.x() - owner.side - width / 2, p.y() + besideBottom, width)};
    };

    CellGrid<QRectF> boxes(canvas);
    CellGrid<Dot> dots(canvas);
    // A dot just off the canvas still shows in part.
    const QRectF seen = canvas.adjusted(-ringClearance, -ringClearance, ringClearance, ringClearance);
    for (qsizetype n = 0; n < map.nodes.size(); ++n) {
        if (!map.nodes[n].dimmed && seen.contains(positions[n])) {
            dots.add(QRectF(positions[n], QSizeF(0, 0)),
                     Dot{positions[n], n == selected ? ringClearance : dotClearance, n});
        }
    }
    if (home && seen.contains(*home)) {
        dots.add(QRectF(*home, QSizeF(0, 0)), Dot{*home, dotClearance, -1});
    }
    // Placed boxes by their text, for the same city named close by.
    QHash<QString, QList<QRectF>> named;

    const auto covered = [&](const QRectF& box) {
        return std::any_of(map.labelCover.cbegin(), map.labelCover.cend(),
                           [&](const QRectF& cover) { return cover.intersects(box); });
    };
    const auto overlapsPlaced = [&](const QRectF& box) {
        return boxes.any(box, [&](const QRectF& other) { return other.intersects(box); });
    };
    const auto clearOfRing = [&](const QRectF& box) {
        return selected < 0 || distanceTo(inkOf(box), positions[selected]) >= ringClearance;
    };
    const auto sameCity = [&](const Dot& dot, const Owner& owner) {
        return owner.node >= 0 && dot.node >= 0
            && map.nodes[dot.node].city.compare(map.nodes[owner.node].city, Qt::CaseInsensitive) == 0;
    };
    // Over no dot or ring; with `near`, also near its point and nearer to it than to any node of another city.
    const auto clear = [&](const QRectF& box, const Owner& owner, bool near) {
        const QRectF ink = inkOf(box);
        const qreal own = distanceTo(ink, owner.point);
        const qreal ownClearance = owner.node >= 0 && owner.node == selected ? ringClearance : dotClearance;
        if ((near && own > nearEnough) || own < ownClearance) {
            return false;
        }
        const qreal reach = near ? std::max(ringClearance, own) : ringClearance;
        return !dots.any(ink.adjusted(-reach, -reach, reach, reach), [&](const Dot& dot) {
            if (dot.node == owner.node) {
                return false;
            }
            const qreal d = distanceTo(ink, dot.at);
            // The home marker names itself with "YOU": only its dot counts.
            return d < dot.clearance || (near && d < own && dot.node >= 0 && !sameCity(dot, owner));
        });
    };
    const auto namesItsPoint = [&](const QRectF& box, const Owner& owner) { return clear(box, owner, true); };
    const auto clearOfDots = [&](const QRectF& box, const Owner& owner) { return clear(box, owner, false); };
    const auto strict = [&](const QRectF& box, const Owner& owner) {
        return canvas.contains(box) && !covered(box) && !overlapsPlaced(box) && namesItsPoint(box, owner);
    };
    const auto keep = [&](const QRectF& box, const QString& text, MapLabel::Kind kind) {
        boxes.add(box, box);
        named[text].append(box);
        placed.append(MapLabel{text, QPointF(box.center().x(), box.bottom()), box, kind});
    };
    const auto textOf = [&](const QString& city) {
        auto label = cache.labelTexts.constFind(city);
        if (label == cache.labelTexts.cend()) {
            QString text = mapLabelText(city).toUpper();
            const qreal width = metrics.horizontalAdvance(text);
            label = cache.labelTexts.insert(city, {std::move(text), width});
        }
        return *label;
    };

    // The selected node's label and "YOU": the first place that keeps every rule, else one out of the other's
    // way over no dot, else one out of the other's way clear of the ring, else one seen whole clear of the ring,
    // else above the point unless that is cut off by the top edge.
    const auto placeAlways = [&](const QString& city, const QList<Owner>& rounds, MapLabel::Kind kind) {
        const MapPaintCache::Data::LabelText label = textOf(city);
        QList<QRectF> places;
        for (const Owner& owner : rounds) {
            for (const QRectF& box : placesOf(owner, label.width)) {
                places.append(box);
            }
        }
        const std::array<std::function<bool(const QRectF&)>, 4> levels{
            [&](const QRectF& box) { return strict(box, rounds.first()); },
            [&](const QRectF& box) {
                return canvas.contains(box) && !overlapsPlaced(box) && clearOfDots(box, rounds.first());
            },
            [&](const QRectF& box) { return canvas.contains(box) && !overlapsPlaced(box) && clearOfRing(box); },
            [&](const QRectF& box) { return canvas.contains(box) && clearOfRing(box); },
        };
        for (const auto& level : levels) {
            const auto found = std::find_if(places.cbegin(), places.cend(), level);
            if (found != places.cend()) {
                keep(*found, label.text, kind);
                return;
            }
        }
        keep(places[0].top() >= 0 ? places[0] : places[1], label.text, kind);
    };

    if (selected >= 0) {
        const QPointF point = positions[selected];
        if (!map.nodes[selected].city.isEmpty() && canvas.contains(point)) {
            placeAlways(map.nodes[selected].city, {Owner{point, selected, 20, ringSideGap}}, MapLabel::Kind::selected);
        }
    }
    if (home && canvas.contains(*home)) {
        placeAlways(QStringLiteral("YOU"), {Owner{*home, -1, 13, sideGap}, Owner{*home, -1, 20, ringSideGap}},
                    MapLabel::Kind::home);
    }
    // A node's four places, as thin lines where each box would meet its point's side: on a dense map most nodes
    // find all four taken before their text is looked up.
    const auto anyOpen = [&](QPointF p) {
        const std::array<QRectF, 4> probes{
            QRectF(p.x() - 1e-6, p.y() - 15 - height, 2e-6, height),
            QRectF(p.x() - 1e-6, p.y() + below(15) - height, 2e-6, height),
            QRectF(p.x() + sideGap, p.y() + besideBottom - height, 2e-6, height),
            QRectF(p.x() - sideGap - 2e-6, p.y() + besideBottom - height, 2e-6, height),
        };
        return std::any_of(probes.cbegin(), probes.cend(), [&](const QRectF& probe) { return !overlapsPlaced(probe); });
    };
    for (qsizetype n = 0; n < map.nodes.size(); ++n) {
        const MapNode& node = map.nodes[n];
        const QPointF point = positions[n];
        // A node off the canvas shows no label, not even one moved in along the edge.
        if (n == selected || node.dimmed || node.city.isEmpty() || !canvas.contains(point) || !anyOpen(point)) {
            continue;
        }
        const MapPaintCache::Data::LabelText label = textOf(node.city);
        const QList<QRectF> sameName = named.value(label.text);
        if (std::any_of(sameName.cbegin(), sameName.cend(),
                        [&](const QRectF& box) { return distanceTo(box, point) < namedAround; })) {
            continue;
        }
        const Owner owner{point, n};
        for (const QRectF& box : placesOf(owner, label.width)) {
            if (strict(box, owner)) {
                keep(box, label.text, MapLabel::Kind::node);
                break;
            }
        }
    }
    return placed;
}
