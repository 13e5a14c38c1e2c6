// A subscription answer from outside: the first line is the "profile-title" header, the second the
// "subscription-userinfo" header, the rest the body. None of the readers may crash or hang on any of it.
#include <cstdint>
#include <cstdlib>

#include "models/subscription_usage.h"
#include "services/subscription_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype first = input.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : input.indexOf('\n', first + 1);
    const QByteArray title = first < 0 ? input : input.left(first);
    const QByteArray usage = first < 0 ? QByteArray() : input.mid(first + 1, second < 0 ? -1 : second - first - 1);
    const QByteArray body = second < 0 ? QByteArray() : input.mid(second + 1);

    SubscriptionService::title(title);
    if (const auto quota = SubscriptionUsage::fromHeader(QString::fromUtf8(usage))) {
        const double used = quota->usedPct();
        if (!(used >= 0.0 && used <= 100.0)) {
            std::abort();
        }
    }
    const ParsedLinks parsed = SubscriptionService::parseBody(QString::fromUtf8(body), QStringLiteral("fuzz"));
    for (const ServerConfig& server : parsed.servers) {
        if (server.sourceId().isEmpty()) {
            std::abort();
        }
    }
    return 0;
}
