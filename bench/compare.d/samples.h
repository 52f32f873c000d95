// pcxflt_samples: the test images of bench/compare, written as a PCX file
// and as the PPM of the pixels it holds, and a plain reader that checks
// another program's PCX file against such a PPM.
#pragma once

#include <cstdint>
#include <string>

#include "content.h"

namespace pcxflt::samples {

struct SampleOrder {
    bench::ContentKind kind = bench::ContentKind::Photo;
    std::string storage;  // "1", "4planar", "4packed", "8" or "24"
    int32_t width = 0;
    int32_t height = 0;  // of the generated image; the file holds it `repeat` times
    int32_t repeat = 1;  // tall files for the memory test, without a tall image in memory
    bool grey = false;   // a grey palette instead of distinct colours
};

// Writes the PCX file, and the PPM when ppmPath is not empty. Returns an
// exit status: 0, or 2 with a message on stderr.
int make_sample(const SampleOrder& order, const std::string& pcxPath, const std::string& ppmPath);

// Decodes the PCX file with a byte-at-a-time reader of its own and compares
// its colours with the PPM's. Returns 0 when every pixel matches, 1 with
// the first difference on stderr, 2 when a file cannot be read.
int check_pcx(const std::string& pcxPath, const std::string& ppmPath);

}  // namespace pcxflt::samples
