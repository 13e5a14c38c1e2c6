#include <chrono>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "free_port.h"
#include "run_task.h"
#include "services/vpn/reachability.h"
#include "suite_registry.h"
#include "test_main.h"

using namespace std::chrono_literals;

namespace {

// A raw responder on loopback: it reads a request head and answers it the way its mode says.
class Responder : public QObject
{
public:
    explicit Responder(QByteArray mode)
        : m_mode(std::move(mode))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRead(socket); });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }
    QByteArray lastRequestLine() const { return m_requestLine; }

private:
    void onRead(QTcpSocket* socket)
    {
        QByteArray& head = m_heads[socket];
        head += socket->readAll();
        if (!head.contains("\r\n\r\n") || socket->property("answered").toBool()) {
            return;
        }
        socket->setProperty("answered", true);
        m_requestLine = head.left(head.indexOf("\r\n"));
        if (m_requestLine.contains("/target")) {
            socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        } else if (m_mode == "204") {
            socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        } else if (m_mode == "200") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        } else if (m_mode == "500") {
            socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        } else if (m_mode == "301") {
            socket->write("HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:" + QByteArray::number(port())
                          + "/target\r\nContent-Length: 0\r\n\r\n");
        } else if (m_mode == "garbage") {
            socket->write("SSH-2.0-OpenSSH_9.2\r\n\r\n");
            socket->disconnectFromHost();
        } else if (m_mode == "trickle" || m_mode == "endless") {
            const QByteArray text = m_mode == "trickle"
                ? QByteArray("HTTP/1.1 204 No Content\r\nX-Slow: ") + QByteArray(400, 'a')
                : QByteArray();
            if (m_mode == "endless") {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
            }
            auto* timer = new QTimer(socket);
            int* sent = new int(0);
            connect(timer, &QTimer::timeout, socket, [socket, text, sent] {
                socket->write(text.isEmpty() ? QByteArray(4096, 'x') : text.mid((*sent)++, 1));
            });
            connect(timer, &QObject::destroyed, [sent] { delete sent; });
            timer->start(20);
        } else if (m_mode == "proxy") {
            // Only a request in the absolute form a proxy receives gets an answer.
            if (m_requestLine.startsWith("GET http://probe.invalid/generate_204 ")) {
                socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
            } else {
                socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            }
        }
        // "silent" answers nothing.
    }

    QByteArray m_mode;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_heads;
    QByteArray m_requestLine;
    int m_connections = 0;
};

QUrl probeUrl(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(port));
}

} // namespace

class TestReachability : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Reachability::setProbeHosts({"connectivitycheck.gstatic.com", "cp.cloudflare.com"}); }

    void probe_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("204") << QByteArray("204") << true;
        QTest::newRow("200") << QByteArray("200") << true;
        QTest::newRow("500") << QByteArray("500") << false;
        QTest::newRow("301 not followed") << QByteArray("301") << false;
        QTest::newRow("garbage") << QByteArray("garbage") << false;
        QTest::newRow("no head") << QByteArray("silent") << false;
        QTest::newRow("head trickles in") << QByteArray("trickle") << false;
        // Decided on the head; the body is never waited for.
        QTest::newRow("endless body") << QByteArray("endless") << true;
    }

    void probe()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, reachable);
        Responder responder(mode);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(korvtest::runTask(Reachability::probe(probeUrl(responder.port()), 1500ms)), reachable);
        // Two limits at most: the connection's and the head's.
        QVERIFY(clock.elapsed() < 3000 + 2000);
    }

    void probeThroughTheProxy()
    {
        Responder proxy("proxy");
        const QUrl url(QStringLiteral("http://probe.invalid/generate_204"));
        QVERIFY(korvtest::runTask(Reachability::probe(url, 3s, proxy.port())));
        QCOMPARE(proxy.lastRequestLine(), QByteArray("GET http://probe.invalid/generate_204 HTTP/1.1"));
        // Without the proxy the name does not resolve.
        QVERIFY(!korvtest::runTask(Reachability::probe(url, 3s)));
    }

    void loopbackGoesThroughAnExplicitProxy()
    {
        Responder proxy("proxy");
        Responder direct("204");
        QVERIFY(!korvtest::runTask(Reachability::probe(probeUrl(direct.port()), 3s, proxy.port())));
        QCOMPARE(direct.connections(), 0);
        QCOMPARE(proxy.connections(), 1);
    }

    void onlineStopsAtTheFirstSuccess()
    {
        Responder first("204");
        Responder second("204");
        Reachability::setProbeHosts(
            {QStringLiteral("127.0.0.1:%1").arg(first.port()), QStringLiteral("127.0.0.1:%1").arg(second.port())});
        QVERIFY(korvtest::runTask(Reachability::online(3s)));
        QCOMPARE(first.connections(), 1);
        QCOMPARE(second.connections(), 0);
    }

    void onlineTriesTheSecond()
    {
        Responder second("204");
        Reachability::setProbeHosts({QStringLiteral("127.0.0.1:%1").arg(korvtest::freePort()),
                                     QStringLiteral("127.0.0.1:%1").arg(second.port())});
        QVERIFY(korvtest::runTask(Reachability::online(3s)));
        QCOMPARE(second.connections(), 1);

        Reachability::setProbeHosts({QStringLiteral("127.0.0.1:%1").arg(korvtest::freePort())});
        QVERIFY(!korvtest::runTask(Reachability::online(3s)));
    }
};

const korvtest::SuiteRegistration testReachabilitySuite{"test_reachability", korvtest::run<TestReachability>};

#include "test_reachability.moc"
