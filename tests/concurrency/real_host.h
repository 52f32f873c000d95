// A small host over the real module and libpcxhost, for the concurrency
// test: every call keeps its state on the caller's stack or in the
// caller's thread, as a multi-threaded host's would be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "integration/loaded_module.h"
#include "integration/probe_page.h"
#include "pcxflt/host.h"

namespace pcxflt::concurrency {

using Bytes = std::vector<uint8_t>;

// A picture at a PCX target depth (1, 4, 8 or 24): each row laid out as a
// PCX plane line holds it (packed from the most significant bit, a byte per
// pixel, or three bytes per pixel), with a palette of 256 entries.
struct Picture {
    int32_t width = 0;
    int32_t bits = 8;
    std::vector<Bytes> rows;
    uint8_t palette[256][3] = {};  // red, green, blue
};

using Probed = test::ProbedPage;

struct Loaded {
    int32_t status = 0;
    int32_t width = 0, height = 0, bits = 0, colors = 0;
    std::vector<Bytes> rows;
    Bytes table;  // the palette the load made: blue, green, red, 0
};

// Where fltSave puts the page.
struct Placement {
    uint32_t saveFlags = 0;     // SAVE_REPLACE, SAVE_INSERT
    uint32_t convertFlags = 0;  // CONVERT_APPEND
    int32_t page = 1;
};

class RealHost {
  public:
    explicit RealHost(const test::LoadedModule& module) : module_(module) {}

    [[nodiscard]] Probed Probe(const std::string& path, uint32_t page) const;
    [[nodiscard]] Loaded Load(const std::string& path, uint32_t page, int32_t readSize) const;
    [[nodiscard]] int32_t Save(const std::string& path, const Picture& picture,
                               Placement placement) const;
    [[nodiscard]] int32_t Delete(const std::string& path, uint32_t page) const;

  private:
    const test::LoadedModule& module_;
};

}  // namespace pcxflt::concurrency
