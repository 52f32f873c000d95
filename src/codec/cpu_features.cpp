#include "codec/cpu_features.h"

namespace pcxflt::codec {
namespace {

CpuFeatures ask_processor() noexcept {
    CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
    // The model is filled in by a constructor of the runtime; asking first
    // makes it safe from any other constructor too.
    __builtin_cpu_init();
    features.ssse3 = __builtin_cpu_supports("ssse3") != 0;
    features.popcnt = __builtin_cpu_supports("popcnt") != 0;
    features.avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
    return features;
}

}  // namespace

const CpuFeatures& cpu_features() noexcept {
    static const CpuFeatures kFeatures = ask_processor();
    return kFeatures;
}

}  // namespace pcxflt::codec
