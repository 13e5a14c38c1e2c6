// Outbound objects come from panels and subscriptions, rule and DNS texts from the user. The builder must give
// one of its own failures or a document the core accepts: every range valid, no empty domain suffix.
#include <cstdint>
#include <cstdlib>

#include "services/ip_text.h"
#include "services/routing.h"
#include "services/singbox_config.h"
#include "services/vpn/vpn_engine.h"

namespace {

// The input is the outbound's JSON text, then tunnel rules, bypass rules, DNS text and split apps, separated by
// NUL bytes.
QList<QByteArray> sections(const uint8_t* data, size_t size)
{
    QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    while (parts.size() < 5) {
        parts.append(QByteArray());
    }
    return parts;
}

void checkRules(const Json& config)
{
    for (const Json& rule : config.at("route").at("rules")) {
        for (const Json& range : rule.value("ip_cidr", Json::array())) {
            if (!IpText::isPrefix(JsonText::fromStd(range.get<std::string>()))) {
                std::abort();
            }
        }
        for (const Json& domain : rule.value("domain_suffix", Json::array())) {
            if (domain.get<std::string>().empty()) {
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts = sections(data, size);
    std::optional<Json> outbound = JsonText::parse(parts.at(0));
    const quint8 flags = size > 0 ? data[size - 1] : 0;

    ServerConfig::Fields fields;
    fields.protocol = QStringLiteral("vless");
    fields.address = QStringLiteral("fuzz.example");
    fields.port = 443;
    fields.outbound = outbound ? std::move(*outbound) : Json::object();
    const ServerConfig server(std::move(fields));

    SingBoxConfigBuilder builder;
    builder.mode = (flags & 1) ? TunnelMode::vpn : TunnelMode::proxy;
    builder.dnsGuard = flags & 2;
    builder.ipv6Guard = flags & 4;
    builder.webRtcGuard = flags & 8;
    builder.lanGuard = flags & 16;
    builder.splitMode = (flags & 32) ? SplitMode::onlyListed : SplitMode::exceptListed;
    builder.socksPort = 10808;
    builder.httpPort = 10809;
    builder.clashPort = 9090;
    builder.clashSecret = QStringLiteral("fuzz");
    builder.tunnelRules = RoutingRules::parse(RoutingRules::splitInput(QString::fromUtf8(parts.at(1))));
    builder.bypassRules = RoutingRules::parse(QString::fromUtf8(parts.at(2)).split(QLatin1Char('\n')));
    builder.dnsServers = QString::fromUtf8(parts.at(3)).split(QLatin1Char(','));
    builder.splitApps = QString::fromUtf8(parts.at(4)).split(QLatin1Char('\n'));
    if (flags & 64) {
        builder.appRoutes = {AppRoute{builder.splitApps, server}};
    }
    try {
        const Json config = builder.build(server);
        checkRules(config);
        if (!JsonText::parse(builder.buildJson(server))) {
            std::abort();
        }
    } catch (const UnsupportedOperation&) {
    } catch (const InvalidConfigInput&) { }
    return 0;
}
