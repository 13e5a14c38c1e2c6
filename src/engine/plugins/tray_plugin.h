#pragma once

#include <memory>

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include "engine/tray.h"
#include "listener_list.h"

class PluginRegistrar;

void registerTrayPlugin(PluginRegistrar& registrar);

// The tray icon over QSystemTrayIcon with a menu of our own, popped up only when the application asks: the
// icon's own context menu would also open by itself on X11.
class QtTray final : public Tray
{
public:
    explicit QtTray(const QString& assetFolder);

    std::optional<QString> setIcon(const QString& relativePath) override;
    std::optional<QString> setContextMenu(const QList<TrayMenuItem>& items) override;
    std::optional<QString> setToolTip(const QString& toolTip) override;
    void popUpContextMenu() override;
    void destroy() override;
    void addListener(TrayListener* listener) override { m_listeners.add(listener); }
    void removeListener(TrayListener* listener) override { m_listeners.remove(listener); }

private:
    QString m_assetFolder;
    QObject m_context;
    ListenerList<TrayListener> m_listeners{&m_context};
    QSystemTrayIcon m_icon;
    std::unique_ptr<QMenu> m_menu;
};
