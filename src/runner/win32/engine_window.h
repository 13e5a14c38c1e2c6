#pragma once

#include <memory>
#include <string>

#include "embedding_c.h"
#include "win32_window.h"

struct EngineProjectDeleter
{
    void operator()(KorvEngineProjectRef project) const { KorvEngineProjectDestroy(project); }
};
using EngineProject = std::unique_ptr<KorvEngineProject, EngineProjectDeleter>;

struct ViewControllerDeleter
{
    void operator()(KorvViewControllerRef controller) const { KorvViewControllerDestroy(controller); }
};

// The runner's window: holds the engine's view, hands every message to the engine first and registers the
// plug-ins. It never shows itself; the application decides through the window-manager plug-in.
class EngineWindow final : public Win32Window
{
public:
    // `applicationLibrary` names the library the project loads, for the line a failed start prints.
    EngineWindow(EngineProject project, std::string applicationLibrary);
    // The view goes while its parent window still exists.
    ~EngineWindow() override;

protected:
    LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool afterCreate() override;
    void beforeDestroy() override;

private:
    EngineProject m_project;
    std::string m_applicationLibrary;
    std::unique_ptr<KorvViewController, ViewControllerDeleter> m_controller;
};
