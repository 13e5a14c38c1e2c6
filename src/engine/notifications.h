#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

// Desktop notifications. Each call answers with the failure's text, or none on success.
class Notifications
{
public:
    virtual ~Notifications() = default;
    // Must succeed before `show`; `createShortcutIfMissing` matters only where toasts need a shortcut.
    virtual QCoro::Task<std::optional<QString>> setup(const QString& appName, bool createShortcutIfMissing) = 0;
    virtual QCoro::Task<std::optional<QString>> show(const QString& id, const QString& title, const QString& body,
                                                     bool silent) = 0;
};
