/*
 * Holds a country and optional coordinates for a server, converted to and from JSON; latitude and
 * longitude are independent, so either may be set without the other.
 */
#pragma once

#include <optional>

#include <QString>

#include "base/json_text.h"

// The user's own placement of a server, kept by server uid.
class GeoOverride
{
public:
    GeoOverride() = default;
    // Stores the country as given; fromJson is what upper-cases it.
    GeoOverride(QString country, std::optional<double> lat, std::optional<double> lon)
        : m_country(std::move(country))
        , m_lat(lat)
        , m_lon(lon)
    { }

    static GeoOverride fromJson(const Json& object);
    Json toJson() const;

    const QString& country() const { return m_country; } // upper case
    std::optional<double> lat() const { return m_lat; }
    std::optional<double> lon() const { return m_lon; }

private:
    QString m_country;
    std::optional<double> m_lat;
    std::optional<double> m_lon;
};
