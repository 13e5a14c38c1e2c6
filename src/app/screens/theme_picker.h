#pragma once

#include <array>
#include <functional>

#include <QWidget>

#include "theme.h"
#include "widgets/transition.h"

class FrameClock;

// The theme choice of the settings page: a pill of three segments (system, light, dark) under tooltips. The
// chosen segment is filled `accentTint`; the fill slides over 160 ms when the mode changes. A tap on another
// segment, or Space or Enter on the focused one, asks `onChanged`; the owner sets the mode that results.
// Tab reaches each segment; Left and Right move between them.
class ThemePicker : public QWidget
{
    Q_OBJECT
public:
    ThemePicker(AppThemeMode mode, std::function<void(AppThemeMode)> onChanged, QWidget* parent = nullptr);

    AppThemeMode mode() const { return m_mode; }
    void setMode(AppThemeMode mode);
    // The segment's box, in the picker's coordinates.
    QRect segmentRect(AppThemeMode mode) const;
    // The left edge of the fill as painted now.
    qreal fillPosition() const;
    FrameClock* clock() const { return m_clock; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static constexpr std::array<AppThemeMode, 3> modes{AppThemeMode::system, AppThemeMode::light, AppThemeMode::dark};
    int segmentAt(QPoint at) const;
    void choose(int segment);
    void updateCursor(int segment);

    AppThemeMode m_mode;
    std::function<void(AppThemeMode)> m_onChanged;
    FrameClock* m_clock;
    Transition m_fill;
    int m_focused = 0;
    int m_pressed = -1;
};
