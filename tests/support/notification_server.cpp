#include "notification_server.h"

#include <QTest>

namespace korvtest {

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }
}

std::optional<QString> PrivateBus::start()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        return QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
    }
    if (!QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 20000)) {
        return QStringLiteral("dbus-daemon printed no address");
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty()) {
        return QStringLiteral("dbus-daemon printed an empty address");
    }
    return std::nullopt;
}

QDBusConnection NotificationServer::serve(const QString& address, const QString& name)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots);
    bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    return bus;
}

QStringList NotificationServer::GetCapabilities()
{
    cue();
    return capabilities;
}

QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    cue();
    vendor = QStringLiteral("Korvandish tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("test-notifications");
}

uint NotificationServer::Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                                const QString& body, const QStringList& actions, const QVariantMap& hints,
                                int expireTimeout)
{
    cue();
    notified.append({appName, replacesId, icon, summary, body, actions, hints, expireTimeout});
    return uint(notified.size());
}

void NotificationServer::cue()
{
    if (mode == Mode::fail) {
        sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("Do not disturb."));
    } else if (mode == Mode::silent) {
        setDelayedReply(true);
    }
}

} // namespace korvtest
