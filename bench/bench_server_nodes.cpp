/*
 * Times buildNodes over generated server lists, one mixing the ways a server can be placed and one
 * leaving just the country to go by. The lists and the pings are made before the timed loop, so
 * the measured time is that of buildNodes and of freeing its result.
 */
#include <benchmark/benchmark.h>

#include "models/server_config.h"
#include "widgets/map/server_nodes.h"

namespace {

// 40 % coordinates, 40 % city names, 15 % country only, 5 % unplaced; one in five shares a spot.
QList<ServerConfig> mixedServers(int count)
{
    const QStringList cities = {u"Frankfurt"_qs, u"Tokyo"_qs, u"New York"_qs, u"Sao Paulo"_qs, u"Zurich"_qs};
    const QStringList countries = {u"de"_qs, u"JP"_qs, u"us"_qs, u"BR"_qs, u"ch"_qs};
    QList<ServerConfig> servers;
    servers.reserve(count);
    for (int i = 0; i < count; ++i) {
        ServerConfig::Fields fields;
        fields.uid = QStringLiteral("vless|node%1.example|443").arg(i);
        fields.address = QStringLiteral("node%1.example").arg(i);
        // Takes effect in the coordinate branch alone, for kinds 0 and 5: of 5,000 servers, 500
        // sit at exactly 48, 11.
        const bool shared = i % 5 == 0;
        const int kind = i % 20;
        if (kind < 8) {
            fields.name = QStringLiteral("Edge %1").arg(i);
            // The rest are scattered by remainders, so each run gets the same places: server 1
            // lands at latitude 79.19 - 60 = 19.19 and longitude 27.29 - 170 = -142.71.
            fields.lat = shared ? 48.0 : -60 + (i * 7919 % 12000) / 100.0;
            fields.lon = shared ? 11.0 : -170 + (i * 104729 % 34000) / 100.0;
        } else if (kind < 16) {
            // The city appears in the name and nowhere else, as in "Sao Paulo 8", so the name has
            // to be searched for it.
            fields.name = cities[i % cities.size()] + QStringLiteral(" %1").arg(i);
        } else if (kind < 19) {
            fields.name = QStringLiteral("Node %1").arg(i);
            fields.country = countries[i % countries.size()];
        } else {
            fields.name = QStringLiteral("Node %1").arg(i);
        }
        servers.append(ServerConfig(std::move(fields)));
    }
    return servers;
}

// No coordinates and no city in the name: every server walks all 62 keys before its country.
QList<ServerConfig> countryOnlyServers(int count)
{
    QList<ServerConfig> servers;
    servers.reserve(count);
    for (int i = 0; i < count; ++i) {
        ServerConfig::Fields fields;
        fields.uid = QStringLiteral("trojan|node%1.example|443").arg(i);
        fields.name = QStringLiteral("Premium node number %1").arg(i);
        fields.region = QStringLiteral("Region %1").arg(i % 13);
        fields.country = i % 2 ? u"DE"_qs : u"nl"_qs;
        servers.append(ServerConfig(std::move(fields)));
    }
    return servers;
}

void buildMixedNodes(benchmark::State& state)
{
    const QList<ServerConfig> servers = mixedServers(int(state.range(0)));
    // Keyed by the id each ServerConfig reports, so the servers have to exist before this can be
    // filled.
    QHash<int, std::optional<int>> pings;
    for (const ServerConfig& server : servers) {
        pings.insert(int(server.id()), int(server.id() % 300));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildNodes(servers, pings));
    }
}

void buildNodesWalkingEveryCity(benchmark::State& state)
{
    const QList<ServerConfig> servers = countryOnlyServers(int(state.range(0)));
    for (auto _ : state) {
        // An empty ping table keeps ping lookups that find a value out of this measurement.
        benchmark::DoNotOptimize(buildNodes(servers, {}));
    }
}

} // namespace

// The argument arrives as state.range(0), the number of servers.
BENCHMARK(buildMixedNodes)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(buildNodesWalkingEveryCity)->Arg(5000)->Unit(benchmark::kMillisecond);
