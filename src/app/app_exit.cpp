#include "app_exit.h"

#include <exception>

#include <QDebug>
#include <QPointer>

#include "services/storage.h"

AppExit::AppExit(Storage* storage, std::function<void(int)> endLoop, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_endLoop(std::move(endLoop))
{ }

void AppExit::end(int code)
{
    if (m_ending) {
        return;
    }
    m_ending = true;
    if (m_dispose) {
        // Taken out first: the dispose may delete what holds this routine's callers.
        const std::function<void()> dispose = std::move(m_dispose);
        dispose();
    }
    // Detached: the writes complete on the event loop, which ends only after them.
    finish(code);
}

QCoro::Task<> AppExit::finish(int code)
{
    QPointer<AppExit> self(this);
    if (m_storage) {
        // Writes made without waiting (the last server, the sidebar state) are otherwise lost at the end.
        try {
            co_await m_storage->flush();
        } catch (const std::exception& error) {
            qWarning().noquote() << "quit: settings not saved:" << error.what();
        }
    }
    if (self && self->m_endLoop) {
        self->m_endLoop(code);
    }
}
