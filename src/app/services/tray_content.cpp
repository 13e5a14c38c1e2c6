#include "services/tray_content.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <QSet>
#include <QStringList>

#include "models/countries.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "state/app_state.h"

namespace {

const QString productName = QStringLiteral("Korvandish");

std::optional<int> knownDelay(const QHash<qint64, int>& pings, const ServerConfig& server)
{
    const auto found = pings.constFind(server.id());
    if (found == pings.constEnd() || *found < 0) {
        return std::nullopt;
    }
    return *found;
}

QString serverLabel(const ServerConfig& server, std::optional<int> delay)
{
    QStringList parts;
    const QString flag = countryFlag(server.country());
    if (!flag.isEmpty()) {
        parts << flag;
    } else if (!server.country().isEmpty()) {
        parts << server.country().toUpper();
    }
    parts << server.displayName();
    if (delay) {
        parts << QStringLiteral("· %1 ms").arg(*delay);
    }
    return parts.join(QLatin1Char(' '));
}

class MenuBuilder
{
public:
    MenuBuilder(const AppState& state, const QList<ServerConfig>& servers)
        : m_state(state)
        , m_servers(servers)
        , m_connected(state.vpnState() == VpnState::connected)
    { }

    void add(TrayMenuItem item) { m_items.append(std::move(item)); }
    void separator() { m_items.append(TrayMenuItem::separator()); }

    void section(const QString& heading, const QList<qsizetype>& indexes)
    {
        if (indexes.isEmpty()) {
            return;
        }
        separator();
        add({.key = QStringLiteral("heading"), .label = heading, .disabled = true});
        for (const qsizetype index : indexes) {
            serverItem(m_servers[index]);
        }
    }

    void serverItem(const ServerConfig& server)
    {
        const std::optional<ServerConfig>& active = m_state.activeServer();
        add({.key = TrayContent::serverKeyPrefix + server.uid(),
             .label = serverLabel(server, knownDelay(m_state.pings(), server)),
             .toolTip = QStringLiteral("%1:%2").arg(server.address()).arg(server.port()),
             .checked = m_connected && active && active->uid() == server.uid()});
    }

    QList<TrayMenuItem> take() { return std::exchange(m_items, {}); }

private:
    const AppState& m_state;
    const QList<ServerConfig>& m_servers;
    const bool m_connected;
    QList<TrayMenuItem> m_items;
};

// The stored favourites in the order of the list.
QList<qsizetype> favourites(const AppState& state, const QList<ServerConfig>& servers, QSet<QString>* unreadable)
{
    const Storage& storage = state.storage();
    const QList<qint64> stored = readPreference<QList<qint64>>(
        "favourite_servers", {}, [&storage] { return storage.favourites(); }, unreadable);
    QList<qsizetype> found;
    if (stored.isEmpty()) {
        return found;
    }
    const QSet<qint64> ids(stored.begin(), stored.end());
    for (qsizetype i = 0; i < servers.size() && found.size() < TrayContent::sectionSize; ++i) {
        if (ids.contains(servers[i].id())) {
            found.append(i);
        }
    }
    return found;
}

// Lowest delay first; equal delays keep the list's order, so a tie never reorders the menu.
QList<qsizetype> fastest(const AppState& state, const QList<ServerConfig>& servers)
{
    const QHash<qint64, int>& pings = state.pings();
    std::vector<std::pair<int, qsizetype>> measured;
    measured.reserve(size_t(std::min(servers.size(), pings.size())));
    for (qsizetype i = 0; i < servers.size(); ++i) {
        if (const std::optional<int> delay = knownDelay(pings, servers[i])) {
            measured.emplace_back(*delay, i);
        }
    }
    const auto count = std::min(measured.size(), size_t(TrayContent::sectionSize));
    std::partial_sort(measured.begin(), measured.begin() + qsizetype(count), measured.end());
    QList<qsizetype> found;
    for (size_t i = 0; i < count; ++i) {
        found.append(measured[i].second);
    }
    return found;
}

QString stateToolTip(const AppState& state)
{
    if (state.killSwitchEngaged()) {
        return state.killSwitchTexts().tooltip;
    }
    switch (state.vpnState()) {
    case VpnState::connecting:
        return productName + QStringLiteral(" — connecting…");
    case VpnState::connected: {
        const std::optional<ServerConfig>& active = state.activeServer();
        return productName + QStringLiteral(" — connected")
            + (active ? QStringLiteral(" · ") + active->displayName() : QString());
    }
    case VpnState::disconnecting:
        return productName + QStringLiteral(" — disconnecting…");
    case VpnState::error:
        return productName + QStringLiteral(" — error");
    case VpnState::disconnected:
        break;
    }
    return productName + QStringLiteral(" — not connected");
}

} // namespace

TrayContent TrayContent::of(const AppState& state, QSet<QString>* unreadable)
{
    const QList<ServerConfig>& servers = state.servers();
    const bool connected = state.vpnState() == VpnState::connected;
    const bool busy = state.tunnelBusy();
    const std::optional<ServerConfig> recent = state.activeServer() ? state.activeServer() : state.selectedServer();

    MenuBuilder menu(state, servers);
    QString status = QStringLiteral("Not connected");
    if (connected) {
        status = QStringLiteral("Connected · ") + (recent ? recent->displayName() : QString());
    } else if (busy) {
        status = QStringLiteral("Working…");
    }
    menu.add({.key = QStringLiteral("status"), .label = status, .disabled = true});
    menu.separator();
    if (connected) {
        menu.add({.key = QStringLiteral("disconnect"), .label = QStringLiteral("Disconnect"), .disabled = busy});
    } else {
        menu.add({.key = QStringLiteral("connect"), .label = QStringLiteral("Connect"), .disabled = busy || !recent});
    }
    if (recent) {
        menu.separator();
        menu.add({.key = QStringLiteral("heading"), .label = QStringLiteral("Recent"), .disabled = true});
        menu.serverItem(*recent);
    }
    menu.section(QStringLiteral("Favourites"), favourites(state, servers, unreadable));
    menu.section(QStringLiteral("Fastest"), fastest(state, servers));
    menu.separator();
    menu.add({.key = QStringLiteral("show"), .label = QStringLiteral("Open Korvandish")});
    menu.add({.key = QStringLiteral("quit"), .label = QStringLiteral("Quit")});
    return {.items = menu.take(), .toolTip = stateToolTip(state)};
}
