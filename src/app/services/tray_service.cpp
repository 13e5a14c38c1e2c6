#include "services/tray_service.h"

#include <algorithm>

#include <QDebug>

#include "engine/window_manager.h"
#include "services/tray_content.h"
#include "state/app_state.h"
#include "state/app_state_support.h"

TrayService::TrayService(AppState& state, Tray& tray, WindowManager& window, std::function<void()> quit)
    : m_state(state)
    , m_tray(tray)
    , m_window(window)
    , m_quit(std::move(quit))
{ }

// The plug-in keeps a raw pointer to its listener.
TrayService::~TrayService()
{
    m_tray.removeListener(this);
}

bool TrayService::install()
{
    if (m_installed) {
        return true;
    }
    m_tray.addListener(this);
    if (const std::optional<QString> failure = m_tray.setIcon(iconPath)) {
        qWarning().noquote() << "tray unavailable:" << *failure;
        m_tray.removeListener(this);
        return false;
    }
    m_shownItems.reset();
    m_shownToolTip.reset();
    rebuild();
    m_installed = true;
    QObject::connect(&m_state, &AppState::changed, &m_context, [this] { rebuild(); });
    return true;
}

void TrayService::dispose()
{
    if (!m_installed) {
        return;
    }
    QObject::disconnect(&m_state, nullptr, &m_context, nullptr);
    m_tray.removeListener(this);
    m_tray.destroy();
    m_installed = false;
}

void TrayService::rebuild()
{
    TrayContent content = TrayContent::of(m_state, &m_unreadable);
    // A failed hand-over is not fatal: the tray keeps what it had and the next change tries again.
    if (m_shownItems != content.items) {
        m_shownItems.reset();
        if (!m_tray.setContextMenu(content.items)) {
            m_shownItems = std::move(content.items);
        }
    }
    if (m_shownToolTip != content.toolTip) {
        m_shownToolTip.reset();
        if (!m_tray.setToolTip(content.toolTip)) {
            m_shownToolTip = std::move(content.toolTip);
        }
    }
}

void TrayService::onTrayIconMouseDown()
{
    showWindow();
}

void TrayService::onTrayIconRightMouseDown()
{
    m_tray.popUpContextMenu();
}

void TrayService::onTrayMenuItemClick(const TrayMenuItem& item)
{
    const QString& key = item.key;
    if (key.startsWith(TrayContent::serverKeyPrefix)) {
        const QString uid = key.mid(TrayContent::serverKeyPrefix.size());
        const QList<ServerConfig>& servers = m_state.servers();
        const auto found = std::find_if(servers.begin(), servers.end(),
                                        [&uid](const ServerConfig& server) { return server.uid() == uid; });
        // A server that has left the list since the menu was built.
        if (uid.isEmpty() || found == servers.end()) {
            return;
        }
        const std::optional<ServerConfig>& active = m_state.activeServer();
        if (m_state.vpnState() == VpnState::connected && active && active->uid() == uid) {
            detach("tray disconnect", m_state.disconnect());
        } else {
            detach("tray connect", m_state.connect(*found));
        }
    } else if (key == QLatin1String("connect")) {
        detach("tray connect", m_state.connect());
    } else if (key == QLatin1String("disconnect")) {
        detach("tray disconnect", m_state.disconnect());
    } else if (key == QLatin1String("show")) {
        showWindow();
    } else if (key == QLatin1String("quit") && m_quit) {
        m_quit();
    }
}

void TrayService::showWindow()
{
    m_window.show();
    m_window.focus();
}
