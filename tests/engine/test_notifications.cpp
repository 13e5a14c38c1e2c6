#include <memory>

#include <QDBusConnection>
#include <QTest>

#include "notification_server.h"
#include "notifications_plugin.h"
#include "run_task.h"
#include "suite_registry.h"
#include "test_main.h"

using korvtest::NotificationServer;
using namespace std::chrono_literals;

class TestNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void postsThroughTheService_data();
    void postsThroughTheService();
    void setupFailures_data();
    void setupFailures();
    void showFailures();

private:
    korvtest::PrivateBus m_bus;
    QString m_address;
    std::unique_ptr<NotificationServer> m_server;
    int m_round = 0;
};

void TestNotifications::initTestCase()
{
    const auto failure = m_bus.start();
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    m_address = m_bus.address();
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
    m_server->serve(m_address, QStringLiteral("server%1").arg(m_round));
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
        m_server->serve(m_address, QStringLiteral("server%1").arg(m_round));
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
    m_server->serve(m_address, QStringLiteral("server%1").arg(m_round));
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

const korvtest::SuiteRegistration testNotificationsSuite{"test_notifications", korvtest::run<TestNotifications>};

#include "test_notifications.moc"
