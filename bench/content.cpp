/*
 * Draws synthetic test images and stores them as PCX plane lines, then run-length codes those
 * lines on request. make_content sizes the buffer and asks a Painter for one intensity per pixel
 * and plane; at 8 bits the intensity is stored as it is, at 1 bit it is compared with an ordered
 * dither threshold. The Painter needs begin_row before the pixels of each row, because the text
 * kinds prepare a row of ink flags there. Its random generator is shared by all rows, so the order
 * of the calls is part of the result. encode_content packs the coded lines end to end.
 */
#include "content.h"

#include <algorithm>
#include <cmath>

#include "codec/rle_encoder.h"

namespace pcxflt::bench {
namespace {

// splitmix64: small, fast and the same on every platform.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        // The state only steps by a constant and the mixing works on a copy. The arithmetic is
        // unsigned, so its wrap-around is well defined and gives the same sequence everywhere.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to bound - 1. The bound is a divisor here and must be above zero.
    int32_t below(int32_t bound) {
        return static_cast<int32_t>(next() % static_cast<uint64_t>(bound));
    }

  private:
    uint64_t state_;
};

uint8_t clamp_byte(double v) {
    // Rounds before clamping, so 255.6 becomes 256 and then 255 instead of wrapping to 0 in the
    // cast.
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Intensity 0..255 of one channel of each kind, pixel by pixel, row by row.
class Painter {
  public:
    // The seed depends on the kind alone, so a Painter made again with the same arguments repeats
    // its sequence from the start.
    Painter(ContentKind kind, int32_t width, int32_t height)
        : kind_(kind),
          width_(width),
          height_(height),
          random_(0x5EED0000u + static_cast<uint64_t>(kind)) {}

    // The document's strokes for one row: black spans of text lines.
    void begin_row(int32_t y) {
        if (kind_ == ContentKind::Fax) {
            fax_row(y);
            return;
        }
        if (kind_ != ContentKind::Document) return;
        // Cleared before the early return below, so that channel finds width_ flags on blank rows
        // too and no strokes left from the row above.
        ink_.assign(static_cast<size_t>(width_), false);
        // Rows 6 to 17 of each 24 carry ink: y = 30 gives 6 and is the first inked row of the
        // second text line. Rows inside a band stay free of text.
        const int32_t in_line = y % 24;  // text lines of 24 rows, 12 of them inked
        if (in_line < 6 || in_line >= 18 || band(y) != 0xFF) return;
        // The same words on every row of a text line.
        Random words(0xD0C0000u + static_cast<uint64_t>(y / 24));
        int32_t x = width_ / 16;
        while (x < width_ - width_ / 16) {
            const int32_t word = 8 + words.below(40);
            // A word is 8 to 47 pixels wide. It may run into the right margin, but the limit of
            // width_ keeps the index into ink_ in range.
            for (int32_t end = std::min(x + word, width_); x < end;) {
                // strokes 1..3 pixels wide with gaps, varying a little per row
                const int32_t stroke = 1 + random_.below(3);
                for (int32_t i = 0; i < stroke && x < end; ++i)
                    ink_[static_cast<size_t>(x++)] = true;
                x += 1 + words.below(4);
            }
            x += 6 + words.below(10);
        }
    }

    // Photo, dithered and noise draw a random number on each call, so calling this twice for a
    // pixel, or in another order, changes the rest of the image. Document and fax ignore the
    // plane, which makes them grey when stored in several planes.
    uint8_t channel(int32_t x, int32_t y, int32_t plane) {
        switch (kind_) {
            case ContentKind::Photo:
            case ContentKind::Dithered: return photo(x, y, plane);
            case ContentKind::Document:
                return ink_[static_cast<size_t>(x)] ? uint8_t{0x10} : band(y);
            case ContentKind::Fax: return ink_[static_cast<size_t>(x)] ? uint8_t{0} : uint8_t{0xFF};
            case ContentKind::Noise: return static_cast<uint8_t>(random_.next());
            case ContentKind::OneColour: {
                constexpr uint8_t kColour[3] = {0x2C, 0x8A, 0xD4};
                // The remainder keeps the index in range for layouts of more than three planes:
                // plane 3 takes the value of plane 0 again.
                return kColour[plane % 3];
            }
        }
        return 0;
    }

  private:
    // Lines of printed text: letters from a 5 x 7 dot font drawn 3 pixels
    // to a dot, so that each row of a letter repeats the row above it as a
    // printed page does (what fax coding is made for); words of 2 to 9
    // letters, lines of different lengths, margins all round.
    void fax_row(int32_t y) {
        static constexpr uint8_t kFont[16][7] = {
            {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},
            {14, 17, 1, 2, 4, 8, 31},     {31, 2, 4, 2, 1, 17, 14},
            {2, 6, 10, 18, 31, 2, 2},     {31, 16, 30, 1, 1, 17, 14},
            {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},
            {14, 17, 17, 14, 17, 17, 14}, {14, 17, 17, 15, 1, 2, 12},
            {14, 17, 17, 31, 17, 17, 17}, {30, 17, 17, 30, 17, 17, 30},
            {14, 17, 16, 16, 16, 17, 14}, {28, 18, 17, 17, 17, 18, 28},
            {31, 16, 16, 30, 16, 16, 31}, {31, 16, 16, 30, 16, 16, 16}};
        constexpr int32_t kDot = 3;
        constexpr int32_t kCell = 6 * kDot;   // letter and gap
        constexpr int32_t kLine = 12 * kDot;  // text line and leading
        ink_.assign(static_cast<size_t>(width_), false);
        const int32_t margin = width_ / 12;
        const int32_t top = height_ / 14;
        if (y < top) return;
        const int32_t line = (y - top) / kLine;
        if (line >= (height_ - 2 * top) / kLine) return;  // whole lines only
        // Evaluated left to right: 40 rows below top is row 4 of the second text line, hence dot
        // row 1. Dot rows 7 to 11 are the blank leading.
        const int32_t dotRow = (y - top) % kLine / kDot;
        if (dotRow >= 7) return;
        // Seeded by the text line, and nothing in this method draws from random_. Each pixel row
        // of a line therefore replays the same lengths and letters and differs only in the dot row
        // it reads.
        Random words(0xFA70000u + static_cast<uint64_t>(line));
        const int32_t end = width_ - margin - words.below(width_ / 4);
        int32_t x = margin;
        while (x + kCell <= end) {
            const int32_t letters = 2 + words.below(8);
            // Testing for a whole cell before each letter cuts a word at the line's end and keeps
            // x + dx inside ink_.
            for (int32_t i = 0; i < letters && x + kCell <= end; ++i, x += kCell) {
                const uint8_t bits = kFont[words.below(16)][dotRow];
                for (int32_t dx = 0; dx < 5 * kDot; ++dx) {
                    // Bit 4 is the leftmost dot: dx 0 to 2 read bit 4, dx 12 to 14 read bit 0.
                    if ((bits >> (4 - dx / kDot)) & 1) ink_[static_cast<size_t>(x + dx)] = true;
                }
            }
            x += kCell;  // the space between words
        }
    }

    uint8_t photo(int32_t x, int32_t y, int32_t plane) {
        const double u = static_cast<double>(x) / width_;
        const double v = static_cast<double>(y) / height_;
        const double phase = 2.1 * plane;
        // The waves span 128 +- 110 and the noise adds +-8, so levels stay within 10 to 246 and
        // the clamp never flattens them. The phase shifts the waves from plane to plane, which
        // gives the colours.
        const double smooth = 128 + 70 * std::sin(5.0 * u + 3.0 * v + phase) +
                              40 * std::cos(7.0 * v - 2.0 * u + phase);
        return clamp_byte(smooth + static_cast<double>(random_.below(17) - 8));
    }

    // Flat bands: a grey title band, two thin rules and a light box.
    uint8_t band(int32_t y) const {
        // The position in percent of the height, rounded down. At 512 rows, row 20 gives 3 and row
        // 21 gives 4, where the title band starts. The max avoids a division by zero.
        const int32_t t = y * 100 / std::max(height_, 1);
        if (t >= 4 && t < 10) return 0xC8;
        if (t == 12 || t == 80) return 0x40;
        if (t >= 60 && t < 70) return 0xEC;
        return 0xFF;
    }

    ContentKind kind_;
    int32_t width_;
    int32_t height_;
    Random random_;
    std::vector<bool> ink_;
};

// 8x8 ordered dither thresholds (Bayer), scaled to 0..255.
uint8_t bayer(int32_t x, int32_t y) {
    static constexpr uint8_t kMatrix[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    // Thresholds run from 2 to 254, so with the strict comparison in make_content level 0 never
    // sets a bit and level 255 always does.
    return static_cast<uint8_t>(kMatrix[y & 7][x & 7] * 4 + 2);
}

}  // namespace

std::string_view content_name(ContentKind kind) {
    switch (kind) {
        case ContentKind::Photo: return "photo";
        case ContentKind::Document: return "document";
        case ContentKind::Noise: return "noise";
        case ContentKind::OneColour: return "one_colour";
        case ContentKind::Dithered: return "dithered";
        case ContentKind::Fax: return "fax";
    }
    return "?";
}

PlaneLayout natural_layout(ContentKind kind) {
    switch (kind) {
        case ContentKind::Photo:
        case ContentKind::OneColour: return {8, 3};
        case ContentKind::Document:
        case ContentKind::Noise: return {8, 1};
        case ContentKind::Dithered:
        case ContentKind::Fax: return {1, 1};
    }
    return {8, 1};
}

Content make_content(ContentKind kind, int32_t width, int32_t height, PlaneLayout layout) {
    Content c;
    c.width = width;
    c.height = height;
    c.layout = layout;
    const int32_t bits = width * layout.bitsPerPixel;
    // Rounds up to whole 16-bit words: 100 pixels at 1 bit take 14 bytes, 101 pixels at 8 bits
    // take 102. The padding keeps the zeros of the assign below.
    c.bytesPerLine = ((bits + 15) / 16) * 2;
    // line_count reads the height and the layout, so both must be set before this.
    c.lines.assign(c.line_count() * static_cast<size_t>(c.bytesPerLine), 0);

    Painter painter(kind, width, height);
    for (int32_t y = 0; y < height; ++y) {
        painter.begin_row(y);
        for (int32_t x = 0; x < width; ++x) {
            // Planes are the innermost loop, so the random draws go pixel by pixel; swapping the
            // loops would produce different images.
            for (int32_t p = 0; p < layout.nPlanes; ++p) {
                const uint8_t level = painter.channel(x, y, p);
                uint8_t* line =
                    c.lines.data() + (static_cast<size_t>(y) * static_cast<size_t>(layout.nPlanes) +
                                      static_cast<size_t>(p)) *
                                         static_cast<size_t>(c.bytesPerLine);
                if (layout.bitsPerPixel == 8) {
                    line[x] = level;
                } else if (level > bayer(x, y)) {
                    // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1. Bits are
                    // only ever set, which relies on the zeroed buffer.
                    line[x / 8] = static_cast<uint8_t>(line[x / 8] | (0x80 >> (x % 8)));
                }
            }
        }
    }
    return c;
}

std::vector<uint8_t> encode_content(const Content& content) {
    const auto length = static_cast<uint32_t>(content.bytesPerLine);
    // Room for the worst case of PCX run-length code, two bytes for one: a lone byte of 0xC0 or
    // above needs a count byte before it.
    std::vector<uint8_t> code(content.line_count() * 2 * length);
    size_t used = 0;
    for (size_t i = 0; i < content.line_count(); ++i) {
        // The returned length moves the write position, so lines follow each other without gaps;
        // the resize below drops the unused tail.
        used += codec::EncodeRleLine(content.line(i), length, code.data() + used);
    }
    code.resize(used);
    return code;
}

}  // namespace pcxflt::bench
