#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include <QEventLoop>
#include <QTimer>

namespace korvtest {

// Thrown when a task does not finish within its limit.
class TaskTimeout : public std::runtime_error
{
public:
    TaskTimeout()
        : std::runtime_error("task did not finish in time")
    { }
};

namespace detail {

template<typename T>
struct TaskOutcome
{
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

// Shared state, not the caller's stack: a task that outlives a timed-out wait must not write into it.
template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop) {
        outcome->loop->quit();
    }
}

} // namespace detail

// Runs a task to completion on a nested event loop (tests only; product code never nests loops). Rethrows the
// task's exception; throws TaskTimeout past `limit`.
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    auto driver = detail::drive(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done) {
        // Dropping an unfinished QCoro task detaches it; it frees itself, with the shared state, when it ends.
        throw TaskTimeout();
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
}

} // namespace korvtest
