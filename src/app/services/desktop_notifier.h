#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

class AppState;
class Notifications;

// The desktop notifications about the tunnel, posted through the host's notifications plug-in. Best effort:
// failures are only printed, and after a failed set-up nothing is posted.
class DesktopNotifier
{
public:
    // Sets up the plug-in once; a null plug-in or a failed set-up leaves notifications off.
    static QCoro::Task<> initialize(Notifications* notifications);
    static bool initialized() { return s_initialized; }
    // Forgets the plug-in: before the plug-ins go, and between tests.
    static void reset();

    // Posts one notification without waiting for it.
    static void show(const QString& title, const QString& body);

    static void connected(const QString& name);
    // A reason means the tunnel dropped while wanted; without one the user ended it.
    static void disconnected(const std::optional<QString>& reason, const std::optional<QString>& name);
    static void failed(const QString& reason);

    // Posts the state's desktop notices for as long as it lives; once per state.
    static void follow(AppState& state);

private:
    static inline Notifications* s_notifications = nullptr;
    static inline bool s_initialized = false;
};
