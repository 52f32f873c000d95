// How each fuzz target reads its input: the last bytes are a fixed-size
// trailer that picks the request fields (page, read size, depth, flags, a
// host call to fail), and everything before it is the file. A short input
// is all trailer, zero-padded, with an empty file. make_corpus writes seeds
// in the same layout with the Encode functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/test_host.h"

namespace pcxflt::fuzz {

using Bytes = std::vector<uint8_t>;

template <size_t N>
struct Split {
    std::span<const uint8_t> file;
    std::array<uint8_t, N> trailer{};
};

template <size_t N>
[[nodiscard]] Split<N> SplitTrailer(const uint8_t* data, size_t size) {
    Split<N> split;
    const size_t fileSize = size > N ? size - N : 0;
    split.file = std::span<const uint8_t>(data, fileSize);
    for (size_t i = fileSize; i < size; ++i) split.trailer[i - fileSize] = data[i];
    return split;
}

[[nodiscard]] inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A host call to fail: the index among the test host's fallible calls
// (0: none) and how.
struct FaultChoice {
    uint32_t index = 0;
    test::FaultKind kind = test::FaultKind::Fail;

    void Apply(test::TestHost& host) const {
        if (index != 0) host.FailFallibleCall(index, kind);
    }
};

// Page numbers: the two top values stand for the all-ones values that
// page deletion and the locator treat specially.
[[nodiscard]] inline uint32_t PageFrom(uint16_t raw) {
    if (raw == 0xFFFF) return 0xFFFFFFFFu;
    if (raw == 0xFFFE) return 0xFFFFFFFEu;
    return raw;
}
[[nodiscard]] inline uint16_t RawPage(uint32_t page) {
    if (page == 0xFFFFFFFFu) return 0xFFFF;
    if (page == 0xFFFFFFFEu) return 0xFFFE;
    return static_cast<uint16_t>(page);
}

// Depths a host may hold on entry to a load; most selector values pick an
// accepted one, the rest a refused one.
inline constexpr int32_t kHostDepths[] = {1, 2, 4, 8, 16, 24, 32};
inline constexpr int32_t kRefusedHostDepths[] = {0, 3, 5, 6, 12, 15, -8, 33};
[[nodiscard]] inline int32_t HostDepthFrom(uint8_t b) {
    return b < 224 ? kHostDepths[b % 7] : kRefusedHostDepths[(b - 224) % 8];
}

// ---- fuzz_load ---------------------------------------------------------------

struct LoadControls {
    static constexpr size_t kSize = 16;
    enum : uint8_t {
        kHostSetUp = 0x01,  // BitmapDesc.Flags bit 0: the fuzzer sets the bitmap up itself
        kStop = 0x04,       // the callback ends the load at stopRow
        kStopWith2 = 0x08,  // ... returning 2 instead of 0
    };

    int32_t readSize = 16384;
    uint32_t page = 1;
    int32_t entryBits = 8;  // BitmapDesc.BitsPerPixel on entry
    uint8_t flags = 0;
    uint8_t stopRow = 0;
    int32_t order = 0;  // BitmapDesc.Order on entry
    int32_t setUpWidth = 1, setUpHeight = 1, setUpBits = 1;
    FaultChoice fault;

    [[nodiscard]] static LoadControls Decode(const std::array<uint8_t, kSize>& t) {
        LoadControls c;
        const uint16_t size = Le16(&t[0]);
        c.readSize = (size & 0x8000) != 0 ? -static_cast<int32_t>(size & 0x7FFF) : size;
        c.page = LoadPageFrom(Le16(&t[2]));
        c.entryBits = HostDepthFrom(t[4]);
        c.flags = t[5];
        c.stopRow = t[6];
        c.order = static_cast<int8_t>(t[7]);
        c.setUpWidth = t[8] % 64 + 1;
        c.setUpHeight = t[9] % 16 + 1;
        c.setUpBits = kHostDepths[t[10] % 7];
        // Faults come from a small range of call indices: most inputs
        // make fewer fallible calls than that, and the rest run clean.
        c.fault.index = t[11];
        c.fault.kind = (t[13] & 1) != 0 ? test::FaultKind::Short : test::FaultKind::Fail;
        return c;
    }
    // Page numbers: half of the values pick one of the first 16 pages, so
    // that the middle pages of a DCX file come up as often as its first and
    // last (a random page number is mostly past the list: the last page);
    // the other half are 0..32765 and the two all-ones values.
    [[nodiscard]] static uint32_t LoadPageFrom(uint16_t raw) {
        if (raw < 0x8000) return raw % 16;
        if (raw >= 0xFFFE) return PageFrom(raw);
        return raw - 0x8000u;
    }
    // The trailer for a seed: read size 0..32767, page 0..15, an accepted
    // entry depth (index into kHostDepths), no fault.
    [[nodiscard]] static std::array<uint8_t, kSize> Encode(uint16_t readSize, uint16_t page,
                                                           uint8_t depthIndex, uint8_t flags = 0) {
        std::array<uint8_t, kSize> t{};
        PutLe16(&t[0], readSize);
        PutLe16(&t[2], page);
        t[4] = depthIndex;
        t[5] = flags;
        return t;
    }
};

// ---- fuzz_save ---------------------------------------------------------------

struct SaveControls {
    static constexpr size_t kSize = 16;
    enum : uint8_t {
        kReplace = 0x01,
        kInsert = 0x02,
        kAppend = 0x04,    // CONVERT_APPEND
        kBottomUp = 0x08,  // the caller's ViewPerspective is 2
        kCaller24 = 0x10,  // the caller's bitmap holds 24 bits
        kNoFile = 0x20,    // the file does not exist before the save
        kProbeShift = 6,   // two bits: how InfoProc answers
    };
    enum class Probe { Files, Error, Foreign, Pcx };

    int32_t target = 8;
    uint8_t flags = 0;
    int32_t page = 1;
    int32_t width = 1;
    int32_t height = 1;
    uint8_t pixelSeed = 0;
    uint8_t paletteMode = 0;
    FaultChoice fault;
    uint8_t diskRoom = 0;  // 0: no limit; else the file may grow by 64 x this
    // The conversion: the working bitmap's depth unlike the target (8 for a
    // 4-bit target, 1 for 8 and 24 bits), BeginConvertProc's result, and a
    // ConvertRowsProc that fails at one row.
    bool otherWorkingDepth = false;
    int32_t beginResult = 1;
    int32_t failRow = -1;
    int32_t rowResult = 1;

    [[nodiscard]] Probe probe() const { return static_cast<Probe>(flags >> kProbeShift); }

    [[nodiscard]] static int32_t TargetFrom(uint8_t b) {
        constexpr int32_t kTargets[] = {1, 4, 8, 24};
        constexpr int32_t kRefused[] = {0, 2, 3, 16, 32, -1, 7, 25};
        return b < 240 ? kTargets[b % 4] : kRefused[b % 8];
    }
    [[nodiscard]] static SaveControls Decode(const std::array<uint8_t, kSize>& t) {
        SaveControls c;
        c.target = TargetFrom(t[0]);
        c.flags = t[1];
        c.page = static_cast<int16_t>(Le16(&t[2]));
        c.width = t[4] % 64 + 1;
        c.height = t[5] % 16;
        c.pixelSeed = t[6];
        c.paletteMode = t[7];
        c.fault.index = t[8] & 0x3F;
        c.fault.kind = (t[10] & 1) != 0 ? test::FaultKind::Short : test::FaultKind::Fail;
        c.diskRoom = t[11];
        constexpr int32_t kBeginResults[] = {0, -1, 2, -300};
        constexpr int32_t kRowResults[] = {0, 2, -5, 1000};
        c.otherWorkingDepth = (t[12] & 0x01) != 0;
        if ((t[12] & 0x02) != 0) c.beginResult = kBeginResults[t[13] % 4];
        if ((t[12] & 0x04) != 0) {
            c.failRow = t[14] % 16;
            c.rowResult = kRowResults[t[15] % 4];
        }
        return c;
    }
    // targetIndex: 0..3 for 1, 4, 8, 24 bits.
    [[nodiscard]] static std::array<uint8_t, kSize> Encode(uint8_t targetIndex, uint8_t flags,
                                                           int16_t page, uint8_t width,
                                                           uint8_t height, uint8_t seed) {
        std::array<uint8_t, kSize> t{};
        t[0] = targetIndex;
        t[1] = flags;
        PutLe16(&t[2], static_cast<uint16_t>(page));
        t[4] = static_cast<uint8_t>(width - 1);
        t[5] = height;
        t[6] = seed;
        t[7] = seed;
        return t;
    }
};

// ---- fuzz_delete -------------------------------------------------------------

struct DeleteControls {
    static constexpr size_t kSize = 4;
    uint32_t page = 1;
    FaultChoice fault;

    [[nodiscard]] static DeleteControls Decode(const std::array<uint8_t, kSize>& t) {
        DeleteControls c;
        c.page = PageFrom(Le16(&t[0]));
        c.fault.index = t[2] & 0x0F;
        c.fault.kind = (t[3] & 1) != 0 ? test::FaultKind::Short : test::FaultKind::Fail;
        return c;
    }
    [[nodiscard]] static std::array<uint8_t, kSize> Encode(uint32_t page) {
        std::array<uint8_t, kSize> t{};
        PutLe16(&t[0], RawPage(page));
        return t;
    }
};

// ---- fuzz_info ---------------------------------------------------------------

struct InfoControls {
    static constexpr size_t kSize = 4;
    uint32_t page = 1;
    bool countPages = false;
    FaultChoice fault;

    [[nodiscard]] static InfoControls Decode(const std::array<uint8_t, kSize>& t) {
        InfoControls c;
        c.page = PageFrom(Le16(&t[0]));
        c.countPages = (t[2] & 1) != 0;
        c.fault.index = t[3] & 0x1F;
        c.fault.kind = (t[3] & 0x80) != 0 ? test::FaultKind::Short : test::FaultKind::Fail;
        return c;
    }
    [[nodiscard]] static std::array<uint8_t, kSize> Encode(uint32_t page, bool countPages) {
        std::array<uint8_t, kSize> t{};
        PutLe16(&t[0], RawPage(page));
        t[2] = countPages ? 1 : 0;
        return t;
    }
};

// ---- fuzz_decoder ------------------------------------------------------------

struct CodecControls {
    static constexpr size_t kSize = 8;
    enum class Mode { Decode, Encode, Merge };

    Mode mode = Mode::Decode;
    int32_t lineLength = 1;  // decode: bytes per plane line (may be 0 or below)
    uint32_t capacity = 1;   // decode: the input block
    uint8_t shortReads = 0;  // decode: seed of the refills that come back short
    int32_t depth = 1;       // merge: BitsPerPixel x NPlanes
    int32_t mergeBytes = 0;  // merge: n, the bytes of each plane to merge

    [[nodiscard]] static CodecControls Decode(const std::array<uint8_t, kSize>& t) {
        CodecControls c;
        c.mode = static_cast<Mode>(t[0] % 3);
        c.lineLength = static_cast<int16_t>(Le16(&t[1]));
        c.capacity = Le16(&t[3]) % 20000u + 1;
        c.shortReads = t[5];
        c.depth = static_cast<int8_t>(t[6]);
        c.mergeBytes = static_cast<int8_t>(t[7]);
        return c;
    }
    [[nodiscard]] static std::array<uint8_t, kSize> Encode(Mode mode, int16_t lineLength,
                                                           uint16_t capacity, uint8_t shortReads,
                                                           int8_t depth, int8_t mergeBytes) {
        std::array<uint8_t, kSize> t{};
        t[0] = static_cast<uint8_t>(mode);
        PutLe16(&t[1], static_cast<uint16_t>(lineLength));
        PutLe16(&t[3], static_cast<uint16_t>(capacity - 1));
        t[5] = shortReads;
        t[6] = static_cast<uint8_t>(depth);
        t[7] = static_cast<uint8_t>(mergeBytes);
        return t;
    }
};

// A seed: file bytes followed by the trailer.
template <size_t N>
[[nodiscard]] Bytes WithTrailer(const Bytes& file, const std::array<uint8_t, N>& trailer) {
    Bytes input = file;
    input.insert(input.end(), trailer.begin(), trailer.end());
    return input;
}

}  // namespace pcxflt::fuzz
