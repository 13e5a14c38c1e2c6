#pragma once

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QTimer>

// Awaits a signal's next emission, resuming from the event loop as QCoro's qCoro(object, signal) does, for
// signals that may be emitted again before that resumption runs. QCoro 0.8's queued call holds its awaiter's own
// address: when the signal comes twice before the first call is delivered, the second reaches an awaiter that
// is gone (a use after free seen on the store's writeFinished). Here the queued calls share one state with the
// waiting coroutine, and only the first of them resumes it. As with QCoro, a sender deleted first never resumes a
// wait: complete such waits through an object the waiting coroutine owns.
namespace signal_wait {

template<typename Signal>
struct Arguments;

template<typename Class, typename... Args>
struct Arguments<void (Class::*)(Args...)>
{
    using Tuple = std::tuple<std::decay_t<Args>...>;
};

template<typename T, typename Signal>
struct State
{
    using Tuple = typename Arguments<Signal>::Tuple;

    // A constructor, not an aggregate: clang 14 cannot make_shared an aggregate from parentheses.
    State(T* sender, Signal awaited, std::chrono::milliseconds wait)
        : object(sender)
        , signal(awaited)
        , limit(wait)
    { }

    QPointer<T> object;
    Signal signal;
    std::chrono::milliseconds limit;
    std::coroutine_handle<> awaiting{};
    std::optional<Tuple> result{};
    QMetaObject::Connection connection{};
    bool settled = false;

    void settle()
    {
        settled = true;
        QObject::disconnect(connection);
    }

    static void listen(const std::shared_ptr<State>& state)
    {
        state->connection = QObject::connect(
            state->object.data(), state->signal, state->object.data(),
            [state](auto&&... args) {
                if (state->settled) {
                    return;
                }
                state->settle();
                state->result.emplace(std::forward<decltype(args)>(args)...);
                state->awaiting.resume();
            },
            Qt::QueuedConnection);
        if (state->limit.count() >= 0) {
            // Weak: a limit still pending after the wait ended keeps nothing alive and does nothing.
            const std::weak_ptr<State> weak = state;
            QTimer::singleShot(state->limit, state->object.data(), [weak] {
                const std::shared_ptr<State> alive = weak.lock();
                if (!alive || alive->settled) {
                    return;
                }
                alive->settle();
                alive->awaiting.resume();
            });
        }
    }
};

// Trivially copyable and destructible: g++ 12 may copy an awaiter or destroy a temporary one twice.
template<typename T, typename Signal>
struct Awaiter
{
    std::shared_ptr<State<T, Signal>>* state;

    bool await_ready() const noexcept { return (*state)->object.isNull(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        (*state)->awaiting = awaiting;
        State<T, Signal>::listen(*state);
    }
    void await_resume() const noexcept { }
};

// Ends the wait when the waiting coroutine ends, resumed or destroyed while it waits.
template<typename T, typename Signal>
class Settle
{
public:
    explicit Settle(State<T, Signal>* state)
        : m_state(state)
    { }
    Settle(const Settle&) = delete;
    Settle& operator=(const Settle&) = delete;
    ~Settle() { m_state->settle(); }

private:
    State<T, Signal>* m_state;
};

} // namespace signal_wait

// The signal's arguments, or nothing when `limit` passed first or the sender was already gone.
template<typename T, typename Signal>
QCoro::Task<std::optional<typename signal_wait::Arguments<Signal>::Tuple>> nextSignal(T* object, Signal signal,
                                                                                      std::chrono::milliseconds limit)
{
    auto state = std::make_shared<signal_wait::State<T, Signal>>(object, signal, limit);
    const signal_wait::Settle<T, Signal> settle(state.get());
    signal_wait::Awaiter<T, Signal> waiting{&state};
    co_await waiting;
    co_return std::move(state->result);
}

// The signal's arguments; waits for as long as it takes (empty ones when the sender was already gone).
template<typename T, typename Signal>
QCoro::Task<typename signal_wait::Arguments<Signal>::Tuple> nextSignal(T* object, Signal signal)
{
    QCoro::Task<std::optional<typename signal_wait::Arguments<Signal>::Tuple>> waiting =
        nextSignal(object, signal, std::chrono::milliseconds(-1));
    std::optional<typename signal_wait::Arguments<Signal>::Tuple> arguments = co_await std::move(waiting);
    co_return arguments ? std::move(*arguments) : typename signal_wait::Arguments<Signal>::Tuple{};
}
