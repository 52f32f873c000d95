// Runs the whole-call benchmarks; the exit status is 1 when any fixture's
// check before timing failed, so the one-iteration smoke run catches it.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_check.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const int failed = pcxflt::bench::failed_checks(); failed != 0) {
        std::fprintf(stderr, "%d benchmark check(s) failed\n", failed);
        return 1;
    }
    return 0;
}
