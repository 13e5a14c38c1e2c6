/*
 * Converts the client's address and country to and from JSON, and supplies one shared empty origin
 * that stays valid for callers holding the reference.
 */
#include "client_origin.h"

#include "models/json_fields.h"

const ClientOrigin& ClientOrigin::empty()
{
    static const ClientOrigin none;
    return none;
}

ClientOrigin ClientOrigin::fromJson(const Json& object)
{
    const JsonFields in(object, "\"you\"");
    return ClientOrigin(in.text("ip"), in.text("country").toUpper());
}

Json ClientOrigin::toJson() const
{
    return Json{{"ip", JsonFields::toStd(m_ip)}, {"country", JsonFields::toStd(m_country)}};
}
