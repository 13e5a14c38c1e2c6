#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

#include <QObject>

class Storage;

// The one way the process ends (quit, hand-over, update installed, elevated relaunch): it runs once, while the
// event loop still runs: the root's dispose, then the store's pending writes, then the end of the loop.
class AppExit : public QObject
{
    Q_OBJECT
public:
    // `endLoop` ends the event loop with a code (EngineHost::exit); never std::exit, so teardown runs in order.
    AppExit(Storage* storage, std::function<void(int)> endLoop, QObject* parent = nullptr);

    // What the root releases before the end: listeners, tray, the application state.
    void setDispose(std::function<void()> dispose) { m_dispose = std::move(dispose); }

    // Starts the end with `code`; a second call does nothing.
    void end(int code);
    bool ending() const { return m_ending; }

private:
    QCoro::Task<> finish(int code);

    Storage* m_storage;
    std::function<void(int)> m_endLoop;
    std::function<void()> m_dispose;
    bool m_ending = false;
};
