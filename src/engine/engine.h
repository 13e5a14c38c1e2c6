#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QLibrary>
#include <QObject>
#include <QPointer>

#include "engine/engine_host.h"
#include "engine/notifications.h"
#include "engine/screen_info.h"
#include "engine/tray.h"
#include "engine/url_launcher.h"
#include "engine/window_manager.h"
#include "engine_project.h"
#include "plugin_registrar.h"

// The loaded application, its plug-ins and the host its entry point talks to.
class Engine final : public EngineHost
{
public:
    Engine(const EngineProject& project, QWidget* view);
    ~Engine() override;

    // Loads the application by its absolute path and resolves its entry point; the failure is "path: reason".
    std::optional<QString> load();
    // Calls the entry point on the loop's next turn, once the plug-ins and the view are in place.
    void start();

    PluginRegistrar* registrarForPlugin(const QString& name);
    // Hands one event of the top-level window to the plug-ins' delegates; true when one consumed it.
    bool handleTopLevelEvent(QWidget* window, QEvent* event);

    QStringList arguments() const override { return m_project.arguments(); }
    QString assetFolder() const override { return m_project.assetFolder(); }
    QWidget* view() const override { return m_view; }
    Notifications* notifications() const override { return m_notifications.get(); }
    ScreenInfo* screenInfo() const override { return m_screenInfo.get(); }
    Tray* tray() const override { return m_tray.get(); }
    UrlLauncher* urlLauncher() const override { return m_urlLauncher.get(); }
    WindowManager* windowManager() const override { return m_windowManager.get(); }
    void afterFirstFrame(std::function<void()> callback) override;
    void exit(int code) override;

private:
    friend class PluginRegistrar;

    void runEntryPoint();
    void runFirstFrame();

    EngineProject m_project;
    QPointer<QWidget> m_view;
    QLibrary m_library;
    AppEntryPoint m_entryPoint = nullptr;
    // Stops queued work (entry point, first frame) when the engine goes first.
    QObject m_context;
    std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
    std::vector<TopLevelDelegate> m_delegates;
    std::vector<std::function<void()>> m_firstFrameCallbacks;
    bool m_entryReturned = false;
    std::unique_ptr<Notifications> m_notifications;
    std::unique_ptr<ScreenInfo> m_screenInfo;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<UrlLauncher> m_urlLauncher;
    std::unique_ptr<WindowManager> m_windowManager;
};
