/*
 * Controls the top-level window that holds the engine's view and tells listeners about its
 * changes. Commands act on the window directly, while the resulting events come back through a
 * delegate registered with the engine, which updates the recorded state and queues the
 * notifications. Size limits tie the two paths together: maximising lifts them, and the state
 * change that ends it puts them back for a window that is not resizable.
 */
#include "window_manager_plugin.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "plugin_registrar.h"

void registerWindowManagerPlugin(PluginRegistrar& registrar)
{
    auto plugin = std::make_unique<QtWindowManager>(registrar.view());
    // The raw pointer is taken before ownership moves to the engine. It stays usable in the
    // delegate because the engine clears its delegates before it destroys the plug-in.
    QtWindowManager* manager = plugin.get();
    registrar.addTopLevelDelegate(
        [manager](QWidget* window, QEvent* event) { return manager->handleTopLevelEvent(window, event); });
    registrar.publish(std::move(plugin));
}

QtWindowManager::QtWindowManager(QWidget* view)
    : m_view(view)
{ }

// Looked up at each call: the view is put into its window after the plug-ins are registered.
QWidget* QtWindowManager::window() const
{
    return m_view ? m_view->window() : nullptr;
}

void QtWindowManager::waitUntilReadyToShow(const WindowOptions& options, std::function<void()> then)
{
    // Options are applied before the callback runs, so a window shown from the callback already
    // has its size, position and title. Destroying the context cancels the pending call.
    QTimer::singleShot(0, &m_context, [this, options, then = std::move(then)] {
        apply(options);
        if (then) {
            then();
        }
    });
}

void QtWindowManager::apply(const WindowOptions& options)
{
    QWidget* const w = window();
    if (!w) {
        return;
    }
    // Leaves a maximised, minimised or full-screen state first, so that the size and position
    // below apply to a normal window.
    w->setWindowState(Qt::WindowNoState);
    if (options.titleBarHidden && !w->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        // Changing the flags hides a shown window.
        const bool wasVisible = w->isVisible();
        w->setWindowFlag(Qt::FramelessWindowHint, true);
        if (wasVisible) {
            w->show();
        }
    }
    if (options.size) {
        if (!m_resizable) {
            // A fixed size would clamp the resize, so the limits are lifted, the window resized
            // and the new size fixed again.
            liftSizeLimits();
        }
        w->resize(*options.size);
        if (!m_resizable) {
            fixNormalSize();
        }
    }
    if (options.center) {
        // Comes after the frame and size changes because centring measures the resulting frame.
        centre();
    }
    if (options.backgroundColor) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, *options.backgroundColor);
        w->setPalette(palette);
        // Makes Qt fill the window with the palette colour set above.
        w->setAutoFillBackground(true);
    }
    if (options.title) {
        w->setWindowTitle(*options.title);
    }
}

// Centred in the work area of the screen under the window's centre, its top-left kept inside that area.
void QtWindowManager::centre()
{
    QWidget* const w = window();
    const QRect frame = w->frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(w->geometry().center());
    if (!screen) {
        screen = w->screen();
    }
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // In an area starting at 0 and 1920 wide, an 800 wide frame lands at (1920 - 800) / 2 = 560. A
    // 2000 wide one would land at -40, and max brings it back to 0.
    const int x = std::max(area.left(), area.left() + (area.width() - frame.width()) / 2);
    const int y = std::max(area.top(), area.top() + (area.height() - frame.height()) / 2);
    w->move(x, y);
}

void QtWindowManager::setResizable(bool resizable)
{
    m_resizable = resizable;
    if (resizable) {
        liftSizeLimits();
    } else if (!isMaximized()) {
        fixNormalSize();
    }
}

// Remembers the current size as well as fixing it, because onStateChange needs it after maximising
// has lifted the limits.
void QtWindowManager::fixNormalSize()
{
    QWidget* const w = window();
    m_normalSize = w->size();
    w->setFixedSize(m_normalSize);
}

void QtWindowManager::liftSizeLimits()
{
    QWidget* const w = window();
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void QtWindowManager::show()
{
    if (QWidget* w = window()) {
        w->show();
    }
}

void QtWindowManager::hide()
{
    if (QWidget* w = window()) {
        w->hide();
    }
}

bool QtWindowManager::isVisible() const
{
    const QWidget* w = window();
    return w && w->isVisible();
}

// A second start must bring a minimised window forward, so leave that state before raising.
void QtWindowManager::focus()
{
    QWidget* const w = window();
    if (!w) {
        return;
    }
    if (w->isMinimized()) {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    }
    w->show();
    w->raise();
    w->activateWindow();
}

bool QtWindowManager::isMaximized() const
{
    const QWidget* w = window();
    return w && w->isMaximized();
}

// Many window managers refuse to maximise a window whose minimum equals its maximum.
void QtWindowManager::maximize()
{
    QWidget* const w = window();
    if (!w) {
        return;
    }
    // A repeated call on a maximised window must not overwrite the remembered position with the
    // maximised one.
    if (!w->isMaximized()) {
        m_normalPlace = w->pos();
    }
    liftSizeLimits();
    w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void QtWindowManager::unmaximize()
{
    // Only requests the state; onStateChange restores the fixed size and position once the window
    // reports the change.
    if (QWidget* w = window()) {
        w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
    }
}

void QtWindowManager::minimize()
{
    if (QWidget* w = window()) {
        // Adding the flag keeps the maximised flag, so a maximised window can return to that
        // state.
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
    }
}

void QtWindowManager::close()
{
    if (QWidget* w = window()) {
        w->close();
    }
}

bool QtWindowManager::startSystemMove()
{
    QWidget* const w = window();
    // A widget has no window handle until its native window exists; the move is then refused with
    // false.
    QWindow* const handle = w ? w->windowHandle() : nullptr;
    return handle && handle->startSystemMove();
}

bool QtWindowManager::handleTopLevelEvent(QWidget* window, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Close:
        if (m_preventClose) {
            // An ignored close event keeps the window open, and returning true stops further
            // handling. The listeners decide what happens next.
            event->ignore();
            m_listeners.notifyLater([](WindowListener& listener) { listener.onWindowClose(); });
            return true;
        }
        return false;
    // State and activation changes are only observed, so false lets the window handle them too.
    case QEvent::WindowStateChange:
        onStateChange(window);
        return false;
    case QEvent::ActivationChange:
        onActivationChange(window);
        return false;
    default:
        return false;
    }
}

// Qt may report one state twice, so events follow our own record of the last state.
void QtWindowManager::onStateChange(QWidget* window)
{
    const Qt::WindowStates state = window->windowState();
    const bool minimized = state.testFlag(Qt::WindowMinimized);
    // Full screen counts as maximised, so switching between the two raises no event.
    const bool maximized = state.testFlag(Qt::WindowMaximized) || state.testFlag(Qt::WindowFullScreen);
    if (m_minimized && !minimized) {
        m_listeners.notifyLater([](WindowListener& listener) { listener.onWindowRestore(); });
    }
    m_minimized = minimized;
    // The maximised record is left alone while minimised. A maximised window that is minimised and
    // brought back thus reports a restore but no second maximise.
    if (minimized) {
        return;
    }
    if (maximized != m_maximized) {
        m_maximized = maximized;
        if (maximized) {
            m_listeners.notifyLater([](WindowListener& listener) { listener.onWindowMaximize(); });
        } else {
            // Puts back the limits that maximize lifted. The size is valid only if it was fixed
            // before, and the position exists only if maximize recorded one.
            if (!m_resizable && m_normalSize.isValid()) {
                window->setFixedSize(m_normalSize);
                if (m_normalPlace) {
                    window->move(*m_normalPlace);
                }
            }
            m_normalPlace.reset();
            m_listeners.notifyLater([](WindowListener& listener) { listener.onWindowUnmaximize(); });
        }
    }
}

void QtWindowManager::onActivationChange(QWidget* window)
{
    const bool active = window->isActiveWindow();
    // Only gaining activation is announced; losing it just updates the record so that the next
    // gain counts.
    if (active && !m_active) {
        m_listeners.notifyLater([](WindowListener& listener) { listener.onWindowFocus(); });
    }
    m_active = active;
}
