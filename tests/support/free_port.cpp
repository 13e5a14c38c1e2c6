#include "free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

namespace korvtest {

namespace {

// The lowest port the kernel gives outgoing connections; 0 when unknown.
int firstEphemeralPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!range.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return range.readAll().simplified().split(' ').value(0).toInt();
}

} // namespace

quint16 freePort()
{
    // Below the range of outgoing connections: a port from that range, free when picked, can become the local
    // end of any connection on the machine before the program under test binds it. Random, so that suites
    // running side by side rarely meet on one.
    constexpr int lowest = 10000;
    const int below = firstEphemeralPort();
    for (int tries = 0; below > lowest + 100 && tries < 100; ++tries) {
        const auto port = quint16(lowest + QRandomGenerator::global()->bounded(below - lowest));
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, port)) {
            return port;
        }
    }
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
