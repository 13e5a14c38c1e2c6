#include "state/formatters.h"

QString formatBytes(qint64 bytes)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = kb * 1024;
    constexpr qint64 gb = mb * 1024;
    const double value = static_cast<double>(bytes);
    if (bytes >= gb) {
        return QString::number(value / gb, 'f', 2) + QStringLiteral(" GB");
    }
    if (bytes >= mb) {
        return QString::number(value / mb, 'f', 1) + QStringLiteral(" MB");
    }
    if (bytes >= kb) {
        return QString::number(value / kb, 'f', 1) + QStringLiteral(" KB");
    }
    return QString::number(bytes) + QStringLiteral(" B");
}

QString formatDuration(std::chrono::milliseconds duration)
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    const auto part = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return part(seconds / 3600) + QLatin1Char(':') + part(seconds / 60 % 60) + QLatin1Char(':') + part(seconds % 60);
}

SpeedText formatSpeed(qint64 bytesPerSecond)
{
    // In doubles: bytes × 8 overflows a qint64 from 2^60 bytes on.
    const double bits = static_cast<double>(bytesPerSecond) * 8;
    if (bits >= 1e9) {
        return {QString::number(bits / 1e9, 'f', 2), QStringLiteral("Gbps")};
    }
    if (bits >= 1e6) {
        return {QString::number(bits / 1e6, 'f', 1), QStringLiteral("Mbps")};
    }
    if (bits >= 1e3) {
        return {QString::number(bits / 1e3, 'f', 1), QStringLiteral("Kbps")};
    }
    return {QString::number(bytesPerSecond * 8), QStringLiteral("bps")};
}

std::optional<QString> slowHintFor(int delayMs)
{
    if (delayMs <= 400) {
        return std::nullopt;
    }
    return QStringLiteral("This server is responding slowly (%1 ms). A closer location may work better.").arg(delayMs);
}
