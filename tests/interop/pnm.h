// Reading and writing the binary netpbm formats that the peers exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interop/picture.h"

namespace pcxflt::interop {

std::vector<uint8_t> read_bytes(const std::string& path);
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// P6 from the colours.
bool write_ppm(const std::string& path, const RgbImage& image);
// P5 with one byte per pixel (used to hand palette indices over).
bool write_pgm(const std::string& path, int32_t width, int32_t height,
               const std::vector<uint8_t>& values);
// P4; every pixel must be black or white (black is bit 1 in PBM).
bool write_pbm(const std::string& path, const RgbImage& image);

// P4, P5 or P6 with any maxval, scaled to 8 bits; nullopt for anything else.
// `why` receives the reason when the file can't be read.
std::optional<RgbImage> read_pnm(const std::string& path, std::string* why);

}  // namespace pcxflt::interop
