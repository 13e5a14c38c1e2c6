#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>
#include <QtGlobal>

#include "base/json_text.h"

// Points the user's Windows proxy at the tunnel's local HTTP listener and puts back what the user had. The
// user's settings are saved to a backup file before the first change, so even a crash loses nothing.
class SystemProxy
{
public:
    static const QString settingsKey;
    static const QString bypassList;
    static const QString backupFileName;

    // One value read with `reg query`: its text, or nothing when the value is missing.
    struct ValueRead
    {
        bool failed = false; // reg did not run, timed out or printed no text
        std::optional<QString> value;
    };

    // True when the registry afterwards shows the proxy on and pointing at 127.0.0.1:`port`.
    static QCoro::Task<bool> enable(quint16 port);
    // Restores the user's settings when this run changed them. Never fails.
    static QCoro::Task<> disable();
    // Restores and deletes a backup an earlier run left behind. Never fails.
    static QCoro::Task<> restoreLeftovers();

    static bool applied() { return s_applied; }
    static QString backupPath();

    // The value of `name` in the output of `reg query`; nothing when the output holds none.
    static std::optional<QString> parseQueryValue(const QString& output, const QString& name);
    // A backup file's content; nothing when it is not one. Fields of the wrong kind count as missing.
    static std::optional<Json> parseBackup(const QByteArray& content);

private:
    static QCoro::Task<ValueRead> readValue(QString name);
    static QCoro::Task<bool> restore(std::optional<Json> backup);
    static std::optional<Json> readBackup();

    static inline bool s_applied = false;
    // This run began changing the user's settings and has not given them back yet.
    static inline bool s_changed = false;
};
