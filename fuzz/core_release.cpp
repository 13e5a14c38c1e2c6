// Release API answers come from the network: whatever they hold, a usable release has a tag that is safe
// in a URL path and a digest that is 64 lower-case hex digits or nothing.
#include <cstdint>
#include <cstdlib>

#include <QRegularExpression>

#include "services/vpn/core_release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto release =
        CoreRelease::fromJson(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)),
                              [](const QString& version) { return QStringLiteral("sing-box-%1.zip").arg(version); });
    if (!release) {
        return 0;
    }
    static const QRegularExpression digest(QStringLiteral("^([0-9a-f]{64})?$"));
    if (release->version.isEmpty() || release->version.contains(QLatin1Char('/'))
        || release->version.contains(QLatin1String("..")) || release->version.size() > 64
        || !digest.match(release->sha256).hasMatch()) {
        std::abort();
    }
    return 0;
}
