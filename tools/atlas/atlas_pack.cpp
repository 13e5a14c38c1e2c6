#include "atlas_pack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace atlas {

namespace {

constexpr double latitudeLimit = 84;

const nlohmann::json& member(const nlohmann::json& object, const char* key, const char* what)
{
    if (!object.is_object() || !object.contains(key)) {
        throw std::runtime_error(std::string("the topology has no ") + what);
    }
    return object.at(key);
}

std::vector<Ring> decodeArcs(const nlohmann::json& topology)
{
    const nlohmann::json& transform = member(topology, "transform", "transform (quantised arcs are required)");
    const nlohmann::json& scale = member(transform, "scale", "transform scale");
    const nlohmann::json& translate = member(transform, "translate", "transform translate");
    if (!scale.is_array() || scale.size() != 2 || !translate.is_array() || translate.size() != 2) {
        throw std::runtime_error("the topology's transform is malformed");
    }
    const double sx = scale[0].get<double>();
    const double sy = scale[1].get<double>();
    const double tx = translate[0].get<double>();
    const double ty = translate[1].get<double>();
    const nlohmann::json& arcs = member(topology, "arcs", "arcs");
    if (!arcs.is_array()) {
        throw std::runtime_error("the topology's arcs are not a list");
    }
    std::vector<Ring> decoded;
    decoded.reserve(arcs.size());
    for (const nlohmann::json& arc : arcs) {
        Ring points;
        long x = 0;
        long y = 0;
        for (const nlohmann::json& delta : arc) {
            if (!delta.is_array() || delta.size() < 2) {
                throw std::runtime_error("an arc holds a malformed position");
            }
            x += delta[0].get<long>();
            y += delta[1].get<long>();
            points.push_back({x * sx + tx, y * sy + ty});
        }
        decoded.push_back(std::move(points));
    }
    return decoded;
}

Ring joinArcs(const nlohmann::json& indices, const std::vector<Ring>& arcs)
{
    Ring ring;
    for (const nlohmann::json& value : indices) {
        const long index = value.get<long>();
        // ~i names arc i walked backwards.
        const long arcIndex = index >= 0 ? index : ~index;
        if (arcIndex < 0 || static_cast<std::size_t>(arcIndex) >= arcs.size()) {
            throw std::runtime_error("an arc index is out of range: " + std::to_string(index));
        }
        Ring arc = arcs[static_cast<std::size_t>(arcIndex)];
        if (index < 0) {
            std::reverse(arc.begin(), arc.end());
        }
        // Consecutive arcs share their joining point.
        const auto from = ring.empty() ? arc.begin() : arc.begin() + std::min<std::ptrdiff_t>(1, std::ssize(arc));
        ring.insert(ring.end(), from, arc.end());
    }
    if (ring.size() > 1 && ring.front().lon == ring.back().lon && ring.front().lat == ring.back().lat) {
        ring.pop_back();
    }
    return ring;
}

void collectOuterRings(const nlohmann::json& geometry, const std::vector<Ring>& arcs, std::vector<Ring>& out)
{
    const std::string type = geometry.value("type", "");
    if (type == "GeometryCollection") {
        for (const nlohmann::json& child : member(geometry, "geometries", "geometries")) {
            collectOuterRings(child, arcs, out);
        }
    } else if (type == "Polygon") {
        // Only the outer ring: rings are filled one by one, so a hole would paint as land.
        const nlohmann::json& polygon = member(geometry, "arcs", "polygon arcs");
        if (!polygon.empty()) {
            out.push_back(joinArcs(polygon[0], arcs));
        }
    } else if (type == "MultiPolygon") {
        for (const nlohmann::json& polygon : member(geometry, "arcs", "polygon arcs")) {
            if (!polygon.empty()) {
                out.push_back(joinArcs(polygon[0], arcs));
            }
        }
    }
}

double segmentDistance(const Point& p, const Point& a, const Point& b)
{
    const double dx = b.lon - a.lon;
    const double dy = b.lat - a.lat;
    const double length = dx * dx + dy * dy;
    double t = 0;
    if (length > 0) {
        t = std::clamp(((p.lon - a.lon) * dx + (p.lat - a.lat) * dy) / length, 0.0, 1.0);
    }
    return std::hypot(p.lon - (a.lon + t * dx), p.lat - (a.lat + t * dy));
}

// Marks the points of line[first..last] that Douglas–Peucker keeps (both ends are kept by the caller).
void douglasPeucker(const Ring& line, std::size_t first, std::size_t last, double tolerance, std::vector<bool>& keep)
{
    std::vector<std::pair<std::size_t, std::size_t>> pending{{first, last}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        double farthest = -1;
        std::size_t index = from;
        for (std::size_t i = from + 1; i < to; ++i) {
            const double distance = segmentDistance(line[i], line[from], line[to]);
            if (distance > farthest) {
                farthest = distance;
                index = i;
            }
        }
        if (farthest > tolerance) {
            keep[index] = true;
            pending.push_back({from, index});
            pending.push_back({index, to});
        }
    }
}

Ring simplifyRing(const Ring& ring, double tolerance)
{
    if (ring.size() < 3) {
        return ring;
    }
    // A closed ring has no ends to anchor on: split it at the point farthest from its first point.
    std::size_t split = 0;
    double farthest = -1;
    for (std::size_t i = 1; i < ring.size(); ++i) {
        const double distance = std::hypot(ring[i].lon - ring[0].lon, ring[i].lat - ring[0].lat);
        if (distance > farthest) {
            farthest = distance;
            split = i;
        }
    }
    Ring closed = ring;
    closed.push_back(ring.front());
    std::vector<bool> keep(closed.size(), false);
    keep[0] = true;
    keep[split] = true;
    douglasPeucker(closed, 0, split, tolerance, keep);
    douglasPeucker(closed, split, closed.size() - 1, tolerance, keep);
    Ring kept;
    for (std::size_t i = 0; i + 1 < closed.size(); ++i) {
        if (keep[i]) {
            kept.push_back(closed[i]);
        }
    }
    return kept;
}

void appendHex(std::string& out, long value)
{
    char buffer[24];
    const unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value) : value;
    std::snprintf(buffer, sizeof buffer, "%s%lx", value < 0 ? "-" : "", magnitude);
    out += buffer;
}

} // namespace

std::vector<Ring> landRings(const nlohmann::json& topology)
{
    const nlohmann::json& objects = member(topology, "objects", "objects");
    const nlohmann::json& land = member(objects, "land", "\"land\" object");
    const std::vector<Ring> arcs = decodeArcs(topology);
    std::vector<Ring> rings;
    collectOuterRings(land, arcs, rings);
    return rings;
}

std::vector<CellRing> simplify(const std::vector<Ring>& rings, double tolerance)
{
    std::vector<CellRing> result;
    for (const Ring& source : rings) {
        Ring clamped = source;
        for (Point& point : clamped) {
            point.lat = std::clamp(point.lat, -latitudeLimit, latitudeLimit);
        }
        CellRing cells;
        for (const Point& point : simplifyRing(clamped, tolerance)) {
            const Cell cell{std::lround(point.lon * 100), std::lround(point.lat * 100)};
            if (cells.empty() || !(cells.back() == cell)) {
                cells.push_back(cell);
            }
        }
        while (cells.size() > 1 && cells.back() == cells.front()) {
            cells.pop_back();
        }
        if (cells.size() >= 4) {
            result.push_back(std::move(cells));
        }
    }
    return result;
}

std::string encode(const std::vector<CellRing>& rings)
{
    std::string out;
    for (std::size_t r = 0; r < rings.size(); ++r) {
        if (r > 0) {
            out += ';';
        }
        Cell previous;
        for (std::size_t i = 0; i < rings[r].size(); ++i) {
            if (i > 0) {
                out += ' ';
            }
            const Cell& cell = rings[r][i];
            appendHex(out, cell.lon - previous.lon);
            out += '.';
            appendHex(out, cell.lat - previous.lat);
            previous = cell;
        }
    }
    return out;
}

std::string sourceFile(const std::string& packed, const std::vector<CellRing>& rings, std::size_t chunk)
{
    std::size_t points = 0;
    for (const CellRing& ring : rings) {
        points += ring.size();
    }
    std::string out = "// Generated by tools/atlas from world-atlas land-110m.json (Natural Earth, public domain).\n"
                      "// Do not edit; regenerate with korv_atlas_gen.\n";
    out += "// " + std::to_string(rings.size()) + " rings, " + std::to_string(points) + " points, "
        + std::to_string(packed.size()) + " characters.\n";
    for (std::size_t at = 0; at < packed.size(); at += chunk) {
        out += '"';
        out += packed.substr(at, chunk);
        out += "\"\n";
    }
    return out;
}

} // namespace atlas
