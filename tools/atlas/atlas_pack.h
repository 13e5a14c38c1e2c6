#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Packs TopoJSON land outlines into the world map's atlas text: rings split by ";", points by " ", each point
// "x.y" as signed lower-case hexadecimal deltas of hundredths of a degree from the previous point.
namespace atlas {

struct Point
{
    double lon = 0;
    double lat = 0;
};
using Ring = std::vector<Point>;

// A point in whole hundredths of a degree.
struct Cell
{
    long lon = 0;
    long lat = 0;
    bool operator==(const Cell&) const = default;
};
using CellRing = std::vector<Cell>;

// The outer rings of the "land" object, arcs decoded and joined, without the closing duplicate. Throws
// std::runtime_error with the reason when the topology lacks what this needs.
std::vector<Ring> landRings(const nlohmann::json& topology);

// Latitudes clamped to ±84, Douglas–Peucker at `tolerance` degrees (each ring split at its point farthest from
// the first), rounded to hundredths, repeated points and rings under 4 points dropped.
std::vector<CellRing> simplify(const std::vector<Ring>& rings, double tolerance);

std::string encode(const std::vector<CellRing>& rings);

// The generated C++ source: a comment and the text as adjacent string literals of at most `chunk` characters.
std::string sourceFile(const std::string& packed, const std::vector<CellRing>& rings, std::size_t chunk = 4000);

} // namespace atlas
