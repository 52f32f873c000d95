// Guards the line readers: the run-length decoder and the stored-line reader (bytes produced,
// state left behind, refill requests) and the scan for where a page's codes end.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/code_extent.h"
#include "codec/raw_line_reader.h"
#include "codec/rle_decoder.h"
#include "support/pattern.h"
#include "support/reference_codec.h"

namespace pcxflt::codec {

bool operator==(const RleDecoderState& a, const RleDecoderState& b) {
    return a.fill == b.fill && a.pos == b.pos && a.value == b.value && a.count == b.count;
}
void PrintTo(const RleDecoderState& s, std::ostream* os) {
    *os << "{fill " << s.fill << ", pos " << s.pos << ", value 0x" << std::hex << int{s.value}
        << std::dec << ", count " << s.count << "}";
}

namespace {

using test::Bytes;
using test::repeat;
using test::operator+;

constexpr uint8_t kSentinel = 0xEE;
constexpr size_t kGuard = 8;

// Data arriving through refills: each refill delivers at most `chunk` bytes
// (0: as many as asked) and records how many bytes it was asked for.
class Source {
  public:
    explicit Source(Bytes data, uint32_t chunk = 0) : data_(std::move(data)), chunk_(chunk) {}

    int32_t operator()(uint8_t* buffer, uint32_t count) {
        asked_.push_back(count);
        size_t n = std::min<size_t>(count, data_.size() - offset_);
        if (chunk_ != 0) n = std::min<size_t>(n, chunk_);
        std::memcpy(buffer, data_.data() + offset_, n);
        offset_ += n;
        return static_cast<int32_t>(n);
    }
    const std::vector<uint32_t>& asked() const { return asked_; }

  private:
    Bytes data_;
    size_t offset_ = 0;
    uint32_t chunk_;
    std::vector<uint32_t> asked_;
};

// ---------------------------------------------------------------------------
// Table: streams -> lines and state.

struct Call {
    int32_t length;
    int32_t produced;
    Bytes line;  // the whole line (length bytes); empty for length <= 0
    RleDecoderState after;
};

struct DecoderCase {
    const char* name;
    Bytes data;
    uint32_t capacity;
    std::vector<Call> calls;
    std::vector<uint32_t> asked;  // the counts every refill was asked for, in order
};

RleDecoderState st(uint32_t fill, uint32_t pos, uint8_t value, uint32_t count) {
    return {fill, pos, value, count};
}

std::vector<Call> full_run_across_lines_of_ten() {
    std::vector<Call> calls;
    for (uint32_t i = 1; i <= 6; ++i)
        calls.push_back({10, 10, repeat(10, 0x77), st(3, 2, 0x77, 63 - 10 * i)});
    calls.push_back({10, 4, repeat(3, 0x77) + Bytes{0x33} + repeat(6, 0), st(0, 3, 0, 0)});
    return calls;
}

const DecoderCase kDecoderCases[] = {
    {"RunMetWithThreeBytesLeft",
     {0x01, 0x02, 0x03, 0x04, 0x05, 0xC5, 0x11, 0x22},
     16,
     {{8, 8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x11, 0x11, 0x11}, st(8, 7, 0x11, 2)},
      {4, 3, {0x11, 0x11, 0x22, 0x00}, st(0, 8, 0, 0)}},
     {16, 8}},
    {"FullRunAcrossLinesOfTen", {0xFF, 0x77, 0x33}, 16, full_run_across_lines_of_ten(), {16, 3}},
    {"CountByteC0ProducesNothing",
     {0xC0, 0x55},
     16,
     {{3, 0, {0, 0, 0}, st(0, 2, 0x55, 0)}},
     {16, 2}},
    {"CountByteC0ThenLiteral",
     {0xC0, 0x55, 0x01},
     16,
     {{2, 1, {0x01, 0x00}, st(0, 3, 0, 0)}},
     {16, 3}},
    {"RunOfOneHighByte", {0xC1, 0xC8}, 16, {{2, 1, {0xC8, 0x00}, st(0, 2, 0xC8, 0)}}, {16, 2}},
    {"LiteralsBelowC0", {0x3F, 0xBF}, 16, {{2, 2, {0x3F, 0xBF}, st(2, 2, 0, 0)}}, {16}},
    {"NonPositiveLengthKeepsPendingRun",
     {0xC5, 0x11},
     16,
     {{3, 3, {0x11, 0x11, 0x11}, st(2, 2, 0x11, 2)},
      {0, 0, {}, st(2, 2, 0x11, 2)},
      {-5, 0, {}, st(2, 2, 0x11, 2)},
      {2, 2, {0x11, 0x11}, st(2, 2, 0x11, 0)}},
     {16}},
    {"InputCapacityOne",
     {0x01, 0xC2, 0x05, 0x03},
     1,
     {{4, 4, {0x01, 0x05, 0x05, 0x03}, st(1, 1, 0, 0)}, {2, 0, {0, 0}, st(0, 1, 0, 0)}},
     {1, 1, 1, 1, 1}},
    {"DataEndsMidLineThenAllZero",
     {0x01, 0x02, 0x03},
     16,
     {{8, 3, Bytes{0x01, 0x02, 0x03} + repeat(5, 0), st(0, 3, 0, 0)},
      {8, 0, repeat(8, 0), st(0, 3, 0, 0)}},
     {16, 3, 0}},
    {"ShortLastBlockAsksItsCount",
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
     4,
     {{8, 6, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00}, st(0, 2, 0, 0)}},
     {4, 4, 2}},
    {"RunSplitAcrossBlocks",
     {0x01, 0x02, 0xC3, 0xAA},
     3,
     {{5, 5, {0x01, 0x02, 0xAA, 0xAA, 0xAA}, st(1, 1, 0xAA, 0)}},
     {3, 3}},
    // Without the lenient drop, the next line would repeat the count byte 0xC5 five times.
    {"DataEndsBetweenCountAndValue",
     {0x01, 0xC5},
     16,
     {{2, 1, {0x01, 0x00}, st(0, 2, 0xC5, 0)}, {3, 0, {0, 0, 0}, st(0, 2, 0xC5, 0)}},
     {16, 2, 0}},
    // Long lines take the fast loop: literals, a run longer than its wide
    // store, and a run crossing into the next line.
    {"LongLineRunsAndLiterals",
     Bytes{0x10, 0x20, 0xE8, 0x44, 0xC2, 0xD0} + repeat(20, 0x30) + Bytes{0xDE, 0x55},
     64,
     {{80, 80,
       Bytes{0x10, 0x20} + repeat(40, 0x44) + repeat(2, 0xD0) + repeat(20, 0x30) + repeat(16, 0x55),
       st(28, 28, 0x55, 14)},
      {20, 14, repeat(14, 0x55) + repeat(6, 0), st(0, 28, 0x55, 0)}},
     {64, 28}},
};

class DecoderTable : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderTable, LinesStateAndRefills) {
    const DecoderCase& c = GetParam();
    Source source(c.data);
    Bytes input(c.capacity);
    RleDecoderState state = start_rle_decoder(c.capacity);
    for (size_t i = 0; i < c.calls.size(); ++i) {
        const Call& call = c.calls[i];
        SCOPED_TRACE("call " + std::to_string(i) + ", length " + std::to_string(call.length));
        const size_t size = call.length > 0 ? static_cast<size_t>(call.length) : 0;
        Bytes line(size + kGuard, kSentinel);
        EXPECT_EQ(DecodeRleLine(line.data(), call.length, input.data(), state, source),
                  call.produced);
        EXPECT_EQ(state, call.after);
        EXPECT_EQ(Bytes(line.begin(), line.begin() + static_cast<ptrdiff_t>(size)), call.line);
        EXPECT_EQ(Bytes(line.begin() + static_cast<ptrdiff_t>(size), line.end()),
                  repeat(kGuard, kSentinel))
            << "bytes after the line were written";
    }
    EXPECT_EQ(source.asked(), c.asked);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderTable, ::testing::ValuesIn(kDecoderCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(DecoderStart, FirstFetchRefillsWithTheWholeCapacity) {
    EXPECT_EQ(start_rle_decoder(16384), st(16384, 16385, 0, 0));
    // The largest capacity must still leave pos at or above fill.
    const RleDecoderState widest = start_rle_decoder(UINT32_MAX);
    EXPECT_GE(widest.pos, widest.fill);
}

// A refill that claims more bytes than it was asked for must not make the
// decoder read beyond the block it asked to have filled.
TEST(DecoderRefill, ResultAboveRequestIsClampedToIt) {
    Bytes input(4, 0x01);
    RleDecoderState state = start_rle_decoder(4);
    std::vector<uint32_t> asked;
    const auto boastful = [&](uint8_t*, uint32_t count) -> int32_t {
        asked.push_back(count);
        return asked.size() == 1 ? 1000 : 0;
    };
    Bytes line(10, kSentinel);
    EXPECT_EQ(DecodeRleLine(line.data(), 10, input.data(), state, boastful), 4);
    EXPECT_EQ(line, Bytes({1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(asked, std::vector<uint32_t>({4, 4}));
}

// A negative refill result is the end of data, like 0.
TEST(DecoderRefill, FailedReadEndsTheDataForGood) {
    Bytes input(8);
    RleDecoderState state = start_rle_decoder(8);
    std::vector<uint32_t> asked;
    const auto failing = [&](uint8_t*, uint32_t count) -> int32_t {
        asked.push_back(count);
        return -1;
    };
    Bytes line(4, kSentinel);
    EXPECT_EQ(DecodeRleLine(line.data(), 4, input.data(), state, failing), 0);
    EXPECT_EQ(DecodeRleLine(line.data(), 4, input.data(), state, failing), 0);
    EXPECT_EQ(line, repeat(4, 0));
    EXPECT_EQ(state.fill, 0u);
    EXPECT_EQ(asked, std::vector<uint32_t>({8, 0}));
}

// ---------------------------------------------------------------------------
// Differential property test against the literal byte-at-a-time algorithm.

// Code with every feature in it: literals, count bytes of every size
// (0xC0 included), runs of high bytes, stretches of literals, and noise that
// puts count bytes anywhere.
Bytes random_stream(std::mt19937& rng, size_t size) {
    Bytes data;
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 9), small(1, 20);
    while (data.size() < size) {
        switch (kind(rng)) {
            case 0:
                data.push_back(0xC0);
                data.push_back(static_cast<uint8_t>(byte(rng)));
                break;
            case 1:
            case 2:
                data.push_back(static_cast<uint8_t>(0xC0 | byte(rng) % 64));
                data.push_back(static_cast<uint8_t>(byte(rng)));
                break;
            case 3:
                for (int i = small(rng); i > 0; --i)
                    data.push_back(static_cast<uint8_t>(byte(rng) % 0xC0));
                break;
            default: data.push_back(static_cast<uint8_t>(byte(rng)));
        }
    }
    return data;
}

// Code as photographs and noise give it: stretches of literals and of
// single bytes of 0xC0 and above (0xC1 and the byte), with short runs about
// every dozen codes (as photographs have them), a few long ones and 0xC0,
// so that the vector path meets every position of its 16-byte blocks.
Bytes photo_like_stream(std::mt19937& rng, size_t size) {
    Bytes data;
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 19), run(2, 63), shortRun(2, 17);
    while (data.size() < size) {
        const int k = kind(rng);
        if (k < 11) {
            data.push_back(static_cast<uint8_t>(byte(rng) % 0xC0));
        } else if (k < 16) {
            data.push_back(0xC1);
            data.push_back(static_cast<uint8_t>(byte(rng)));
        } else if (k == 16) {
            data.push_back(static_cast<uint8_t>(0xC0 + shortRun(rng)));
            data.push_back(static_cast<uint8_t>(byte(rng)));
        } else if (k == 17) {
            data.push_back(0xC0);  // a run of none
            data.push_back(static_cast<uint8_t>(byte(rng)));
        } else if (k == 18) {
            data.push_back(static_cast<uint8_t>(0xC0 + run(rng)));
            data.push_back(static_cast<uint8_t>(byte(rng)));
        } else {
            data.push_back(0xC1);  // a count byte that may end a 16-byte block
        }
    }
    return data;
}

// Decodes `data` with the fast decoder and with the byte-at-a-time model
// over random line lengths, input capacities and short refills, and holds
// the bytes, the state and the refill requests of every call to the model.
// kVector false holds the byte-wise loop alone (a processor without the
// vector step) to the model too.
template <bool kVector>
void check_against_reference(std::mt19937& rng, const Bytes& data, int trial) {
    const uint32_t capacities[] = {1, 2, 3, 7, 64, 257, 16384};
    const uint32_t capacity = capacities[std::uniform_int_distribution<size_t>(0, 6)(rng)];
    // Half of the trials deliver short blocks, so fills vary block by block.
    const uint32_t chunk =
        trial % 2 ? std::uniform_int_distribution<uint32_t>(1, capacity)(rng) : 0;
    const int32_t max_length = std::uniform_int_distribution<int32_t>(1, 300)(rng);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", capacity " + std::to_string(capacity) +
                 ", chunk " + std::to_string(chunk));

    Source fast_source(data, chunk), reference_source(data, chunk);
    Bytes fast_input(capacity), reference_input(capacity);
    RleDecoderState fast = start_rle_decoder(capacity), reference = fast;
    std::uniform_int_distribution<int32_t> lengths(-2, max_length);
    for (int call = 0; call < 200; ++call) {
        const int32_t length = lengths(rng);
        const size_t line_size = static_cast<size_t>(std::max(length, 0)) + kGuard;
        Bytes fast_line(line_size, kSentinel), reference_line(line_size, kSentinel);
        const int32_t got = DecodeRleLine<Source&, kVector>(fast_line.data(), length,
                                                            fast_input.data(), fast, fast_source);
        const int32_t want = test::ReferenceDecodeLine(
            reference_line.data(), length, reference_input.data(), reference, reference_source);
        ASSERT_EQ(got, want) << "call " << call;
        ASSERT_EQ(fast, reference) << "call " << call;
        ASSERT_EQ(fast_line, reference_line) << "call " << call;
        ASSERT_EQ(fast_source.asked(), reference_source.asked()) << "call " << call;
    }
}

// 400 streams of up to `max_size` code bytes from `make`, seeded with `seed`.
template <bool kVector>
void check_streams(Bytes (*make)(std::mt19937&, size_t), uint32_t seed, size_t max_size) {
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 400; ++trial) {
        const size_t size = std::uniform_int_distribution<size_t>(0, max_size)(rng);
        check_against_reference<kVector>(rng, make(rng, size), trial);
    }
}

TEST(DecoderProperty, MatchesTheByteAtATimeAlgorithm) {
    check_streams<true>(random_stream, 20241222, 3000);
}

TEST(DecoderProperty, MatchesTheByteAtATimeAlgorithmOnPhotoLikeCode) {
    check_streams<true>(photo_like_stream, 77, 6000);
}

// The byte-wise loop alone, as on a processor without the vector step.
TEST(DecoderProperty, ByteWiseLoopAloneMatchesTheByteAtATimeAlgorithm) {
    check_streams<false>(random_stream, 20241222, 3000);
    check_streams<false>(photo_like_stream, 77, 6000);
}

// ---------------------------------------------------------------------------
// Stored lines (Encoding 0): the data's bytes as they stand.

// Every line is the next bytes of the data, zero after its end, however the
// blocks arrive.
TEST(StoredLineProperty, LinesAreTheNextBytesOfTheData) {
    std::mt19937 rng(20241225);
    for (int trial = 0; trial < 200; ++trial) {
        const size_t size = std::uniform_int_distribution<size_t>(0, 2000)(rng);
        const Bytes data = random_stream(rng, size);
        const uint32_t capacities[] = {1, 2, 3, 7, 64, 257, 16384};
        const uint32_t capacity = capacities[std::uniform_int_distribution<size_t>(0, 6)(rng)];
        const uint32_t chunk =
            trial % 2 ? std::uniform_int_distribution<uint32_t>(1, capacity)(rng) : 0;
        SCOPED_TRACE("trial " + std::to_string(trial) + ", capacity " + std::to_string(capacity) +
                     ", chunk " + std::to_string(chunk));
        Source source(data, chunk);
        Bytes input(capacity);
        RleDecoderState state = start_rle_decoder(capacity);
        size_t taken = 0;
        std::uniform_int_distribution<int32_t> lengths(-2, 300);
        for (int call = 0; call < 100; ++call) {
            const int32_t length = lengths(rng);
            const size_t line_size = static_cast<size_t>(std::max(length, 0));
            Bytes line(line_size + kGuard, kSentinel);
            const int32_t got = read_raw_line(line.data(), length, input.data(), state, source);
            const size_t n = std::min(line_size, data.size() - taken);
            Bytes want(data.begin() + static_cast<ptrdiff_t>(taken),
                       data.begin() + static_cast<ptrdiff_t>(taken + n));
            want.resize(line_size, 0);
            want.resize(line_size + kGuard, kSentinel);
            ASSERT_EQ(got, static_cast<int32_t>(n)) << "call " << call;
            ASSERT_EQ(line, want) << "call " << call;
            taken += n;
        }
        // The first refill asks for the whole capacity.
        ASSERT_FALSE(source.asked().empty());
        EXPECT_EQ(source.asked()[0], capacity);
    }
}

TEST(StoredLines, RefillsFollowTheRunDecodersRules) {
    // 10 bytes in blocks of 4: asks 4, 4, 4 (2 delivered), then 2 (0: the end),
    // then 0 for good.
    Source source(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Bytes input(4);
    RleDecoderState state = start_rle_decoder(4);
    Bytes line(6, kSentinel);
    EXPECT_EQ(read_raw_line(line.data(), 6, input.data(), state, source), 6);
    EXPECT_EQ(line, Bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(read_raw_line(line.data(), 6, input.data(), state, source), 4);
    EXPECT_EQ(line, Bytes({7, 8, 9, 10, 0, 0}));
    EXPECT_EQ(read_raw_line(line.data(), 6, input.data(), state, source), 0);
    EXPECT_EQ(line, repeat(6, 0));
    EXPECT_EQ(source.asked(), std::vector<uint32_t>({4, 4, 4, 2, 0}));
    // A line of length 0 or below touches nothing.
    const RleDecoderState before = state;
    EXPECT_EQ(read_raw_line(line.data(), 0, input.data(), state, source), 0);
    EXPECT_EQ(state, before);
}

// ---------------------------------------------------------------------------
// The scan for the end of a page's codes.

// The scan's paths this processor runs: the portable one, and the wide one
// where it has it.
std::vector<bool> scan_paths() {
    if (code_scan_has_wide_path()) return {false, true};
    return {false};
}

// Feeds `codes` to a scan for `owed` bytes in blocks of `block` bytes (the
// last one shorter) on one path; the extent found, or nullopt.
std::optional<size_t> scan_in_blocks(const Bytes& codes, uint64_t owed, size_t block, bool wide) {
    CodeExtentScan scan = start_code_extent(owed);
    size_t at = 0;
    if (code_extent_found(scan)) return 0;
    while (at < codes.size()) {
        const size_t n = std::min(block, codes.size() - at);
        const size_t taken = scan_code_extent(scan, std::span(codes.data() + at, n), wide);
        at += taken;
        if (code_extent_found(scan)) return at;
        if (taken != n) return std::nullopt;  // taken short without an end: a fault
    }
    return std::nullopt;
}

struct ExtentCase {
    const char* name;
    Bytes codes;
    uint64_t owed;
    std::optional<size_t> extent;
};

class CodeExtent : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(CodeExtent, EndsWhereTheDecoderStopsTakingCodes) {
    const ExtentCase& c = GetParam();
    for (const bool wide : scan_paths()) {
        for (const size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{9}, size_t{4096}}) {
            EXPECT_EQ(scan_in_blocks(c.codes, c.owed, block, wide), c.extent)
                << "blocks of " << block << (wide ? ", wide" : "");
        }
    }
}

const ExtentCase kExtentCases[] = {
    {"literals", {1, 2, 3, 4}, 3, 3},
    {"run_that_overshoots", {0xC5, 7, 1}, 3, 2},
    {"zero_run_while_owed", {1, 0xC0, 5, 2, 3}, 2, 4},
    {"zero_run_after_the_end", {1, 2, 0xC0, 5}, 2, 2},
    {"run_of_a_high_byte", {0xC1, 0xC1, 0xC2, 0xFF, 9}, 3, 4},
    {"long_literal_stretches", repeat(20, 0x11) + Bytes{0xFF, 0x22} + repeat(20, 0x33),
     20 + 63 + 17, 20 + 2 + 17},
    {"runs_longer_than_a_word", Bytes{0xFF, 1, 0xFF, 2, 0xC2, 3}, 127, 6},
    {"nothing_owed", {0xC3, 1}, 0, 0},
    {"codes_too_short", {1, 2}, 3, std::nullopt},
    {"ends_on_a_count_byte", {1, 0xC3}, 3, std::nullopt},
    {"ends_after_a_zero_run", {1, 0xC0, 4}, 2, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Scan, CodeExtent, ::testing::ValuesIn(kExtentCases),
                         [](const ::testing::TestParamInfo<ExtentCase>& row) {
                             return std::string(row.param.name);
                         });

// Against the decoder itself: after lines of any lengths, the scan for their
// total ends exactly where the decoder stopped taking codes, and finds no
// end when the decoder ran out of data.
TEST(CodeExtentProperty, MatchesTheDecodersConsumption) {
    std::mt19937 rng(20241226);
    for (int trial = 0; trial < 400; ++trial) {
        const size_t size = std::uniform_int_distribution<size_t>(0, 1500)(rng);
        const Bytes data = random_stream(rng, size);
        Bytes input = data;
        RleDecoderState state{static_cast<uint32_t>(input.size()), 0, 0, 0};
        bool ended = false;
        const auto end_of_data = [&ended](uint8_t*, uint32_t) {
            ended = true;
            return int32_t{0};
        };
        const int lines = std::uniform_int_distribution<int>(0, 40)(rng);
        const int32_t max_length = std::uniform_int_distribution<int32_t>(1, 200)(rng);
        uint64_t total = 0;
        for (int i = 0; i < lines; ++i) {
            const int32_t length = std::uniform_int_distribution<int32_t>(1, max_length)(rng);
            Bytes line(static_cast<size_t>(length));
            const int32_t got =
                test::ReferenceDecodeLine(line.data(), length, input.data(), state, end_of_data);
            if (got < length) ended = true;
            total += static_cast<uint64_t>(length);
        }
        const std::optional<size_t> want = ended ? std::nullopt : std::optional<size_t>(state.pos);
        const size_t block = std::uniform_int_distribution<size_t>(1, 600)(rng);
        for (const bool wide : scan_paths()) {
            ASSERT_EQ(scan_in_blocks(data, total, block, wide), want)
                << "trial " << trial << ", " << lines << " lines, blocks of " << block
                << (wide ? ", wide" : "");
        }
    }
}

// Row by row: each row's scan owes a row less the surplus of the run that
// ended the row before, and so ends exactly where the decoder stops taking
// codes for that row, runs reaching over several rows included.
TEST(CodeExtentProperty, RowByRowScansCarryTheSurplus) {
    std::mt19937 rng(20250101);
    for (int trial = 0; trial < 300; ++trial) {
        const Bytes data = random_stream(rng, std::uniform_int_distribution<size_t>(0, 1200)(rng));
        const auto rowBytes = std::uniform_int_distribution<uint64_t>(1, 90)(rng);
        // Where the decoder has taken every code of row r: line by line.
        std::vector<size_t> want;
        Bytes input = data;
        RleDecoderState state{static_cast<uint32_t>(input.size()), 0, 0, 0};
        const auto end_of_data = [](uint8_t*, uint32_t) { return int32_t{0}; };
        Bytes line(static_cast<size_t>(rowBytes));
        for (;;) {
            const int32_t got = test::ReferenceDecodeLine(
                line.data(), static_cast<int32_t>(rowBytes), input.data(), state, end_of_data);
            if (static_cast<uint64_t>(got) < rowBytes) break;
            want.push_back(state.pos);
        }
        for (const bool wide : scan_paths()) {
            std::vector<size_t> got;
            size_t at = 0;
            uint64_t surplus = 0;
            while (got.size() < want.size() + 1) {
                CodeExtentScan scan = start_code_extent(rowBytes - std::min(surplus, rowBytes));
                if (surplus >= rowBytes) {
                    surplus -= rowBytes;  // the run goes on over this whole row
                    got.push_back(at);
                    continue;
                }
                const size_t taken =
                    scan_code_extent(scan, std::span(data.data() + at, data.size() - at), wide);
                at += taken;
                if (!code_extent_found(scan)) break;
                got.push_back(at);
                surplus = scan.surplus;
            }
            ASSERT_EQ(got, want) << "trial " << trial << ", rows of " << rowBytes
                                 << (wide ? ", wide" : "");
        }
    }
}

}  // namespace
}  // namespace pcxflt::codec
