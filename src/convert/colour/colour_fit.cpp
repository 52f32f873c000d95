// Depth and palette choice for a save, and the row converters behind it.
#include "convert/colour/colour_fit.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "convert/colour/black_white.h"
#include "convert/colour/colour_count.h"
#include "convert/colour/colour_index.h"
#include "convert/raster/depth_policy.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// Chooses depth, palette and row converter for a save and returns them as a SavePlan.
// plan_streaming settles what the header and the request decide without reading pixels, and
// returns nothing otherwise. count_colours and plan_counted serve a true-colour source that is
// read twice, and plan_in_memory takes an image held whole, with colour reduction as its last
// resort. Most converters keep a reference to their source or image, which must outlive the plan,
// and they deliver rows in order from the top.
constexpr std::array<int, 3> kIndexedDepths = {1, 4, 8};

// Picks the smallest depth with room: 2 colours give 1 bit, 3 give 4 bits, 17 give 8 bits, and 257
// fit no indexed depth, so they give true colour.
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
            // At 4 bits the limit is 16, so index 15 passes and 16 stops the save; at 8 bits a
            // byte cannot reach the limit of 256.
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
            // Sized for indexed sources only; next_row takes an empty row_ to mean that the source
            // delivers RGB itself.
            row_.resize(static_cast<size_t>(h.width));
            palette_ = h.palette;
            palette_.resize(256);  // indices past the palette read as black
        }
    }
    void next_row(uint8_t* out) override {
        if (row_.empty()) {
            // No expansion is needed, so the source writes straight into the caller's row, which
            // must hold three bytes per pixel.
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
    // `source` has to stand at its first row again, and `colours` must already hold the final
    // palette indices, not the positions from counting.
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
                // The first reading counted every colour, so one that is missing now means that
                // the content differs between the two readings.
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

// Black (0) and white (1) by luminance, from any source.
class BlackWhiteRows final : public RowConverter {
  public:
    // The grey row and the dither are sized from the source's header here, so next_row allocates
    // nothing.
    BlackWhiteRows(RowSource& source, Dither dither)
        : source_(source),
          luminance_(source.header()),
          dither_(source.header().width, dither),
          row_(source.header().row_bytes()),
          grey_(static_cast<size_t>(source.header().width)) {}
    void next_row(uint8_t* out) override {
        source_.read_row(row_.data());
        luminance_.convert(row_.data(), grey_.data());
        // The dither keeps the error for the next row, so rows must be asked for once each and in
        // order.
        dither_.convert(grey_.data(), out);
    }

  private:
    RowSource& source_;
    LuminanceRow luminance_;
    BlackWhiteDither dither_;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> grey_;
};

// --- converters over an image in memory -----------------------------------

// Indices renumbered through a table.
class RemapIndices final : public RowConverter {
  public:
    RemapIndices(const Image& image, const std::array<uint8_t, 256>& table)
        : image_(image), table_(table) {}
    void next_row(uint8_t* out) override {
        // Moves on to the next row at each call, so the caller may ask for no more rows than the
        // image has.
        const uint8_t* in = image_.row(y_++);
        const auto width = static_cast<size_t>(image_.header.width);
        for (size_t x = 0; x < width; ++x) out[x] = table_[in[x]];
    }

  private:
    const Image& image_;
    // A copy, because the table that plan_in_memory builds is a local variable there.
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
            // There is no test for a missing colour: the map was counted from this same image, so
            // every pixel's colour is in it.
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
        // row_ is a size_t, so the offset is computed in full width even for large planes.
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
    // Both branches must have one type for the conditional to compile, hence the spelled-out
    // unique_ptr to the base class on the first.
    OwnedImageSource(const Image& image, int depth, const std::string& name)
        : source_(image),
          inner_(depth == kTrueColorDepth
                     ? std::unique_ptr<RowConverter>(std::make_unique<ToTrueColor>(source_))
                     : std::make_unique<KeepIndices>(source_, depth, name)) {}
    OwnedImageSource(const Image& image, Dither dither)
        : source_(image), inner_(std::make_unique<BlackWhiteRows>(source_, dither)) {}
    void next_row(uint8_t* out) override { inner_->next_row(out); }

  private:
    // Must stay declared before inner_, which is built with a reference to it and is destroyed
    // first. Moving or copying the object would leave that reference behind, so plans hold it
    // through a pointer.
    ImageRowSource source_;
    std::unique_ptr<RowConverter> inner_;
};

// Keeps the order it is given and does no sorting: an 8-bit page passes its colours by frequency.
// 0x102030 unpacks to 16, 32 and 48.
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
    // Marking the used indices first means that colours are looked up at most 256 times, not once
    // per pixel.
    for (const uint8_t i : image.pixels) used[i] = true;
    for (size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) continue;
        const Rgb c = colour_of(h, i);
        if (!seen.insert(pack_rgb(c.r, c.g, c.b))) return std::nullopt;
    }
    // The limit applies to distinct colours, not to indices, since several indices may show the
    // same colour.
    if (seen.size() > limit) return std::nullopt;
    std::vector<uint32_t> sorted = seen.colours();
    std::sort(sorted.begin(), sorted.end());
    // The callers' palette has to be sorted by the same rule, as these numbers are places in that
    // order.
    for (size_t i = 0; i < sorted.size(); ++i) seen.set_index(sorted[i], static_cast<uint8_t>(i));
    return seen;
}

// Looks at the pixels, not at the palette, so unused entries at the end of a palette do not count.
// An image without pixels gives 0.
int max_index(const Image& image) {
    int top = 0;
    for (const uint8_t i : image.pixels) top = std::max(top, static_cast<int>(i));
    return top;
}

std::vector<Rgb> black_white() {
    return {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
}

std::string black_white_reason(Dither dither) {
    return std::string("1 bit, black and white by luminance, ") +
           (dither == Dither::FloydSteinberg ? "Floyd-Steinberg dithered"
                                             : "thresholded at half brightness");
}

// The plans that the request alone fixes, whatever the picture: 24 bits,
// and 1 bit as black and white. Fills the plan but its rows, which depend
// on where the picture comes from.
enum class FixedPlan { None, TrueColour, BlackWhite };

FixedPlan plan_fixed_depth(const DepthRequest& request, SavePlan& plan) {
    // An unset depth compares unequal to any number, so an automatic request passes both tests and
    // ends as None.
    if (request.depth == kTrueColorDepth) {
        plan.depth = kTrueColorDepth;
        plan.reason = "24 bits, as asked";
        return FixedPlan::TrueColour;
    }
    // With fittedPair the two colours are to come from the picture, so black and white is not
    // imposed and the later steps choose them.
    if (request.depth == 1 && !request.fittedPair) {
        plan.depth = 1;
        plan.palette = black_white();
        plan.reason = black_white_reason(request.dither);
        return FixedPlan::BlackWhite;
    }
    return FixedPlan::None;
}

// The automatic depth of a picture that keeps its own palette.
int palette_depth(const std::vector<Rgb>& palette) {
    return automatic_depth_for_palette(palette.size(), only_black_and_white(palette));
}

// The depth of an exact palette of `colours` (0xRRGGBB): as asked, else the
// automatic depth for them.
int exact_depth(const DepthRequest& request, const std::vector<uint32_t>& colours) {
    // fittedPair is asked first because it means one bit whatever the depth says; exact_limit
    // keeps the same order, and the two must agree.
    if (request.fittedPair) return 1;
    if (request.depth) return *request.depth;
    const bool bw = std::all_of(colours.begin(), colours.end(),
                                [](uint32_t c) { return is_black_or_white(c); });
    return automatic_depth_for_colours(colours.size(), bw);
}

// How many colours an exact palette may hold for the request.
size_t exact_limit(const DepthRequest& request) {
    // Two colours for a fitted pair, 16 for 4 bits, 256 for 8 bits. In plan_in_memory a request
    // for 24 bits has been settled before this is called.
    if (request.fittedPair) return capacity(1);
    return request.depth ? capacity(*request.depth) : kExactPaletteColours;
}

std::string exact_reason(int depth, size_t colours) {
    return std::to_string(depth) + (depth == 1 ? " bit: " : " bits: ") + std::to_string(colours) +
           " colours, exact palette";
}

std::vector<Rgb> first_entries(const std::vector<Rgb>& palette, int depth) {
    // Cuts the palette to what the depth can address and does not pad a short one: 200 entries at
    // 4 bits become 16, and 3 entries stay 3.
    std::vector<Rgb> out(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                palette.size(), capacity(depth))));
    return out;
}

// 8-bit pages list their colours most used first (see colour_count.h);
// smaller depths in colour order, so that black comes first on a
// black-and-white page.
std::vector<uint32_t> palette_order(const ColourCounter& counter, int depth) {
    // The same order must go to the palette and to take_index, or the pixels would point at the
    // wrong colours.
    return depth == 8 ? counter.by_frequency() : counter.by_value();
}

}  // namespace

// Reads rows as RGB, so the source must be true colour. It stops at the first row that goes over
// the limit, and in either case the source is used up: converting needs a fresh reading.
std::optional<ColourCounter> count_colours(RowSource& source, const DepthRequest& request) {
    const ImageHeader& h = source.header();
    const size_t limit = exact_limit(request);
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

SavePlan plan_counted(RowSource& second, ColourCounter counted, const DepthRequest& request,
                      const std::string& name) {
    SavePlan plan;
    plan.fromTruecolor = true;
    // Depth comes first because the order of the palette depends on it.
    plan.depth = exact_depth(request, counted.by_value());
    plan.reason = exact_reason(plan.depth, counted.size());
    const std::vector<uint32_t> order = palette_order(counted, plan.depth);
    plan.palette = sorted_palette(order);
    // take_index empties the counter's map, so it comes last, after the size and the order have
    // been taken.
    plan.rows = std::make_unique<CountedPalette>(second, counted.take_index(order), name);
    return plan;
}

// Reads no rows itself, so when it returns nothing the source is still at its start for another
// plan.
std::optional<SavePlan> plan_streaming(RowSource& source, const DepthRequest& request,
                                       const std::string& name) {
    const ImageHeader& h = source.header();
    const std::optional<int> depth = request.depth;
    SavePlan plan;
    plan.fromTruecolor = !h.indexed();
    switch (plan_fixed_depth(request, plan)) {
        case FixedPlan::TrueColour: plan.rows = std::make_unique<ToTrueColor>(source); return plan;
        case FixedPlan::BlackWhite:
            plan.rows = std::make_unique<BlackWhiteRows>(source, request.dither);
            return plan;
        case FixedPlan::None: break;
    }
    // True colour has to be counted first, and a fitted pair depends on the colours in use;
    // neither can be told from the header.
    if (request.fittedPair || !h.indexed()) return std::nullopt;
    if (!depth) {
        // A made-up palette (grey levels) decides the depth only when it is
        // black and white (PBM): otherwise the levels in use decide.
        plan.depth = palette_depth(h.palette);
        const bool bw = plan.depth == 1;
        if (!h.nativePalette && !bw) return std::nullopt;
        plan.reason = bw ? "1 bit: black and white only"
                         : "8 bits: the source's palette of " + std::to_string(h.palette.size()) +
                               " colours, indices kept";
    } else {
        // The whole palette must fit, as the indices in use are unknown here. With 20 entries, 8
        // bits are accepted, while 4 bits return nothing and leave it to a plan that sees the
        // pixels.
        if (*depth < depth_for_colours(h.palette.size())) return std::nullopt;
        plan.depth = *depth;
        plan.reason =
            std::to_string(*depth) + " bits, as asked: the source's palette, indices kept";
    }
    plan.palette = first_entries(h.palette, plan.depth);
    // Indices past the palette can still turn up in the file; the converter throws for those that
    // the depth cannot hold.
    plan.rows = std::make_unique<KeepIndices>(source, plan.depth, name);
    return plan;
}

// Tries the plans from the most faithful to the least: fixed by the request, own indices kept,
// exact palette, then 24 bits if the depth is free or reduced colours if it is not. `image` must
// outlive the plan in all cases but the last, where the plan owns its indices.
SavePlan plan_in_memory(const Image& image, const DepthRequest& request, unsigned threads,
                        const std::string& name) {
    const ImageHeader& h = image.header;
    const std::optional<int> depth = request.depth;
    SavePlan plan;
    plan.fromTruecolor = !h.indexed();
    switch (plan_fixed_depth(request, plan)) {
        case FixedPlan::TrueColour:
            plan.rows = std::make_unique<OwnedImageSource>(image, kTrueColorDepth, name);
            return plan;
        case FixedPlan::BlackWhite:
            plan.rows = std::make_unique<OwnedImageSource>(image, request.dither);
            return plan;
        case FixedPlan::None: break;
    }

    // A palette of its own: keep every index as it is if they all fit.
    if (h.indexed() && h.nativePalette) {
        int fits = 8;
        if (request.fittedPair) {
            // 0 stands for "cannot be kept" and sends the image on to the exact palette, where a
            // longer palette may still turn out to use two colours.
            fits = h.palette.size() <= 2 ? 1 : 0;
        } else if (depth) {
            fits = *depth;
        } else {
            fits = palette_depth(h.palette);
        }
        // The highest index in use decides, not the palette's size: 200 entries of which the image
        // uses 0 to 12 can be kept at 4 bits, which plan_streaming has to refuse.
        if (fits > 0 && max_index(image) < static_cast<int>(capacity(fits))) {
            plan.depth = fits;
            plan.palette = first_entries(h.palette, fits);
            plan.reason = std::to_string(fits) + (fits == 1 ? " bit" : " bits") +
                          ": the source's palette of " + std::to_string(h.palette.size()) +
                          " colours, indices kept";
            plan.rows = std::make_unique<OwnedImageSource>(image, fits, name);
            return plan;
        }
    }

    // As many colours as the depth holds: an exact palette.
    const size_t limit = exact_limit(request);
    if (!h.indexed()) {
        ColourCounter counter;
        bool fits = true;
        // Stops at the first row that fails, because the counts are incomplete from there on and
        // are thrown away.
        for (int32_t y = 0; y < h.height && fits; ++y) {
            fits = counter.add_row(image.row(y), static_cast<size_t>(h.width), limit);
        }
        if (fits) {
            plan.depth = exact_depth(request, counter.by_value());
            plan.reason = exact_reason(plan.depth, counter.size());
            const std::vector<uint32_t> order = palette_order(counter, plan.depth);
            plan.palette = sorted_palette(order);
            // The map moves into the converter after being renumbered to `order`, the same list
            // that the palette was made from.
            plan.rows = std::make_unique<ExactPalette>(image, counter.take_index(order));
            return plan;
        }
    } else if (auto colours = distinct_colours(image, limit)) {
        // Sorted, so that black comes first in a black-and-white page.
        std::vector<uint32_t> sorted = colours->colours();
        std::sort(sorted.begin(), sorted.end());
        // May come out smaller than the source's depth, since only colours in use are counted.
        plan.depth = exact_depth(request, sorted);
        plan.reason = exact_reason(plan.depth, sorted.size());
        plan.palette = sorted_palette(sorted);
        // Indices the image does not use keep 0.
        std::array<uint8_t, 256> table{};
        for (size_t i = 0; i < table.size(); ++i) {
            const Rgb c = colour_of(h, i);
            const uint32_t key = pack_rgb(c.r, c.g, c.b);
            // An unused index may have a colour that is not in the new palette, so the search
            // guards the lookup.
            if (std::binary_search(sorted.begin(), sorted.end(), key)) {
                // Equal colours share one new index. If the image uses 5 for white and 9 for
                // black, the sorted palette is black, white, so 9 becomes 0 and 5 becomes 1.
                table[i] = colours->index_of(key);
            }
        }
        plan.rows = std::make_unique<RemapIndices>(image, table);
        return plan;
    }

    // With no depth asked for, going to 24 bits keeps the colours, so nothing is reduced unless
    // the request fixes a depth.
    if (!depth && !request.fittedPair) {
        plan.depth = kTrueColorDepth;
        plan.reason = "24 bits: more than 256 colours";
        plan.rows = std::make_unique<OwnedImageSource>(image, kTrueColorDepth, name);
        return plan;
    }
    // The depth is known to be set here, because a request with neither a depth nor a fitted pair
    // has returned above.
    const int target = request.fittedPair ? 1 : *depth;
    plan.depth = target;
    Quantized reduced =
        quantize(image, static_cast<int>(capacity(target)), request.dither, threads, name);
    // The reason below counts the colours in plan.palette, since `reduced` has given its palette
    // away; the quantizer may return fewer than it was allowed.
    plan.palette = std::move(reduced.palette);
    plan.reduced = true;
    plan.reason = std::to_string(target) + (target == 1 ? " bit: " : " bits: ") +
                  "colours reduced to " + std::to_string(plan.palette.size()) +
                  (request.dither == Dither::FloydSteinberg ? ", Floyd-Steinberg dithered"
                                                            : ", not dithered");
    // The plane already holds one finished index per pixel, dithering included, so its rows are
    // just copied out.
    plan.rows = std::make_unique<PlaneRows>(std::move(reduced.indices), h.width);
    return plan;
}

}  // namespace pcxflt::convert
