#pragma once

#include <optional>

#include "models/geo_override.h"

// What the location picker gives back: a new placement, or the request to clear the user's own.
struct GeoChoice
{
    std::optional<GeoOverride> override{};
    bool clear = false;

    static GeoChoice placement(GeoOverride geo) { return {std::move(geo), false}; }
    static GeoChoice clearRequest() { return {std::nullopt, true}; }
};
