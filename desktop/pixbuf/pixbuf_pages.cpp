/*
 * Turns decoded PCX and DCX pages into RGB pixbufs, and a pixbuf into the view a save works from.
 * A whole load runs describe_page, new_page_pixbuf and load_into_pixbuf in that order, with one
 * PageInfo passed through them, because the sink refuses a page whose size differs from the
 * pixbuf's. The incremental loader calls the last two steps itself, so that it can hand out the
 * pixbuf before its rows arrive. Failures travel as an Outcome and become a GError in
 * set_pixbuf_error.
 */
#include "pixbuf_pages.h"

#include <cstdlib>
#include <cstring>

namespace pcxflt::desktop {
namespace {

// Holds a bare pointer into the pixbuf's pixels and a reference to rowDone, so the pixbuf and the
// function must both outlive the sink.
class PixbufSink final : public RowSink {
  public:
    PixbufSink(GdkPixbuf* pixbuf, const std::function<bool(int32_t)>& rowDone)
        : pixels_(gdk_pixbuf_get_pixels(pixbuf)),
          stride_(gdk_pixbuf_get_rowstride(pixbuf)),
          width_(gdk_pixbuf_get_width(pixbuf)),
          height_(gdk_pixbuf_get_height(pixbuf)),
          rowDone_(rowDone) {}

    // The size check keeps row() inside the pixbuf: row() copies width_ pixels without looking at
    // the page again. The palette is copied because row() needs it after this call.
    bool begin(const PageInfo& info, const std::array<Rgb, 256>& palette, int32_t) override {
        if (info.width != width_ || info.height != height_) return false;
        indexed_ = info.indexed();
        palette_ = palette;
        return true;
    }

    bool row(int32_t y, const uint8_t* pixels) override {
        if (y < 0 || y >= height_) return false;
        // Both factors are widened before the multiplication, as an int product could overflow on
        // a large image.
        uint8_t* out = pixels_ + static_cast<size_t>(y) * static_cast<size_t>(stride_);
        if (indexed_) {
            for (int32_t x = 0; x < width_; ++x, out += 3) {
                // The index is one byte and the table has 256 entries, so no pixel value can fall
                // outside it.
                const Rgb& c = palette_[pixels[x]];
                out[0] = c.r;
                out[1] = c.g;
                out[2] = c.b;
            }
        } else {
            std::memcpy(out, pixels, static_cast<size_t>(width_) * 3);
        }
        // An empty function means nobody listens, and the load goes on.
        return !rowDone_ || rowDone_(y);
    }

    [[nodiscard]] std::string stop_reason() const override {
        return "the page does not match the image prepared for it";
    }

  private:
    guchar* pixels_;
    int stride_;
    int32_t width_;
    int32_t height_;
    bool indexed_ = false;
    std::array<Rgb, 256> palette_{};
    const std::function<bool(int32_t)>& rowDone_;
};

// Gives 0 when the option is missing or not within 1 to 65535: "300" gives 300, "70000" and "abc"
// give 0.
int32_t option_int(GdkPixbuf* pixbuf, const char* key) {
    const gchar* value = gdk_pixbuf_get_option(pixbuf, key);
    if (value == nullptr) return 0;
    const long n = std::strtol(value, nullptr, 10);
    return n > 0 && n < 65536 ? static_cast<int32_t>(n) : 0;
}

}  // namespace

void set_pixbuf_error(GError** error, const Outcome& outcome) {
    GdkPixbufError code = GDK_PIXBUF_ERROR_FAILED;
    switch (outcome.failure) {
        case Failure::NotPcx: code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE; break;
        case Failure::Corrupt: code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE; break;
        case Failure::TooLarge:
        case Failure::NoMemory: code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY; break;
        case Failure::BadOption: code = GDK_PIXBUF_ERROR_BAD_OPTION; break;
        case Failure::Io:
        case Failure::None: code = GDK_PIXBUF_ERROR_FAILED; break;
    }
    g_set_error(error, GDK_PIXBUF_ERROR, code, "PCX: %s", outcome.message.c_str());
}

GdkPixbuf* new_page_pixbuf(const PageInfo& info) {
    // Zeroed storage (black until rows arrive, and never old heap contents)
    // from calloc, which for large images takes fresh pages from the system
    // without writing them: the decoder's rows are their first touch.
    const gsize stride = (static_cast<gsize>(info.width) * 3 + 3) & ~gsize{3};
    // The stride is rounded up to 4 bytes: a width of 5 needs 15 bytes and gets 16. The _n form
    // returns null when height times stride overflows.
    auto* pixels = static_cast<guchar*>(g_try_malloc0_n(static_cast<gsize>(info.height), stride));
    if (pixels == nullptr) return nullptr;
    // From here the pixbuf owns the storage, and the lambda frees it with the last reference.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        pixels, GDK_COLORSPACE_RGB, FALSE, 8, info.width, info.height, static_cast<int>(stride),
        [](guchar* data, gpointer) { g_free(data); }, nullptr);
    // No pixbuf took the storage over, so it is freed by hand.
    if (pixbuf == nullptr) {
        g_free(pixels);
        return nullptr;
    }
    if (info.xDpi > 0 && info.yDpi > 0) {
        const std::string x = std::to_string(info.xDpi);
        const std::string y = std::to_string(info.yDpi);
        gdk_pixbuf_set_option(pixbuf, "x-dpi", x.c_str());
        gdk_pixbuf_set_option(pixbuf, "y-dpi", y.c_str());
    }
    // The count is set for a single page too; only "multipage" depends on there being more.
    const std::string count = std::to_string(info.pageCount);
    gdk_pixbuf_set_option(pixbuf, "page-count", count.c_str());
    if (info.pageCount > 1) gdk_pixbuf_set_option(pixbuf, "multipage", "yes");
    return pixbuf;
}

Outcome load_into_pixbuf(const FilterModule& module, const std::string& path, const PageInfo& info,
                         GdkPixbuf* pixbuf, const std::function<bool(int32_t)>& rowDone) {
    PixbufSink sink(pixbuf, rowDone);
    return load_page(module, path, info, sink);
}

GdkPixbuf* load_page_pixbuf(const FilterModule& module, const std::string& path, uint32_t page,
                            GError** error) {
    PageInfo info;
    Outcome outcome = describe_page(module, path, page, &info);
    if (!outcome.ok()) {
        set_pixbuf_error(error, outcome);
        return nullptr;
    }
    GdkPixbuf* pixbuf = new_page_pixbuf(info);
    if (pixbuf == nullptr) {
        set_pixbuf_error(error, fail(Failure::NoMemory, "not enough memory for the image"));
        return nullptr;
    }
    // The empty function stands for no row callback. A failure after some rows drops the partly
    // filled pixbuf.
    outcome = load_into_pixbuf(module, path, info, pixbuf, {});
    if (!outcome.ok()) {
        g_object_unref(pixbuf);
        set_pixbuf_error(error, outcome);
        return nullptr;
    }
    return pixbuf;
}

// Copies no pixels: the view points into the pixbuf, which must stay alive and unchanged until the
// save is done.
PictureView picture_of(GdkPixbuf* pixbuf) {
    PictureView view;
    view.width = gdk_pixbuf_get_width(pixbuf);
    view.height = gdk_pixbuf_get_height(pixbuf);
    view.pixels = gdk_pixbuf_read_pixels(pixbuf);
    view.stride = gdk_pixbuf_get_rowstride(pixbuf);
    view.channels = gdk_pixbuf_get_n_channels(pixbuf);
    view.xDpi = option_int(pixbuf, "x-dpi");
    view.yDpi = option_int(pixbuf, "y-dpi");
    return view;
}

}  // namespace pcxflt::desktop
