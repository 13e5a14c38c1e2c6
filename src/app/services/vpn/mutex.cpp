#include "mutex.h"

#include <exception>

#include <QPointer>
#include <QTimer>

#include "base/signal_wait.h"

Mutex::Mutex(QObject* parent)
    : QObject(parent)
{ }

QCoro::Task<> Mutex::run(Action action)
{
    QPointer<Mutex> self(this);
    const quint64 ticket = m_next++;
    while (self && m_serving != ticket) {
        co_await nextSignal(this, &Mutex::advanced);
    }
    if (!self) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        ++m_serving;
        // From the event loop: the next action must not start inside this one's return.
        QTimer::singleShot(0, this, &Mutex::advanced);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
