// An exact map from 24-bit colours to palette indices, for images of at
// most 256 colours: one table entry for every possible colour, so a look-up
// is a single load. The table is 32 MiB of address space taken with calloc,
// which leaves it to the system's zero pages: only the pages of colours
// that occur become memory, at most 256 of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace pcxflt::convert {

// 0xRRGGBB
[[nodiscard]] inline uint32_t pack_rgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

class ColourIndex {
  public:
    // Room for this many colours; insert refuses the next one.
    static constexpr size_t kMaxColours = 256;

    ColourIndex() : table_(static_cast<uint16_t*>(std::calloc(kColours, sizeof(uint16_t)))) {
        if (!table_) throw std::bad_alloc();
        colours_.reserve(kMaxColours);
    }

    // Adds `colour` (0xRRGGBB) unless present; false when it is new and the
    // map already holds kMaxColours.
    [[nodiscard]] bool insert(uint32_t colour) {
        uint16_t& entry = table_[colour];
        if (entry != 0) return true;
        if (colours_.size() == kMaxColours) return false;
        entry = kPresent;
        colours_.push_back(colour);
        return true;
    }

    [[nodiscard]] size_t size() const { return colours_.size(); }
    // The colours held, in the order first inserted.
    [[nodiscard]] const std::vector<uint32_t>& colours() const { return colours_; }

    // Gives a colour already inserted its palette index.
    void set_index(uint32_t colour, uint8_t index) {
        table_[colour] = static_cast<uint16_t>(kPresent | index);
    }
    // The index of a colour already inserted.
    [[nodiscard]] uint8_t index_of(uint32_t colour) const {
        return static_cast<uint8_t>(table_[colour]);
    }
    // The index of `colour`, or -1 when it was never inserted.
    [[nodiscard]] int find(uint32_t colour) const {
        const uint16_t entry = table_[colour];
        return entry == 0 ? -1 : static_cast<uint8_t>(entry);
    }

  private:
    static constexpr size_t kColours = size_t{1} << 24;
    static constexpr uint16_t kPresent = 0x100;  // entry 0: colour not seen

    struct Free {
        void operator()(uint16_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint16_t[], Free> table_;
    std::vector<uint32_t> colours_;
};

}  // namespace pcxflt::convert
