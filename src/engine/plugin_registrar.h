#pragma once

#include <functional>
#include <memory>

#include <QString>

class Engine;
class Notifications;
class QEvent;
class QWidget;
class ScreenInfo;
class Tray;
class UrlLauncher;
class WindowManager;

// Called with every event of the top-level window before the window handles it; true consumes the event.
using TopLevelDelegate = std::function<bool(QWidget* window, QEvent* event)>;

// What one plug-in receives from the engine: the view, the asset folder, a way to publish itself to the
// application and to see the top-level window's events first.
class PluginRegistrar
{
public:
    PluginRegistrar(Engine& engine, const QString& name);

    QString name() const { return m_name; }
    QWidget* view() const;
    QString assetFolder() const;

    void publish(std::unique_ptr<Notifications> plugin);
    void publish(std::unique_ptr<ScreenInfo> plugin);
    void publish(std::unique_ptr<Tray> plugin);
    void publish(std::unique_ptr<UrlLauncher> plugin);
    void publish(std::unique_ptr<WindowManager> plugin);

    void addTopLevelDelegate(TopLevelDelegate delegate);

private:
    Engine& m_engine;
    QString m_name;
};
