#pragma once

#include <QString>

#include "base/json_text.h"

// Where the client connects from, as the panel sees it.
class ClientOrigin
{
public:
    ClientOrigin() = default;
    ClientOrigin(QString ip, QString country)
        : m_ip(std::move(ip))
        , m_country(std::move(country))
    { }

    // The origin of a panel that reported none.
    static const ClientOrigin& empty();

    static ClientOrigin fromJson(const Json& object);
    Json toJson() const;

    const QString& ip() const { return m_ip; }
    const QString& country() const { return m_country; } // upper case

private:
    QString m_ip;
    QString m_country;
};
