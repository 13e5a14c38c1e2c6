#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "screens/shell_pages.h"
#include "services/vpn/vpn_engine.h"
#include "widgets/host_services.h"
#include "widgets/once_per_turn.h"

class AppState;
class DesktopSidebar;
class FloatingTabBar;
class KeyedSwitch;
class KorvTitleBar;
class PageStack;

// The floating tab bar's distance from the window's bottom edge: the bottom inset and 6 when there is one,
// else 14.
double tabBarBottom(double bottomInset = 0);

// The empty space pages keep below their content in the narrow layout (window width under 900), so the
// floating tab bar covers none of it: the bar's height, its distance from the bottom edge and a 10 px gap.
double mobileTabBarClearance(double bottomInset = 0);

// The signed-in window: the title bar over one of five pages, with the sidebar from a window width of 900 and
// the floating tab bar below it. Only the current page exists; a switch replaces it through a 260 ms cross-fade.
// Full pages a page pushes cover everything below the title bar.
class KorvShell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int wideFrom = 900;

    KorvShell(AppState& state, HostServices host, QWidget* parent = nullptr);
    ~KorvShell() override;

    // Shows `page`; the page shown already stays as it is.
    void go(PageKey page);
    PageKey currentPage() const { return m_page; }
    QWidget* page() const;
    void toggleSidebar();
    bool isSidebarCollapsed() const { return m_collapsed; }
    bool isWide() const;

    KorvTitleBar* titleBar() const { return m_titleBar; }
    DesktopSidebar* sidebar() const { return m_sidebar; }
    FloatingTabBar* tabBar() const { return m_tabBar; }
    KeyedSwitch* pageSwitch() const { return m_pages; }
    PageStack& pageStack() const { return *m_stack; }

    // The title bar's word for a tunnel state.
    static QString statusText(VpnState state);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Body;

    std::function<void(PageKey)> pageGo();
    void queueRefresh();
    void refresh();
    void place();
    void queueBackdrop();
    void takeBackdrop();
    void watchScrolling(bool on);

    AppState& m_state;
    HostServices m_host;
    PageKey m_page = PageKey::connect;
    bool m_collapsed = false;
    OncePerTurn m_refreshTurn{this, [this] { refresh(); }};
    OncePerTurn m_backdropTurn{this, [this] { takeBackdrop(); }};
    bool m_watchingScrolls = false;
    KorvTitleBar* m_titleBar;
    Body* m_body;
    KeyedSwitch* m_pages;
    DesktopSidebar* m_sidebar;
    FloatingTabBar* m_tabBar;
    PageStack* m_stack;
};
