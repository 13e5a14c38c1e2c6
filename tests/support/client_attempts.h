#pragma once

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>
#include <QUrl>

namespace korvtest {

// The program's HTTP clients as a user meets them.
enum class HttpClientKind { signIn, updateCheck, updateDownload, coreDownload, subscription, probe };

// Limits for the clients that take them.
struct AttemptLimits
{
    std::chrono::milliseconds head;
    std::chrono::milliseconds total;
    qint64 cap;
};

// One use of a real client against `url` (the core download asks the sources CoreManager's options name): the
// sentence of its failure, or a word for what it got. Without limits, each client keeps the program's own.
QCoro::Task<QString> attempt(HttpClientKind client, QUrl url, std::optional<AttemptLimits> limits = std::nullopt);

} // namespace korvtest
