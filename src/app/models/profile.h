/*
 * Carries an account's plan, its traffic, expiry and devices as one value. Fields is filled first,
 * usually by fromJson, then moved into the profile, which offers read access only. Optionals mark
 * figures the panel did not report, as distinct from a reported zero.
 */
#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "base/json_text.h"
#include "models/client_device.h"

// An account's plan as the panel reports it.
class Profile
{
public:
    // The initial values double as the result for missing keys, so they should agree with the
    // fallbacks in fromJson.
    struct Fields
    {
        qint64 id = 0;
        QString name{};
        QString username{};
        QString email{};
        QString status = QStringLiteral("active");
        bool canConnect = false;
        bool unlimited = false;
        double trafficLimitGb = 0.0;
        double trafficUsedGb = 0.0;
        // nullopt means not reported; 0.0 means nothing is left.
        std::optional<double> trafficLeftGb{};
        double trafficPct = 0.0;
        // Kept exactly as received and never parsed here, so it may be empty or in any format.
        QString expires{}; // expiry date as text
        std::optional<int> daysLeft{};
        int ipLimit = 0; // 0: no device limit
        // Reported separately from `devices`; nothing ties it to the length of that list.
        // atDeviceLimit uses this count.
        std::optional<int> devicesInUse{};
        QList<ClientDevice> devices{};
        qint64 speedLimitKbps = 0; // 0: no limit
        QString note{};
        QString subUrl{};
        std::optional<QString> owner{};
    };

    explicit Profile(Fields fields)
        : m_f(std::move(fields))
    { }

    // Throws RecordError on a value of the wrong kind.
    static Profile fromJson(const Json& object);
    Json toJson() const;

    // False when there is no limit or the number of devices in use is unknown.
    bool atDeviceLimit() const;

    qint64 id() const { return m_f.id; }
    const QString& name() const { return m_f.name; }
    const QString& username() const { return m_f.username; }
    const QString& email() const { return m_f.email; }
    const QString& status() const { return m_f.status; }
    bool canConnect() const { return m_f.canConnect; }
    bool unlimited() const { return m_f.unlimited; }
    double trafficLimitGb() const { return m_f.trafficLimitGb; }
    double trafficUsedGb() const { return m_f.trafficUsedGb; }
    std::optional<double> trafficLeftGb() const { return m_f.trafficLeftGb; }
    double trafficPct() const { return m_f.trafficPct; }
    const QString& expires() const { return m_f.expires; }
    std::optional<int> daysLeft() const { return m_f.daysLeft; }
    int ipLimit() const { return m_f.ipLimit; }
    std::optional<int> devicesInUse() const { return m_f.devicesInUse; }
    // Like the other reference accessors, valid only as long as the profile itself; copy the list
    // to keep it longer.
    const QList<ClientDevice>& devices() const { return m_f.devices; }
    qint64 speedLimitKbps() const { return m_f.speedLimitKbps; }
    const QString& note() const { return m_f.note; }
    const QString& subUrl() const { return m_f.subUrl; }
    const std::optional<QString>& owner() const { return m_f.owner; }

private:
    Fields m_f;
};
