#pragma once

#include <chrono>

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include "engine/notifications.h"

class PluginRegistrar;
class QDBusMessage;

void registerNotificationsPlugin(PluginRegistrar& registrar);

// Desktop notifications through the freedesktop.org notification service on a D-Bus connection. Unlike
// QSystemTrayIcon::showMessage this needs no tray icon and reports when the service fails.
class DbusNotifications final : public Notifications
{
public:
    struct Options
    {
        std::chrono::milliseconds callTimeout{5000};
    };

    DbusNotifications(const QDBusConnection& bus, Options options);

    // Asks the service who it is and what it can do; `createShortcutIfMissing` is for Windows toasts only.
    QCoro::Task<std::optional<QString>> setup(const QString& appName, bool createShortcutIfMissing) override;
    QCoro::Task<std::optional<QString>> show(const QString& id, const QString& title, const QString& body,
                                             bool silent) override;

private:
    QCoro::Task<QDBusMessage> call(const QString& method, const QList<QVariant>& arguments);

    QDBusConnection m_bus;
    Options m_options;
    QObject m_context;
    bool m_ready = false;
    QString m_appName;
    QStringList m_capabilities;
};
