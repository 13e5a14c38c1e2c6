/*
 * Reads a binding from its JSON record, writes it back under the same keys, and derives the text
 * to show for it.
 */
#include "app_binding.h"

#include "models/json_fields.h"
#include "models/record_id.h"
#include "models/trim.h"

AppBinding AppBinding::fromJson(const Json& object)
{
    const JsonFields in(object, "app binding");
    // Missing or null keys give empty texts, while a missing "enabled" leaves the binding on.
    return AppBinding({
        .id = in.text("id"),
        .process = in.text("process"),
        .serverUid = in.text("server_uid"),
        .label = in.text("label"),
        .enabled = in.boolean("enabled", true),
    });
}

Json AppBinding::toJson() const
{
    Json out = Json::object();
    out["id"] = JsonFields::toStd(m_f.id);
    out["process"] = JsonFields::toStd(m_f.process);
    out["server_uid"] = JsonFields::toStd(m_f.serverUid);
    out["label"] = JsonFields::toStd(m_f.label);
    out["enabled"] = m_f.enabled;
    return out;
}

QString AppBinding::displayLabel() const
{
    const QString label = trimText(m_f.label);
    // A label of blanks only counts as unset, so the process name stands in.
    return label.isEmpty() ? m_f.process : label;
}

QString newBindingId()
{
    return newRecordId(QStringLiteral("bind_"));
}
