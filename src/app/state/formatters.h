#pragma once

#include <chrono>
#include <optional>

#include <QString>
#include <QtGlobal>

// Traffic figures as the home, detailed-home and statistics screens write them.

// "1023 B", "1.0 KB", "1.0 MB", "1.00 GB" (powers of 1024).
QString formatBytes(qint64 bytes);
// "03:05:09"; hours are not wrapped at 24 ("100:00:00").
QString formatDuration(std::chrono::milliseconds duration);

// A rate in bits per second, as its number and its unit.
struct SpeedText
{
    QString number;
    QString unit; // "bps", "Kbps", "Mbps" or "Gbps"

    bool operator==(const SpeedText&) const = default;
};
// Of bytes × 8 (powers of 1000): 124 B/s is 992 bps, 125 B/s is 1.0 Kbps, 125,000,000 B/s is 1.00 Gbps.
SpeedText formatSpeed(qint64 bytesPerSecond);

// The hint for a connected server's delay in ms: none up to 400 ms and for a failed probe (-1).
std::optional<QString> slowHintFor(int delayMs);
