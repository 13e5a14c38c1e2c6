/*
 * Reads and writes a server's placement, with the country upper-cased on reading.
 */
#include "geo_override.h"

#include "models/json_fields.h"

GeoOverride GeoOverride::fromJson(const Json& object)
{
    const JsonFields in(object, "geo override");
    return GeoOverride(in.text("country").toUpper(), in.optionalReal("lat"), in.optionalReal("lon"));
}

Json GeoOverride::toJson() const
{
    Json out = Json::object();
    out["country"] = JsonFields::toStd(m_country);
    // An unset coordinate leaves its key out, which optionalReal reads back as nullopt.
    if (m_lat) {
        out["lat"] = *m_lat;
    }
    if (m_lon) {
        out["lon"] = *m_lon;
    }
    return out;
}
