// The codec on arbitrary bytes. Three modes, picked by the trailer:
//  - decode: the stream as plane lines of any length, through an input block
//    of any capacity and refills that come back short or over-report, must
//    give exactly what a byte-at-a-time model of the coding gives; the scan
//    for the end of those lines' codes, fed in blocks of that capacity, must
//    end where the model stopped taking codes; and read as stored lines the
//    stream must come back as it stands;
//  - encode: any line codes to the format's fixed bytes, within twice its
//    length, and decodes back to itself, also split over tiny refills;
//  - merge: planes of any content merge to the pixel-by-pixel model and
//    write nothing past the bytes the rule names.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/code_extent.h"
#include "codec/plane_merge.h"
#include "codec/raw_line_reader.h"
#include "codec/rle_decoder.h"
#include "codec/rle_encoder.h"
#include "fuzz/controls.h"
#include "fuzz/decode_model.h"
#include "fuzz/fuzz_check.h"
#include "support/reference_codec.h"

namespace pcxflt::fuzz {
namespace {

// How far one input is decoded: no line is begun once this many bytes of
// lines are out, and no more than this many lines. Every way the decoder can
// go wrong (a refill inside a run or a literal stretch, a run across lines,
// the end of data, the vector step's stops) is within reach of the first
// lines of some input; decoding on through a 20 kB stream in 1-byte lines
// only repeats them, at a cost that kept the fuzzer at a few hundred inputs
// a second.
constexpr size_t kMaxDecodedBytes = 1u << 18;
constexpr size_t kMaxLines = 4096;

// Hands the stream out in refills. Bit k of the seed (cycling) makes refill
// k short (half the request, at least 1); a full refill may over-report its
// count, which the decoder must clamp to what it asked for.
class Refills {
  public:
    Refills(std::span<const uint8_t> stream, uint8_t seed) : stream_(stream), seed_(seed) {}

    int32_t operator()(uint8_t* buffer, uint32_t asked) {
        const uint32_t k = calls_++;
        const size_t left = stream_.size() - at_;
        size_t give = std::min<size_t>(asked, left);
        const bool shortOne = ((seed_ >> (k % 8)) & 1) != 0;
        if (shortOne && give > 1) give /= 2;
        std::memcpy(buffer, stream_.data() + at_, give);
        at_ += give;
        const bool overReport = !shortOne && give > 0 && give == asked && (seed_ & 0x80) != 0;
        return static_cast<int32_t>(give) + (overReport ? 3 : 0);
    }

  private:
    std::span<const uint8_t> stream_;
    uint8_t seed_;
    size_t at_ = 0;
    uint32_t calls_ = 0;
};

// Where the scan finds the end of the codes of `owed` bytes, feeding the
// stream in blocks of `block` bytes on one path; -1 when it finds none.
int64_t ScannedExtent(std::span<const uint8_t> stream, uint64_t owed, size_t block, bool wide) {
    codec::CodeExtentScan scan = codec::start_code_extent(owed);
    size_t at = 0;
    while (!codec::code_extent_found(scan) && at < stream.size()) {
        const size_t n = std::min(block, stream.size() - at);
        const size_t taken = codec::scan_code_extent(scan, stream.subspan(at, n), wide);
        FUZZ_CHECK(taken <= n, "the scan took more than its block");
        FUZZ_CHECK(taken == n || codec::code_extent_found(scan),
                   "the scan stopped short of its block without an end");
        at += taken;
    }
    return codec::code_extent_found(scan) ? static_cast<int64_t>(at) : -1;
}

// Every byte zero, compared in bulk: a loop over the bytes here would be
// traced by the coverage instrumentation at every byte.
bool AllZero(const uint8_t* bytes, size_t n) {
    return n == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, n - 1) == 0);
}

void FuzzStoredLines(std::span<const uint8_t> stream, const CodecControls& c, size_t lineBytes) {
    std::vector<uint8_t> input(c.capacity);
    codec::RleDecoderState state = codec::start_rle_decoder(c.capacity);
    Refills refills(stream, c.shortReads);
    // One buffer of exactly the line's length for every line (ASan sees any
    // store past it), marked before each line.
    std::vector<uint8_t> out(lineBytes);
    size_t at = 0;
    for (size_t line = 0; line < kMaxLines && line * lineBytes <= stream.size() + lineBytes;
         ++line) {
        std::memset(out.data(), 0xEE, lineBytes);
        const int32_t got =
            codec::read_raw_line(out.data(), c.lineLength, input.data(), state, refills);
        const size_t n = std::min(lineBytes, stream.size() - at);
        FUZZ_CHECK(got == static_cast<int32_t>(n), "a stored line of the wrong length");
        FUZZ_CHECK(std::memcmp(out.data(), stream.data() + at, n) == 0 &&
                       AllZero(out.data() + n, lineBytes - n),
                   "stored line " + std::to_string(line) + " is not the stream's bytes");
        at += n;
    }
}

// Decodes the stream line by line against the model's lines, with the
// vector step or (kVector false) the byte-wise loop alone, as on a processor
// without it.
template <bool kVector>
void DecodeAgainstModel(std::span<const uint8_t> stream, const CodecControls& c,
                        const ModelLines& model) {
    std::vector<uint8_t> input(c.capacity);
    codec::RleDecoderState state = codec::start_rle_decoder(c.capacity);
    Refills refills(stream, c.shortReads);
    // Exactly the line's length: ASan sees any store past it. One buffer
    // serves every line, marked before each so that a byte left unwritten
    // shows.
    std::vector<uint8_t> out(model.lineBytes);
    for (size_t line = 0; line < model.lines(); ++line) {
        std::memset(out.data(), 0xEE, out.size());
        const int32_t got = codec::DecodeRleLine<Refills&, kVector>(out.data(), c.lineLength,
                                                                    input.data(), state, refills);
        const int32_t want = model.produced[line];
        FUZZ_CHECK(got == want, "line " + std::to_string(line) + ": produced " +
                                    std::to_string(got) + ", the model " + std::to_string(want));
        FUZZ_CHECK(std::memcmp(out.data(), model.line(line), out.size()) == 0,
                   "line " + std::to_string(line) + " differs from the model");
        FUZZ_CHECK(state.count <= 63, "a pending run longer than a count byte can say");
        FUZZ_CHECK(state.count == model.pending[line], "pending run differs from the model");
    }
}

void FuzzDecode(std::span<const uint8_t> stream, const CodecControls& c) {
    const size_t lineBytes = c.lineLength > 0 ? static_cast<size_t>(c.lineLength) : 0;
    if (lineBytes == 0) {
        // Nothing to produce: the call returns 0 and leaves state and buffer.
        std::vector<uint8_t> input(c.capacity);
        codec::RleDecoderState state = codec::start_rle_decoder(c.capacity);
        Refills refills(stream, c.shortReads);
        uint8_t canary = 0x5A;
        const codec::RleDecoderState before = state;
        FUZZ_CHECK(codec::DecodeRleLine(&canary, c.lineLength, input.data(), state, refills) == 0,
                   "a line of length <= 0 produced bytes");
        const bool same = before.fill == state.fill && before.pos == state.pos &&
                          before.value == state.value && before.count == state.count;
        FUZZ_CHECK(canary == 0x5A && same, "a line of length <= 0 touched the buffer or the state");
        return;
    }
    const ModelLines model =
        ModelDecode(stream, c.lineLength, std::min<size_t>(kMaxLines, 64 * stream.size() + 4),
                    kMaxDecodedBytes);
    DecodeAgainstModel<false>(stream, c, model);
    DecodeAgainstModel<true>(stream, c, model);
    const uint64_t owed = uint64_t{model.lines()} * lineBytes;
    const size_t block = std::max<size_t>(c.capacity, 1);
    const int64_t taken = model.ended ? -1 : int64_t{model.taken};
    for (const bool wide : {false, codec::code_scan_has_wide_path()}) {
        const int64_t extent = ScannedExtent(stream, owed, block, wide);
        FUZZ_CHECK(extent == taken, "the scan ends the codes at " + std::to_string(extent) +
                                        ", the decoder at " + std::to_string(taken));
    }
    FuzzStoredLines(stream, c, lineBytes);
}

void CheckDecodesBack(const std::vector<uint8_t>& code, std::span<const uint8_t> line,
                      uint32_t capacity) {
    std::vector<uint8_t> input(capacity);
    codec::RleDecoderState state = codec::start_rle_decoder(capacity);
    Refills refills(code, 0);
    std::vector<uint8_t> out(line.size());
    const auto length = static_cast<int32_t>(line.size());
    const int32_t got = codec::DecodeRleLine(out.data(), length, input.data(), state, refills);
    FUZZ_CHECK(
        got == length && std::equal(out.begin(), out.end(), line.begin()),
        "a coded line does not decode back to itself (block of " + std::to_string(capacity) + ")");
    FUZZ_CHECK(state.count == 0, "a coded line leaves a run pending into the next line");
    // Nothing of the code is left over: the next fetch must find the end.
    uint8_t probe = 0;
    FUZZ_CHECK(codec::DecodeRleLine(&probe, 1, input.data(), state, refills) == 0,
               "a coded line decodes to more than its length");
}

void FuzzEncode(std::span<const uint8_t> line) {
    const auto length = static_cast<uint32_t>(line.size());
    // Exactly twice the line: the most any line may code to.
    std::vector<uint8_t> code(std::max<size_t>(2 * line.size(), 1));
    const uint32_t n = codec::EncodeRleLine(line.data(), length, code.data());
    FUZZ_CHECK(n <= 2 * length, "code longer than twice the line");
    code.resize(n);
    FUZZ_CHECK(code == ModelEncode(line), "code differs from the format's run rules");
    // The byte-wise coder alone, as on a processor without the vector step.
    std::vector<uint8_t> byteWise(std::max<size_t>(2 * line.size(), 1));
    byteWise.resize(codec::EncodeRleLine(line.data(), length, byteWise.data(), false));
    FUZZ_CHECK(byteWise == code, "the byte-wise coder differs from the vector one");
    if (length == 0) return;
    CheckDecodesBack(code, line, 1);
    CheckDecodesBack(code, line, std::max<uint32_t>(n, 1));
    CheckDecodesBack(code, line, 7);
}

void FuzzMerge(std::span<const uint8_t> body, const CodecControls& c) {
    const int32_t bytesPerLine = std::clamp(c.lineLength, 1, 512);
    const int32_t n = std::min(c.mergeBytes, bytesPerLine);
    const int32_t planes = test::MergePlanesRead(c.depth);
    // The planes the rule reads and nothing more.
    std::vector<uint8_t> plane(static_cast<size_t>(planes * bytesPerLine), 0);
    std::copy_n(body.begin(), std::min(body.size(), plane.size()), plane.begin());

    const int32_t width = test::MergeWidth(c.depth);
    const size_t written = n > 0 ? static_cast<size_t>(n * width) : 0;
    constexpr uint8_t kGuard = 0x5A;
    std::vector<uint8_t> merged(static_cast<size_t>(bytesPerLine * width) + 16, kGuard);
    codec::MergePlanes(c.depth, plane.data(), bytesPerLine, n, merged.data());

    const std::vector<uint8_t> expected =
        test::ReferenceMerge(c.depth, plane.data(), bytesPerLine, n);
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), merged.begin()),
               "merge of depth " + std::to_string(c.depth) + " differs from the pixel model");
    FUZZ_CHECK(std::all_of(merged.begin() + static_cast<std::ptrdiff_t>(written), merged.end(),
                           [](uint8_t b) { return b == kGuard; }),
               "merge wrote past its " + std::to_string(written) + " bytes");
}

}  // namespace
}  // namespace pcxflt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pcxflt::fuzz;
    const auto split = SplitTrailer<CodecControls::kSize>(data, size);
    const CodecControls controls = CodecControls::Decode(split.trailer);
    switch (controls.mode) {
        case CodecControls::Mode::Decode: FuzzDecode(split.file, controls); break;
        case CodecControls::Mode::Encode: FuzzEncode(split.file); break;
        case CodecControls::Mode::Merge: FuzzMerge(split.file, controls); break;
    }
    return 0;
}
