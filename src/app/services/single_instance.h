#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

struct SingleInstanceOptions
{
    std::chrono::milliseconds connectLimit{800}; // to reach the running instance, retries included
    std::chrono::milliseconds readLimit{800}; // for its whole answer
};

// One running instance per user. The first start holds a lock file in the user's own folder and listens on a
// local endpoint there; a later start of the same user asks it to bring its window forward and ends. Other
// users cannot reach the endpoint and each run their own.
class SingleInstance
{
public:
    // What the running instance writes to every start that reaches it.
    static constexpr char greeting[] = "KORVANDISH-INSTANCE-V1";

    // True when this instance may run: it holds the guard now, or nothing answered as ours and it runs
    // unguarded. False when the running instance answered; `activation` (copied at once) runs for each later
    // start. Pass a named function: g++ 12 destroys a temporary inside co_await twice.
    static QCoro::Task<bool> claim(const std::function<void()>& activation);
    // This instance holds the lock: only then may it clear what an earlier run left.
    static bool primary();
    // Lets another instance take the guard.
    static void release();
    // Takes the guard again when it is free; never hands over. True when this instance holds it.
    static bool reclaim();
    // Releases the guard for an elevated copy of the program; takes it back when the start was declined.
    static QCoro::Task<bool> relaunchElevated();

    static void setOptions(SingleInstanceOptions options);

    static QString lockFilePath();
    // The socket path here; the pipe's name on Windows.
    static QString endpointName();

private:
    static inline SingleInstanceOptions s_options;
};
