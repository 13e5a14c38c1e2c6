/*
 * Gives a plug-in its access to the engine. Each publish overload moves the plug-in into the
 * engine's slot for that interface, which destroys a plug-in published there earlier.
 */
#include "plugin_registrar.h"

#include "engine.h"

PluginRegistrar::PluginRegistrar(Engine& engine, const QString& name)
    : m_engine(engine)
    , m_name(name)
{ }

QWidget* PluginRegistrar::view() const
{
    return m_engine.view();
}

QString PluginRegistrar::assetFolder() const
{
    return m_engine.assetFolder();
}

void PluginRegistrar::publish(std::unique_ptr<Notifications> plugin)
{
    m_engine.m_notifications = std::move(plugin);
}

void PluginRegistrar::publish(std::unique_ptr<ScreenInfo> plugin)
{
    m_engine.m_screenInfo = std::move(plugin);
}

void PluginRegistrar::publish(std::unique_ptr<Tray> plugin)
{
    m_engine.m_tray = std::move(plugin);
}

void PluginRegistrar::publish(std::unique_ptr<UrlLauncher> plugin)
{
    m_engine.m_urlLauncher = std::move(plugin);
}

void PluginRegistrar::publish(std::unique_ptr<WindowManager> plugin)
{
    m_engine.m_windowManager = std::move(plugin);
}

// Engine::handleTopLevelEvent asks delegates in the order they were added and stops at the first
// that returns true.
void PluginRegistrar::addTopLevelDelegate(TopLevelDelegate delegate)
{
    m_engine.m_delegates.push_back(std::move(delegate));
}
