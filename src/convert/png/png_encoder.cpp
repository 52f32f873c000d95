// PNG encoding: chunks, row filtering, band hand-over. See png_encoder.h.
#include "convert/png/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "convert/png/deflate_bands.h"
#include "convert/png/png_row_filter.h"

namespace pcxflt::convert {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxDimension = 0x7FFFFFFFu;  // PNG's largest width and height
// Pieces of the zlib stream shorter than this (its header, its end) ride in
// the next IDAT chunk rather than in one of their own.
constexpr size_t kSmallPiece = 64;
// Bands: large enough that priming and the flush cost little, small
// enough that every thread gets several of them.
constexpr size_t kMinBand = 64 * 1024;
constexpr size_t kMaxBand = 1024 * 1024;
// Bands an image is split into where it is large enough: four for each of
// eight threads.
constexpr uint64_t kBands = 32;

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t crc_more(uint32_t crc, const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

// From the image alone, never from the threads, so that the file's bytes
// are the same whatever the threads (a batch gives each file fewer).
size_t pick_band_bytes(const PngSettings& settings, uint64_t imageBytes) {
    if (settings.bandBytes != 0) return settings.bandBytes;
    const uint64_t share = imageBytes / kBands;
    return static_cast<size_t>(std::clamp<uint64_t>(share, kMinBand, kMaxBand));
}

int channels_of(PngColour colour) {
    switch (colour) {
        case PngColour::Rgb: return 3;
        case PngColour::Rgba: return 4;
        case PngColour::Grey:
        case PngColour::Palette: break;
    }
    return 1;
}

// The IHDR colour type.
uint8_t colour_type(PngColour colour) {
    switch (colour) {
        case PngColour::Grey: return 0;
        case PngColour::Rgb: return 2;
        case PngColour::Palette: return 3;
        case PngColour::Rgba: break;
    }
    return 6;
}

void check_format(const PngFormat& f, const PngSettings& s) {
    if (f.width == 0 || f.height == 0 || f.width > kMaxDimension || f.height > kMaxDimension) {
        throw PngEncodeError("PNG images are 1 to 2^31 - 1 pixels a side");
    }
    const int d = f.bitDepth;
    const bool lowDepth = d == 1 || d == 2 || d == 4 || d == 8;
    const bool trueColour = f.colour == PngColour::Rgb || f.colour == PngColour::Rgba;
    if (trueColour ? d != 8 : !lowDepth) {
        throw PngEncodeError("unsupported bit depth for this colour type");
    }
    if (f.colour == PngColour::Palette) {
        const size_t entries = f.palette.size() / 3;
        if (f.palette.size() % 3 != 0 || entries == 0 || entries > (size_t{1} << d)) {
            throw PngEncodeError("a palette needs 1 to 2^depth entries of 3 bytes");
        }
    }
    if (s.level < 0 || s.level > 9) throw PngEncodeError("compression level must be 0 to 9");
}

}  // namespace

struct PngEncoder::State final : DeflateOutput {
    PngByteSink& out;
    PngFormat format;
    size_t rowBytes = 0;
    bool filtered = false;  // 8-bit grey and RGB; palette and packed rows are stored as they are
    uint32_t rowsLeft = 0;
    size_t bandBytes = 0;
    std::vector<uint8_t> band;
    std::vector<uint8_t> above;  // the previous row, unfiltered
    bool haveAbove = false;
    std::unique_ptr<RowFilter> filter;
    std::unique_ptr<BandDeflater> deflater;
    std::vector<uint8_t> held;  // small pieces waiting for the next IDAT chunk
    bool finished = false;

    explicit State(PngByteSink& sink) : out(sink) {}

    void chunk(const char* type, const uint8_t* data, size_t size) {
        uint8_t head[8];
        put32(head, static_cast<uint32_t>(size));
        std::memcpy(head + 4, type, 4);
        uint32_t crc = crc_more(0, head + 4, 4);
        if (size > 0) crc = crc_more(crc, data, size);
        uint8_t tail[4];
        put32(tail, crc);
        out.write(head, sizeof head);
        if (size > 0) out.write(data, size);
        out.write(tail, sizeof tail);
    }

    // An IDAT chunk of the held bytes and one piece whose CRC is known.
    void piece(const uint8_t* data, size_t size, uint32_t pieceCrc) override {
        if (size < kSmallPiece) {
            held.insert(held.end(), data, data + size);
            return;
        }
        uint8_t head[8];
        put32(head, static_cast<uint32_t>(held.size() + size));
        std::memcpy(head + 4, "IDAT", 4);
        uint32_t crc = crc_more(0, head + 4, 4);
        if (!held.empty()) crc = crc_more(crc, held.data(), held.size());
        crc = static_cast<uint32_t>(crc32_combine(crc, pieceCrc, static_cast<z_off_t>(size)));
        uint8_t tail[4];
        put32(tail, crc);
        out.write(head, sizeof head);
        if (!held.empty()) out.write(held.data(), held.size());
        out.write(data, size);
        out.write(tail, sizeof tail);
        held.clear();
    }

    void hand_over_band() {
        if (band.empty()) return;
        std::vector<uint8_t> full;
        full.reserve(bandBytes + rowBytes + 1);
        full.swap(band);
        try {
            deflater->add_band(std::move(full));
        } catch (const DeflateError& e) {
            throw PngEncodeError(e.what());
        }
    }
};

PngEncoder::PngEncoder(PngByteSink& out, const PngFormat& format, const PngSettings& settings)
    : state_(std::make_unique<State>(out)) {
    check_format(format, settings);
    State& s = *state_;
    s.format = format;
    const int channels = channels_of(format.colour);
    s.rowBytes = (static_cast<size_t>(format.width) * static_cast<size_t>(channels) *
                      static_cast<size_t>(format.bitDepth) +
                  7) /
                 8;
    s.filtered = format.colour != PngColour::Palette && format.bitDepth == 8;
    s.rowsLeft = format.height;
    const uint64_t imageBytes = static_cast<uint64_t>(s.rowBytes + 1) * format.height;
    s.bandBytes = pick_band_bytes(settings, imageBytes);
    s.band.reserve(s.bandBytes + s.rowBytes + 1);
    if (s.filtered) {
        s.filter = std::make_unique<RowFilter>(s.rowBytes, static_cast<size_t>(channels));
        s.above.resize(s.rowBytes);
    }

    DeflateSettings deflate;
    deflate.level = settings.level;
    // Filtered rows are small differences: on photographs, matches farther
    // back than the pixel before are rare and not worth the search, which is
    // where the time goes. Up to the default level only runs are looked for
    // (at a third of the time, for about the same size); the highest levels
    // search for matches of filtered data as well.
    if (s.filtered) deflate.strategy = settings.level <= 6 ? Z_RLE : Z_FILTERED;
    const uint64_t bands = (imageBytes + s.bandBytes - 1) / s.bandBytes;
    // An image of one band is one plain stream.
    deflate.segmented = bands > 1;
    deflate.threads =
        static_cast<unsigned>(std::min<uint64_t>(std::max(1u, settings.threads), bands));
    s.deflater = std::make_unique<BandDeflater>(deflate, s);

    out.write(kSignature, sizeof kSignature);
    uint8_t ihdr[13];
    put32(ihdr, format.width);
    put32(ihdr + 4, format.height);
    ihdr[8] = static_cast<uint8_t>(format.bitDepth);
    ihdr[9] = colour_type(format.colour);
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering, five filter types
    ihdr[12] = 0;  // not interlaced
    s.chunk("IHDR", ihdr, sizeof ihdr);
    if (format.xPerMetre > 0 && format.yPerMetre > 0) {
        uint8_t phys[9];
        put32(phys, format.xPerMetre);
        put32(phys + 4, format.yPerMetre);
        phys[8] = 1;  // the unit is the metre
        s.chunk("pHYs", phys, sizeof phys);
    }
    if (format.colour == PngColour::Palette) {
        s.chunk("PLTE", format.palette.data(), format.palette.size());
    }
}

PngEncoder::~PngEncoder() = default;

size_t PngEncoder::row_bytes() const {
    return state_->rowBytes;
}

void PngEncoder::write_row(const uint8_t* row) {
    State& s = *state_;
    if (s.rowsLeft == 0 || s.finished) throw PngEncodeError("more rows than the image has");
    const size_t at = s.band.size();
    s.band.resize(at + s.rowBytes + 1);
    uint8_t* out = s.band.data() + at;
    if (s.filtered) {
        s.filter->filter(row, s.haveAbove ? s.above.data() : nullptr, out);
        std::memcpy(s.above.data(), row, s.rowBytes);
        s.haveAbove = true;
    } else {
        out[0] = static_cast<uint8_t>(PngFilter::None);
        std::memcpy(out + 1, row, s.rowBytes);
    }
    --s.rowsLeft;
    if (s.band.size() >= s.bandBytes) s.hand_over_band();
}

void PngEncoder::finish() {
    State& s = *state_;
    if (s.finished) return;
    if (s.rowsLeft != 0) throw PngEncodeError("the image ended before its last row");
    s.hand_over_band();
    try {
        s.deflater->finish();
    } catch (const DeflateError& e) {
        throw PngEncodeError(e.what());
    }
    if (!s.held.empty()) {
        s.chunk("IDAT", s.held.data(), s.held.size());
        s.held.clear();
    }
    s.chunk("IEND", nullptr, 0);
    s.finished = true;
}

}  // namespace pcxflt::convert
