/*
 * Shows desktop notifications by calling the freedesktop notification service over D-Bus without
 * blocking the event loop. Setup asks the service for its identity and its capabilities, and only
 * when both answers arrive does it store the state that show depends on. Both go through one
 * helper that applies the call timeout, and D-Bus errors become readable sentences instead of
 * exceptions.
 */
#include "notifications_plugin.h"

#include <memory>

#include <qcoro/qcorodbuspendingcall.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QVariantMap>

#include "plugin_registrar.h"

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// Tests the two error names with a clear cause first, then falls back to the service's own
// message, or to the bare error name when that message is empty.
QString failureOf(const QDBusMessage& reply)
{
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
        return QStringLiteral("The notification service did not answer in time.");
    }
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
        return QStringLiteral("No notification service runs on this desktop.");
    }
    if (reply.errorMessage().isEmpty()) {
        return QStringLiteral("The notification service failed (%1).").arg(reply.errorName());
    }
    return QStringLiteral("The notification service failed: %1").arg(reply.errorMessage());
}

} // namespace

void registerNotificationsPlugin(PluginRegistrar& registrar)
{
    registrar.publish(std::make_unique<DbusNotifications>(QDBusConnection::sessionBus(), DbusNotifications::Options{}));
}

DbusNotifications::DbusNotifications(const QDBusConnection& bus, Options options)
    : m_bus(bus)
    , m_options(options)
{ }

QCoro::Task<QDBusMessage> DbusNotifications::call(const QString& method, const QList<QVariant>& arguments)
{
    // The service's name doubles as the interface name, hence the same constant twice.
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, service, method);
    message.setArguments(arguments);
    // The timeout, 5000 ms by default, turns a silent service into an error reply, so the awaiting
    // coroutine always resumes.
    const QDBusPendingCall pending = m_bus.asyncCall(message, static_cast<int>(m_options.callTimeout.count()));
    co_return co_await pending;
}

QCoro::Task<std::optional<QString>> DbusNotifications::setup(const QString& appName, bool createShortcutIfMissing)
{
    (void)createShortcutIfMissing;
    if (!m_bus.isConnected()) {
        co_return QStringLiteral("There is no desktop session bus to reach the notification service.");
    }
    // The plug-in may be destroyed while a reply is pending. Its context object dies with it and
    // clears this pointer, so the pointer must be tested after each await before a member is
    // touched.
    const QPointer<QObject> alive(&m_context);
    const QDBusMessage info = co_await call(QStringLiteral("GetServerInformation"), {});
    if (!alive) {
        co_return QStringLiteral("The notifications were shut down.");
    }
    if (info.type() != QDBusMessage::ReplyMessage) {
        co_return failureOf(info);
    }
    const QDBusMessage capabilities = co_await call(QStringLiteral("GetCapabilities"), {});
    if (!alive) {
        co_return QStringLiteral("The notifications were shut down.");
    }
    if (capabilities.type() != QDBusMessage::ReplyMessage || capabilities.arguments().isEmpty()) {
        co_return failureOf(capabilities);
    }
    // State is written only after both replies succeeded, so a failed first setup leaves show
    // refusing to run.
    m_capabilities = capabilities.arguments().constFirst().toStringList();
    m_appName = appName;
    m_ready = true;
    co_return std::nullopt;
}

// The service picks its own identifier, so `id` only matters where toasts are tagged by the caller.
QCoro::Task<std::optional<QString>> DbusNotifications::show(const QString& id, const QString& title,
                                                            const QString& body, bool silent)
{
    (void)id;
    if (!m_ready) {
        co_return QStringLiteral("The notification service is not set up.");
    }
    // Where the service reads markup, a body such as "Tom & Jerry <b>" must still show as typed.
    const bool markup = m_capabilities.contains(QLatin1String("body-markup"));
    const QVariantMap hints{{QStringLiteral("suppress-sound"), silent}};
    // The zero means that no earlier notification is replaced, and -1 leaves the display time to
    // the service. The zero has to be a uint because D-Bus matches argument types exactly.
    const QList<QVariant> arguments{
        m_appName, uint{0}, QString(), title, markup ? body.toHtmlEscaped() : body, QStringList(), hints, -1,
    };
    // Nothing after this await reads a member, so no liveness check is needed here.
    const QDBusMessage reply = co_await call(QStringLiteral("Notify"), arguments);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        co_return failureOf(reply);
    }
    co_return std::nullopt;
}
