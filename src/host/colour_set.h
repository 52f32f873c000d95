// Up to 256 distinct RGB colours with an index each: open addressing in a
// fixed table, so a conversion needs no allocation per pixel.
#pragma once

#include <algorithm>
#include <cstdint>

namespace pcxflt::host {

class ColourSet {
  public:
    static constexpr int kCapacity = 256;

    // Packs a colour as 0xRRGGBB: ascending keys are ascending red, then
    // green, then blue.
    static constexpr uint32_t key(uint8_t r, uint8_t g, uint8_t b) {
        return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
    }

    // False once a colour would be one more than `limit` (at most 256).
    [[nodiscard]] bool insert(uint32_t colour, int limit) {
        uint32_t slot = hash(colour);
        while (used_[slot]) {
            if (keys_[slot] == colour) return true;
            slot = (slot + 1) & kMask;
        }
        if (count_ >= limit) return false;
        used_[slot] = true;
        keys_[slot] = colour;
        sorted_[count_++] = colour;
        return true;
    }

    // Gives each colour its place in ascending order as its index.
    void number_in_order() {
        std::sort(sorted_, sorted_ + count_);
        for (int i = 0; i < count_; ++i) {
            uint32_t slot = hash(sorted_[i]);
            while (keys_[slot] != sorted_[i]) slot = (slot + 1) & kMask;
            index_[slot] = static_cast<uint8_t>(i);
        }
    }

    // The index of a colour that was inserted.
    [[nodiscard]] uint8_t index_of(uint32_t colour) const {
        uint32_t slot = hash(colour);
        while (keys_[slot] != colour && used_[slot]) slot = (slot + 1) & kMask;
        return index_[slot];
    }

    [[nodiscard]] int count() const { return count_; }
    // Colour i in ascending order, after number_in_order().
    [[nodiscard]] uint32_t colour(int i) const { return sorted_[i]; }

  private:
    // Twice the capacity keeps the probe sequences short.
    static constexpr uint32_t kSlots = 512;
    static constexpr uint32_t kMask = kSlots - 1;
    static uint32_t hash(uint32_t colour) { return (colour * 0x9E3779B1u) >> 23; }

    bool used_[kSlots] = {};
    uint32_t keys_[kSlots] = {};
    uint8_t index_[kSlots] = {};
    uint32_t sorted_[kCapacity] = {};
    int count_ = 0;
};

}  // namespace pcxflt::host
