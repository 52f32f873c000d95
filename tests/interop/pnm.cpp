/*
 * Moves pictures to and from disk as binary PNM files. The writers build the whole file in memory,
 * pnm_header() first and the raster after it, and pass it to write_bytes(). read_pnm() goes the
 * other way: it loads the file with read_bytes(), takes the header apart with next_number(),
 * checks the raster's length and expands P4, P5 or P6 to 8-bit RGB.
 */
#include "interop/pnm.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace pcxflt::interop {

// A file that can't be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out.good();
}

namespace {

// P4 has no maxval field, so its callers pass false: a 3 by 2 bitmap starts "P4\n3 2\n", a pixmap
// "P6\n3 2\n255\n".
std::vector<uint8_t> pnm_header(const char* magic, int32_t width, int32_t height, bool maxval) {
    std::string text = std::string(magic) + "\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n" + (maxval ? "255\n" : "");
    return {text.begin(), text.end()};
}

// Reads the next whitespace-separated number of a PNM header, skipping
// comments; -1 when there is none.
long next_number(const std::vector<uint8_t>& bytes, size_t& pos) {
    while (pos < bytes.size()) {
        if (bytes[pos] == '#') {
            while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        } else if (std::isspace(bytes[pos])) {
            ++pos;
        } else {
            break;
        }
    }
    long value = -1;
    while (pos < bytes.size() && std::isdigit(bytes[pos])) {
        // -1 means no digit seen yet, so "42" goes from -1 to 4 to 42. pos ends just past the last
        // digit.
        value = (value < 0 ? 0 : value * 10) + (bytes[pos] - '0');
        // Stopping here keeps value from overflowing on a long string of digits; 1000000 itself
        // still passes.
        if (value > 1'000'000) return -1;
        ++pos;
    }
    return value;
}

}  // namespace

bool write_ppm(const std::string& path, const RgbImage& image) {
    auto bytes = pnm_header("P6", image.width, image.height, true);
    bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
    return write_bytes(path, bytes);
}

// The raster is written as given, so values must hold width * height bytes, top row first.
bool write_pgm(const std::string& path, int32_t width, int32_t height,
               const std::vector<uint8_t>& values) {
    auto bytes = pnm_header("P5", width, height, true);
    bytes.insert(bytes.end(), values.begin(), values.end());
    return write_bytes(path, bytes);
}

// Rows are padded to whole bytes: width 10 takes 2 bytes, with the last 6 bits zero. A colour
// other than black or white returns false before the file is opened.
bool write_pbm(const std::string& path, const RgbImage& image) {
    auto bytes = pnm_header("P4", image.width, image.height, false);
    const size_t stride = (size_t(image.width) + 7) / 8;
    for (int32_t y = 0; y < image.height; ++y) {
        std::vector<uint8_t> row(stride);
        for (int32_t x = 0; x < image.width; ++x) {
            const Rgb c = image.at(x, y);
            // In PBM a 1 bit is black and the leftmost pixel is the top bit; x = 10 sets 0x20 in
            // byte 1.
            if (c == Rgb{0, 0, 0})
                row[size_t(x) / 8] |= uint8_t(0x80u >> (x % 8));
            else if (!(c == Rgb{255, 255, 255}))
                return false;
        }
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return write_bytes(path, bytes);
}

// why may be null, and is written only on failure.
std::optional<RgbImage> read_pnm(const std::string& path, std::string* why) {
    const auto bytes = read_bytes(path);
    auto fail = [&](const std::string& reason) -> std::optional<RgbImage> {
        if (why != nullptr) *why = path + ": " + reason;
        return std::nullopt;
    };
    if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '4' || bytes[1] > '6') {
        return fail("not a binary PNM file (" + std::to_string(bytes.size()) + " bytes)");
    }
    const char kind = char(bytes[1]);
    size_t pos = 2;
    const long width = next_number(bytes, pos);
    const long height = next_number(bytes, pos);
    // A bitmap has no maxval to read; 1 lets it pass the shared check below.
    const long maxval = kind == '4' ? 1 : next_number(bytes, pos);
    if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 65535) return fail("bad header");
    // Skips exactly one byte, since the first raster byte may itself have the value of a space or
    // newline.
    ++pos;  // the single whitespace byte before the raster

    RgbImage image{int32_t(width), int32_t(height)};
    const size_t sample_size = maxval > 255 ? 2 : 1;
    const size_t channels = kind == '6' ? 3 : 1;
    const size_t stride =
        kind == '4' ? (size_t(width) + 7) / 8 : size_t(width) * channels * sample_size;
    // This one check keeps the reads in the loop inside the buffer. Bytes after the raster are
    // ignored.
    if (bytes.size() < pos + stride * size_t(height)) return fail("raster cut short");

    auto sample = [&](size_t at) {
        // Two-byte samples are stored high byte first.
        const unsigned v = sample_size == 2 ? unsigned(bytes[at]) << 8 | bytes[at + 1] : bytes[at];
        // Scales to 0..255, rounding to nearest: 50 with maxval 100 gives (12750 + 50) / 100 =
        // 128.
        return uint8_t((v * 255u + unsigned(maxval) / 2) / unsigned(maxval));
    };
    for (long y = 0; y < height; ++y) {
        const size_t row = pos + size_t(y) * stride;
        for (long x = 0; x < width; ++x) {
            Rgb c;
            if (kind == '4') {
                const bool black = (bytes[row + size_t(x) / 8] >> (7 - x % 8)) & 1;
                c = black ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
            } else if (kind == '5') {
                const uint8_t v = sample(row + size_t(x) * sample_size);
                c = {v, v, v};
            } else {
                const size_t at = row + size_t(x) * 3 * sample_size;
                c = {sample(at), sample(at + sample_size), sample(at + 2 * sample_size)};
            }
            image.set(int32_t(x), int32_t(y), c);
        }
    }
    return image;
}

}  // namespace pcxflt::interop
