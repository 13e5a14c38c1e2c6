#pragma once

// The engine's embedding interface for the Windows runner, and the registration functions of the five native
// plug-ins, in plain C: the runner and the engine library are built apart, possibly by different compilers, so
// nothing crosses this boundary but C types, Windows handles and UTF-8/UTF-16 text.
// Every handle is owned by the side that made it and released only through the matching Destroy call.

#include <stdbool.h>
#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KORV_ENGINE_BUILDING)
#define KORV_ENGINE_EXPORT __declspec(dllexport)
#else
#define KORV_ENGINE_EXPORT __declspec(dllimport)
#endif

#if defined(KORV_PLUGIN_BUILDING)
#define KORV_PLUGIN_EXPORT __declspec(dllexport)
#else
#define KORV_PLUGIN_EXPORT __declspec(dllimport)
#endif

typedef struct KorvEngineProject* KorvEngineProjectRef;
typedef struct KorvViewController* KorvViewControllerRef;
typedef struct KorvEngine* KorvEngineRef;
typedef struct KorvView* KorvViewRef;
typedef struct KorvPluginRegistrar* KorvPluginRegistrarRef;

// The project of an absolute folder holding "assets" and "app.dll"; null when the folder is not usable.
KORV_ENGINE_EXPORT KorvEngineProjectRef KorvEngineProjectCreate(const wchar_t* folder);
KORV_ENGINE_EXPORT void KorvEngineProjectDestroy(KorvEngineProjectRef project);
// Copies `count` UTF-8 texts; the entry point receives them in this order.
KORV_ENGINE_EXPORT void KorvEngineProjectSetArguments(KorvEngineProjectRef project, int count,
                                                      const char* const* arguments);

// Creates and runs the engine for `project` in a view of width × height physical pixels. The project stays
// the caller's. The entry point runs on a later turn of the message loop.
KORV_ENGINE_EXPORT KorvViewControllerRef KorvViewControllerCreate(int width, int height, KorvEngineProjectRef project);
KORV_ENGINE_EXPORT void KorvViewControllerDestroy(KorvViewControllerRef controller);
// Null when the application could not be loaded.
KORV_ENGINE_EXPORT KorvEngineRef KorvViewControllerGetEngine(KorvViewControllerRef controller);
KORV_ENGINE_EXPORT KorvViewRef KorvViewControllerGetView(KorvViewControllerRef controller);
KORV_ENGINE_EXPORT HWND KorvViewGetHwnd(KorvViewRef view);
// The top-level window's procedure offers every message here first; true with `*result` set when the engine
// (or a plug-in) handled it.
KORV_ENGINE_EXPORT bool KorvViewControllerHandleTopLevelWindowProc(KorvViewControllerRef controller, HWND window,
                                                                   UINT message, WPARAM wparam, LPARAM lparam,
                                                                   LRESULT* result);
KORV_ENGINE_EXPORT void KorvViewControllerForceRedraw(KorvViewControllerRef controller);

// The registrar a plug-in of `name` (UTF-8: "notifications", "screen_info", "tray", "url_launcher",
// "window_manager") registers with; owned by the engine.
KORV_ENGINE_EXPORT KorvPluginRegistrarRef KorvEngineGetRegistrarForPlugin(KorvEngineRef engine, const char* name);
KORV_ENGINE_EXPORT void KorvEngineReloadSystemFonts(KorvEngineRef engine);

KORV_ENGINE_EXPORT UINT KorvDesktopGetDpiForMonitor(HMONITOR monitor);
// After the runner reopened its standard streams on a console, the engine's own streams follow them.
KORV_ENGINE_EXPORT void KorvDesktopResyncOutputStreams(void);

// One registration function per plug-in library, imported by the runner at load time.
KORV_PLUGIN_EXPORT void KorvNotificationsPluginRegisterWithRegistrar(KorvPluginRegistrarRef registrar);
KORV_PLUGIN_EXPORT void KorvScreenInfoPluginRegisterWithRegistrar(KorvPluginRegistrarRef registrar);
KORV_PLUGIN_EXPORT void KorvTrayPluginRegisterWithRegistrar(KorvPluginRegistrarRef registrar);
KORV_PLUGIN_EXPORT void KorvUrlLauncherPluginRegisterWithRegistrar(KorvPluginRegistrarRef registrar);
KORV_PLUGIN_EXPORT void KorvWindowManagerPluginRegisterWithRegistrar(KorvPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
