// The nearest colour of the host's standard palette of a depth: least
// squared distance of red, green and blue, the lowest index of equals.
#pragma once

#include <cstdint>

namespace pcxflt::host {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// A standard palette (1, 4 or 8 bits) read once from HostDefaultPalette,
// searched per pixel.
class StandardPalette {
  public:
    void load(int32_t bitsPerPixel);
    [[nodiscard]] uint8_t nearest(Rgb colour) const;
    [[nodiscard]] Rgb entry(int index) const { return entries_[index]; }
    [[nodiscard]] int size() const { return size_; }

  private:
    [[nodiscard]] uint8_t nearest_in_table(Rgb colour) const;
    [[nodiscard]] uint8_t nearest_cube_or_grey(Rgb colour) const;

    int32_t bits_ = 0;
    int size_ = 0;
    Rgb entries_[256];
};

}  // namespace pcxflt::host
