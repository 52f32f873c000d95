// Incremental loading for GdkPixbufLoader. The caller's thread appends
// bytes to a file in memory and walks the run-length codes; a decoder
// thread runs fltLoad on the growing file and waits, before each row,
// until the bytes that row makes the module read are there
// (page_stream.h). The module takes a page's end once, when fltLoad starts
// (the next listed page of a DCX file, or the file's size), and reads no
// byte at or past it; so while bytes arrive the file is held at the
// largest length the format allows, its missing bytes reading as zeros
// that the gate keeps the decoder from, and cut to the bytes that came at
// stop, before the decoder may read on: a file that ends early then ends
// its page in rows of zeros, as the whole-file load does. Rows are
// announced with area-updated on the caller's thread, in load_increment
// and stop. 8-bit pages need the palette at the page's end before their
// first row, so they (and pages of stored lines) are decoded at stop.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loader_parts.h"
#include "page_stream.h"
#include "pixbuf_pages.h"
#include "scratch_file.h"

namespace pcxflt::desktop {
namespace {

// The state of one GdkPixbufLoader's load.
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
    // Where the file system will not hold the length, the page waits for stop.
    std::string why;
    if (!load->bytes.hold_length(kMaxFileBytes, &why)) return;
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

}  // namespace

gpointer begin_load(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                    GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    const FilterModule* module = loader_module(error);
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
        // The file's end, before the decoder may take the bytes near it.
        std::string why;
        if (ok && !load->bytes.cut_to_size(&why)) {
            ok = fail_load(load, error, fail(Failure::Io, why));
        }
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

}  // namespace pcxflt::desktop
