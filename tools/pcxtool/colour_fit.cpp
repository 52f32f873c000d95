// Depth and palette choice for a save, and the row converters behind it.
#include "colour_fit.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "colour_count.h"
#include "colour_index.h"
#include "error.h"

namespace pcxtool {
namespace {

constexpr std::array<int, 3> kIndexedDepths = {1, 4, 8};

int depth_for_colours(size_t colours) {
    for (const int depth : kIndexedDepths) {
        if (colours <= (size_t{1} << depth)) return depth;
    }
    return kTrueColorDepth;
}

size_t capacity(int depth) {
    return size_t{1} << depth;
}

// The colour of an index; indices past the palette show black.
Rgb colour_of(const ImageHeader& h, size_t index) {
    return index < h.palette.size() ? h.palette[index] : Rgb{};
}

// --- converters over a streaming source -----------------------------------

// Indices as the source has them; each must fit the target depth.
class KeepIndices final : public RowConverter {
  public:
    KeepIndices(RowSource& source, int depth, std::string name)
        : source_(source), limit_(capacity(depth)), name_(std::move(name)) {}
    void next_row(uint8_t* out) override {
        source_.read_row(out);
        const auto width = static_cast<size_t>(source_.header().width);
        for (size_t x = 0; x < width; ++x) {
            if (out[x] >= limit_) {
                throw ToolError(name_, "palette index " + std::to_string(out[x]) +
                                           " does not fit " + std::to_string(limit_) + " colours");
            }
        }
    }

  private:
    RowSource& source_;
    size_t limit_;
    std::string name_;
};

// RGB from any source: indexed rows are expanded through the palette.
class ToTrueColor final : public RowConverter {
  public:
    explicit ToTrueColor(RowSource& source) : source_(source) {
        const ImageHeader& h = source.header();
        if (h.indexed()) {
            row_.resize(static_cast<size_t>(h.width));
            palette_ = h.palette;
            palette_.resize(256);  // indices past the palette read as black
        }
    }
    void next_row(uint8_t* out) override {
        if (row_.empty()) {
            source_.read_row(out);
            return;
        }
        source_.read_row(row_.data());
        for (size_t x = 0; x < row_.size(); ++x) {
            const Rgb& c = palette_[row_[x]];
            out[3 * x] = c.r;
            out[3 * x + 1] = c.g;
            out[3 * x + 2] = c.b;
        }
    }

  private:
    RowSource& source_;
    std::vector<uint8_t> row_;
    std::vector<Rgb> palette_;
};

// RGB rows of a second reading of the file, looked up in the palette that
// the first reading counted.
class CountedPalette final : public RowConverter {
  public:
    CountedPalette(RowSource& source, ColourIndex colours, std::string name)
        : source_(source),
          colours_(std::move(colours)),
          name_(std::move(name)),
          row_(source.header().row_bytes()) {}
    void next_row(uint8_t* out) override {
        source_.read_row(row_.data());
        const uint8_t* px = row_.data();
        const auto width = static_cast<size_t>(source_.header().width);
        for (size_t x = 0; x < width; ++x, px += 3) {
            const int index = colours_.find(pack_rgb(px[0], px[1], px[2]));
            if (index < 0) {
                throw ToolError(name_, "the file changed while it was being converted");
            }
            out[x] = static_cast<uint8_t>(index);
        }
    }

  private:
    RowSource& source_;
    ColourIndex colours_;
    std::string name_;
    std::vector<uint8_t> row_;
};

// --- converters over an image in memory -----------------------------------

// Indices renumbered through a table.
class RemapIndices final : public RowConverter {
  public:
    RemapIndices(const Image& image, const std::array<uint8_t, 256>& table)
        : image_(image), table_(table) {}
    void next_row(uint8_t* out) override {
        const uint8_t* in = image_.row(y_++);
        const auto width = static_cast<size_t>(image_.header.width);
        for (size_t x = 0; x < width; ++x) out[x] = table_[in[x]];
    }

  private:
    const Image& image_;
    std::array<uint8_t, 256> table_;
    int32_t y_ = 0;
};

// RGB pixels looked up in an exact palette.
class ExactPalette final : public RowConverter {
  public:
    ExactPalette(const Image& image, ColourIndex colours)
        : image_(image), colours_(std::move(colours)) {}
    void next_row(uint8_t* out) override {
        const uint8_t* px = image_.row(y_++);
        const auto width = static_cast<size_t>(image_.header.width);
        for (size_t x = 0; x < width; ++x, px += 3) {
            out[x] = colours_.index_of(pack_rgb(px[0], px[1], px[2]));
        }
    }

  private:
    const Image& image_;
    ColourIndex colours_;
    int32_t y_ = 0;
};

// Rows of an index plane made by the quantizer.
class PlaneRows final : public RowConverter {
  public:
    PlaneRows(std::vector<uint8_t> plane, int32_t width)
        : plane_(std::move(plane)), width_(width) {}
    void next_row(uint8_t* out) override {
        const auto width = static_cast<size_t>(width_);
        std::memcpy(out, plane_.data() + row_ * width, width);
        ++row_;
    }

  private:
    std::vector<uint8_t> plane_;
    int32_t width_;
    size_t row_ = 0;
};

// Streams rows out of an in-memory image for the converters that read a
// RowSource.
class OwnedImageSource final : public RowConverter {
  public:
    OwnedImageSource(const Image& image, int depth, const std::string& name)
        : source_(image),
          inner_(depth == kTrueColorDepth
                     ? std::unique_ptr<RowConverter>(std::make_unique<ToTrueColor>(source_))
                     : std::make_unique<KeepIndices>(source_, depth, name)) {}
    void next_row(uint8_t* out) override { inner_->next_row(out); }

  private:
    ImageRowSource source_;
    std::unique_ptr<RowConverter> inner_;
};

std::vector<Rgb> sorted_palette(const std::vector<uint32_t>& sorted) {
    std::vector<Rgb> palette;
    for (const uint32_t c : sorted) {
        palette.push_back(Rgb{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                              static_cast<uint8_t>(c)});
    }
    return palette;
}

// The distinct colours an indexed image uses, sorted, each given its place
// in that order as its index; nothing once there are more than `limit`.
std::optional<ColourIndex> distinct_colours(const Image& image, size_t limit) {
    ColourIndex seen;
    const ImageHeader& h = image.header;
    std::array<bool, 256> used{};
    for (const uint8_t i : image.pixels) used[i] = true;
    for (size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) continue;
        const Rgb c = colour_of(h, i);
        if (!seen.insert(pack_rgb(c.r, c.g, c.b))) return std::nullopt;
    }
    if (seen.size() > limit) return std::nullopt;
    std::vector<uint32_t> sorted = seen.colours();
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) seen.set_index(sorted[i], static_cast<uint8_t>(i));
    return seen;
}

int max_index(const Image& image) {
    int top = 0;
    for (const uint8_t i : image.pixels) top = std::max(top, static_cast<int>(i));
    return top;
}

std::vector<Rgb> first_entries(const std::vector<Rgb>& palette, int depth) {
    std::vector<Rgb> out(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                palette.size(), capacity(depth))));
    return out;
}

// 8-bit pages list their colours most used first (see colour_count.h);
// smaller depths in colour order, so that black comes first on a
// black-and-white page.
std::vector<uint32_t> palette_order(const ColourCounter& counter, int depth) {
    return depth == 8 ? counter.by_frequency() : counter.by_value();
}

}  // namespace

std::optional<ColourCounter> count_colours(RowSource& source, std::optional<int> depth) {
    const ImageHeader& h = source.header();
    const size_t limit = capacity(depth.value_or(8));
    ColourCounter counter;
    std::vector<uint8_t> row(h.row_bytes());
    for (int32_t y = 0; y < h.height; ++y) {
        source.read_row(row.data());
        if (!counter.add_row(row.data(), static_cast<size_t>(h.width), limit)) {
            return std::nullopt;
        }
    }
    return counter;
}

SavePlan plan_counted(RowSource& second, ColourCounter counted, std::optional<int> depth,
                      const std::string& name) {
    SavePlan plan;
    plan.from_truecolor = true;
    plan.depth = depth.value_or(depth_for_colours(counted.size()));
    const std::vector<uint32_t> order = palette_order(counted, plan.depth);
    plan.palette = sorted_palette(order);
    plan.rows = std::make_unique<CountedPalette>(second, counted.take_index(order), name);
    return plan;
}

std::optional<SavePlan> plan_streaming(RowSource& source, std::optional<int> depth,
                                       const std::string& name) {
    const ImageHeader& h = source.header();
    SavePlan plan;
    plan.from_truecolor = !h.indexed();
    if (depth == kTrueColorDepth) {
        plan.depth = kTrueColorDepth;
        plan.rows = std::make_unique<ToTrueColor>(source);
        return plan;
    }
    if (!h.indexed()) return std::nullopt;
    // A made-up palette (grey levels) is kept only when asked for a depth
    // that holds it, or when it is two entries (PBM): otherwise the
    // smallest depth depends on the levels the image really uses.
    if (!h.native_palette && !depth && h.palette.size() > 2) return std::nullopt;
    const int fits = depth_for_colours(h.palette.size());
    if (depth && *depth < fits) return std::nullopt;
    plan.depth = depth.value_or(fits);
    plan.palette = first_entries(h.palette, plan.depth);
    plan.rows = std::make_unique<KeepIndices>(source, plan.depth, name);
    return plan;
}

SavePlan plan_in_memory(const Image& image, std::optional<int> depth, Dither dither,
                        const std::string& name) {
    const ImageHeader& h = image.header;
    SavePlan plan;
    plan.from_truecolor = !h.indexed();
    if (depth == kTrueColorDepth) {
        plan.depth = kTrueColorDepth;
        plan.rows = std::make_unique<OwnedImageSource>(image, kTrueColorDepth, name);
        return plan;
    }

    // A palette of its own: keep every index as it is if they all fit.
    if (h.indexed() && h.native_palette) {
        const int fits = depth ? *depth : depth_for_colours(h.palette.size());
        if (max_index(image) < static_cast<int>(capacity(fits))) {
            plan.depth = fits;
            plan.palette = first_entries(h.palette, fits);
            plan.rows = std::make_unique<OwnedImageSource>(image, fits, name);
            return plan;
        }
    }

    // As many colours as the depth holds: an exact palette.
    const size_t limit = capacity(depth.value_or(8));
    if (!h.indexed()) {
        ColourCounter counter;
        bool fits = true;
        for (int32_t y = 0; y < h.height && fits; ++y) {
            fits = counter.add_row(image.row(y), static_cast<size_t>(h.width), limit);
        }
        if (fits) {
            plan.depth = depth.value_or(depth_for_colours(counter.size()));
            const std::vector<uint32_t> order = palette_order(counter, plan.depth);
            plan.palette = sorted_palette(order);
            plan.rows = std::make_unique<ExactPalette>(image, counter.take_index(order));
            return plan;
        }
    } else if (auto colours = distinct_colours(image, limit)) {
        // Sorted, so that black comes first in a black-and-white page.
        std::vector<uint32_t> sorted = colours->colours();
        std::sort(sorted.begin(), sorted.end());
        plan.depth = depth.value_or(depth_for_colours(sorted.size()));
        plan.palette = sorted_palette(sorted);
        // Indices the image does not use keep 0.
        std::array<uint8_t, 256> table{};
        for (size_t i = 0; i < table.size(); ++i) {
            const Rgb c = colour_of(h, i);
            const uint32_t key = pack_rgb(c.r, c.g, c.b);
            if (std::binary_search(sorted.begin(), sorted.end(), key)) {
                table[i] = colours->index_of(key);
            }
        }
        plan.rows = std::make_unique<RemapIndices>(image, table);
        return plan;
    }

    if (!depth) {
        plan.depth = kTrueColorDepth;
        plan.rows = std::make_unique<OwnedImageSource>(image, kTrueColorDepth, name);
        return plan;
    }
    plan.depth = *depth;
    Quantized reduced = quantize(image, static_cast<int>(capacity(*depth)), dither, name);
    plan.palette = std::move(reduced.palette);
    plan.rows = std::make_unique<PlaneRows>(std::move(reduced.indices), h.width);
    return plan;
}

}  // namespace pcxtool
