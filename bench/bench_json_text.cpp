/*
 * Times the writing and parsing of a JSON list shaped like server entries, and measures how far
 * parsing raises the peak memory for documents at and past the bound on values. Inputs are built
 * before the timed loops, so only the JSON work is measured. The memory benchmarks reset the
 * process-wide peak in each iteration and report the largest growth seen.
 */
#include <benchmark/benchmark.h>

#include "base/json_text.h"
#include "process_usage.h"

namespace {

// Each entry gets its own uid and name from the index, and the ü puts a multi-byte character in
// every name, so the text is not pure ASCII.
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
    // Makes the library report throughput in bytes per second, counted on the compact text without
    // indentation.
    state.SetBytesProcessed(state.iterations() * text.size());
}

// A list of `count` copies of one element.
QByteArray wide(std::size_t count, const QByteArray& element)
{
    QByteArray text = "[";
    text.reserve(qsizetype(count * (std::size_t(element.size()) + 1) + 2));
    for (std::size_t i = 0; i < count; ++i) {
        text.append(element).append(',');
    }
    // The last comma becomes the closing bracket: three zeros give "[0,0,0," and then "[0,0,0]".
    // The count must be at least one, or the opening bracket itself would be overwritten.
    text.back() = ']';
    return text;
}

// The object {"0":0,"1":0,…} of `count` members.
QByteArray members(std::size_t count)
{
    QByteArray text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        // The index as key keeps the members distinct, so none replaces another while parsing. As
        // in wide(), a count of zero would lose the opening brace.
        text.append('"').append(QByteArray::number(qulonglong(i))).append("\":0,");
    }
    text.back() = '}';
    return text;
}

// What a document of as many values as the bound allows costs at its peak, above the text itself; the text is
// built once, outside the measured part.
void atTheBound(benchmark::State& state, const QByteArray& text)
{
    double growth = 0;
    for (auto _ : state) {
        resetPeakMemory();
        const double before = peakMemoryMiB();
        const auto document = JsonText::parse(QByteArrayView(text));
        // Read while the parsed document is still alive. The maximum is kept because a later
        // iteration may reuse memory the allocator still holds and so show less growth.
        growth = std::max(growth, peakMemoryMiB() - before);
        // A refused document would leave a small growth that looks like a good result, so the run
        // is reported as an error instead.
        if (!document) {
            state.SkipWithError("the document was refused");
        }
    }
    state.counters["text_MiB"] = double(text.size()) / (1024.0 * 1024.0);
    state.counters["peak_growth_MiB"] = growth;
}

// Refused at the first value past the bound: ten million empty objects cost no more than the bound's worth.
void pastTheBound(benchmark::State& state)
{
    const QByteArray text = wide(10'000'000, "{}");
    double growth = 0;
    for (auto _ : state) {
        resetPeakMemory();
        const double before = peakMemoryMiB();
        benchmark::DoNotOptimize(JsonText::parse(QByteArrayView(text)));
        growth = std::max(growth, peakMemoryMiB() - before);
    }
    state.counters["peak_growth_MiB"] = growth;
}

// The list counts one value itself.
constexpr std::size_t elements = JsonText::maxValues - 1;

} // namespace

BENCHMARK(prettyDump)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(parse)->Arg(1000)->Unit(benchmark::kMillisecond);
// The text expression is evaluated when the benchmark runs, not at registration, so these large
// texts do not all exist at once.
BENCHMARK_CAPTURE(atTheBound, zeros, wide(elements, "0"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(atTheBound, empty_objects, wide(elements, "{}"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(atTheBound, empty_strings, wide(elements, "\"\""))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(atTheBound, short_strings, wide(elements, "\"a Zürich server 01\""))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// Half as many elements, since each object brings two values, itself and its member. With a bound
// of 9, elements would be 8: four objects make 8 values, and the list is the ninth.
BENCHMARK_CAPTURE(atTheBound, one_member_objects, wide(elements / 2, R"({"a":0})"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(atTheBound, object_members, members(elements))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(pastTheBound)->Unit(benchmark::kMillisecond)->Iterations(3);
