#pragma once

#include <ctime>

#include <malloc.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>

// What another process of this machine has used so far.

// CPU time of a process so far, threads ended included, in milliseconds: its CPU clock counts nanoseconds (the
// ticks of /proc/<pid>/stat come in 10 ms steps, as coarse as a whole idle budget); -1 when it cannot be read.
inline double processCpuMs(qint64 pid)
{
    clockid_t clock{};
    timespec spent{};
    if (clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0 || clock_gettime(clock, &spent) != 0) {
        return -1;
    }
    return static_cast<double>(spent.tv_sec) * 1e3 + static_cast<double>(spent.tv_nsec) / 1e6;
}

// One "<field>:   <n> kB" line of a /proc/<pid> file (`status` for VmRSS, `smaps_rollup` for Pss), in MiB;
// -1 when it cannot be read.
inline double processMemoryMiB(qint64 pid, const char* file, const QByteArray& field)
{
    QFile source(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!source.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = field + ':';
    for (const QByteArray& line : source.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return -1;
}

// Starts the peak resident set (VmHWM) of this process afresh from its current size. Freed memory goes back to
// the system first, so that whatever reuses it still shows in the next peak.
inline void resetPeakMemory()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

// This process's peak resident set in MiB since the last reset.
inline double peakMemoryMiB()
{
    return processMemoryMiB(QCoreApplication::applicationPid(), "status", "VmHWM");
}
