#include "engine_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWindow>

#include "notifications_plugin.h"
#include "screen_info_plugin.h"
#include "tray_plugin.h"
#include "url_launcher_plugin.h"
#include "view_controller.h"
#include "window_manager_plugin.h"

namespace {

// In the order the application expects them to appear.
void registerPlugins(Engine& engine)
{
    registerNotificationsPlugin(*engine.registrarForPlugin(QStringLiteral("notifications")));
    registerScreenInfoPlugin(*engine.registrarForPlugin(QStringLiteral("screen_info")));
    registerTrayPlugin(*engine.registrarForPlugin(QStringLiteral("tray")));
    registerUrlLauncherPlugin(*engine.registrarForPlugin(QStringLiteral("url_launcher")));
    registerWindowManagerPlugin(*engine.registrarForPlugin(QStringLiteral("window_manager")));
}

} // namespace

EngineWindow::EngineWindow(const EngineProject& project)
    : m_project(project)
{
    auto* const layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

EngineWindow::~EngineWindow()
{
    release();
}

bool EngineWindow::open(const QString& title, QPoint origin, QSize size)
{
    release();
    setWindowTitle(title);
    // Qt scales logical units by the screen's ratio itself.
    setGeometry(QRect(origin, size));
    winId();
    if (!windowHandle()) {
        m_error = QStringLiteral("the native window could not be created");
        return false;
    }
    return afterCreate();
}

bool EngineWindow::afterCreate()
{
    m_controller = std::make_unique<ViewController>(width(), height(), m_project);
    if (!m_controller->engine() || !m_controller->view()) {
        m_error = m_controller->error().value_or(QStringLiteral("the engine has no view"));
        m_controller.reset();
        return false;
    }
    registerPlugins(*m_controller->engine());
    embedChild(m_controller->view());
    update();
    return true;
}

void EngineWindow::embedChild(QWidget* child)
{
    layout()->addWidget(child);
    child->show();
    child->setFocus();
}

// The root view goes first, then the plug-ins, then the engine: the controller's own order.
void EngineWindow::release()
{
    m_controller.reset();
}

bool EngineWindow::event(QEvent* event)
{
    if (m_controller && m_controller->handleTopLevelEvent(this, event)) {
        return true;
    }
    return QWidget::event(event);
}

// The loop ends now and the window is released only after it, since close() may come from the application's
// own code, whose views the release deletes.
void EngineWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (m_quitWhenClosed) {
        QCoreApplication::exit(0);
    }
}
