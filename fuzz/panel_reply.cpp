// A panel answer from outside: the first byte picks the status, the rest is the body. Every reader either
// gives a value or throws ApiException, never anything else.
#include <cstdint>
#include <cstdlib>

#include "services/api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static constexpr int statuses[] = {200, 201, 204, 400, 401, 403, 404, 405, 409, 429, 500, 502};
    HttpAnswer answer;
    answer.status = statuses[data[0] % std::size(statuses)];
    answer.body = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        const Json object = PanelApi::decode(answer);
        try {
            PanelApi::readSession(object, QStringLiteral("fuzz"));
        } catch (const ApiException&) { }
        try {
            PanelApi::readHeartbeat(object);
        } catch (const ApiException&) { }
        try {
            PanelApi::readLogin(object, QStringLiteral("fuzz"));
        } catch (const ApiException&) { }
        try {
            PanelApi::readPing(object);
        } catch (const ApiException&) { }
        PanelApi::readDevices(object);
    } catch (const ApiException& failure) {
        if (failure.message().isEmpty()) {
            std::abort();
        }
    }
    return 0;
}
