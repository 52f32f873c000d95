// The multi-page branch of the save: placing a new page into a DCX file.
#pragma once

#include <cstdint>

#include "pcxflt/filter.h"

namespace pcxflt::filter {

// True when the save must place its page into a multi-page file rather
// than write a new single-page file: nPage above 1, CONVERT_APPEND, or a
// SAVE_REPLACE / SAVE_INSERT flag.
[[nodiscard]] bool wants_page_placement(const SaveRequest& request);

// Opens the file, enters the new page in its directory (turning a plain
// PCX file into a DCX file, or starting a new one) and leaves the handle at
// the end of the file, where the page is to be written. The request keeps
// the changes made to SaveFlags and nPage on every outcome.
// `pageBytes` is the most the page can take: a page that could end past
// the last offset HostSeek reaches is refused with ERR_FILE_SEEK before
// anything is written (with no file opened when even a file of only the
// 4100-byte directory block could not take it).
// Returns STATUS_OK with *handle open; ERR_FILE_CREATE, or ERR_FILE_SEEK
// for such a page, with no handle; or ERR_NO_MEMORY,
// ERR_FILE_SEEK, ERR_FILE_READ, ERR_FILE_WRITE with *handle still open (the
// save's clean-up closes it). Its own blocks are released on every path.
[[nodiscard]] int32_t PlacePage(SaveRequest* request, uint64_t pageBytes, int32_t* handle);

}  // namespace pcxflt::filter
