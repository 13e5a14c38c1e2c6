// Pasted text and subscription bodies go through ShareLink::parseMany: whatever the bytes, it must not crash,
// must give one short error line per failing line and only servers the core can dial.
#include <cstdint>
#include <cstdlib>

#include "services/share_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const ParsedLinks parsed = ShareLink::parseMany(text, QStringLiteral("fuzz"));
    for (const QString& error : parsed.errors) {
        if (error.contains(u'\n') || error.contains(u'\r') || error.size() > 200) {
            std::abort();
        }
    }
    for (const ServerConfig& server : parsed.servers) {
        const Json& protocol = server.outbound()["protocol"];
        if (server.address().isEmpty() || server.port() < 1 || server.port() > 65535 || !protocol.is_string()
            || QString::fromStdString(protocol.get<std::string>()) != server.protocol()) {
            std::abort();
        }
    }
    return 0;
}
