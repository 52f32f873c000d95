// Colour counting for exact palettes: see colour_count.h.
#include "convert/colour/colour_count.h"

#include <algorithm>

namespace pcxflt::convert {

// Counts distinct colours row by row and then numbers them for a palette. add_row gives a new
// colour the next free position, which ties together the map, the colour list and the counts. An
// order from by_frequency or by_value goes to take_index, which renumbers the map to match and
// gives it away, so counting has to be over by then.
bool ColourCounter::add_row(const uint8_t* rgb, size_t width, size_t limit) {
    for (size_t x = 0; x < width; ++x, rgb += 3) {
        const uint32_t colour = pack_rgb(rgb[0], rgb[1], rgb[2]);
        int at = index_.find(colour);
        if (at < 0) {
            // The limit is tested before inserting, and a refused colour is not listed. Positions
            // are stored in a byte and counted in 256 slots.
            if (colours_.size() >= limit || !index_.insert(colour)) return false;
            at = static_cast<int>(colours_.size());
            index_.set_index(colour, static_cast<uint8_t>(at));
            colours_.push_back(colour);
        }
        ++counts_[static_cast<size_t>(at)];
    }
    return true;
}

std::vector<uint32_t> ColourCounter::by_frequency() const {
    std::vector<size_t> order(colours_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (counts_[a] != counts_[b]) return counts_[a] > counts_[b];
        // Breaking ties by colour makes the order the same on every run, as std::sort does not
        // keep equal items in place.
        return colours_[a] < colours_[b];
    });
    std::vector<uint32_t> out;
    for (const size_t i : order) out.push_back(colours_[i]);
    return out;
}

std::vector<uint32_t> ColourCounter::by_value() const {
    std::vector<uint32_t> out = colours_;
    std::sort(out.begin(), out.end());
    return out;
}

ColourIndex ColourCounter::take_index(const std::vector<uint32_t>& order) {
    // `order` must list all the counted colours; one left out would keep its old position as its
    // index.
    for (size_t i = 0; i < order.size(); ++i) index_.set_index(order[i], static_cast<uint8_t>(i));
    return std::move(index_);
}

}  // namespace pcxflt::convert
