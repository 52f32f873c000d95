// Nearest-colour mapping and dithering: see palette_remap.h.
#include "convert/colour/palette_remap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>

namespace pcxflt::convert {
namespace {

// Rows per dithering band: error is carried within a band only.
constexpr int32_t kBandRows = 64;

template <typename Work>
void on_threads(unsigned threads, size_t jobs, const Work& work) {
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (size_t job = next++; job < jobs; job = next++) work(job);
    };
    const size_t count = std::min<size_t>(std::max(1u, threads), jobs);
    std::vector<std::thread> pool;
    try {
        for (size_t t = 1; t < count; ++t) pool.emplace_back(worker);
    } catch (const std::system_error&) {
        // No more threads to be had: this one and those started do the work.
    }
    worker();
    for (std::thread& t : pool) t.join();
}

inline uint8_t clamp_byte(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

NearestColour::NearestColour(const std::vector<Rgb>& palette, unsigned threads)
    : palette_(palette) {
    constexpr size_t kCells = size_t{1} << (3 * kBits);
    // Cells are filled in slices on the threads, then joined in order.
    constexpr size_t kSlices = 64;
    std::vector<std::vector<uint8_t>> lists(kSlices);
    std::vector<std::vector<uint32_t>> counts(kSlices);
    on_threads(threads, kSlices, [&](size_t s) {
        fill_cells(s * kCells / kSlices, (s + 1) * kCells / kSlices, lists[s], counts[s]);
    });
    starts_.reserve(kCells + 1);
    starts_.push_back(0);
    for (size_t s = 0; s < kSlices; ++s) {
        for (const uint32_t n : counts[s]) starts_.push_back(starts_.back() + n);
        candidates_.insert(candidates_.end(), lists[s].begin(), lists[s].end());
    }
}

// A colour p in a cell of centre c and half-diagonal h is at most
// |c - e| + h from the entry e nearest to c, and any entry f is at least
// |c - f| - h from p: only entries with |c - f| <= |c - e| + 2h can be
// nearest to some p in the cell.
void NearestColour::fill_cells(size_t first, size_t last, std::vector<uint8_t>& list,
                               std::vector<uint32_t>& counts) const {
    // Coordinates doubled, so that the centre of a cell is a whole number.
    constexpr int kSize = 1 << kShift;
    constexpr int kMask = (1 << kBits) - 1;
    const double reach = 2.0 * std::sqrt(3.0) * (kSize - 1);  // 2h, doubled
    std::vector<int32_t> far(palette_.size());
    for (size_t cell = first; cell < last; ++cell) {
        const int cr = 2 * ((static_cast<int>(cell >> (2 * kBits)) & kMask) << kShift) + kSize - 1;
        const int cg = 2 * ((static_cast<int>(cell >> kBits) & kMask) << kShift) + kSize - 1;
        const int cb = 2 * ((static_cast<int>(cell) & kMask) << kShift) + kSize - 1;
        size_t nearest = 0;
        for (size_t i = 0; i < palette_.size(); ++i) {
            const int dr = cr - 2 * palette_[i].r;
            const int dg = cg - 2 * palette_[i].g;
            const int db = cb - 2 * palette_[i].b;
            far[i] = dr * dr + dg * dg + db * db;
            if (far[i] < far[nearest]) nearest = i;
        }
        const double bound = std::sqrt(static_cast<double>(far[nearest])) + reach;
        const auto limit = static_cast<int32_t>(bound * bound) + 1;
        list.push_back(static_cast<uint8_t>(nearest));
        uint32_t n = 1;
        for (size_t i = 0; i < palette_.size(); ++i) {
            if (i != nearest && far[i] <= limit) {
                list.push_back(static_cast<uint8_t>(i));
                ++n;
            }
        }
        counts.push_back(n);
    }
}

void remap_to_palette(int32_t width, int32_t height, const RgbRowFetch& fetch,
                      const std::vector<Rgb>& palette, bool dither, unsigned threads,
                      uint8_t* out) {
    const NearestColour nearest(palette, threads);
    const auto w = static_cast<size_t>(width);
    const auto bands = static_cast<size_t>((height + kBandRows - 1) / kBandRows);
    on_threads(threads, bands, [&](size_t band) {
        const int32_t top = static_cast<int32_t>(band) * kBandRows;
        const int32_t bottom = std::min(height, top + kBandRows);
        std::vector<uint8_t> row(w * 3);
        if (!dither) {
            for (int32_t y = top; y < bottom; ++y) {
                fetch(y, row.data());
                const uint8_t* px = row.data();
                uint8_t* o = out + static_cast<size_t>(y) * w;
                for (size_t x = 0; x < w; ++x, px += 3) o[x] = nearest.nearest(px[0], px[1], px[2]);
            }
            return;
        }
        // Error in sixteenths, one pixel of margin on each side.
        std::vector<int32_t> here((w + 2) * 3, 0);
        std::vector<int32_t> below((w + 2) * 3, 0);
        for (int32_t y = top; y < bottom; ++y) {
            fetch(y, row.data());
            const uint8_t* px = row.data();
            uint8_t* o = out + static_cast<size_t>(y) * w;
            const bool forward = (y - top) % 2 == 0;  // serpentine: every other row backwards
            std::fill(below.begin(), below.end(), 0);
            for (size_t step = 0; step < w; ++step) {
                const size_t x = forward ? step : w - 1 - step;
                const size_t e = (x + 1) * 3;
                int want[3];
                for (int c = 0; c < 3; ++c) {
                    want[c] = clamp_byte(px[3 * x + static_cast<size_t>(c)] +
                                         ((here[e + static_cast<size_t>(c)] + 8) >> 4));
                }
                const uint8_t index =
                    nearest.nearest(static_cast<uint8_t>(want[0]), static_cast<uint8_t>(want[1]),
                                    static_cast<uint8_t>(want[2]));
                o[x] = index;
                const Rgb& got = palette[index];
                const int error[3] = {want[0] - got.r, want[1] - got.g, want[2] - got.b};
                const size_t ahead = forward ? e + 3 : e - 3;
                const size_t behind = forward ? e - 3 : e + 3;
                for (size_t c = 0; c < 3; ++c) {
                    here[ahead + c] += error[c] * 7;
                    below[behind + c] += error[c] * 3;
                    below[e + c] += error[c] * 5;
                    below[ahead + c] += error[c];
                }
            }
            here.swap(below);
        }
    });
}

}  // namespace pcxflt::convert
