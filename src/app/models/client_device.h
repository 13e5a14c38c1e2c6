/*
 * Holds one device's details as a value set at construction and read through accessors, with JSON
 * conversion in both directions.
 */
#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

#include "base/json_text.h"

// One device registered on a panel account.
class ClientDevice
{
public:
    struct Fields
    {
        QString id{};
        QString name{};
        QString platform{};
        QString ip{};
        // nullopt when the time is absent, null, empty or not a valid ISO date.
        std::optional<QDateTime> lastSeen{};
    };

    explicit ClientDevice(Fields fields)
        : m_f(std::move(fields))
    { }

    // Throws RecordError when a present value has the wrong kind.
    static ClientDevice fromJson(const Json& object);
    Json toJson() const;

    const QString& id() const { return m_f.id; }
    const QString& name() const { return m_f.name; }
    const QString& platform() const { return m_f.platform; }
    const QString& ip() const { return m_f.ip; }
    const std::optional<QDateTime>& lastSeen() const { return m_f.lastSeen; }

private:
    Fields m_f;
};
