// The colour model of archive pages, and rows converted to it.
#include "convert/raster/stored_colours.h"

#include <cstring>

#include "convert/raster/pixel_pack.h"

namespace pcxflt::convert {
namespace {

// Picks how a page's colours are stored, then rewrites its rows to match. stored_colours() settles
// the model once from the header and palette, and StoredRows applies it to each row, whether given
// as one index a byte or already packed. Rows that need no change come back as the caller's own
// pointer; the rest are built in one buffer that the next call overwrites.
bool is_depth_ramp(const std::vector<Rgb>& palette, int depth) {
    const std::vector<Rgb> ramp = grey_ramp(1 << depth);
    return palette.size() == ramp.size() && palette == ramp;
}

}  // namespace

StoredColours stored_colours(const ImageHeader& header) {
    StoredColours c;
    if (!header.indexed()) return c;
    c.bits = header.depth;
    const size_t entries = size_t{1} << header.depth;
    std::vector<Rgb> palette = header.palette;
    if (palette.empty()) palette = grey_ramp(static_cast<int>(entries));
    // Cut before the tests below, so that colours no index can reach have no say in the model.
    if (palette.size() > entries) palette.resize(entries);
    if (header.depth == 1 && is_black_white_palette(palette)) {
        c.model = ColourModel::BlackWhite;
        c.inkIndex = palette[0] == Rgb{0, 0, 0} ? 0 : 1;
        return c;
    }
    // Below 8 bits a row has no room for full grey levels, so 2-bit greys 0, 10, 20, 30 stay a
    // palette.
    if (is_grey_palette(palette) && (header.depth == 8 || is_depth_ramp(palette, header.depth))) {
        c.model = ColourModel::Grey;
        if (header.depth == 8 && !is_depth_ramp(palette, 8)) {
            c.mapIndices = true;
            // Indices past a short palette keep the 0 that greyOf starts with, which is black.
            for (size_t i = 0; i < palette.size(); ++i) c.greyOf[i] = palette[i].r;
        }
        return c;
    }
    c.model = ColourModel::Palette;
    palette.resize(entries);  // indices past the page's palette read as black
    c.palette = std::move(palette);
    return c;
}

StoredRows::StoredRows(const ImageHeader& header, const StoredColours& colours)
    : width_(header.width),
      depth_(header.depth),
      colours_(colours),
      rowBytes_(header.indexed() ? packed_row_bytes(header.width, header.depth)
                                 : header.row_bytes()),
      out_(rowBytes_) {
    // True colour rows fill their bytes; a packed row's last byte may have
    // bits to spare.
    const size_t bits =
        header.indexed() ? static_cast<size_t>(header.width) * depth_ : rowBytes_ * 8;
    // Ten pixels at 1 bit take 2 bytes and leave 16 - 10 = 6 spare bits: 0xFF shifted by 6 keeps
    // 0xC0.
    lastMask_ = static_cast<uint8_t>(0xFFu << static_cast<unsigned>(rowBytes_ * 8 - bits));
}

const uint8_t* StoredRows::from_row(const uint8_t* row) {
    if (depth_ > 8 || (depth_ == 8 && !colours_.mapIndices)) return row;
    if (colours_.mapIndices) {
        for (int32_t x = 0; x < width_; ++x) out_[static_cast<size_t>(x)] = colours_.greyOf[row[x]];
        return out_.data();
    }
    pack_indices(row, depth_, width_, out_.data());
    if (colours_.model == ColourModel::BlackWhite && colours_.inkIndex == 0) {
        for (uint8_t& b : out_) b = static_cast<uint8_t>(~b);
        // Inverting turned the zero padding into ones, which would read as ink past the right
        // edge.
        out_.back() &= lastMask_;
    }
    return out_.data();
}

const uint8_t* StoredRows::from_packed(const uint8_t* packed) {
    if (depth_ > 8 || (depth_ == 8 && !colours_.mapIndices)) return packed;
    if (colours_.mapIndices) {
        for (size_t x = 0; x < rowBytes_; ++x) out_[x] = colours_.greyOf[packed[x]];
        return out_.data();
    }
    if (colours_.model == ColourModel::BlackWhite && colours_.inkIndex == 0) {
        for (size_t i = 0; i < rowBytes_; ++i) out_[i] = static_cast<uint8_t>(~packed[i]);
    } else {
        std::memcpy(out_.data(), packed, rowBytes_);
    }
    // The spare bits of the last byte may hold anything: they are cleared.
    out_.back() &= lastMask_;
    return out_.data();
}

}  // namespace pcxflt::convert
