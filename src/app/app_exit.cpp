#include "app_exit.h"

#include <chrono>
#include <exception>
#include <utility>

#include <qcoro/qcorotimer.h>

#include <QDebug>
#include <QPointer>

#include "services/storage.h"

namespace {

constexpr int flushRounds = 3;

} // namespace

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
    // Writes made without waiting (the last server, the sidebar state) are otherwise lost at the end. A write's
    // other waiters (a refresh's next step) resume on the turn after the flush's: a loop ended at once would leave
    // them suspended for good, so each round gives them that turn and flushes what they wrote.
    for (int round = 0; round < flushRounds && self && m_storage; ++round) {
        try {
            QCoro::Task<> flushing = m_storage->flush();
            co_await std::move(flushing);
        } catch (const std::exception& error) {
            qWarning().noquote() << "quit: settings not saved:" << error.what();
            break;
        }
        QCoro::Task<> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(turn);
    }
    if (self && self->m_endLoop) {
        self->m_endLoop(code);
    }
}
