// Printable names of the status codes, for tests and hosts.
#pragma once

#include <cstdint>
#include <string_view>

#include "pcxflt/host.h"

namespace pcxflt {

// Turns a status code into the spelling of its constant through one switch, also at compile time;
// the views refer to string literals, so they stay valid for the whole program.
[[nodiscard]] constexpr std::string_view status_name(int32_t status) {
    switch (status) {
        case STATUS_OK: return "STATUS_OK";
        case STATUS_NOT_PCX: return "STATUS_NOT_PCX";
        case ERR_NO_MEMORY: return "ERR_NO_MEMORY";
        case ERR_FILE_SEEK: return "ERR_FILE_SEEK";
        case ERR_FILE_WRITE: return "ERR_FILE_WRITE";
        case ERR_FILE_READ: return "ERR_FILE_READ";
        case ERR_NO_FILE_NAME: return "ERR_NO_FILE_NAME";
        case ERR_FILE_FORMAT: return "ERR_FILE_FORMAT";
        case ERR_FILE_OPEN: return "ERR_FILE_OPEN";
        case ERR_FILE_CREATE: return "ERR_FILE_CREATE";
        case ERR_BITS_PER_PIXEL: return "ERR_BITS_PER_PIXEL";
        case ERR_PAGE_RANGE: return "ERR_PAGE_RANGE";
        case ERR_NOT_MULTIPAGE: return "ERR_NOT_MULTIPAGE";
        // Values without a case above share this text, which drops the number; a newly added code
        // reads so until it gets its own case.
        default: return "host result";
    }
}

}  // namespace pcxflt
