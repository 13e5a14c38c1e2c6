#pragma once

#include <optional>

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace korvtest {

// A private session bus (dbus-daemon) for one suite.
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the daemon; nothing on success, else what failed.
    std::optional<QString> start();
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

// Our server of the published notification interface: records Notify, and can fail or stay silent on cue.
class NotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    enum class Mode { answer, fail, silent };

    Mode mode = Mode::answer;
    QStringList capabilities{QStringLiteral("body")};
    // appName, replacesId, icon, summary, body, actions, hints, expireTimeout of each Notify.
    QList<QVariantList> notified;

    // Serves this object under the service's name on a new connection `name` to the bus at `address`.
    QDBusConnection serve(const QString& address, const QString& name);

public slots:
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);

private:
    void cue();
};

} // namespace korvtest
