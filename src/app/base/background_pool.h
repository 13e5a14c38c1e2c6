#pragma once

#include <utility>

#include <QtConcurrent/QtConcurrentRun>

// Work nobody watches happen (a subscription's parse, the store's writes) on threads below the UI thread's
// priority, so that on a machine with one or two cores such work never keeps the event loop waiting.
namespace BackgroundPool {

QThreadPool& instance();
// Qt cannot lower a normal thread on Linux (one priority for all), so there each task lowers its pool thread's
// niceness first; once lowered it stays so.
void lowerThisThread();

template<typename Work>
auto run(Work work)
{
    return QtConcurrent::run(&instance(), [work = std::move(work)]() mutable {
        lowerThisThread();
        return work();
    });
}

} // namespace BackgroundPool
