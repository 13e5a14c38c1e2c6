/*
 * Creates the root view, loads the engine into it, and starts and keeps the engine only if loading
 * reports no error.
 */
#include "view_controller.h"

#include <QWidget>

ViewController::ViewController(int width, int height, const EngineProject& project)
    : m_view(new QWidget)
{
    // A plain child widget: a native one would paint slower on X11.
    m_view->setObjectName(QStringLiteral("engineView"));
    m_view->resize(width, height);
    auto engine = std::make_unique<Engine>(project, m_view);
    m_error = engine->load();
    if (!m_error) {
        m_engine = std::move(engine);
        m_engine->start();
    }
}

ViewController::~ViewController()
{
    // The QPointer turns null when a parent widget has already deleted the view, so this never
    // deletes it twice.
    delete m_view;
    m_engine.reset();
}

bool ViewController::handleTopLevelEvent(QWidget* window, QEvent* event)
{
    return m_engine && m_engine->handleTopLevelEvent(window, event);
}
