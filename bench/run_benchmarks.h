#pragma once

#include <benchmark/benchmark.h>

// What a benchmark program with its own main() does after its set-up: Google Benchmark's options, then the runs.
inline int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
