#include "free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

ClosedPort::ClosedPort()
{
    m_v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof v4;
    if (m_v4 < 0 || ::bind(m_v4, reinterpret_cast<const sockaddr*>(&v4), sizeof v4) != 0
        || ::getsockname(m_v4, reinterpret_cast<sockaddr*>(&v4), &length) != 0) {
        qFatal("closed port: cannot bind on loopback");
    }
    m_port = ntohs(v4.sin_port);
    // The same port on ::1, for the targets tried over IPv6; a machine without IPv6 has no such targets.
    m_v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_v6 >= 0) {
        const int only = 1;
        ::setsockopt(m_v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(m_port);
        if (::bind(m_v6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6) != 0) {
            ::close(m_v6);
            m_v6 = -1;
        }
    }
}

ClosedPort::~ClosedPort()
{
    ::close(m_v4);
    if (m_v6 >= 0) {
        ::close(m_v6);
    }
}

} // namespace korvtest
