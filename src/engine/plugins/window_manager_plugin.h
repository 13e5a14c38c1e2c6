#pragma once

#include <optional>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>

#include "engine/window_manager.h"
#include "listener_list.h"

class PluginRegistrar;
class QEvent;
class QWidget;

void registerWindowManagerPlugin(PluginRegistrar& registrar);

// The window manager over the Qt top-level window that holds the engine's view.
class QtWindowManager final : public WindowManager
{
public:
    explicit QtWindowManager(QWidget* view);

    void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> then) override;
    void setResizable(bool resizable) override;
    void setPreventClose(bool prevent) override { m_preventClose = prevent; }
    bool isPreventClose() const override { return m_preventClose; }
    void show() override;
    void hide() override;
    bool isVisible() const override;
    void focus() override;
    bool isMaximized() const override;
    void maximize() override;
    void unmaximize() override;
    void minimize() override;
    void close() override;
    bool startSystemMove() override;
    void addListener(WindowListener* listener) override { m_listeners.add(listener); }
    void removeListener(WindowListener* listener) override { m_listeners.remove(listener); }

    // Sees every event of the top-level window first; true consumes it.
    bool handleTopLevelEvent(QWidget* window, QEvent* event);

private:
    QWidget* window() const;
    void apply(const WindowOptions& options);
    void fixNormalSize();
    void liftSizeLimits();
    void centre();
    void onStateChange(QWidget* window);
    void onActivationChange(QWidget* window);

    QPointer<QWidget> m_view;
    QObject m_context;
    ListenerList<WindowListener> m_listeners{&m_context};
    bool m_resizable = true;
    bool m_preventClose = false;
    QSize m_normalSize;
    // Where the window stood when maximise was asked for: fixing its size again on the restore, which Qt reports
    // before the window manager has moved it back, would leave it where the maximised window began.
    std::optional<QPoint> m_normalPlace;
    bool m_maximized = false;
    bool m_minimized = false;
    bool m_active = false;
};
