#include "desktop_notifier.h"

#include <QDebug>
#include <QUuid>

#include "engine/notifications.h"
#include "state/app_state.h"

namespace {

std::optional<QString> given(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QCoro::Task<> post(Notifications* notifications, QString id, QString title, QString body)
{
    const std::optional<QString> failure = co_await notifications->show(id, title, body, false);
    if (failure) {
        qWarning().noquote() << "notification failed:" << *failure;
    }
}

} // namespace

QCoro::Task<> DesktopNotifier::initialize(Notifications* notifications)
{
    if (s_initialized) {
        co_return;
    }
    if (!notifications) {
        qWarning().noquote() << "notifications unavailable: The program was started without notifications.";
        co_return;
    }
    const QString appName = QStringLiteral("Korvandish");
    const std::optional<QString> failure = co_await notifications->setup(appName, true);
    if (failure) {
        qWarning().noquote() << "notifications unavailable:" << *failure;
        co_return;
    }
    s_notifications = notifications;
    s_initialized = true;
}

void DesktopNotifier::reset()
{
    s_notifications = nullptr;
    s_initialized = false;
}

void DesktopNotifier::show(const QString& title, const QString& body)
{
    if (!s_initialized || !s_notifications) {
        return;
    }
    // Detached: nothing waits on a notification, and its failure is only printed.
    post(s_notifications, QUuid::createUuid().toString(QUuid::WithoutBraces), title, body);
}

void DesktopNotifier::connected(const QString& name)
{
    show(QStringLiteral("Connected"), QStringLiteral("Traffic is going through %1.").arg(name));
}

void DesktopNotifier::disconnected(const std::optional<QString>& reason, const std::optional<QString>& name)
{
    if (reason) {
        show(QStringLiteral("Tunnel dropped"), *reason);
    } else if (name) {
        show(QStringLiteral("Disconnected"), QStringLiteral("Your traffic is no longer going through %1.").arg(*name));
    } else {
        show(QStringLiteral("Disconnected"), QStringLiteral("Your traffic is no longer going through the tunnel."));
    }
}

void DesktopNotifier::failed(const QString& reason)
{
    show(QStringLiteral("Could not connect"), reason);
}

void DesktopNotifier::follow(AppState& state)
{
    QObject::connect(&state, &AppState::desktopConnected, &state, [](const QString& name) { connected(name); });
    // The state marks "no reason" (the user ended the tunnel) and "no server" with empty texts.
    QObject::connect(&state, &AppState::desktopDisconnected, &state,
                     [](const QString& reason, const QString& name) { disconnected(given(reason), given(name)); });
    QObject::connect(&state, &AppState::desktopFailed, &state, [](const QString& reason) { failed(reason); });
}
