// Guards the run-length line encoder: the exact code bytes, and that every line decodes back.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/rle_decoder.h"
#include "codec/rle_encoder.h"
#include "support/pattern.h"
#include "support/reference_codec.h"

namespace pcxflt::codec {
namespace {

using test::Bytes;
using test::repeat;
using test::operator+;

constexpr uint8_t kSentinel = 0xEE;
constexpr size_t kGuard = 8;

// The encoder's paths this processor runs: the byte-wise one, and the
// vector one where it has it.
std::vector<bool> encode_paths() {
    if (encoder_has_vector_path()) return {false, true};
    return {false};
}

// Encodes on one path into a buffer of exactly 2 * length bytes plus a
// guard, and checks the guard: nothing may be written beyond the documented
// room.
Bytes encode(const Bytes& line, bool vector) {
    Bytes out(2 * line.size() + kGuard, kSentinel);
    const uint32_t used =
        EncodeRleLine(line.data(), static_cast<uint32_t>(line.size()), out.data(), vector);
    EXPECT_LE(used, 2 * line.size());
    EXPECT_EQ(Bytes(out.end() - kGuard, out.end()), repeat(kGuard, kSentinel))
        << "bytes beyond 2 * length were written";
    out.resize(used);
    return out;
}

// The plain call, whichever path it takes, and every path give the same code.
Bytes encode(const Bytes& line) {
    Bytes out(2 * line.size() + kGuard, kSentinel);
    out.resize(EncodeRleLine(line.data(), static_cast<uint32_t>(line.size()), out.data()));
    for (const bool vector : encode_paths()) {
        EXPECT_EQ(encode(line, vector), out) << (vector ? "vector" : "byte-wise") << " path";
    }
    return out;
}

struct EncoderCase {
    const char* name;
    Bytes line;
    Bytes code;
};

Bytes alternating_high_bytes(size_t n) {
    Bytes line;
    for (size_t i = 0; i < n; ++i) line.push_back(static_cast<uint8_t>(0xC0 + i % 2));
    return line;
}

const EncoderCase kEncoderCases[] = {
    {"HundredZeros", repeat(100, 0x00), {0xFF, 0x00, 0xE5, 0x00}},
    {"SixtyThreeZeros", repeat(63, 0x00), {0xFF, 0x00}},
    {"SixtyFourZeros", repeat(64, 0x00), {0xFF, 0x00, 0x00}},
    {"HundredTwentySixZeros", repeat(126, 0x00), {0xFF, 0x00, 0xFF, 0x00}},
    {"HundredTwentySevenZeros", repeat(127, 0x00), {0xFF, 0x00, 0xFF, 0x00, 0x00}},
    {"SixtyFourC0KeepsCountByteOnRemainder", repeat(64, 0xC0), {0xFF, 0xC0, 0xC1, 0xC0}},
    {"FullRunThenOtherByte", repeat(63, 0x07) + Bytes{0x08}, {0xFF, 0x07, 0x08}},
    {"ShortRunBetweenLiterals", {0x01, 0x02, 0x02, 0x02, 0x03}, {0x01, 0xC3, 0x02, 0x03}},
    {"HighBytesRunThenSingle", {0xC0, 0xC0, 0xC1}, {0xC2, 0xC0, 0xC1, 0xC1}},
    {"LoneHighByte", {0xC5}, {0xC1, 0xC5}},
    {"LoneLowByte", {0x3F}, {0x3F}},
    {"AlternatingZeroAndFF",
     {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF},
     {0x00, 0xC1, 0xFF, 0x00, 0xC1, 0xFF, 0x00, 0xC1, 0xFF, 0x00, 0xC1, 0xFF}},
    // The word-at-a-time run search must stop exactly at the first differing
    // byte, wherever it falls in the word.
    {"RunEndingInsideAWord",
     repeat(5, 0x41) + Bytes{0x42} + repeat(10, 0x43),
     {0xC5, 0x41, 0x42, 0xCA, 0x43}},
    {"RunEndingOnAWordsLastByte",
     repeat(8, 0x41) + Bytes{0x42} + repeat(8, 0x00),
     {0xC8, 0x41, 0x42, 0xC8, 0x00}},
};

class EncoderTable : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderTable, CodeBytes) {
    const EncoderCase& c = GetParam();
    EXPECT_EQ(encode(c.line), c.code);
}

INSTANTIATE_TEST_SUITE_P(Lines, EncoderTable, ::testing::ValuesIn(kEncoderCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The most a line can grow: every byte needs a count byte of its own.
TEST(EncoderBounds, HighBytesWithoutEqualNeighboursCodeToTwiceTheLength) {
    for (size_t n : {1u, 2u, 7u, 8u, 9u, 255u, 5000u}) {
        EXPECT_EQ(encode(alternating_high_bytes(n)).size(), 2 * n) << "length " << n;
    }
}

TEST(EncoderBounds, EmptyLineWritesNothing) {
    Bytes out(kGuard, kSentinel);
    EXPECT_EQ(EncodeRleLine(nullptr, 0, out.data()), 0u);
    EXPECT_EQ(out, repeat(kGuard, kSentinel));
}

// ---------------------------------------------------------------------------
// Property: random lines decode back exactly and match the byte-wise algorithm.

Bytes decode(const Bytes& code, size_t length) {
    Bytes input(std::max<size_t>(code.size(), 1));
    size_t offset = 0;
    const auto refill = [&](uint8_t* buffer, uint32_t count) -> int32_t {
        const size_t n = std::min<size_t>(count, code.size() - offset);
        std::memcpy(buffer, code.data() + offset, n);
        offset += n;
        return static_cast<int32_t>(n);
    };
    RleDecoderState state = start_rle_decoder(static_cast<uint32_t>(input.size()));
    Bytes line(length);
    EXPECT_EQ(DecodeRleLine(line.data(), static_cast<int32_t>(length), input.data(), state, refill),
              static_cast<int32_t>(length));
    EXPECT_EQ(state.count, 0u) << "the code of one line must not leave a run pending";
    return line;
}

// Runs of every length (around 63 and its multiples too), high bytes, and noise.
Bytes random_line(std::mt19937& rng) {
    const size_t length = std::uniform_int_distribution<size_t>(1, 5000)(rng);
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 3), run(1, 200);
    const uint8_t palette[] = {0x00, 0xFF, 0xC0, 0x3F, 0xBF};
    Bytes line;
    while (line.size() < length) {
        const auto v = static_cast<uint8_t>(byte(rng));
        switch (kind(rng)) {
            case 0: line.push_back(v); break;
            case 1: line.insert(line.end(), static_cast<size_t>(run(rng)), v); break;
            case 2: line.insert(line.end(), static_cast<size_t>(run(rng)), palette[v % 5]); break;
            default:
                for (int i = run(rng) % 16; i > 0; --i)
                    line.push_back(static_cast<uint8_t>(byte(rng)));
        }
    }
    line.resize(length);
    return line;
}

// Lines as photographs and noise make them: long stretches where no byte
// equals the next, many of them 0xC0 or above, now and then a short run.
Bytes photo_like_line(std::mt19937& rng) {
    const size_t length = std::uniform_int_distribution<size_t>(1, 3000)(rng);
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 40), run(2, 70);
    Bytes line;
    while (line.size() < length) {
        const int k = kind(rng);
        if (k == 0) {
            const uint8_t v = line.empty() ? 0 : line.back();
            line.insert(line.end(), static_cast<size_t>(run(rng)), v);
        } else {
            auto v = static_cast<uint8_t>(byte(rng));
            if (k < 20 && !line.empty() && v == line.back()) v = static_cast<uint8_t>(v + 1);
            line.push_back(v);
        }
    }
    line.resize(length);
    return line;
}

// Short runs of every length up to 20, most of 0xC0 and above, packed
// close: runs that start, end and straddle the vector path's 16-byte blocks
// at every offset.
Bytes short_run_line(std::mt19937& rng) {
    const size_t length = std::uniform_int_distribution<size_t>(1, 600)(rng);
    std::uniform_int_distribution<int> byte(0, 255), run(1, 20), single(0, 12);
    Bytes line;
    while (line.size() < length) {
        for (int i = single(rng); i > 0; --i) line.push_back(static_cast<uint8_t>(byte(rng)));
        auto v = static_cast<uint8_t>(byte(rng) | 0xC0 * (byte(rng) & 1));
        line.insert(line.end(), static_cast<size_t>(run(rng)), v);
    }
    line.resize(length);
    return line;
}

struct PropertyCase {
    const char* name;
    Bytes (*line)(std::mt19937&);
    uint32_t seed;
    int trials;
};

const PropertyCase kPropertyCases[] = {
    {"RandomLines", random_line, 7, 2000},
    {"PhotoLikeLines", photo_like_line, 11, 2000},
    {"ShortRunLines", short_run_line, 13, 4000},
};

class EncoderProperty : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(EncoderProperty, RoundTripsAndMatchesTheByteWiseAlgorithm) {
    const PropertyCase& c = GetParam();
    std::mt19937 rng(c.seed);
    for (int trial = 0; trial < c.trials; ++trial) {
        const Bytes line = c.line(rng);
        const Bytes code = encode(line);
        ASSERT_EQ(code, test::ReferenceEncode(line))
            << "trial " << trial << ", length " << line.size();
        ASSERT_EQ(decode(code, line.size()), line) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, EncoderProperty, ::testing::ValuesIn(kPropertyCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace pcxflt::codec
