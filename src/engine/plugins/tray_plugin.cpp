/*
 * Runs the tray icon and its menu, and reports clicks to listeners. The menu is never attached to
 * the icon: a right click only notifies listeners, and the menu opens when popUpContextMenu is
 * called. Icon clicks and menu choices both travel through the listener list, so listeners run on
 * a later turn of the event loop.
 */
#include "tray_plugin.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImageReader>
#include <QTextDocument>

#include "plugin_registrar.h"
#include "tray_menu.h"

void registerTrayPlugin(PluginRegistrar& registrar)
{
    registrar.publish(std::make_unique<QtTray>(registrar.assetFolder()));
}

QtTray::QtTray(const QString& assetFolder)
    : m_assetFolder(assetFolder)
    , m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    QObject::connect(
        &m_icon, &QSystemTrayIcon::activated, &m_context, [this](QSystemTrayIcon::ActivationReason reason) {
            // Other activation reasons, such as a double click, are dropped.
            if (reason == QSystemTrayIcon::Trigger) {
                m_listeners.notifyLater([](TrayListener& listener) { listener.onTrayIconMouseDown(); });
            } else if (reason == QSystemTrayIcon::Context) {
                m_listeners.notifyLater([](TrayListener& listener) { listener.onTrayIconRightMouseDown(); });
            }
        });
}

// Reporting success without a tray or an icon would let the application hide its window to nowhere.
std::optional<QString> QtTray::setIcon(const QString& relativePath)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return QStringLiteral("The desktop has no notification area for the tray icon.");
    }
    const QString path = QDir(m_assetFolder).filePath(relativePath);
    QImageReader reader(path);
    // The image is decoded once just to test it, since QIcon does not report an unreadable file.
    // On failure the icon shown before stays in place.
    if (reader.read().isNull()) {
        return QStringLiteral("The tray icon %1 cannot be read: %2.").arg(path, reader.errorString());
    }
    m_icon.setIcon(QIcon(path));
    m_icon.show();
    return std::nullopt;
}

std::optional<QString> QtTray::setContextMenu(const QList<TrayMenuItem>& items)
{
    fillTrayMenu(*m_menu, items, [this](const TrayMenuItem& item) {
        // The item is captured by value because the menu may be refilled before the listeners are
        // called.
        m_listeners.notifyLater([item](TrayListener& listener) { listener.onTrayMenuItemClick(item); });
    });
    return std::nullopt;
}

std::optional<QString> QtTray::setToolTip(const QString& toolTip)
{
    // Conversion makes markup characters show as typed; an empty text skips it so that the tooltip
    // is really cleared.
    m_icon.setToolTip(toolTip.isEmpty() ? QString() : Qt::convertFromPlainText(toolTip));
    return std::nullopt;
}

void QtTray::popUpContextMenu()
{
    // The menu was made before the application chose its menus' palette and may still wear the old one.
    m_menu->setPalette(QApplication::palette(m_menu.get()));
    m_menu->popup(QCursor::pos());
}

// Only hides the menu and icon; both objects live on, so a later setIcon shows the icon again.
void QtTray::destroy()
{
    m_menu->hide();
    m_icon.hide();
}
