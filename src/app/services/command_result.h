#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// What one run of an outside command gave.
struct CommandResult
{
    bool started = false; // the program existed and was started
    bool timedOut = false; // killed at the time limit
    bool overflowed = false; // killed because a stream passed the size cap
    bool crashed = false; // ended by a signal or crash, not by its own exit
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    // The program ran to its own end (its exit code means something).
    bool completed() const { return started && !timedOut && !overflowed && !crashed; }
    bool succeeded() const { return completed() && exitCode == 0; }

    // The streams as text in the console's encoding; nothing when they are not valid text.
    std::optional<QString> outputText() const;
    std::optional<QString> errorText() const;
};
