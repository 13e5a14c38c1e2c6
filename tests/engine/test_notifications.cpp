#include <memory>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

#include "notifications_plugin.h"
#include "run_task.h"
#include "test_main.h"

using namespace std::chrono_literals;

// Our server of the published notification interface, on a private bus: records Notify, and can fail or stay
// silent on cue.
class NotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    enum class Mode { answer, fail, silent };

    Mode mode = Mode::answer;
    QStringList capabilities{QStringLiteral("body")};
    QList<QVariantList> notified;

public slots:
    QStringList GetCapabilities()
    {
        cue();
        return capabilities;
    }

    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        cue();
        vendor = QStringLiteral("Korvandish tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("test-notifications");
    }

    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        cue();
        notified.append({appName, replacesId, icon, summary, body, actions, hints, expireTimeout});
        return uint(notified.size());
    }

private:
    void cue()
    {
        if (mode == Mode::fail) {
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("Do not disturb."));
        } else if (mode == Mode::silent) {
            setDelayedReply(true);
        }
    }
};

class TestNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void postsThroughTheService_data();
    void postsThroughTheService();
    void setupFailures_data();
    void setupFailures();
    void showFailures();

private:
    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<NotificationServer> m_server;
    int m_round = 0;
};

void TestNotifications::initTestCase()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(m_daemon.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 20000));
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TestNotifications::cleanupTestCase()
{
    m_daemon.terminate();
    m_daemon.waitForFinished(10000);
}

void TestNotifications::init()
{
    m_server = std::make_unique<NotificationServer>();
    ++m_round;
}

void TestNotifications::cleanup()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("server%1").arg(m_round));
    QDBusConnection::disconnectFromBus(QStringLiteral("client%1").arg(m_round));
    m_server.reset();
}

namespace {

QDBusConnection serve(const QString& address, const QString& name, NotificationServer* server)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server, QDBusConnection::ExportAllSlots);
    bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    return bus;
}

} // namespace

void TestNotifications::postsThroughTheService_data()
{
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("posted");
    QTest::newRow("plain body") << false << "Tom & Jerry <b>";
    QTest::newRow("markup body") << true << "Tom &amp; Jerry &lt;b&gt;";
}

void TestNotifications::postsThroughTheService()
{
    QFETCH(bool, markup);
    QFETCH(QString, posted);
    if (markup) {
        m_server->capabilities.append(QStringLiteral("body-markup"));
    }
    serve(m_address, QStringLiteral("server%1").arg(m_round), m_server.get());
    DbusNotifications notifications(QDBusConnection::connectToBus(m_address, QStringLiteral("client%1").arg(m_round)),
                                    {.callTimeout = 5s});
    QCOMPARE(korvtest::runTask(notifications.setup(QStringLiteral("Korvandish"), true)), std::nullopt);
    QCOMPARE(korvtest::runTask(notifications.show(QStringLiteral("id-1"), QStringLiteral("Connected"),
                                                  QStringLiteral("Tom & Jerry <b>"), false)),
             std::nullopt);
    QCOMPARE(m_server->notified.size(), 1);
    const QVariantList call = m_server->notified.constFirst();
    QCOMPARE(call[0].toString(), QStringLiteral("Korvandish"));
    QCOMPARE(call[1].toUInt(), 0u);
    QCOMPARE(call[3].toString(), QStringLiteral("Connected"));
    QCOMPARE(call[4].toString(), posted);
    QCOMPARE(call[6].toMap().value(QStringLiteral("suppress-sound")), QVariant(false));
    QCOMPARE(call[7].toInt(), -1);
}

void TestNotifications::setupFailures_data()
{
    QTest::addColumn<bool>("served");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("error");
    QTest::newRow("no service") << false << 0 << "No notification service runs on this desktop.";
    QTest::newRow("service fails") << true << int(NotificationServer::Mode::fail)
                                   << "The notification service failed: Do not disturb.";
    QTest::newRow("service silent") << true << int(NotificationServer::Mode::silent)
                                    << "The notification service did not answer in time.";
}

void TestNotifications::setupFailures()
{
    QFETCH(bool, served);
    QFETCH(int, mode);
    QFETCH(QString, error);
    m_server->mode = NotificationServer::Mode(mode);
    if (served) {
        serve(m_address, QStringLiteral("server%1").arg(m_round), m_server.get());
    }
    DbusNotifications notifications(QDBusConnection::connectToBus(m_address, QStringLiteral("client%1").arg(m_round)),
                                    {.callTimeout = 300ms});
    QCOMPARE(korvtest::runTask(notifications.setup(QStringLiteral("Korvandish"), true)), std::optional(error));
    // Not set up, nothing is posted.
    QVERIFY(korvtest::runTask(notifications.show(QStringLiteral("id"), QStringLiteral("t"), QStringLiteral("b"), false))
                .has_value());
    QVERIFY(m_server->notified.isEmpty());
}

void TestNotifications::showFailures()
{
    serve(m_address, QStringLiteral("server%1").arg(m_round), m_server.get());
    DbusNotifications notifications(QDBusConnection::connectToBus(m_address, QStringLiteral("client%1").arg(m_round)),
                                    {.callTimeout = 300ms});
    QCOMPARE(korvtest::runTask(notifications.setup(QStringLiteral("Korvandish"), true)), std::nullopt);
    m_server->mode = NotificationServer::Mode::fail;
    QCOMPARE(
        korvtest::runTask(notifications.show(QStringLiteral("id"), QStringLiteral("t"), QStringLiteral("b"), false)),
        std::optional(QStringLiteral("The notification service failed: Do not disturb.")));
    m_server->mode = NotificationServer::Mode::silent;
    QCOMPARE(
        korvtest::runTask(notifications.show(QStringLiteral("id"), QStringLiteral("t"), QStringLiteral("b"), false)),
        std::optional(QStringLiteral("The notification service did not answer in time.")));
}

int main(int argc, char** argv)
{
    return korvtest::run<TestNotifications>(argc, argv);
}

#include "test_notifications.moc"
