#include "engine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLayout>
#include <QTimer>
#include <QWidget>

Engine::Engine(const EngineProject& project, QWidget* view)
    : m_project(project)
    , m_view(view)
{ }

Engine::~Engine()
{
    // Plug-ins go in the reverse order of their registration, after their delegates.
    m_delegates.clear();
    m_windowManager.reset();
    m_urlLauncher.reset();
    m_tray.reset();
    m_screenInfo.reset();
    m_notifications.reset();
}

std::optional<QString> Engine::load()
{
    const QString path = m_project.applicationLibrary();
    // Checked first: for a missing file QLibrary reports the last of the name variants it tried.
    if (!QFileInfo::exists(path)) {
        return QStringLiteral("%1: the file does not exist").arg(path);
    }
    m_library.setFileName(path);
    // Objects of the application need its code until the process ends.
    m_library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!m_library.load()) {
        return QStringLiteral("%1: %2").arg(path, m_library.errorString());
    }
    m_entryPoint = reinterpret_cast<AppEntryPoint>(m_library.resolve(appEntryPointName));
    if (!m_entryPoint) {
        return QStringLiteral("%1: the library has no entry point %2").arg(path, QLatin1String(appEntryPointName));
    }
    return std::nullopt;
}

void Engine::start()
{
    QTimer::singleShot(0, &m_context, [this] { runEntryPoint(); });
}

PluginRegistrar* Engine::registrarForPlugin(const QString& name)
{
    auto& registrar = m_registrars[name];
    if (!registrar) {
        registrar = std::make_unique<PluginRegistrar>(*this, name);
    }
    return registrar.get();
}

bool Engine::handleTopLevelEvent(QWidget* window, QEvent* event)
{
    for (const TopLevelDelegate& delegate : m_delegates) {
        if (delegate(window, event)) {
            return true;
        }
    }
    return false;
}

void Engine::afterFirstFrame(std::function<void()> callback)
{
    m_firstFrameCallbacks.push_back(std::move(callback));
    if (m_entryReturned && m_firstFrameCallbacks.size() == 1) {
        QTimer::singleShot(0, &m_context, [this] { runFirstFrame(); });
    }
}

void Engine::exit(int code)
{
    QCoreApplication::exit(code);
}

void Engine::runEntryPoint()
{
    if (!m_entryPoint) {
        return;
    }
    m_entryPoint(this);
    m_entryReturned = true;
    if (!m_firstFrameCallbacks.empty()) {
        QTimer::singleShot(0, &m_context, [this] { runFirstFrame(); });
    }
}

// A hidden window is never painted, so the first frame is the first layout of what the entry point built.
void Engine::runFirstFrame()
{
    if (m_view) {
        QCoreApplication::sendPostedEvents(m_view, QEvent::LayoutRequest);
        if (QLayout* layout = m_view->layout()) {
            layout->activate();
        }
    }
    const std::vector<std::function<void()>> callbacks = std::exchange(m_firstFrameCallbacks, {});
    for (const auto& callback : callbacks) {
        callback();
    }
}
