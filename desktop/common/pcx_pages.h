// What the desktop adapters do with PCX and DCX files, over the module's
// four entry points and libpcxhost only: describe a page, hand its rows
// over as indices or RGB, save a picture as a page. All that is PCX-specific
// in the adapters is here, so that it can move onto the shared conversion
// library as a whole; the toolkit code around it knows pixels and errors.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "filter_module.h"

namespace pcxflt::desktop {

// Why something failed, in the terms toolkits report.
enum class Failure {
    None,
    NotPcx,    // no PCX or DCX file, or a page of a kind nothing reads
    Corrupt,   // a PCX or DCX file whose data does not hold together
    TooLarge,  // more pixels than the pixel limit
    NoMemory,
    Io,
    BadOption,  // a save asked for something PCX cannot hold
};

struct Outcome {
    Failure failure = Failure::None;
    std::string message;
    [[nodiscard]] bool ok() const { return failure == Failure::None; }
};

[[nodiscard]] Outcome fail(Failure failure, std::string message);

// What a status of the module means, for a message.
[[nodiscard]] std::string status_message(int32_t status);

// The pixel limit: $PCXFLT_MAX_PIXELS when set to a positive number, else
// libpcxhost's HOST_DEFAULT_MAX_PIXELS. Checked before any pixel memory is
// taken, so a hostile header cannot make an application allocate gigabytes.
[[nodiscard]] uint64_t pixel_limit();

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

// One page as the module describes it.
struct PageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;  // of the rows the load hands over: 1, 2, 4, 8 or 24
    int32_t xDpi = 0;          // 0: the header gives none
    int32_t yDpi = 0;
    int32_t page = 1;       // the page described, from 1
    int32_t pageCount = 1;  // pages in the file
    [[nodiscard]] bool indexed() const { return bitsPerPixel <= 8; }
};

// Describes page `page` (from 1) of the named file without decoding it,
// and checks it against the pixel limit. A page past the last is a failure
// (NotPcx), not the last page.
[[nodiscard]] Outcome describe_page(const FilterModule& module, const std::string& path,
                                    uint32_t page, PageInfo* info);

// How many bytes of a file still arriving describe_page needs before it
// can tell anything, judged from `head`, the first bytes (up to 8): a PCX
// header's 128, or a DCX file's directory and the first page's header.
[[nodiscard]] uint64_t bytes_to_describe(const uint8_t* head, size_t headSize);

// Where page 1 starts: the first offset of a DCX directory, 0 for a PCX
// file. `head` holds the file's first 8 bytes.
[[nodiscard]] uint64_t first_page_offset(const uint8_t* head);

// The block size in which the module reads a page during load_page.
inline constexpr int32_t kLoadReadSize = 256 * 1024;

// Receives a page row by row, top row first.
class RowSink {
  public:
    virtual ~RowSink() = default;
    // Before the first row: the colours of an indexed page (count entries).
    virtual bool begin(const PageInfo& info, const std::array<Rgb, 256>& palette,
                       int32_t colours) = 0;
    // Row y: one index byte per pixel of an indexed page, or width RGB
    // triples. Valid during the call only. False stops the load.
    virtual bool row(int32_t y, const uint8_t* pixels) = 0;
    // Why the sink stopped, for the message.
    [[nodiscard]] virtual std::string stop_reason() const { return "the load was stopped"; }
};

// Decodes page `info.page` of the named file (described by describe_page)
// into `sink`. Memory holds one row, whatever the page's height.
[[nodiscard]] Outcome load_page(const FilterModule& module, const std::string& path,
                                const PageInfo& info, RowSink& sink);

// A picture in memory, for saving.
struct PictureView {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* pixels = nullptr;  // rows top first, `stride` bytes apart
    int64_t stride = 0;
    // 1: an index byte per pixel into `palette`; 3: RGB; 4: RGBA (alpha is
    // put onto white: PCX has none).
    int channels = 3;
    const Rgb* palette = nullptr;
    int32_t colours = 0;
    int32_t xDpi = 0;  // 0: written as 0, "not given"
    int32_t yDpi = 0;
};

// The depth a save takes when none is asked for, by the conversion
// library's rule (convert/raster/depth_policy.h): an indexed picture keeps
// its palette, at 1 bit when that is black and white, else at 8; other
// pictures take 1 bit for black and white alone, 8 bits for up to 256
// colours (an exact palette), else 24 bits.
[[nodiscard]] int32_t automatic_depth(const PictureView& picture);

// Saves `picture` at `depth` (1, 4, 8 or 24; 0 for automatic_depth) into
// the named file: a new single-page PCX file, or, with `addPage`, a page
// added at the end of the DCX file of that name (a PCX file there becomes
// a DCX file). Colours that do not fit the depth take the nearest colours
// of libpcxhost's standard palette; nothing is dithered.
[[nodiscard]] Outcome save_page(const FilterModule& module, const std::string& path,
                                const PictureView& picture, int32_t depth, bool addPage);

}  // namespace pcxflt::desktop
