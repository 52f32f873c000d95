// The gdk-pixbuf loader for PCX and DCX: libpixbufloader-pcxflt.so. It
// describes and decodes pages through the filter module (loaded with
// dlopen from the install's <libdir>/pcxflt, or $PCXFLT_MODULE) and saves
// pixbufs as PCX through libpcxhost's ready conversion procedures.
//
// Whole-file loads read the caller's open file by its descriptor. An
// incremental load (GdkPixbufLoader) keeps the bytes in a file in memory:
// as soon as a page's header (and a DCX file's directory) has arrived it
// checks the pixel limit and hands out the prepared pixbuf, then decodes
// rows on a thread of its own as their bytes arrive, each announced with
// an area update. An 8-bit page needs the palette at its end before its
// first row, so it (and a page of stored lines) is decoded at stop.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "page_stream.h"
#include "pixbuf_pages.h"
#include "scratch_file.h"

#ifndef PCXFLT_DESKTOP_MODULE_FROM_ADAPTER
#define PCXFLT_DESKTOP_MODULE_FROM_ADAPTER ""
#endif
#ifndef PCXFLT_DESKTOP_MODULE_INSTALLED
#define PCXFLT_DESKTOP_MODULE_INSTALLED ""
#endif

namespace pcxflt::desktop {
namespace {

const FilterModule* module_or_error(GError** error) {
    std::string why;
    const FilterModule* module =
        filter_module(PCXFLT_DESKTOP_MODULE_FROM_ADAPTER, PCXFLT_DESKTOP_MODULE_INSTALLED, &why);
    if (module == nullptr)
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s", why.c_str());
    return module;
}

// ---- whole-file load ----

GdkPixbuf* load_file(FILE* file, GError** error) {
    const FilterModule* module = module_or_error(error);
    if (module == nullptr) return nullptr;
    // The module opens files by name: the caller's open file has one here.
    const std::string name = "/proc/self/fd/" + std::to_string(fileno(file));
    return load_page_pixbuf(*module, name, 1, error);
}

// ---- incremental load ----

// The state of one GdkPixbufLoader's load. The caller's thread appends
// bytes and walks the codes; a decoder thread runs fltLoad on the growing
// file and waits, before each row, until the bytes that row makes the
// module read are there (page_stream.h). Rows are announced with
// area-updated on the caller's thread, in load_increment and stop.
struct IncrementalLoad {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;
    const FilterModule* module = nullptr;
    ScratchFile bytes;
    uint8_t head[8] = {};  // the first bytes, to tell when a page can be described
    PageInfo info;
    GdkPixbuf* pixbuf = nullptr;  // ours until stop; the loader takes its own reference
    bool failed = false;
    int32_t announced = 0;  // rows handed to updatedFunc

    std::optional<RowExtents> extents;  // while the page streams; the caller's thread's

    // Shared with the decoder thread, under `lock`.
    std::mutex lock;
    std::condition_variable changed;
    int32_t readyRows = 0;  // rows whose bytes, and a read size more, are in
    bool complete = false;  // stop: no more bytes come
    bool abandon = false;   // stop after a failure: end the decode
    int32_t decoded = 0;    // rows in the pixbuf
    bool finished = false;
    Outcome outcome;
    std::thread decoder;

    ~IncrementalLoad() {
        if (decoder.joinable()) {
            {
                const std::lock_guard<std::mutex> hold(lock);
                abandon = true;
            }
            changed.notify_all();
            decoder.join();
        }
        if (pixbuf != nullptr) g_object_unref(pixbuf);
    }

    // Whether the module may decode row `row` now (the lock is held).
    [[nodiscard]] bool row_ready(int32_t row) const {
        return complete || abandon || row < readyRows;
    }

    // On the caller's thread: the rows the bytes so far let the module decode.
    [[nodiscard]] int32_t rows_ready(int32_t from) const {
        int32_t rows = from;
        while (rows < extents->rows_complete() &&
               extents->row_end(rows) + uint64_t{kLoadReadSize} <= bytes.size()) {
            ++rows;
        }
        return rows;
    }

    // On the decoder thread: false ends the load.
    bool wait_for_row(int32_t row) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return row_ready(row); });
        return !abandon;
    }
};

// A row sink for the decoder thread: the pixbuf's row, then the wait for
// the bytes of the next.
void decode_page(IncrementalLoad* load) {
    Outcome outcome;
    if (load->wait_for_row(0)) {
        const int32_t height = load->info.height;
        const std::function<bool(int32_t)> rowDone = [load, height](int32_t y) {
            {
                const std::lock_guard<std::mutex> hold(load->lock);
                load->decoded = y + 1;
            }
            load->changed.notify_all();
            return y + 1 == height || load->wait_for_row(y + 1);
        };
        outcome =
            load_into_pixbuf(*load->module, load->bytes.name(), load->info, load->pixbuf, rowDone);
    }
    {
        const std::lock_guard<std::mutex> hold(load->lock);
        load->outcome = outcome;
        load->finished = true;
    }
    load->changed.notify_all();
}

bool fail_load(IncrementalLoad* load, GError** error, const Outcome& outcome) {
    load->failed = true;
    set_pixbuf_error(error, outcome);
    return false;
}

// Hands the rows decoded since the last call to updatedFunc.
void announce_rows(IncrementalLoad* load) {
    int32_t decoded = 0;
    {
        const std::lock_guard<std::mutex> hold(load->lock);
        decoded = load->decoded;
    }
    if (load->updatedFunc != nullptr && decoded > load->announced) {
        load->updatedFunc(load->pixbuf, 0, load->announced, load->info.width,
                          decoded - load->announced, load->userData);
    }
    load->announced = decoded;
}

// Starts decoding while bytes still arrive, for pages that allow it; the
// others are decoded at stop.
void start_decoder(IncrementalLoad* load) {
    uint8_t header[128] = {};
    const uint64_t pageStart = load->bytes.size() >= 8 ? first_page_offset(load->head) : 0;
    if (load->bytes.read_at(pageStart, header, sizeof header) != sizeof header) return;
    const std::optional<PageStreamPlan> plan = plan_page_stream(header, pageStart);
    if (!plan) return;
    load->extents.emplace(*plan);
    // The codes that arrived before the page was described.
    std::vector<uint8_t> block(256 * 1024);
    for (uint64_t at = plan->dataStart; at < load->bytes.size();) {
        const size_t n = load->bytes.read_at(at, block.data(), block.size());
        if (n == 0) break;
        load->extents->feed(at, block.data(), n);
        at += n;
    }
    load->readyRows = load->rows_ready(0);
    load->decoder = std::thread(decode_page, load);
}

// Describes page 1 and hands out its pixbuf: once enough has arrived, or
// at stop with whatever has.
bool prepare(IncrementalLoad* load, bool complete, GError** error) {
    if (load->pixbuf != nullptr) return true;
    const uint64_t have = load->bytes.size();
    const size_t headSize =
        have < sizeof(load->head) ? static_cast<size_t>(have) : sizeof(load->head);
    if (!complete && have < bytes_to_describe(load->head, headSize)) return true;
    Outcome outcome = describe_page(*load->module, load->bytes.name(), 1, &load->info);
    if (!outcome.ok()) {
        if (complete && have < 128 && outcome.failure == Failure::NotPcx) {
            outcome = fail(Failure::Corrupt, "the file ends before its first page's header");
        }
        return fail_load(load, error, outcome);
    }
    int width = load->info.width;
    int height = load->info.height;
    if (load->sizeFunc != nullptr) {
        load->sizeFunc(&width, &height, load->userData);
        // A caller that only wanted the size asks for nothing more.
        if (width <= 0 || height <= 0) {
            return fail_load(load, error, fail(Failure::Io, "only the size was asked for"));
        }
    }
    load->pixbuf = new_page_pixbuf(load->info);
    if (load->pixbuf == nullptr) {
        return fail_load(load, error, fail(Failure::NoMemory, "not enough memory for the image"));
    }
    if (load->preparedFunc != nullptr) load->preparedFunc(load->pixbuf, nullptr, load->userData);
    if (!complete) start_decoder(load);
    return true;
}

gpointer begin_load(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                    GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    const FilterModule* module = module_or_error(error);
    if (module == nullptr) return nullptr;
    auto* load = new (std::nothrow) IncrementalLoad;
    if (load == nullptr) {
        set_pixbuf_error(error, fail(Failure::NoMemory, "out of memory"));
        return nullptr;
    }
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->userData = userData;
    load->module = module;
    std::string why;
    if (!load->bytes.create(&why)) {
        delete load;
        set_pixbuf_error(error, fail(Failure::Io, why));
        return nullptr;
    }
    return load;
}

gboolean load_increment(gpointer context, const guchar* buffer, guint size, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    if (load->failed) return FALSE;
    const uint64_t before = load->bytes.size();
    std::string why;
    if (!load->bytes.append(buffer, size, &why)) {
        return fail_load(load, error, fail(Failure::TooLarge, why));
    }
    for (uint64_t i = before; i < sizeof(load->head) && i < before + size; ++i) {
        load->head[i] = buffer[i - before];
    }
    if (load->pixbuf == nullptr) return prepare(load, false, error) ? TRUE : FALSE;
    if (load->decoder.joinable()) {
        load->extents->feed(before, buffer, size);
        int32_t ready = 0;
        {
            const std::lock_guard<std::mutex> hold(load->lock);
            ready = load->readyRows;
        }
        const int32_t now = load->rows_ready(ready);
        if (now > ready) {
            {
                const std::lock_guard<std::mutex> hold(load->lock);
                load->readyRows = now;
            }
            load->changed.notify_all();
        }
        announce_rows(load);
    }
    return TRUE;
}

gboolean stop_load(gpointer context, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    bool ok = !load->failed && prepare(load, true, error);
    if (load->decoder.joinable()) {
        {
            const std::lock_guard<std::mutex> hold(load->lock);
            load->complete = true;
            load->abandon = !ok;
        }
        load->changed.notify_all();
        load->decoder.join();
        if (ok) announce_rows(load);
        if (ok && !load->outcome.ok()) ok = fail_load(load, error, load->outcome);
    } else if (ok) {
        const std::function<bool(int32_t)> announce = [load](int32_t y) {
            if (load->updatedFunc != nullptr) {
                load->updatedFunc(load->pixbuf, 0, y, load->info.width, 1, load->userData);
            }
            return true;
        };
        const Outcome outcome =
            load_into_pixbuf(*load->module, load->bytes.name(), load->info, load->pixbuf, announce);
        if (!outcome.ok()) ok = fail_load(load, error, outcome);
    }
    delete load;
    return ok ? TRUE : FALSE;
}

// ---- saving ----

bool parse_options(gchar** keys, gchar** values, int32_t* depth, PictureView* view,
                   GError** error) {
    for (int i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
        const std::string key = keys[i];
        const char* value = values[i];
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        const bool number = end != value && *end == '\0';
        if (key == "bits") {
            if (!number || (n != 1 && n != 4 && n != 8 && n != 24)) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "PCX bits must be 1, 4, 8 or 24, not '%s'", value);
                return false;
            }
            *depth = static_cast<int32_t>(n);
        } else if (key == "x-dpi" || key == "y-dpi") {
            if (!number || n <= 0 || n > 32767) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "PCX %s must be a number from 1 to 32767, not '%s'", keys[i], value);
                return false;
            }
            (key == "x-dpi" ? view->xDpi : view->yDpi) = static_cast<int32_t>(n);
        } else {
            g_warning("Unrecognized parameter (%s) passed to the PCX saver.", keys[i]);
        }
    }
    return true;
}

// Saves into a file in memory, then hands its bytes to `put`.
template <typename Put>
bool save_with(GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error, Put put) {
    const FilterModule* module = module_or_error(error);
    if (module == nullptr) return false;
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        set_pixbuf_error(error, fail(Failure::BadOption, "only 8-bit RGB pixbufs can be saved"));
        return false;
    }
    PictureView view = picture_of(pixbuf);
    int32_t depth = 0;
    if (!parse_options(keys, values, &depth, &view, error)) return false;
    ScratchFile file;
    std::string why;
    if (!file.create(&why)) {
        set_pixbuf_error(error, fail(Failure::Io, why));
        return false;
    }
    const Outcome outcome = save_page(*module, file.name(), view, depth, false);
    if (!outcome.ok() || !file.refresh_size()) {
        set_pixbuf_error(error,
                         outcome.ok() ? fail(Failure::Io, "the saved page is lost") : outcome);
        return false;
    }
    std::vector<uint8_t> block(256 * 1024);
    for (uint64_t at = 0; at < file.size();) {
        const size_t n = file.read_at(at, block.data(), block.size());
        if (n == 0 || !put(block.data(), n, error)) {
            if (error != nullptr && *error == nullptr) {
                set_pixbuf_error(error, fail(Failure::Io, "the saved page could not be written"));
            }
            return false;
        }
        at += n;
    }
    return true;
}

gboolean save_file(FILE* file, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
    return save_with(pixbuf, keys, values, error,
                     [file](const uint8_t* bytes, size_t n, GError**) {
                         return std::fwrite(bytes, 1, n, file) == n;
                     })
               ? TRUE
               : FALSE;
}

gboolean save_to_callback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf,
                          gchar** keys, gchar** values, GError** error) {
    return save_with(pixbuf, keys, values, error,
                     [saveFunc, userData](const uint8_t* bytes, size_t n, GError** err) {
                         return saveFunc(reinterpret_cast<const gchar*>(bytes), n, err, userData) !=
                                FALSE;
                     })
               ? TRUE
               : FALSE;
}

gboolean save_option_supported(const gchar* key) {
    return std::strcmp(key, "bits") == 0 || std::strcmp(key, "x-dpi") == 0 ||
                   std::strcmp(key, "y-dpi") == 0
               ? TRUE
               : FALSE;
}

// ---- what gdk-pixbuf reads of the loader ----

// A PCX header starts 0x0A, version 0 to 5, encoding 0 or 1 (the module
// reads every version it knows, and stored lines as well as runs), then
// bits per plane, never 0. In a mask ' ' is the byte itself, 'z' zero,
// 'n' any byte but zero.
GdkPixbufModulePattern kSignature[] = {
    {const_cast<char*>("\x0a\x05\x01x"), const_cast<char*>("   n"), 100},
    {const_cast<char*>("\x0a\x04\x01x"), const_cast<char*>("   n"), 100},
    {const_cast<char*>("\x0a\x03\x01x"), const_cast<char*>("   n"), 100},
    {const_cast<char*>("\x0a\x02\x01x"), const_cast<char*>("   n"), 100},
    {const_cast<char*>("\x0a\x01\x01x"), const_cast<char*>("   n"), 80},
    {const_cast<char*>("\x0ax\x01x"), const_cast<char*>(" z n"), 100},
    {const_cast<char*>("\x0a\x05xx"), const_cast<char*>("  zn"), 80},
    {const_cast<char*>("\x0a\x04xx"), const_cast<char*>("  zn"), 80},
    {const_cast<char*>("\x0a\x03xx"), const_cast<char*>("  zn"), 80},
    {const_cast<char*>("\x0a\x02xx"), const_cast<char*>("  zn"), 80},
    {const_cast<char*>("\x0axxx"), const_cast<char*>(" zzn"), 80},
    // The DCX magic 0x3ADE68B1, little-endian.
    {const_cast<char*>("\xb1\x68\xde\x3a"), const_cast<char*>("    "), 100},
    {nullptr, nullptr, 0},
};

gchar* kMimeTypes[] = {const_cast<gchar*>("image/x-pcx"),
                       const_cast<gchar*>("image/vnd.zbrush.pcx"),
                       const_cast<gchar*>("image/x-dcx"), nullptr};
gchar* kExtensions[] = {const_cast<gchar*>("pcx"), const_cast<gchar*>("dcx"), nullptr};

}  // namespace
}  // namespace pcxflt::desktop

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    using namespace pcxflt::desktop;
    module->load = load_file;
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
    module->save = save_file;
    module->save_to_callback = save_to_callback;
    module->is_save_option_supported = save_option_supported;
}

void fill_info(GdkPixbufFormat* info) {
    using namespace pcxflt::desktop;
    info->name = const_cast<gchar*>("pcx");
    info->signature = kSignature;
    info->description = const_cast<gchar*>("PCX and DCX images (pcxflt)");
    info->mime_types = kMimeTypes;
    info->extensions = kExtensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
