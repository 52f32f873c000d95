// The alpha plane through the codec's decoder, fed from the page's bytes.
#include "convert/pcx/alpha_plane.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/raw_line_reader.h"
#include "codec/rle_decoder.h"
#include "convert/files/held_input.h"
#include "convert/pcx/coded_data_check.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// The input block the decoder refills, as the module's load has one.
constexpr uint32_t kInputBlock = 64 * 1024;
// Room after a plane line, as the module's line buffers have it: the
// decoder's wide stores stay inside the line, this keeps a margin.
constexpr size_t kLineSlack = 64;
constexpr int32_t kAlphaPlane = 3;  // red, green, blue, then alpha

}  // namespace

struct AlphaPlaneReader::State {
    const PageInspection* report = nullptr;
    int fd = -1;
    uint64_t next = 0;      // the next byte of the page's data to read
    uint64_t dataEnd = 0;   // the page's end: no byte at or past it is taken
    int32_t lineBytes = 0;  // BytesPerLine
    size_t width = 0;
    bool stored = false;
    std::vector<uint8_t> input;
    std::vector<uint8_t> line;
    codec::RleDecoderState decoder{};

    // One refill: the page's own bytes only, as the module reads them.
    int32_t refill(uint8_t* buffer, uint32_t count) {
        const uint64_t left = dataEnd > next ? dataEnd - next : 0;
        const auto want = static_cast<size_t>(std::min<uint64_t>(count, left));
        if (want == 0) return 0;
        const size_t got = read_at(fd, report->path, next, buffer, want);
        next += got;
        return static_cast<int32_t>(got);
    }

    void decode_line(uint8_t* out) {
        const auto refiller = [this](uint8_t* buffer, uint32_t count) {
            return refill(buffer, count);
        };
        if (stored) {
            (void)codec::read_raw_line(out, lineBytes, input.data(), decoder, refiller);
        } else {
            (void)codec::DecodeRleLine(out, lineBytes, input.data(), decoder, refiller);
        }
    }
};

AlphaPlaneReader::AlphaPlaneReader(const PageInspection& report)
    : state_(std::make_unique<State>()) {
    if (!report.rgba()) throw ToolError(report.path, report.page_name() + " is not RGBA");
    State& s = *state_;
    s.report = &report;
    s.fd = report.held->fd();
    s.next = report.scan.dataStart;
    s.dataEnd = report.range.end;
    s.lineBytes = report.header->BytesPerLine;
    s.width = static_cast<size_t>(std::max(report.width(), 0));
    s.stored = report.header->Encoding == format::kEncodingStored;
    s.input.resize(kInputBlock);
    s.line.resize(static_cast<size_t>(std::max(s.lineBytes, 0)) + kLineSlack);
    s.decoder = codec::start_rle_decoder(kInputBlock);
}

AlphaPlaneReader::~AlphaPlaneReader() = default;

void AlphaPlaneReader::read_row(uint8_t* out) {
    State& s = *state_;
    for (int32_t plane = 0; plane < s.report->header->NPlanes; ++plane) {
        s.decode_line(s.line.data());
        if (plane == kAlphaPlane) {
            // Columns the line does not hold are 0, as the module gives them.
            const size_t held = std::min(s.width, static_cast<size_t>(std::max(s.lineBytes, 0)));
            std::memcpy(out, s.line.data(), held);
            std::memset(out + held, 0, s.width - held);
        }
    }
}

void read_alpha_plane(const PageInspection& report, uint8_t* out, size_t stride,
                      uint64_t maxPixels) {
    require_convertible(report, maxPixels);
    if (!report.rgba()) {
        throw ToolError(report.path, report.page_name() +
                                         " has no alpha: it is not a page of "
                                         "four 8-bit planes");
    }
    const auto width = static_cast<size_t>(report.width());
    if (stride < width) {
        throw ToolError(report.path, "the alpha rows need " + std::to_string(width) +
                                         " bytes each, more than the stride of " +
                                         std::to_string(stride));
    }
    AlphaPlaneReader reader(report);
    for (int32_t y = 0; y < report.height(); ++y) {
        reader.read_row(out + static_cast<size_t>(y) * stride);
    }
}

void read_alpha_plane(const std::string& path, uint32_t page, uint8_t* out, size_t stride,
                      uint64_t maxPixels) {
    read_alpha_plane(inspect_page(path, page, ScanDepth::FirstRow), out, stride, maxPixels);
}

}  // namespace pcxflt::convert
