// What the whole-call fixtures share: the checks they run before timing,
// and the record of failed checks that makes the run's exit status fail
// (a smoke run that prints nothing still notices a wrong result).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "filter_pages.h"
#include "support/test_host.h"

namespace pcxflt::bench {

// pcxtool's read size: the input block the decoder refills.
inline constexpr int32_t kReadSize = 256 * 1024;

// True the first time a key is asked for in the process: a fixture runs
// several times while the library picks its iteration count, but checks
// each case once.
[[nodiscard]] bool check_due(const std::string& key);

// Ends the benchmark with the reason and counts the failure.
void fail_check(benchmark::State& state, const std::string& why);
[[nodiscard]] int failed_checks();

// Loads page `pageNumber` of file `name` of the current TestHost with
// fltLoad, letting the load set the bitmap up, and compares every row with
// the page's rows. Returns what differs, or an empty text when the rows, the
// bitmap's set-up and the release of every block and handle are as they
// should be.
[[nodiscard]] std::string load_mismatch(test::TestHost& host, const char* name,
                                        const BenchPage& page, uint32_t pageNumber = 1);

}  // namespace pcxflt::bench
