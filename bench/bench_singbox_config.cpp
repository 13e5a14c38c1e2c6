// One connect's configuration for a heavy user: 1,000 routing rules and 200 per-app tunnels, each with its own
// location.
#include <benchmark/benchmark.h>

#include "services/routing.h"
#include "services/singbox_config.h"
#include "services/vpn/vpn_engine.h"

namespace {

// Only uid, name and address follow the index; the outbound is the same for each location, with x
// as its server address.
ServerConfig location(int index)
{
    ServerConfig::Fields fields;
    fields.uid = QStringLiteral("bench#%1").arg(index);
    fields.name = QStringLiteral("Location %1").arg(index);
    fields.protocol = QStringLiteral("vless");
    fields.network = QStringLiteral("ws");
    fields.address = QStringLiteral("node%1.example.net").arg(index);
    fields.port = 443;
    // The result is dereferenced straight away, so this text has to stay valid JSON.
    fields.outbound = *JsonText::parse(QByteArrayLiteral(R"({
        "protocol": "vless",
        "settings": {"vnext": [{"address": "x", "port": 443, "users": [{"id": "bench-user", "encryption": "none"}]}]},
        "streamSettings": {"network": "ws", "security": "tls",
                           "tlsSettings": {"serverName": "cdn.example.net", "fingerprint": "chrome", "alpn": ["h2"]},
                           "wsSettings": {"path": "/ws", "headers": {"Host": "cdn.example.net"}}}
    })"));
    return ServerConfig(std::move(fields));
}

// Gives 500 lines, a host and a subnet for each index, so two calls make the 1,000 rules. Offsets
// less than 250 apart would repeat lines.
QStringList ruleLines(int offset)
{
    QStringList lines;
    for (int index = 0; index < 250; ++index) {
        lines.append(QStringLiteral("Site%1.Example.COM/path").arg(offset + index));
        lines.append(QStringLiteral("10.%1.%2.0/24").arg((offset + index) / 256).arg((offset + index) % 256));
    }
    return lines;
}

// The engine's path: build() and its encoding, as buildJson() does them.
void buildHeavyConfig(benchmark::State& state, bool encode)
{
    const ServerConfig chosen = location(0);
    QList<AppRoute> routes;
    // Starts at 1 because location 0 is the chosen one, so no tunnel shares its uid. Three names
    // each make 600 apps.
    for (int index = 1; index <= 200; ++index) {
        routes.append(AppRoute{{QStringLiteral("app%1a.exe").arg(index), QStringLiteral("app%1b.exe").arg(index),
                                QStringLiteral("app%1c.exe").arg(index)},
                               location(index)});
    }
    // Parsed ahead of the loop, so reading the rule text stays out of the measured time.
    const RoutingRules tunnelRules = RoutingRules::parse(ruleLines(0));
    const RoutingRules bypassRules = RoutingRules::parse(ruleLines(1000));
    for (auto _ : state) {
        // A fresh builder each round keeps one round's state out of the next; filling its fields
        // is part of the measured time.
        SingBoxConfigBuilder builder;
        builder.appRoutes = routes;
        builder.dnsGuard = builder.ipv6Guard = builder.webRtcGuard = builder.lanGuard = true;
        builder.mode = TunnelMode::vpn;
        builder.socksPort = 10808;
        builder.httpPort = 10809;
        builder.dnsServers = {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")};
        builder.bypassLan = true;
        builder.splitMode = SplitMode::all;
        builder.tunnelRules = tunnelRules;
        builder.bypassRules = bypassRules;
        builder.clashPort = 9090;
        builder.clashSecret = QStringLiteral("00112233445566778899aabbccddeeff");
        if (encode) {
            benchmark::DoNotOptimize(builder.buildJson(chosen));
        } else {
            benchmark::DoNotOptimize(builder.build(chosen));
        }
    }
}

} // namespace

// The last argument arrives as encode. Taking the second result from the first leaves roughly the
// cost of encoding.
BENCHMARK_CAPTURE(buildHeavyConfig, buildJson, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(buildHeavyConfig, buildOnly, false)->Unit(benchmark::kMillisecond);
