#pragma once

#include <QtGlobal>

namespace korvtest {

// A loopback TCP port that was free a moment ago, outside the range the kernel gives outgoing connections.
quint16 freePort();

// A loopback TCP port held closed while this lives: bound, so no other suite running beside this one can take it,
// but not listening, so a connection to it is refused at once.
class ClosedPort
{
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    quint16 port() const { return m_port; }

private:
    int m_v4 = -1;
    int m_v6 = -1;
    quint16 m_port = 0;
};

} // namespace korvtest
