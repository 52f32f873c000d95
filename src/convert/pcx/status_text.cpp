// One sentence per status code.
#include "convert/pcx/status_text.h"

#include <cstring>

#include "pcxflt/host.h"

namespace pcxflt::convert {

// Turns a status into a fixed sentence and, where errno came with a failed file operation, into
// one that ends in the system's own reason. failure_text falls back on status_message when it has
// no errno, and for statuses that errno would not explain.
std::string status_message(int32_t status) {
    switch (status) {
        case STATUS_OK: return "success";
        case STATUS_NOT_PCX: return "not a PCX or DCX file (no PCX header where the page starts)";
        case ERR_NO_MEMORY: return "out of memory";
        case ERR_FILE_SEEK:
            return "could not move to a position in the file (damaged or too large)";
        case ERR_FILE_WRITE:
            return "could not write the file (disk full, or the page directory is full)";
        case ERR_FILE_READ: return "could not read the page data being moved (file cut short?)";
        case ERR_NO_FILE_NAME: return "no file name was given";
        case ERR_FILE_FORMAT: return "not a valid PCX page (bad header or unsupported depth)";
        case ERR_FILE_OPEN: return "cannot open the file for reading";
        case ERR_FILE_CREATE: return "cannot create or open the file for writing";
        case ERR_BITS_PER_PIXEL: return "unsupported bit depth";
        case ERR_PAGE_RANGE: return "page number out of range, or the page directory is full";
        case ERR_NOT_MULTIPAGE: return "not a multi-page DCX file, or it holds a single page";
        case kHostStopped: return "stopped by pcxtool";
        // The number stays in the text, since nothing else here tells one unlisted result from
        // another.
        default: return "stopped by a host procedure (result " + std::to_string(status) + ")";
    }
}

std::string failure_text(int32_t status, int err) {
    // With err at 0 strerror would describe success, so the fixed sentence stands.
    if (err == 0) return status_message(status);
    // Copied into a string at once, because strerror may reuse its buffer on a later call.
    const std::string reason = std::strerror(err);
    switch (status) {
        case ERR_FILE_WRITE: return "could not write the file: " + reason;
        case ERR_FILE_READ: return "could not read the file: " + reason;
        case ERR_FILE_SEEK: return "could not move to a position in the file: " + reason;
        case ERR_FILE_OPEN: return "cannot open the file: " + reason;
        case ERR_FILE_CREATE: return "cannot create or open the file for writing: " + reason;
        // Beside other statuses errno may be left over from an unrelated call, so it is dropped.
        default: return status_message(status);
    }
}

}  // namespace pcxflt::convert
