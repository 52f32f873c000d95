// Codec micro-benchmarks: decoding whole coded pages, coding them, and
// merging planes. Each fixture checks its result once before it times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/plane_merge.h"
#include "codec/rle_decoder.h"
#include "codec/rle_encoder.h"
#include "content.h"

namespace pcxflt::bench {
namespace {

constexpr int32_t kHeight = 480;
// A typical host read size: the decoder refills its block this many bytes at a time.
constexpr uint32_t kReadSize = 16384;

// Decodes every plane line of a coded page through a block refilled from
// memory, as the load driver does from the file, calling on_line(i, produced).
template <class OnLine>
void decode_page(const std::vector<uint8_t>& code, int32_t bytesPerLine, size_t lines,
                 uint8_t* input, uint8_t* line, OnLine&& on_line) {
    size_t offset = 0;
    const auto refill = [&](uint8_t* buffer, uint32_t count) -> int32_t {
        const size_t n = std::min<size_t>(count, code.size() - offset);
        std::memcpy(buffer, code.data() + offset, n);
        offset += n;
        return static_cast<int32_t>(n);
    };
    codec::RleDecoderState state = codec::start_rle_decoder(kReadSize);
    for (size_t i = 0; i < lines; ++i) {
        on_line(i, codec::DecodeRleLine(line, bytesPerLine, input, state, refill));
    }
}

bool decodes_to(const std::vector<uint8_t>& code, const Content& content) {
    std::vector<uint8_t> input(kReadSize);
    std::vector<uint8_t> line(static_cast<size_t>(content.bytesPerLine));
    const auto length = static_cast<size_t>(content.bytesPerLine);
    bool same = true;
    decode_page(code, content.bytesPerLine, content.line_count(), input.data(), line.data(),
                [&](size_t i, int32_t produced) {
                    same = same && produced == content.bytesPerLine &&
                           std::memcmp(line.data(), content.line(i), length) == 0;
                });
    return same;
}

void report(benchmark::State& state, const Content& content, size_t code_bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(content.lines.size()));
    state.counters["code_per_byte"] =
        static_cast<double>(code_bytes) / static_cast<double>(content.lines.size());
}

void BM_Decode(benchmark::State& state, ContentKind kind) {
    const Content content = make_content(kind, static_cast<int32_t>(state.range(0)), kHeight);
    const std::vector<uint8_t> code = encode_content(content);
    if (!decodes_to(code, content)) {
        state.SkipWithError("decoded lines differ from the original");
        return;
    }
    std::vector<uint8_t> input(kReadSize);
    std::vector<uint8_t> line(static_cast<size_t>(content.bytesPerLine));
    for (auto _ : state) {
        decode_page(code, content.bytesPerLine, content.line_count(), input.data(), line.data(),
                    [&](size_t, int32_t produced) {
                        benchmark::DoNotOptimize(produced);
                        benchmark::ClobberMemory();
                    });
    }
    report(state, content, code.size());
}

// The yardstick: the plain byte-at-a-time decoder, state in locals, one
// byte per step, no bulk stores. Same contract as DecodeRleLine.
template <class Refill>
int32_t decode_line_byte_loop(uint8_t* out, int32_t length, uint8_t* input,
                              codec::RleDecoderState& s, Refill& refill) {
    if (length <= 0) return 0;
    std::memset(out, 0, static_cast<size_t>(length));
    uint32_t fill = s.fill, pos = s.pos, count = s.count;
    uint8_t value = s.value;
    int32_t produced = 0;
    const auto fetch = [&] {
        if (pos < fill) {
            value = input[pos++];
            return true;
        }
        const int32_t r = refill(input, fill);
        fill = r > 0 ? static_cast<uint32_t>(r) : 0;
        if (fill == 0) return false;
        pos = 1;
        value = input[0];
        return true;
    };
    const auto done = [&] {
        s = {fill, pos, value, count};
        return produced;
    };
    for (; count != 0; --count) {
        if (produced >= length) return done();
        out[produced++] = value;
    }
    while (produced < length) {
        if (!fetch()) return done();
        if ((value & 0xC0) == 0xC0) {
            count = value & 0x3Fu;
            if (!fetch()) {
                count = 0;
                return done();
            }
            for (; count != 0; --count) {
                if (produced >= length) return done();
                out[produced++] = value;
            }
        } else {
            out[produced++] = value;
            value = 0;
        }
    }
    return done();
}

void BM_DecodeByteLoop(benchmark::State& state, ContentKind kind) {
    const Content content = make_content(kind, static_cast<int32_t>(state.range(0)), kHeight);
    const std::vector<uint8_t> code = encode_content(content);
    std::vector<uint8_t> input(kReadSize);
    std::vector<uint8_t> line(static_cast<size_t>(content.bytesPerLine));
    const auto decode_all = [&](auto&& on_line) {
        size_t offset = 0;
        auto refill = [&](uint8_t* buffer, uint32_t count) -> int32_t {
            const size_t n = std::min<size_t>(count, code.size() - offset);
            std::memcpy(buffer, code.data() + offset, n);
            offset += n;
            return static_cast<int32_t>(n);
        };
        codec::RleDecoderState s = codec::start_rle_decoder(kReadSize);
        for (size_t i = 0; i < content.line_count(); ++i) {
            on_line(i, decode_line_byte_loop(line.data(), content.bytesPerLine, input.data(), s,
                                             refill));
        }
    };
    bool same = true;
    decode_all([&](size_t i, int32_t produced) {
        same = same && produced == content.bytesPerLine &&
               std::memcmp(line.data(), content.line(i), line.size()) == 0;
    });
    if (!same) {
        state.SkipWithError("decoded lines differ from the original");
        return;
    }
    for (auto _ : state) {
        decode_all([&](size_t, int32_t produced) {
            benchmark::DoNotOptimize(produced);
            benchmark::ClobberMemory();
        });
    }
    report(state, content, code.size());
}

void BM_Encode(benchmark::State& state, ContentKind kind) {
    const Content content = make_content(kind, static_cast<int32_t>(state.range(0)), kHeight);
    const auto length = static_cast<uint32_t>(content.bytesPerLine);
    std::vector<uint8_t> code(content.line_count() * 2 * length);
    const auto encode_page = [&] {
        size_t used = 0;
        for (size_t i = 0; i < content.line_count(); ++i) {
            used += codec::EncodeRleLine(content.line(i), length, code.data() + used);
        }
        return used;
    };
    const size_t used = encode_page();
    if (!decodes_to(std::vector<uint8_t>(code.begin(), code.begin() + static_cast<ptrdiff_t>(used)),
                    content)) {
        state.SkipWithError("the code does not decode to the original");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_page());
        benchmark::ClobberMemory();
    }
    report(state, content, used);
}

// Pixel x of a row, read plane by plane: the plain definition of the merge.
void merge_reference(int32_t depth, const uint8_t* planes, int32_t bytesPerLine, int32_t n,
                     uint8_t* merged) {
    const auto bit = [&](int32_t plane, int32_t x) {
        return (planes[plane * bytesPerLine + x / 8] >> (7 - x % 8)) & 1;
    };
    for (int32_t x = 0; x < n * 8; ++x) {
        if (depth == 2) {
            const int32_t v = bit(0, x) | bit(1, x) << 1;
            merged[x / 4] = static_cast<uint8_t>((merged[x / 4] & ~(3 << (6 - 2 * (x % 4)))) |
                                                 v << (6 - 2 * (x % 4)));
        } else if (depth == 4) {
            const int32_t v = bit(0, x) | bit(1, x) << 1 | bit(2, x) << 2 | bit(3, x) << 3;
            merged[x / 2] = static_cast<uint8_t>(x % 2 ? (merged[x / 2] & 0xF0) | v
                                                       : (merged[x / 2] & 0x0F) | v << 4);
        }
    }
    if (depth != 2 && depth != 4) {
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t k = 0; k < 3; ++k) merged[3 * i + k] = planes[k * bytesPerLine + i];
        }
    }
}

void BM_Merge(benchmark::State& state, int32_t depth) {
    const PlaneLayout layout = depth == 24 ? PlaneLayout{8, 3} : PlaneLayout{1, depth};
    const ContentKind kind = depth == 24 ? ContentKind::Photo : ContentKind::Dithered;
    const Content content =
        make_content(kind, static_cast<int32_t>(state.range(0)), kHeight, layout);
    const int32_t bpl = content.bytesPerLine;
    const size_t row_bytes = static_cast<size_t>(bpl) * (depth == 24 ? 3 : depth == 2 ? 2 : 4);
    std::vector<uint8_t> merged(row_bytes);
    std::vector<uint8_t> expected(row_bytes);
    const auto planes = [&](int32_t y) {
        return content.line(static_cast<size_t>(y) * static_cast<size_t>(layout.nPlanes));
    };
    for (int32_t y = 0; y < content.height; ++y) {
        codec::MergePlanes(depth, planes(y), bpl, bpl, merged.data());
        merge_reference(depth, planes(y), bpl, bpl, expected.data());
        if (merged != expected) {
            state.SkipWithError("merged row differs from the per-pixel merge");
            return;
        }
    }
    for (auto _ : state) {
        for (int32_t y = 0; y < content.height; ++y) {
            codec::MergePlanes(depth, planes(y), bpl, bpl, merged.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(content.lines.size()));
}

void widths(benchmark::internal::Benchmark* b) {
    b->Arg(640)->Arg(4000);
}

#define PCXFLT_CODEC_BENCH(fixture, name, kind) \
    BENCHMARK_CAPTURE(fixture, name, kind)->Apply(widths)

PCXFLT_CODEC_BENCH(BM_Decode, photo, ContentKind::Photo);
PCXFLT_CODEC_BENCH(BM_Decode, document, ContentKind::Document);
PCXFLT_CODEC_BENCH(BM_Decode, noise, ContentKind::Noise);
PCXFLT_CODEC_BENCH(BM_Decode, one_colour, ContentKind::OneColour);
PCXFLT_CODEC_BENCH(BM_Decode, dithered, ContentKind::Dithered);

PCXFLT_CODEC_BENCH(BM_DecodeByteLoop, photo, ContentKind::Photo);
PCXFLT_CODEC_BENCH(BM_DecodeByteLoop, document, ContentKind::Document);
PCXFLT_CODEC_BENCH(BM_DecodeByteLoop, noise, ContentKind::Noise);
PCXFLT_CODEC_BENCH(BM_DecodeByteLoop, one_colour, ContentKind::OneColour);
PCXFLT_CODEC_BENCH(BM_DecodeByteLoop, dithered, ContentKind::Dithered);

PCXFLT_CODEC_BENCH(BM_Encode, photo, ContentKind::Photo);
PCXFLT_CODEC_BENCH(BM_Encode, document, ContentKind::Document);
PCXFLT_CODEC_BENCH(BM_Encode, noise, ContentKind::Noise);
PCXFLT_CODEC_BENCH(BM_Encode, one_colour, ContentKind::OneColour);
PCXFLT_CODEC_BENCH(BM_Encode, dithered, ContentKind::Dithered);

PCXFLT_CODEC_BENCH(BM_Merge, depth2, 2);
PCXFLT_CODEC_BENCH(BM_Merge, depth4, 4);
PCXFLT_CODEC_BENCH(BM_Merge, depth24, 24);

}  // namespace
}  // namespace pcxflt::bench

BENCHMARK_MAIN();
