// The processor's vector instructions, asked once for the whole process.
// Every vector path in the codec decides from this one record, so that all
// of them agree on what the processor has and none asks again per call.
#pragma once

namespace pcxflt::codec {

struct CpuFeatures {
    bool ssse3 =
        false;  // byte shuffles: the run decoder's and encoder's steps, plane split and merge
    bool popcnt = false;  // a population count instruction, which those steps use with SSSE3
    bool avx2 = false;    // 32-byte registers: the code-extent scan
};

// The features of the processor this runs on, found on the first call
// (thread-safe) and kept; all false on processors other than x86.
[[nodiscard]] const CpuFeatures& cpu_features() noexcept;

}  // namespace pcxflt::codec
