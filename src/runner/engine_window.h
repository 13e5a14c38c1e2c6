#pragma once

#include <memory>

#include <QWidget>

#include "engine_project.h"

class ViewController;

// The runner's top-level window: created hidden, it holds the engine's view and hands its events to the
// engine's plug-ins first. The application decides when it is shown.
class EngineWindow final : public QWidget
{
public:
    explicit EngineWindow(const EngineProject& project);
    ~EngineWindow() override;

    // Creates the native window hidden, the engine inside it and the plug-ins; false with `error()` when any fails.
    bool open(const QString& title, QPoint origin, QSize size);
    QString error() const { return m_error; }
    // When set, an accepted close ends the event loop with 0.
    void setQuitWhenClosed(bool quit) { m_quitWhenClosed = quit; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool afterCreate();
    void embedChild(QWidget* child);
    void release();

    EngineProject m_project;
    std::unique_ptr<ViewController> m_controller;
    bool m_quitWhenClosed = false;
    QString m_error;
};
