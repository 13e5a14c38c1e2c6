#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "base/json_text.h"
#include "models/client_origin.h"
#include "models/profile.h"
#include "models/server_config.h"

// The panel's answer to a login or session request.
class ClientSession
{
public:
    ClientSession(Profile profile, QList<ServerConfig> servers, std::optional<QString> blockedReason, ClientOrigin you)
        : m_profile(std::move(profile))
        , m_servers(std::move(servers))
        , m_blockedReason(std::move(blockedReason))
        , m_you(std::move(you))
    { }

    // Servers get `sourceId` unless they name their own. Throws RecordError, also without "profile".
    static ClientSession fromJson(const Json& object, const QString& sourceId);

    const Profile& profile() const { return m_profile; }
    const QList<ServerConfig>& servers() const { return m_servers; }
    const std::optional<QString>& blockedReason() const { return m_blockedReason; }
    const ClientOrigin& you() const { return m_you; }

private:
    Profile m_profile;
    QList<ServerConfig> m_servers;
    std::optional<QString> m_blockedReason;
    ClientOrigin m_you;
};
