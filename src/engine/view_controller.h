#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <QString>

#include "engine.h"
#include "engine_project.h"

class QEvent;
class QWidget;

// Creates the view the application builds in and the engine that loads the application into it.
class ViewController
{
public:
    ViewController(int width, int height, const EngineProject& project);
    // The root view goes first, then the plug-ins and the engine.
    ~ViewController();

    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Null when the application could not be loaded; `error()` then says why.
    Engine* engine() const { return m_engine.get(); }
    QWidget* view() const { return m_view; }
    std::optional<QString> error() const { return m_error; }

    // The top-level window hands each of its events here first; true when a plug-in consumed it.
    bool handleTopLevelEvent(QWidget* window, QEvent* event);

private:
    QPointer<QWidget> m_view;
    std::unique_ptr<Engine> m_engine;
    std::optional<QString> m_error;
};
