#pragma once

#include <functional>

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "engine/window_manager.h"
#include "widgets/elided_line.h"
#include "widgets/transition.h"

class FrameClock;
class KorvMark;
class QPainter;

enum class WindowGlyph { minimise, maximise, restore, close };

// The window buttons' glyphs, stroked 1.1 px wide with square caps inside `rect` (11 x 11 at every use).
void paintWindowGlyph(QPainter& painter, const QRectF& rect, WindowGlyph glyph, const QColor& colour);

// A 46 x 40 painted window button. A tap is a release inside while pressed; leaving or hiding ends a press.
class WindowButton : public QWidget
{
    Q_OBJECT
public:
    WindowButton(WindowGlyph glyph, bool isClose, const QString& toolTip, std::function<void()> action,
                 QWidget* parent = nullptr);

    // Swaps the glyph with a short cross-fade.
    void setGlyph(WindowGlyph glyph);
    WindowGlyph glyph() const { return m_glyph; }
    bool isHovered() const { return m_hovered; }
    bool isPressed() const { return m_pressed; }
    bool isAnimating() const;
    // Ends a press without a tap: the title bar took the drag for a window move.
    void cancelPress();
    FrameClock* clock() const { return m_clock; }

    QSize sizeHint() const override { return {46, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setState(bool hovered, bool pressed);
    qreal targetBackgroundAlpha() const;

    WindowGlyph m_glyph;
    WindowGlyph m_previousGlyph;
    bool m_isClose;
    std::function<void()> m_action;
    bool m_hovered = false;
    bool m_pressed = false;
    FrameClock* m_clock;
    Transition m_backgroundAlpha;
    Transition m_opacity;
    Transition m_scale;
    Transition m_swap;
};

// The window's own title bar: mark, product name, connection status, a move area and the window buttons. It
// reaches the window only through the window manager. Without a status it shows neither the dot nor a word.
class KorvTitleBar : public QWidget, private WindowListener
{
    Q_OBJECT
public:
    KorvTitleBar(WindowManager& windowManager, const QString& title, const QString& status, bool connected,
                 QWidget* parent = nullptr);
    ~KorvTitleBar() override;

    void setStatus(const QString& status, bool connected);
    bool isMaximised() const { return m_maximised; }
    QString text() const { return m_title.source(); }
    QString statusText() const { return m_status.source(); }
    QColor dotColour() const;
    WindowButton* minimiseButton() const { return m_minimise; }
    WindowButton* maximiseButton() const { return m_maximise; }
    WindowButton* closeButton() const { return m_close; }

    QSize sizeHint() const override { return {1020, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onWindowMaximize() override { refresh(); }
    void onWindowUnmaximize() override { refresh(); }
    void refresh();
    void toggleMaximised();
    void listen(bool on);

    WindowManager& m_windowManager;
    ElidedLine m_title;
    ElidedLine m_status;
    bool m_connected;
    bool m_maximised = false;
    bool m_listening = false;
    KorvMark* m_mark;
    WindowButton* m_minimise;
    WindowButton* m_maximise;
    WindowButton* m_close;
    FrameClock* m_clock;
    Transition m_dot; // 1 connected
    // The press that may become a window move.
    std::optional<QPoint> m_pressAt;
    bool m_moveStarted = false;
};

// A stage shown outside the shell (the splash, sign-in, the start failure) under a title bar of its own, so the
// frameless window can be moved, minimised and closed there as on every page of the shell. These stages have no
// tunnel, so the bar names no status.
class TitledStage : public QWidget
{
    Q_OBJECT
public:
    // Takes `page`.
    TitledStage(WindowManager& windowManager, QWidget* page, QWidget* parent = nullptr);

    KorvTitleBar* titleBar() const { return m_bar; }
    QWidget* page() const { return m_page; }

private:
    KorvTitleBar* m_bar;
    QWidget* m_page;
};
