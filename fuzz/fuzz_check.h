// Invariant checks inside fuzz targets: a broken invariant prints where and
// why, then aborts, so that libFuzzer keeps the input as a crash and the
// replay runner fails its CTest case.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pcxflt::fuzz {

[[noreturn]] inline void Broken(const char* file, int line, const char* condition,
                                const std::string& why) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", file, line, condition, why.c_str());
    std::abort();
}

}  // namespace pcxflt::fuzz

// FUZZ_CHECK(condition, why): `why` is anything std::string takes.
#define FUZZ_CHECK(condition, why)                                                       \
    do {                                                                                 \
        if (!(condition)) ::pcxflt::fuzz::Broken(__FILE__, __LINE__, #condition, (why)); \
    } while (false)

// FUZZ_CHECK_ASSERTION(result): for the test host's reports (AllReleased),
// printing the leaks and misuse it lists.
#define FUZZ_CHECK_ASSERTION(result)                                                     \
    do {                                                                                 \
        const auto fuzz_result_ = (result);                                              \
        if (!fuzz_result_) {                                                             \
            ::pcxflt::fuzz::Broken(__FILE__, __LINE__, #result, fuzz_result_.message()); \
        }                                                                                \
    } while (false)
