#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QString>

// The identity every panel request carries: a random id made once and kept, a device name, the platform.
class DeviceIdentity
{
public:
    // "X-Device-Id", "X-Device-Name", "X-Device-Platform", in this order.
    static QList<std::pair<QByteArray, QByteArray>> headers();
    static QString id();
    static QString name();

    // Tests: the host name to report (nothing: the real one); also forgets the run's id and name.
    static void overrideHostName(std::optional<QString> hostName);

private:
    static QString generate();
    static QString hostName();

    static inline std::optional<QString> s_id;
    static inline std::optional<QString> s_name;
    static inline std::optional<QString> s_hostOverride;
};
