#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include "screens/shell_pages.h"
#include "widgets/elided_line.h"
#include "widgets/transition.h"

class AppState;
class FrameClock;
class KorvButton;
class KorvMark;
class SidebarItem;

// The wide layout's navigation: the mark with the brand and the tunnel's word, the collapse button, one item per
// page with its badge, the account's quota and the mode line. Its width eases between 62 and 210 over 220 ms;
// the content is laid out for the width it goes to and clipped by the width it has.
class DesktopSidebar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int collapsedWidth = 62;
    static constexpr int expandedWidth = 210;

    DesktopSidebar(AppState& state, PageKey current, const std::array<PageEntry, pageCount>& pages,
                   std::function<void(PageKey)> onSelect, bool collapsed, std::function<void()> onToggle,
                   QWidget* parent = nullptr);
    ~DesktopSidebar() override;

    void setCurrent(PageKey current);
    void setCollapsed(bool collapsed);
    // Reads the state again: badges, tunnel word, quota and mode line.
    void refresh();

    bool isCollapsed() const { return m_collapsed; }
    // The width shown now, easing towards `targetWidth`.
    int currentWidth() const;
    int targetWidth() const { return m_collapsed ? collapsedWidth : expandedWidth; }
    bool isAnimating() const;
    // The width is easing to a new target.
    bool isResizing() const;
    SidebarItem* item(PageKey key) const;
    QWidget* collapseButton() const;
    // What the sidebar shows, for tests: "Protected" or "Idle", the mode line ("" when hidden), the quota
    // block's texts (empty without a profile).
    QString statusText() const;
    QString modeText() const { return m_collapsed ? QString() : m_mode; }
    bool hasQuota() const;
    QString quotaText() const;
    FrameClock* clock() const { return m_clock; }

    QSize sizeHint() const override { return {currentWidth(), 600}; }

signals:
    // The shown width moved: the shell places its page area again.
    void widthChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Quota;

    void place();
    int now() const;

    AppState& m_state;
    std::function<void(PageKey)> m_onSelect;
    std::function<void()> m_onToggle;
    bool m_collapsed;
    bool m_protected = false;
    ElidedLine m_brand;
    QString m_mode;
    FrameClock* m_clock;
    Transition m_width;
    Transition m_protectedColour;
    KorvMark* m_smallMark;
    KorvMark* m_mark;
    KorvButton* m_collapse;
    std::array<SidebarItem*, pageCount> m_items{};
    Quota* m_quota;
};
