/*
 * Builds a session from the panel's answer: the profile is required, while servers, blocked reason
 * and origin may be absent.
 */
#include "client_session.h"

#include "models/json_fields.h"

ClientSession ClientSession::fromJson(const Json& object, const QString& sourceId)
{
    const JsonFields in(object, "session");
    const Json* profile = in.object("profile");
    // A null "profile" counts as missing too, since object() returns nullptr for both.
    if (!profile) {
        throw RecordError("the session has no \"profile\"");
    }
    QList<ServerConfig> servers;
    if (const Json* list = in.array("servers")) {
        servers.reserve(qsizetype(list->size()));
        // An exception from one server ends the whole read, so no partial list is returned.
        for (const Json& server : *list) {
            servers.append(ServerConfig::fromJson(server, sourceId));
        }
    }
    // Read only to refuse a malformed answer; nothing shows it.
    in.text("brand", QStringLiteral("Korvandish"));
    const Json* you = in.object("you");
    return ClientSession(Profile::fromJson(*profile), std::move(servers), in.optionalText("blocked_reason"),
                         you ? ClientOrigin::fromJson(*you) : ClientOrigin::empty());
}
