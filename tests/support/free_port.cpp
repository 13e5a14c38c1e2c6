#include "free_port.h"

#include <QHostAddress>
#include <QTcpServer>

namespace korvtest {

quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("free port: cannot listen on loopback");
    }
    return server.serverPort();
}

} // namespace korvtest
