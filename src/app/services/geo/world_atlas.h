#pragma once

#include <string_view>

#include <QList>
#include <QPointF>

// One closed land outline of geographic points (longitude, latitude); the painter closes it.
using GeoRing = QList<QPointF>;

// The packed land outlines of the world, decoded once and kept for the process.
const QList<GeoRing>& worldRings();

// The packed text itself, as compiled in.
std::string_view packedWorldAtlas();

// Decodes a packed atlas text: rings split by ";", points by " ", each "x.y" a pair of signed hexadecimal
// deltas in hundredths of a degree. The text must be well formed; a malformed token asserts and never reads
// past the text.
QList<GeoRing> decodeAtlas(std::string_view text);
