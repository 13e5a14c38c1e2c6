#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "models/server_config.h"
#include "services/app_entry.h"

class AppTunnelsScreen;
class QWidget;

// The bottom sheets of the per-app tunnels page. Each completes once: with the tapped entry, or with nothing when
// dismissed or when the page or window goes away first.

// Where an app's traffic should come out: one tile per server (a search field from 7 servers on), the current
// one marked.
QCoro::Task<std::optional<ServerConfig>> pickServer(QWidget* page, QString title, QList<ServerConfig> servers,
                                                    std::optional<QString> currentUid);

// Which app: the page's running applications, following its scan, or a typed executable name.
QCoro::Task<std::optional<AppEntry>> pickApp(AppTunnelsScreen* page);

namespace AppTunnelPickers {
// The search key of a server: its display name, place, country and address, lower-cased, once per list.
QString serverKey(const ServerConfig& server);
// The indexes of the keys containing the trimmed, lower-cased query (all for an empty one).
QList<int> matching(const QStringList& keys, const QString& query);
} // namespace AppTunnelPickers
