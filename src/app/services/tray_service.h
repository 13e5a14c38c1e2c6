#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "engine/tray.h"

class AppState;
class WindowManager;

// The program in the notification area: the icon with the tunnel's state as its tooltip and a menu to connect,
// disconnect, pick a recent, favourite or fastest server, open the window or quit. It follows the application
// state and hands the tray a new menu or tooltip only when what it shows changed.
class TrayService final : public TrayListener
{
public:
    // The icon, relative to the asset folder.
    static inline const QString iconPath = QStringLiteral("icons/tray.ico");

    TrayService(AppState& state, Tray& tray, WindowManager& window, std::function<void()> quit);
    ~TrayService() override;

    TrayService(const TrayService&) = delete;
    TrayService& operator=(const TrayService&) = delete;

    // Puts the icon and the menu in place and starts following the state. False without a tray or icon, with
    // nothing left registered: the program then runs without one.
    bool install();
    // Stops following and removes the icon.
    void dispose();
    bool installed() const { return m_installed; }

    void onTrayIconMouseDown() override;
    void onTrayIconRightMouseDown() override;
    void onTrayMenuItemClick(const TrayMenuItem& item) override;

private:
    // Builds what the tray shows now and hands over each part that differs from what it holds.
    void rebuild();
    void showWindow();

    AppState& m_state;
    Tray& m_tray;
    WindowManager& m_window;
    std::function<void()> m_quit;
    QObject m_context;
    // The preferences said to be unreadable, once each.
    QSet<QString> m_unreadable;
    bool m_installed = false;
    // What the tray holds; none after a failed hand-over, so the next notification tries again.
    std::optional<QList<TrayMenuItem>> m_shownItems;
    std::optional<QString> m_shownToolTip;
};
