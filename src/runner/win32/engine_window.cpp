/*
 * Puts the engine's view inside the Win32 window and ties the view's life to that window. Once the
 * base class has created the window, afterCreate() builds the controller, registers the plug-ins
 * and embeds the view. While m_controller is null, during creation and after teardown, messages go
 * straight to the base class.
 */
#include "engine_window.h"

#include <utility>

namespace {

// In the order the application expects them to appear. Each registration function is imported at load time,
// so a missing plug-in library stops the program before it starts.
void registerPlugins(KorvEngineRef engine)
{
    KorvNotificationsPluginRegisterWithRegistrar(KorvEngineGetRegistrarForPlugin(engine, "notifications"));
    KorvScreenInfoPluginRegisterWithRegistrar(KorvEngineGetRegistrarForPlugin(engine, "screen_info"));
    KorvTrayPluginRegisterWithRegistrar(KorvEngineGetRegistrarForPlugin(engine, "tray"));
    KorvUrlLauncherPluginRegisterWithRegistrar(KorvEngineGetRegistrarForPlugin(engine, "url_launcher"));
    KorvWindowManagerPluginRegisterWithRegistrar(KorvEngineGetRegistrarForPlugin(engine, "window_manager"));
}

} // namespace

EngineWindow::EngineWindow(EngineProject project, std::string applicationLibrary)
    : m_project(std::move(project))
    , m_applicationLibrary(std::move(applicationLibrary))
{ }

// When the base destructor runs release(), the override of beforeDestroy() is out of reach, so the
// controller is dropped here.
EngineWindow::~EngineWindow()
{
    m_controller.reset();
}

bool EngineWindow::afterCreate()
{
    if (!Win32Window::afterCreate()) {
        return false;
    }
    const RECT frame = clientRect();
    // Destroys an earlier controller before the next is made; the reset below alone would create
    // the new one first.
    m_controller.reset();
    m_controller.reset(KorvViewControllerCreate(frame.right - frame.left, frame.bottom - frame.top, m_project.get()));
    const KorvEngineRef engine = m_controller ? KorvViewControllerGetEngine(m_controller.get()) : nullptr;
    const KorvViewRef view = m_controller ? KorvViewControllerGetView(m_controller.get()) : nullptr;
    if (!engine || !view) {
        setError(engine ? "the engine has no view" : m_applicationLibrary + ": the application could not be loaded");
        m_controller.reset();
        return false;
    }
    registerPlugins(engine);
    embedChild(KorvViewGetHwnd(view));
    KorvViewControllerForceRedraw(m_controller.get());
    return true;
}

LRESULT EngineWindow::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (m_controller) {
        LRESULT result = 0;
        // A true answer ends the message here, and the base class does not see it.
        if (KorvViewControllerHandleTopLevelWindowProc(m_controller.get(), window, message, wparam, lparam, &result)) {
            return result;
        }
        if (message == WM_FONTCHANGE) {
            KorvEngineReloadSystemFonts(KorvViewControllerGetEngine(m_controller.get()));
        }
    }
    return Win32Window::handleMessage(window, message, wparam, lparam);
}

void EngineWindow::beforeDestroy()
{
    // reset() empties the pointer before the deleter runs, so messages sent during the teardown
    // skip the engine.
    m_controller.reset();
}
