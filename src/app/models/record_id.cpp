#include "record_id.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<qint64> lastStamp{0};

} // namespace

QString newRecordId(const QString& prefix)
{
    const qint64 now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    qint64 last = lastStamp.load();
    qint64 next = 0;
    do {
        next = std::max(now, last + 1);
    } while (!lastStamp.compare_exchange_weak(last, next));
    return prefix + QString::number(next, 36);
}
