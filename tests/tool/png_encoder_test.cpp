// Guards against PNG files that other decoders reject or read differently:
// broken zlib streams where bands meet, bad chunk CRCs, rows packed or
// filtered wrongly at odd widths, and failures that hang the threads.
#include "convert/png/png_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "picture.h"
#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using pcxflt::convert::PngColour;
using pcxflt::convert::PngEncoder;
using pcxflt::convert::PngFormat;
using pcxflt::convert::PngSettings;

class MemorySink final : public pcxflt::convert::PngByteSink {
  public:
    void write(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    Bytes bytes;
};

uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Walks the chunks, checks every CRC, and inflates the IDAT data as one zlib
// stream that must end exactly at the last IDAT byte. Returns the inflated
// bytes (empty after a recorded failure).
Bytes image_data(const Bytes& png) {
    Bytes idat;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = get32(&png[at]);
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                               png.begin() + static_cast<std::ptrdiff_t>(at) + 8);
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << type << " chunk runs past the file";
            return {};
        }
        const uLong crc = crc32(0, &png[at + 4], 4 + length);
        EXPECT_EQ(crc, get32(&png[at + 8 + length])) << type << " chunk CRC";
        if (type == "IDAT") idat.insert(idat.end(), &png[at + 8], &png[at + 8] + length);
        at += 12 + length;
        if (type == "IEND") break;
    }
    EXPECT_EQ(at, png.size()) << "bytes after IEND";
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    Bytes out(1 << 16);
    size_t produced = 0;
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (out.size() - produced < 4096) out.resize(out.size() * 2);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        status = inflate(&z, Z_NO_FLUSH);
        produced = out.size() - z.avail_out;
    }
    inflateEnd(&z);
    EXPECT_EQ(status, Z_STREAM_END) << "zlib stream (adler32 included) is not whole";
    EXPECT_EQ(z.avail_in, 0u) << "data after the end of the zlib stream";
    out.resize(produced);
    return status == Z_STREAM_END ? out : Bytes{};
}

// Samples of pixel (x, y), channel c: varied enough that every filter wins
// somewhere, and within 2^depth.
uint8_t sample_at(int32_t x, int32_t y, int c, int depth) {
    const unsigned v = static_cast<unsigned>(x * 7 + y * 13 + c * 101 + (x * y) % 5);
    return static_cast<uint8_t>(depth == 8 ? v & 0xFF : v % (1u << depth));
}

struct Encoded {
    Bytes png;
    std::vector<uint16_t> samples;  // what was encoded, unpacked
};

Encoded encode(PngColour colour, int depth, int32_t width, int32_t height,
               const PngSettings& settings) {
    PngFormat format;
    format.width = static_cast<uint32_t>(width);
    format.height = static_cast<uint32_t>(height);
    format.bitDepth = depth;
    format.colour = colour;
    if (colour == PngColour::Palette) {
        for (unsigned i = 0; i < (1u << depth); ++i) {
            format.palette.insert(format.palette.end(),
                                  {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i),
                                   static_cast<uint8_t>(i ^ 0x5A)});
        }
    }
    const int channels = colour == PngColour::Rgb ? 3 : 1;
    MemorySink sink;
    Encoded result;
    PngEncoder encoder(sink, format, settings);
    Bytes row(encoder.row_bytes());
    for (int32_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const uint8_t v = sample_at(x, y, c, depth);
                result.samples.push_back(v);
                const size_t i =
                    static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c);
                if (depth == 8) {
                    row[i] = v;
                } else {
                    const size_t bit = i * static_cast<size_t>(depth);
                    row[bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
                }
            }
        }
        encoder.write_row(row.data());
    }
    encoder.finish();
    result.png = std::move(sink.bytes);
    return result;
}

struct LayoutCase {
    const char* name;
    PngColour colour;
    int depth;
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

constexpr LayoutCase kLayouts[] = {
    {"Rgb8", PngColour::Rgb, 8},         {"Grey8", PngColour::Grey, 8},
    {"Grey4", PngColour::Grey, 4},       {"Grey1", PngColour::Grey, 1},
    {"Palette8", PngColour::Palette, 8}, {"Palette4", PngColour::Palette, 4},
    {"Palette2", PngColour::Palette, 2}, {"Palette1", PngColour::Palette, 1},
};

class PngLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Widths 1 to 17 cover every partial last byte at every depth; one row,
// two rows and a taller image; bands of a single row (a band boundary
// after every row) as well as one stream on one thread.
TEST_P(PngLayouts, DecodesToTheSamePixelsAtEveryWidth) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    struct Run {
        unsigned threads;
        size_t band_bytes;
    };
    for (const Run run : {Run{1, 0}, Run{4, 1}, Run{3, 50}}) {
        for (int32_t width = 1; width <= 17; ++width) {
            for (const int32_t height : {1, 2, 9}) {
                SCOPED_TRACE(::testing::Message()
                             << "threads " << run.threads << " band " << run.band_bytes << " width "
                             << width << " height " << height);
                PngSettings settings;
                settings.threads = run.threads;
                settings.bandBytes = run.band_bytes;
                const Encoded e = encode(c.colour, c.depth, width, height, settings);
                const Bytes data = image_data(e.png);
                const size_t rowBytes =
                    (static_cast<size_t>(width) * (c.colour == PngColour::Rgb ? 3u : 1u) *
                         static_cast<size_t>(c.depth) +
                     7) /
                    8;
                ASSERT_EQ(data.size(), static_cast<size_t>(height) * (rowBytes + 1));
                write_file(dir.file("a.png"), e.png);
                const Picture back = read_png(dir.file("a.png"));
                ASSERT_EQ(back.width, width);
                ASSERT_EQ(back.height, height);
                EXPECT_EQ(back.bit_depth, c.depth);
                EXPECT_EQ(back.samples, e.samples);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PngEncoder, PngLayouts, ::testing::ValuesIn(kLayouts),
                         ::pcxflt::test::CaseName());

// Every level, on one thread and on several, gives the same pixels; a
// larger image spreads over many bands and all the threads.
TEST(PngEncoderLevels, EveryLevelDecodesTheSame) {
    TempDir dir;
    for (int level = 0; level <= 9; ++level) {
        for (const unsigned threads : {1u, 6u}) {
            SCOPED_TRACE(::testing::Message() << "level " << level << " threads " << threads);
            PngSettings settings;
            settings.level = level;
            settings.threads = threads;
            settings.bandBytes = 4096;
            const Encoded e = encode(PngColour::Rgb, 8, 301, 77, settings);
            EXPECT_FALSE(image_data(e.png).empty());
            write_file(dir.file("a.png"), e.png);
            EXPECT_EQ(read_png(dir.file("a.png")).samples, e.samples);
        }
    }
}

// The file's bytes follow from the image and the level alone: a batch gives
// each file fewer threads than a single conversion, and the front ends
// must write the same files. Small images are one plain stream, larger
// ones the same bands on one thread as on many.
TEST(PngEncoderLevels, TheThreadsDoNotChangeTheBytes) {
    for (const int32_t height : {7, 900}) {
        SCOPED_TRACE(::testing::Message() << "height " << height);
        std::vector<Bytes> files;
        for (const unsigned threads : {1u, 2u, 6u}) {
            PngSettings settings;
            settings.threads = threads;
            files.push_back(encode(PngColour::Rgb, 8, 1001, height, settings).png);
        }
        EXPECT_EQ(files[0], files[1]);
        EXPECT_EQ(files[0], files[2]);
    }
}

// Priming each band with the data before it keeps the split stream close
// to one made in a single piece (text-like content: repeats far apart).
TEST(PngEncoderLevels, BandsCostLittleSize) {
    const auto size_of = [](const PngSettings& settings) {
        PngFormat f;
        f.width = 800;
        f.height = 800;
        f.colour = PngColour::Grey;
        MemorySink sink;
        PngEncoder encoder(sink, f, settings);
        uint32_t seed = 12345;
        Bytes glyphs(64 * 8);
        for (uint8_t& g : glyphs) {
            seed = seed * 1103515245u + 12345u;
            g = static_cast<uint8_t>(seed >> 24);
        }
        Bytes row(f.width);
        for (uint32_t y = 0; y < f.height; ++y) {
            for (uint32_t x = 0; x < f.width; ++x) {
                seed = seed * 1103515245u + 12345u;
                // A glyph chosen at random every 8 pixels, drawn row by row.
                const uint32_t glyph = (x / 8 * 2654435761u + y / 8 * 40503u) % 64;
                row[x] = glyphs[glyph * 8 + x % 8] ^ static_cast<uint8_t>(y % 8);
            }
            encoder.write_row(row.data());
        }
        encoder.finish();
        return sink.bytes.size();
    };
    PngSettings bands;
    bands.threads = 8;
    bands.bandBytes = 64 * 1024;
    PngSettings single;
    single.bandBytes = 1024 * 1024;  // the whole image: one plain stream
    const size_t whole = size_of(single);
    const size_t split = size_of(bands);
    EXPECT_LT(static_cast<double>(split), 1.02 * static_cast<double>(whole));
}

TEST(PngEncoderFormat, WritesResolutionAndPalette) {
    PngFormat format;
    format.width = 3;
    format.height = 1;
    format.bitDepth = 2;
    format.colour = PngColour::Palette;
    format.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // three of four entries
    format.xPerMetre = format.yPerMetre = 11811;   // 300 dpi
    MemorySink sink;
    PngEncoder encoder(sink, format, PngSettings{});
    const uint8_t row[1] = {0b00011000};
    encoder.write_row(row);
    encoder.finish();
    TempDir dir;
    write_file(dir.file("a.png"), sink.bytes);
    const Picture back = read_png(dir.file("a.png"));
    EXPECT_EQ(back.dpi, 300);
    ASSERT_EQ(back.palette.size(), 3u);
    EXPECT_EQ(back.palette[2], (Colour{7, 8, 9}));
    EXPECT_EQ(back.samples, (std::vector<uint16_t>{0, 1, 2}));
}

TEST(PngEncoderFormat, RefusesWhatPngCannotHold) {
    MemorySink sink;
    const auto refused = [&](PngFormat f, int level = 6) {
        PngSettings s;
        s.level = level;
        EXPECT_THROW(PngEncoder(sink, f, s), pcxflt::convert::PngEncodeError);
    };
    PngFormat f;
    f.width = 4;
    f.height = 4;
    PngFormat noWidth = f;
    noWidth.width = 0;
    refused(noWidth);
    PngFormat rgb4 = f;
    rgb4.bitDepth = 4;
    refused(rgb4);
    PngFormat noPalette = f;
    noPalette.colour = PngColour::Palette;
    refused(noPalette);
    PngFormat bigPalette = noPalette;
    bigPalette.bitDepth = 1;
    bigPalette.palette.assign(9, 0);  // three entries for two places
    refused(bigPalette);
    refused(f, 10);
}

TEST(PngEncoderFormat, RowCountMustMatch) {
    MemorySink sink;
    PngFormat f;
    f.width = 2;
    f.height = 2;
    PngEncoder encoder(sink, f, PngSettings{});
    const uint8_t row[6] = {};
    encoder.write_row(row);
    EXPECT_THROW(encoder.finish(), pcxflt::convert::PngEncodeError);
    encoder.write_row(row);
    EXPECT_THROW(encoder.write_row(row), pcxflt::convert::PngEncodeError);
    encoder.finish();
}

// A full disk in the middle of the image data: the failure reaches the
// caller, and the compression threads stop instead of waiting forever.
class FailingSink final : public pcxflt::convert::PngByteSink {
  public:
    explicit FailingSink(size_t limit) : limit_(limit) {}
    void write(const uint8_t*, size_t size) override {
        written_ += size;
        if (written_ > limit_) throw std::runtime_error("no space left on device");
    }

  private:
    size_t limit_;
    size_t written_ = 0;
};

TEST(PngEncoderFailure, AWriteErrorStopsTheEncoder) {
    for (const unsigned threads : {1u, 4u}) {
        FailingSink sink(5000);
        PngFormat f;
        f.width = 500;
        f.height = 400;
        PngSettings s;
        s.threads = threads;
        s.bandBytes = 2000;
        s.level = 0;  // stored: the output grows with every row
        PngEncoder encoder(sink, f, s);
        const Bytes row(encoder.row_bytes(), 0x33);
        EXPECT_THROW(
            {
                for (uint32_t y = 0; y < f.height; ++y) encoder.write_row(row.data());
                encoder.finish();
            },
            std::runtime_error);
    }
}

}  // namespace
}  // namespace pcxflt::tool_test
