/*
 * Turns the outline text compiled into the program into rings of longitude and latitude.
 * decodeAtlas() cuts the text into rings and points and adds up their deltas, and worldRings()
 * runs it on its first call and keeps the result.
 */
#include "services/geo/world_atlas.h"

#include <QtGlobal>

namespace {

// Adjacent literals: MSVC caps one literal at 16,380 bytes.
constexpr char packedAtlas[] =
#include "services/geo/world_atlas_data.inc"
    ;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    Q_ASSERT_X(false, "decodeAtlas", "not a hexadecimal digit");
    return 0;
}

// One signed hexadecimal integer.
int readInt(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    Q_ASSERT_X(!text.empty(), "decodeAtlas", "empty integer");
    int value = 0;
    for (const char c : text) {
        // The digits "1f4" run through 1, 31 and 500.
        value = value * 16 + hexDigit(c);
    }
    return negative ? -value : value;
}

} // namespace

QList<GeoRing> decodeAtlas(std::string_view text)
{
    QList<GeoRing> rings;
    while (!text.empty()) {
        // Without a further ";" find() gives npos, which the minimum turns into the end of the
        // text.
        const std::size_t ringEnd = std::min(text.find(';'), text.size());
        std::string_view ringText = text.substr(0, ringEnd);
        text.remove_prefix(std::min(ringEnd + 1, text.size()));

        GeoRing ring;
        // The sums restart with each ring, so its first point is absolute. Summing whole
        // hundredths keeps rounding errors from piling up: "64.-a" adds 100 and -10, a step of 1.0
        // and -0.1 degrees.
        int x = 0;
        int y = 0;
        while (!ringText.empty()) {
            const std::size_t tokenEnd = std::min(ringText.find(' '), ringText.size());
            const std::string_view token = ringText.substr(0, tokenEnd);
            ringText.remove_prefix(std::min(tokenEnd + 1, ringText.size()));
            const std::size_t dot = token.find('.');
            Q_ASSERT_X(dot != std::string_view::npos, "decodeAtlas", "a point without a dot");
            const std::size_t split = std::min(dot, token.size());
            x += readInt(token.substr(0, split));
            y += readInt(token.substr(std::min(split + 1, token.size())));
            ring.append(QPointF(x / 100.0, y / 100.0));
        }
        rings.append(std::move(ring));
    }
    return rings;
}

std::string_view packedWorldAtlas()
{
    // One less than the array, to leave out the terminating zero.
    return std::string_view(packedAtlas, sizeof packedAtlas - 1);
}

const QList<GeoRing>& worldRings()
{
    static const QList<GeoRing> rings = decodeAtlas(packedWorldAtlas());
    return rings;
}
