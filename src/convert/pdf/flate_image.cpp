// PDF Flate image data from the PNG encoder's image data. See flate_image.h.
#include "convert/pdf/flate_image.h"

#include <cstring>

namespace pcxflt::convert {

// Reads the PNG byte stream as it is written and passes on what the IDAT
// chunks hold: the signature and every chunk's length, type and CRC are
// skipped, and so is the content of every other chunk.
struct FlateImage::ImageData final : PngByteSink {
    explicit ImageData(Output o) : out(std::move(o)) {}

    void write(const uint8_t* data, size_t size) override {
        while (size > 0) {
            if (skip > 0) {
                const size_t n = std::min<size_t>(skip, size);
                skip -= n;
                data += n;
                size -= n;
                continue;
            }
            if (payload > 0) {
                const size_t n = std::min<size_t>(payload, size);
                if (idat) out(data, n);
                payload -= n;
                data += n;
                size -= n;
                if (payload == 0) skip = 4;  // the CRC
                continue;
            }
            // A chunk's length and type, which may arrive in pieces.
            head[held++] = *data++;
            --size;
            if (held < sizeof head) continue;
            held = 0;
            payload = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) |
                      (uint64_t{head[2]} << 8) | head[3];
            idat = std::memcmp(head + 4, "IDAT", 4) == 0;
            if (payload == 0) skip = 4;
        }
    }

    Output out;
    uint64_t skip = 8;  // the signature
    uint64_t payload = 0;
    bool idat = false;
    uint8_t head[8] = {};
    size_t held = 0;
};

FlateImage::FlateImage(uint32_t width, uint32_t height, int bits, FlateSamples samples,
                       const PngSettings& settings, Output out)
    : data_(std::make_unique<ImageData>(std::move(out))) {
    PngFormat format;
    format.width = width;
    format.height = height;
    format.bitDepth = bits;
    switch (samples) {
        case FlateSamples::Grey: format.colour = PngColour::Grey; break;
        case FlateSamples::Rgb: format.colour = PngColour::Rgb; break;
        case FlateSamples::Indices:
            // Palette rows are stored unfiltered; the palette itself (a
            // chunk of its own) is not part of the image data.
            format.colour = PngColour::Palette;
            format.palette.assign(size_t{3} << bits, 0);
            break;
    }
    encoder_ = std::make_unique<PngEncoder>(*data_, format, settings);
}

FlateImage::~FlateImage() = default;

void FlateImage::write_row(const uint8_t* row) {
    encoder_->write_row(row);
}

void FlateImage::finish() {
    encoder_->finish();
}

}  // namespace pcxflt::convert
