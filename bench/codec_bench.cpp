// Codec micro-benchmarks: decoding whole coded pages, coding them, and
// merging planes. Each fixture checks its result once before it times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/code_extent.h"
#include "codec/plane_merge.h"
#include "codec/rle_decoder.h"
#include "codec/rle_encoder.h"
#include "content.h"
#include "support/reference_codec.h"

namespace pcxflt::bench {
namespace {

// Pages have this many rows in each fixture here; only the width changes, through state.range(0).
// A page's byte count therefore grows with its width and its number of planes.
constexpr int32_t kHeight = 480;
// A typical host read size: the decoder refills its block this many bytes at a time.
constexpr uint32_t kReadSize = 16384;

// Decodes every plane line of a coded page through a block refilled from
// memory, as the load driver does from the file, calling on_line(i, produced).
template <class OnLine>
void decode_page(const std::vector<uint8_t>& code, int32_t bytesPerLine, size_t lines,
                 uint8_t* input, uint8_t* line, OnLine&& on_line) {
    // The offset starts at zero in each call, so repeated calls decode the same page from its
    // first byte.
    size_t offset = 0;
    const auto refill = [&](uint8_t* buffer, uint32_t count) -> int32_t {
        // The clamp keeps memcpy inside the code. With 20000 bytes of code and requests of 16384,
        // refill hands over 16384, then 3616, then 0; a count of 0 is how the decoder learns that
        // the input has ended.
        const size_t n = std::min<size_t>(count, code.size() - offset);
        std::memcpy(buffer, code.data() + offset, n);
        offset += n;
        return static_cast<int32_t>(n);
    };
    // One state serves the whole page. Input is read in blocks that take no notice of line ends,
    // so bytes already fetched for the next line must outlive the current one; a new state per
    // line would lose them.
    codec::RleDecoderState state = codec::start_rle_decoder(kReadSize);
    for (size_t i = 0; i < lines; ++i) {
        // Lines are decoded into the same buffer one after another, so on_line has to look at the
        // bytes before it returns.
        on_line(i, codec::DecodeRleLine(line, bytesPerLine, input, state, refill));
    }
}

// Decodes the page once, untimed, and compares each line with its source. A line counts as equal
// only when the decoder reports a full bytesPerLine and the bytes match, so a short line fails
// even if stale bytes in the buffer happen to agree.
bool decodes_to(const std::vector<uint8_t>& code, const Content& content) {
    std::vector<uint8_t> input(kReadSize);
    std::vector<uint8_t> line(static_cast<size_t>(content.bytesPerLine));
    const auto length = static_cast<size_t>(content.bytesPerLine);
    bool same = true;
    decode_page(code, content.bytesPerLine, content.line_count(), input.data(), line.data(),
                [&](size_t i, int32_t produced) {
                    // After the first mismatch the comparison is skipped, but decoding still runs
                    // to the end of the page.
                    same = same && produced == content.bytesPerLine &&
                           std::memcmp(line.data(), content.line(i), length) == 0;
                });
    return same;
}

// Throughput is counted in plane bytes, not in bytes of code, so the rates of well and badly
// compressing content can be set side by side. The counter gives the compression: 120000 bytes of
// code for 480000 plane bytes shows as 0.25.
void report(benchmark::State& state, const Content& content, size_t code_bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(content.lines.size()));
    state.counters["code_per_byte"] =
        static_cast<double>(code_bytes) / static_cast<double>(content.lines.size());
}

// Generating, coding and checking the page all happen before the state loop, so none of it is
// timed. On a mismatch the fixture returns without entering the loop, and no rate is given for a
// wrong decode.
void BM_Decode(benchmark::State& state, ContentKind kind) {
    const Content content = make_content(kind, static_cast<int32_t>(state.range(0)), kHeight);
    const std::vector<uint8_t> code = encode_content(content);
    if (!decodes_to(code, content)) {
        state.SkipWithError("decoded lines differ from the original");
        return;
    }
    // Allocated once here so that the timed loop holds no allocations.
    std::vector<uint8_t> input(kReadSize);
    std::vector<uint8_t> line(static_cast<size_t>(content.bytesPerLine));
    for (auto _ : state) {
        decode_page(code, content.bytesPerLine, content.line_count(), input.data(), line.data(),
                    [&](size_t, int32_t produced) {
                        // Nothing reads the decoded bytes in the timed loop. These two calls make
                        // the count and the memory count as used, so the compiler cannot drop the
                        // work.
                        benchmark::DoNotOptimize(produced);
                        benchmark::ClobberMemory();
                    });
    }
    report(state, content, code.size());
}

// The yardstick: the plain byte-at-a-time decoder (test::ReferenceDecodeLine),
// same contract as DecodeRleLine.
void BM_DecodeByteLoop(benchmark::State& state, ContentKind kind) {
    // The page loop is written out again because decode_page is bound to DecodeRleLine. Refill,
    // read size and buffers are the same as there, so a gap between the two rates comes from the
    // line decoder.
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
        // Each pass needs a fresh state along with the zeroed offset; a state left over from the
        // last pass would stand at the end of the page.
        codec::RleDecoderState s = codec::start_rle_decoder(kReadSize);
        for (size_t i = 0; i < content.line_count(); ++i) {
            on_line(i, test::ReferenceDecodeLine(line.data(), content.bytesPerLine, input.data(), s,
                                                 refill));
        }
    };
    // The check goes through the same decode_all as the timing, so what is verified is the very
    // loop that is measured.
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
    // Room for the worst case, two bytes of code per plane byte: a lone value with both top bits
    // set, such as C5, has to be written as a count and a value, C1 C5. EncodeRleLine is given no
    // capacity, so the buffer must be large enough beforehand. For 480 lines of 640 bytes that is
    // 614400 bytes.
    std::vector<uint8_t> code(content.line_count() * 2 * length);
    const auto encode_page = [&] {
        size_t used = 0;
        for (size_t i = 0; i < content.line_count(); ++i) {
            // The returned length moves the write position, so the lines' codes lie back to back
            // as they do in a file.
            used += codec::EncodeRleLine(content.line(i), length, code.data() + used);
        }
        return used;
    };
    const size_t used = encode_page();
    // Only the bytes in use are handed to the decoder; the slack behind them is not part of the
    // page.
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

// The scan for where a page's codes end, over the same coded pages and in
// blocks of the read size; its rate beside BM_Decode's is what it adds to a
// load that looks for the palette behind the codes.
void BM_ScanExtent(benchmark::State& state, ContentKind kind) {
    const Content content = make_content(kind, static_cast<int32_t>(state.range(0)), kHeight);
    const std::vector<uint8_t> code = encode_content(content);
    // The number of plane bytes the codes must produce, which is how the scan can tell where they
    // stop. It is widened to 64 bits before the multiplication.
    const uint64_t owed =
        uint64_t{content.line_count()} * static_cast<uint64_t>(content.bytesPerLine);
    const auto scan_page = [&] {
        codec::CodeExtentScan scan = codec::start_code_extent(owed);
        size_t at = 0;
        // The position moves by what the scan reports as consumed, which need not be the whole
        // block. The loop also stops when the code runs out; the lambda then returns 0, which
        // cannot pass for the size of a page that has code.
        while (!codec::code_extent_found(scan) && at < code.size()) {
            const size_t n = std::min<size_t>(kReadSize, code.size() - at);
            at += codec::scan_code_extent(scan, std::span(code.data() + at, n));
        }
        return codec::code_extent_found(scan) ? at : 0;
    };
    // Here the code holds nothing behind the last line, so the right answer is exactly its size.
    if (scan_page() != code.size()) {
        state.SkipWithError("the scan does not end where the page's codes end");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(scan_page());
    report(state, content, code.size());
}

// Depth 24 is three planes of 8 bits; the other depths are that many planes of 1 bit.
void BM_Merge(benchmark::State& state, int32_t depth) {
    const PlaneLayout layout = depth == 24 ? PlaneLayout{8, 3} : PlaneLayout{1, depth};
    const ContentKind kind = depth == 24 ? ContentKind::Photo : ContentKind::Dithered;
    const Content content =
        make_content(kind, static_cast<int32_t>(state.range(0)), kHeight, layout);
    const int32_t bpl = content.bytesPerLine;
    // Merged bytes per byte of one plane. A 1-bit plane byte covers 8 pixels, which take 2 bytes
    // at depth 2 and 4 at depth 4, so a bpl of 80 at depth 4 gives 320. The check compares whole
    // vectors, so this size must equal that of ReferenceMerge's result.
    const size_t row_bytes = static_cast<size_t>(bpl) * (depth == 24 ? 3 : depth == 2 ? 2 : 4);
    std::vector<uint8_t> merged(row_bytes);
    const auto planes = [&](int32_t y) {
        return content.line(static_cast<size_t>(y) * static_cast<size_t>(layout.nPlanes));
    };
    for (int32_t y = 0; y < content.height; ++y) {
        codec::MergePlanes(depth, planes(y), bpl, bpl, merged.data());
        if (merged != test::ReferenceMerge(depth, planes(y), bpl, bpl)) {
            state.SkipWithError("merged row differs from the per-pixel merge");
            return;
        }
    }
    // One iteration merges a whole page, each row over the last in the same buffer.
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

// The third argument is bound as the fixture's extra parameter: a ContentKind for the codec
// fixtures, a plain depth for BM_Merge. Each registration runs once per width.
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

PCXFLT_CODEC_BENCH(BM_ScanExtent, photo, ContentKind::Photo);
PCXFLT_CODEC_BENCH(BM_ScanExtent, document, ContentKind::Document);
PCXFLT_CODEC_BENCH(BM_ScanExtent, noise, ContentKind::Noise);
PCXFLT_CODEC_BENCH(BM_ScanExtent, one_colour, ContentKind::OneColour);
PCXFLT_CODEC_BENCH(BM_ScanExtent, dithered, ContentKind::Dithered);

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
