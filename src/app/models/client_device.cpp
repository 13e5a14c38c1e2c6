/*
 * Maps a device to and from JSON; a last-seen time that is absent or does not parse is held as
 * nullopt and written back as null.
 */
#include "client_device.h"

#include "models/json_fields.h"

ClientDevice ClientDevice::fromJson(const Json& object)
{
    // JsonFields keeps a reference to `object`, so `in` must not outlive it.
    const JsonFields in(object, "device");
    return ClientDevice({
        .id = in.text("id"),
        .name = in.text("name"),
        .platform = in.text("platform"),
        .ip = in.text("ip"),
        .lastSeen = in.optionalDate("last_seen"),
    });
}

Json ClientDevice::toJson() const
{
    Json out = Json::object();
    out["id"] = JsonFields::toStd(m_f.id);
    out["name"] = JsonFields::toStd(m_f.name);
    out["platform"] = JsonFields::toStd(m_f.platform);
    out["ip"] = JsonFields::toStd(m_f.ip);
    out["last_seen"] = JsonFields::dateToJson(m_f.lastSeen);
    return out;
}
