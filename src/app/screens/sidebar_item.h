#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include "widgets/common.h"
#include "widgets/elided_line.h"
#include "widgets/transition.h"

class FrameClock;

// One page of the sidebar: its icon, and when expanded its label and badge. The selected item is tinted
// accent; the change eases over 200 ms. Tab reaches it; Space, Enter and a click run its action.
class SidebarItem : public QWidget
{
    Q_OBJECT
public:
    SidebarItem(char32_t icon, const QString& label, bool selected, TapAction onTap,
                std::optional<QString> badge = std::nullopt, bool collapsed = false, QWidget* parent = nullptr);
    ~SidebarItem() override;

    void setSelected(bool selected);
    void setBadge(const std::optional<QString>& badge);
    void setCollapsed(bool collapsed);

    bool isSelected() const { return m_selected; }
    const std::optional<QString>& badge() const { return m_badge; }
    bool isCollapsed() const { return m_collapsed; }
    QString text() const { return m_label.source(); }
    // 0 not selected, 1 selected, between while easing.
    qreal selection() const;
    FrameClock* clock() const { return m_clock; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateToolTip();
    int now() const;

    char32_t m_icon;
    ElidedLine m_label;
    ElidedLine m_badgeLine;
    bool m_selected;
    std::optional<QString> m_badge;
    bool m_collapsed;
    TapAction m_onTap;
    FrameClock* m_clock;
    Transition m_selection;
    RippleTap m_tap;
};
