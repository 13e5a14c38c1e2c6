#pragma once

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QHostAddress>
#include <QString>

// One TCP connection attempt bounded by a limit that covers the name lookup too; never through a proxy.
class TcpProbe
{
public:
    // The peer's address when the connection opened within `limit` (it is closed at once), else nothing.
    static QCoro::Task<std::optional<QHostAddress>> connect(QString host, quint16 port,
                                                            std::chrono::milliseconds limit);
};
