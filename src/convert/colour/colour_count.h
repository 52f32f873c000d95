// Counting the colours of a true-colour image, for an exact palette when
// there are few enough of them. Counting needs one pass over the rows and
// no copy of the image, so a file can be counted first and converted on a
// second reading.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/colour/colour_index.h"

namespace pcxflt::convert {

class ColourCounter {
  public:
    // Counts `width` RGB pixels; false once the row holds a colour beyond
    // `limit` distinct ones (the counts are then incomplete).
    [[nodiscard]] bool add_row(const uint8_t* rgb, size_t width, size_t limit);

    [[nodiscard]] size_t size() const { return colours_.size(); }

    // The colours (0xRRGGBB), most used first; ties in colour order.
    // At 8 bits this puts the most used 192 colours below index 0xC0, which
    // the run-length code stores in one byte where higher indices take two.
    [[nodiscard]] std::vector<uint32_t> by_frequency() const;
    // The colours in colour order (black first).
    [[nodiscard]] std::vector<uint32_t> by_value() const;

    // Gives every colour its index in `order` and hands the map over.
    [[nodiscard]] ColourIndex take_index(const std::vector<uint32_t>& order);

  private:
    ColourIndex index_;                   // colour -> position in colours_
    std::vector<uint32_t> colours_;       // in order of first appearance
    std::array<uint64_t, 256> counts_{};  // by position
};

}  // namespace pcxflt::convert
