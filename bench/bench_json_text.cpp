#include <benchmark/benchmark.h>

#include "base/json_text.h"

namespace {

Json servers(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"uid", "vless|host" + std::to_string(i) + ".example|443"},
                        {"name", "Zürich " + std::to_string(i)},
                        {"port", 443},
                        {"outbound", {{"protocol", "vless"}, {"settings", {{"vnext", Json::array()}}}}}});
    }
    return list;
}

void prettyDump(benchmark::State& state)
{
    const Json list = servers(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(JsonText::pretty(list));
    }
}

void parse(benchmark::State& state)
{
    const QByteArray text = JsonText::compact(servers(int(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(JsonText::parse(QByteArrayView(text)));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

} // namespace

BENCHMARK(prettyDump)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(parse)->Arg(1000)->Unit(benchmark::kMillisecond);
