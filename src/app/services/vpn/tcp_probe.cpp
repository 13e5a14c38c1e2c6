/*
 * Opens one direct TCP connection, waits for the socket to settle or the limit to pass, and closes
 * it after noting the peer's address.
 */
#include "tcp_probe.h"

#include <qcoro/qcorosignal.h>

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

QCoro::Task<std::optional<QHostAddress>> TcpProbe::connect(QString host, quint16 port, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    const QDeadlineTimer deadline(limit);
    socket.connectToHost(host, port);
    // One state change may be just a lookup turning into a connect, so the wait repeats with the
    // time left rather than a fresh limit.
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState
           && !deadline.hasExpired()) {
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        co_await qCoro(&socket, &QAbstractSocket::stateChanged, remaining);
    }
    std::optional<QHostAddress> peer;
    if (socket.state() == QAbstractSocket::ConnectedState) {
        peer = socket.peerAddress();
    }
    // Aborting also ends a name lookup or a connect still in progress.
    socket.abort();
    co_return peer;
}
