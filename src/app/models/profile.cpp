/*
 * Converts an account's plan to and from JSON and tells whether its device limit is reached.
 * Reading starts from the defaults in Fields and replaces them key by key; writing puts out every
 * key, with null for unset optionals, so the result reads back with the same gaps.
 */
#include "profile.h"

#include "models/json_fields.h"

Profile Profile::fromJson(const Json& object)
{
    const JsonFields in(object, "profile");
    Fields f;
    f.id = in.integer<qint64>("id", 0);
    f.name = in.text("name");
    f.username = in.text("username");
    f.email = in.text("email");
    // Passes the field's own default as fallback, so a missing status reads as "active" while a
    // present "" is kept.
    f.status = in.text("status", f.status);
    // Without this key the account counts as unable to connect.
    f.canConnect = in.boolean("can_connect", false);
    f.unlimited = in.boolean("unlimited", false);
    f.trafficLimitGb = in.real("traffic_limit_gb", 0.0);
    f.trafficUsedGb = in.real("traffic_used_gb", 0.0);
    // Kept optional so that an unreported amount is not mistaken for 0 GB left.
    f.trafficLeftGb = in.optionalReal("traffic_left_gb");
    f.trafficPct = in.real("traffic_pct", 0.0);
    f.expires = in.text("expires");
    f.daysLeft = in.optionalInteger<int>("days_left");
    f.ipLimit = in.integer<int>("ip_limit", 0);
    f.devicesInUse = in.optionalInteger<int>("devices_in_use");
    if (const Json* devices = in.array("devices")) {
        f.devices.reserve(qsizetype(devices->size()));
        for (const Json& device : *devices) {
            // A malformed device throws out of the loop and fails the whole profile.
            f.devices.append(ClientDevice::fromJson(device));
        }
    }
    f.speedLimitKbps = in.integer<qint64>("speed_limit_kbps", 0);
    f.note = in.text("note");
    f.subUrl = in.text("sub_url");
    f.owner = in.optionalText("owner");
    return Profile(std::move(f));
}

Json Profile::toJson() const
{
    // Both branches build a Json, since the conditional operator needs a common type for the value
    // and null.
    const auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    // Made an array explicitly, so an account without devices writes [] and not null.
    Json devices = Json::array();
    for (const ClientDevice& device : m_f.devices) {
        devices.push_back(device.toJson());
    }
    Json out = Json::object();
    out["id"] = m_f.id;
    out["name"] = JsonFields::toStd(m_f.name);
    out["username"] = JsonFields::toStd(m_f.username);
    out["email"] = JsonFields::toStd(m_f.email);
    out["status"] = JsonFields::toStd(m_f.status);
    out["can_connect"] = m_f.canConnect;
    out["unlimited"] = m_f.unlimited;
    out["traffic_limit_gb"] = m_f.trafficLimitGb;
    out["traffic_used_gb"] = m_f.trafficUsedGb;
    out["traffic_left_gb"] = optional(m_f.trafficLeftGb);
    out["traffic_pct"] = m_f.trafficPct;
    out["expires"] = JsonFields::toStd(m_f.expires);
    out["days_left"] = optional(m_f.daysLeft);
    out["ip_limit"] = m_f.ipLimit;
    out["devices_in_use"] = optional(m_f.devicesInUse);
    out["devices"] = std::move(devices);
    out["speed_limit_kbps"] = m_f.speedLimitKbps;
    out["note"] = JsonFields::toStd(m_f.note);
    out["sub_url"] = JsonFields::toStd(m_f.subUrl);
    out["owner"] = JsonFields::optionalToJson(m_f.owner);
    return out;
}

bool Profile::atDeviceLimit() const
{
    // A limit below 1 means unlimited, and an unknown count never reaches the limit. The count is
    // tested before it is dereferenced. With a limit of 3, 2 devices give false and 3 give true.
    return m_f.ipLimit >= 1 && m_f.devicesInUse && *m_f.devicesInUse >= m_f.ipLimit;
}
