#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "engine/window_manager.h"

namespace korvtest {

// A window manager seam for views: records each call by name, keeps a maximised flag the test sets, and tells
// the listeners about maximise and unmaximise when the test says so.
class RecordingWindowManager : public WindowManager
{
public:
    QStringList calls;
    bool maximised = false;
    bool moveAllowed = true;

    void emitMaximize()
    {
        maximised = true;
        for (WindowListener* listener : QList<WindowListener*>(m_listeners)) {
            listener->onWindowMaximize();
        }
    }
    void emitUnmaximize()
    {
        maximised = false;
        for (WindowListener* listener : QList<WindowListener*>(m_listeners)) {
            listener->onWindowUnmaximize();
        }
    }
    // The close button or the system's close request while close is prevented.
    void emitClose()
    {
        for (WindowListener* listener : QList<WindowListener*>(m_listeners)) {
            listener->onWindowClose();
        }
    }
    void emitFocus()
    {
        for (WindowListener* listener : QList<WindowListener*>(m_listeners)) {
            listener->onWindowFocus();
        }
    }
    qsizetype listenerCount() const { return m_listeners.size(); }

    void waitUntilReadyToShow(const WindowOptions&, std::function<void()> then) override
    {
        calls << QStringLiteral("waitUntilReadyToShow");
        then();
    }
    void setResizable(bool) override { calls << QStringLiteral("setResizable"); }
    void setPreventClose(bool prevent) override
    {
        calls << QStringLiteral("setPreventClose");
        m_preventClose = prevent;
    }
    bool isPreventClose() const override { return m_preventClose; }
    void show() override { calls << QStringLiteral("show"); }
    void hide() override { calls << QStringLiteral("hide"); }
    bool isVisible() const override { return true; }
    void focus() override { calls << QStringLiteral("focus"); }
    bool isMaximized() const override { return maximised; }
    void maximize() override { calls << QStringLiteral("maximize"); }
    void unmaximize() override { calls << QStringLiteral("unmaximize"); }
    void minimize() override { calls << QStringLiteral("minimize"); }
    void close() override { calls << QStringLiteral("close"); }
    bool startSystemMove() override
    {
        calls << QStringLiteral("startSystemMove");
        return moveAllowed;
    }
    void addListener(WindowListener* listener) override { m_listeners.append(listener); }
    void removeListener(WindowListener* listener) override { m_listeners.removeAll(listener); }

private:
    QList<WindowListener*> m_listeners;
    bool m_preventClose = false;
};

} // namespace korvtest
