// Page placement: the save's road into a multi-page file. The file is
// changed in place: page data never leaves it, a new page always goes to
// its end, and only the directory at offset 0 says which bytes are which
// page.
#include "filter/page_placement.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "filter/directory_block.h"
#include "filter/file_offsets.h"
#include "filter/page_placement_room.h"
#include "format/dcx_directory.h"
#include "format/limits.h"
#include "format/pcx_header.h"
#include "pcxflt/host.h"

namespace pcxflt::filter {
namespace {

using format::kDirectoryBlockSize;

constexpr uint32_t kPlacementBits = SAVE_REPLACE | SAVE_INSERT;

// A file that the probe names PCX, or that still holds a PCX or DCX start,
// is reopened with its bytes in place; only a missing, empty or foreign
// file is created, or cut to zero, and becomes a new DCX file.
constexpr uint32_t kOpenKeepPages = HOST_OPEN_BINARY | HOST_OPEN_KEEP | HOST_OPEN_READWRITE;
constexpr uint32_t kOpenNewFile =
    HOST_OPEN_BINARY | HOST_OPEN_TRUNCATE | HOST_OPEN_CREATE | HOST_OPEN_READWRITE;
// Opens a file whose kind the probe did not name without cutting it (and
// creates a missing one), so that its first bytes can be looked at.
constexpr uint32_t kOpenToLook = HOST_OPEN_BINARY | HOST_OPEN_CREATE | HOST_OPEN_READWRITE;
static_assert(kOpenKeepPages == 0x800A && kOpenNewFile == 0x8302 && kOpenToLook == 0x8102);

// Enough of the file's start for a page header, and so for the magic too.
constexpr uint32_t kLookSize = format::kHeaderSize;
static_assert(kLookSize >= sizeof(uint32_t));

// The host's own probe decides; the filter only trusts a success that
// names its format. The record is cleared so that a probe which reports
// success without filling it reads as "another format", never as garbage.
bool host_probes_pcx(const SaveRequest& request) {
    FileInfo info{};
    return request.InfoProc(request.pszFileName, &info, 0, 0) == STATUS_OK &&
           info.Format == FILE_PCX;
}

enum class Kind { Dcx, Pcx, Empty, Other };

// What the file's first bytes say. A read that fails or stops short of the
// bytes asked for tells nothing, and is a failure: taking such a file for
// foreign would cut its pages away.
int32_t look_at_start(int32_t handle, Kind* kind) {
    const int32_t size = HostSeek(handle, 0, HOST_SEEK_END);
    if (size < 0 || HostSeek(handle, 0, HOST_SEEK_SET) != 0) return ERR_FILE_SEEK;
    // Zeroed, so that a file shorter than the magic cannot pass for it.
    std::array<uint8_t, kLookSize> start{};
    const uint32_t want = std::min(static_cast<uint32_t>(size), kLookSize);
    if (HostRead(handle, start.data(), want) != static_cast<int32_t>(want)) return ERR_FILE_READ;
    if (size == 0) {
        *kind = Kind::Empty;
    } else if (format::has_dcx_magic(start.data())) {
        *kind = Kind::Dcx;
    } else if (format::starts_with_pcx_header(std::span(start.data(), want))) {
        *kind = Kind::Pcx;
    } else {
        *kind = Kind::Other;
    }
    return STATUS_OK;
}

// Opens the file that the page goes into. A file the host's probe calls
// PCX keeps its bytes. Otherwise the file is looked at before anything is
// cut: one that starts with the DCX magic is still a DCX file whose
// directory lists its pages, even when its page 1 is damaged or of a kind
// the probe does not know; one that starts with a PCX header is a plain
// PCX file that the probe cannot describe (four 8-bit planes, say), and
// its image becomes page 1 like any other; a new (empty) file is used as
// it is. Only a file that is none of these is emptied and rebuilt: a text
// file whose first byte happens to be 10 has no valid header behind it.
int32_t open_for_placement(const SaveRequest& request, int32_t* handle) {
    *handle = -1;
    // Without a name there is nothing to open. Without a probe the filter
    // cannot tell a plain PCX file from a foreign one, and guessing
    // "foreign" would cut its image away: refuse, leaving the file as it was.
    if (request.pszFileName == nullptr || request.InfoProc == nullptr) return ERR_FILE_CREATE;
    if (host_probes_pcx(request)) {
        *handle = HostOpen(request.pszFileName, kOpenKeepPages, HOST_PERM_READWRITE);
        return *handle < 0 ? ERR_FILE_CREATE : STATUS_OK;
    }
    const int32_t looked = HostOpen(request.pszFileName, kOpenToLook, HOST_PERM_READWRITE);
    if (looked < 0) return ERR_FILE_CREATE;
    Kind kind = Kind::Other;
    const int32_t status = look_at_start(looked, &kind);
    if (status != STATUS_OK || kind != Kind::Other) {
        // The save's clean-up closes it.
        *handle = looked;
        return status;
    }
    HostClose(looked);
    *handle = HostOpen(request.pszFileName, kOpenNewFile, HOST_PERM_READWRITE);
    return *handle < 0 ? ERR_FILE_CREATE : STATUS_OK;
}

struct ListedPages {
    uint32_t count;  // listed pages, 0 to 1023
    uint32_t first;  // where page data begins, at most 4100
};

ListedPages read_listed_pages(uint8_t* block, uint32_t size) {
    if (format::has_dcx_magic(block)) {
        const uint32_t count = format::count_pages(block);
        // An empty list leaves room only for its own 8 bytes.
        const uint32_t first =
            format::lowest_page_offset(block, count, format::directory_length(0));
        // Every directory fits in 4100 bytes: data from there on never moves.
        return {count, std::min(first, kDirectoryBlockSize)};
    }
    // A plain PCX file is page 1 at offset 0; an empty (new) file has no
    // page. The directory is built afresh from zeros.
    std::memset(block, 0, kDirectoryBlockSize);
    return {size > 0 ? 1u : 0u, 0};
}

// The magic and the new list. `page` is within 1..count when a placement
// bit is still set; replacing is tested before inserting.
void enter_page(uint8_t* block, uint32_t count, uint32_t saveFlags, uint32_t page,
                uint32_t offset) {
    format::set_directory_word(block, 0, DCX_MAGIC);
    if ((saveFlags & SAVE_REPLACE) != 0) {
        format::replace_entry(block, count, page, offset);
    } else if ((saveFlags & SAVE_INSERT) != 0) {
        format::insert_entry(block, count, page, offset);
    } else {
        format::append_entry(block, count, offset);
    }
}

// Steps on the open file with the directory block; `*pageOffset` is where
// the save is to write the page. Never releases the block.
int32_t update_directory(SaveRequest* request, int32_t handle, uint8_t* block, uint64_t pageBytes,
                         uint32_t* pageOffset) {
    // One read of the whole block. A file shorter than the block reads as if
    // padded with zeros; but a read that fails or stops early in a longer
    // file would make a DCX file look plain, and its directory would then
    // be moved up and listed as page 1. So the read must start at offset 0
    // and bring the whole block, or the whole file when it is shorter.
    const DirectoryRead read = read_directory_block(handle, block, ShortRead::Ends);
    if (read.seek != 0) return ERR_FILE_SEEK;
    // The file's length becomes the new page's offset: a failed seek must
    // not end up in the directory as 0xFFFFFFFF.
    const int32_t end = HostSeek(handle, 0, HOST_SEEK_END);
    if (end < 0) return ERR_FILE_SEEK;
    auto size = static_cast<uint32_t>(end);
    if (read.bytes != static_cast<int32_t>(std::min(size, kDirectoryBlockSize)))
        return ERR_FILE_READ;

    const ListedPages pages = read_listed_pages(block, size);
    // Lenient: replacing or inserting past the last page appends the page
    // as the next one; the request's nPage keeps its value.
    if (request->nPage > static_cast<int32_t>(pages.count)) request->SaveFlags &= ~kPlacementBits;
    const bool replace = (request->SaveFlags & SAVE_REPLACE) != 0;
    // A full directory has room only for a replacement; refuse before
    // anything is written.
    if (pages.count == format::kMaxPages && !replace) return ERR_FILE_WRITE;

    // count <= 1023 keeps this at most 4100.
    const uint32_t dirLen = format::directory_length(replace ? pages.count : pages.count + 1);
    const bool roomNeeded = pages.first < dirLen;

    // Where the page will start, and whether all of it stays within reach
    // of HostSeek, known before any byte moves or the directory is written.
    const uint64_t grown = roomNeeded ? size_after_room(pages.first, size) : size;
    if (std::max<uint64_t>(grown, dirLen) + pageBytes > kMaxFileOffset) return ERR_FILE_SEEK;

    if (roomNeeded) {
        const int32_t status = make_directory_room(handle, pages.first, block, pages.count, &size);
        if (status != STATUS_OK) return status;
    }

    // A file shorter than its new directory (its entries all point past its
    // end) grows to dirLen with the directory write; the page goes there.
    const uint32_t offset = std::max(size, dirLen);
    enter_page(block, pages.count, request->SaveFlags, static_cast<uint32_t>(request->nPage),
               offset);
    // Written anywhere but offset 0, the directory would land on page data.
    if (HostSeek(handle, 0, HOST_SEEK_SET) != 0) return ERR_FILE_SEEK;
    if (HostWrite(handle, block, dirLen) != static_cast<int32_t>(dirLen)) return ERR_FILE_WRITE;
    *pageOffset = offset;
    return STATUS_OK;
}

}  // namespace

bool wants_page_placement(const SaveRequest& request) {
    return request.nPage > 1 || (request.ConvertOptions.Flags & CONVERT_APPEND) != 0 ||
           (request.SaveFlags & (SAVE_REPLACE | SAVE_INSERT)) != 0;
}

int32_t PlacePage(SaveRequest* request, uint64_t pageBytes, int32_t* handle) {
    // Appending wins: the page goes last, whatever the placement bits say.
    if ((request->ConvertOptions.Flags & CONVERT_APPEND) != 0) {
        request->SaveFlags &= ~kPlacementBits;
    }
    // Pages go at 4100 (behind a whole directory block) or further in all
    // but odd foreign files: a page that could not end within reach of
    // HostSeek even at 4100 is refused before any file is opened, created
    // or cut.
    if (kDirectoryBlockSize + pageBytes > kMaxFileOffset) {
        *handle = -1;
        return ERR_FILE_SEEK;
    }
    if (const int32_t opened = open_for_placement(*request, handle); opened != STATUS_OK) {
        return opened;
    }
    // Lenient: page 0 (or below) is taken as page 1.
    if (request->nPage < 1) request->nPage = 1;

    auto* block = static_cast<uint8_t*>(HostAlloc(kDirectoryBlockSize));
    if (block == nullptr) return ERR_NO_MEMORY;
    uint32_t pageOffset = 0;
    const int32_t status = update_directory(request, *handle, block, pageBytes, &pageOffset);
    HostFree(block);
    if (status != STATUS_OK) return status;

    // The save writes the page from here; anywhere else and the directory
    // would list a page that is not there.
    if (HostSeek(*handle, 0, HOST_SEEK_END) != static_cast<int32_t>(pageOffset)) {
        return ERR_FILE_SEEK;
    }
    return STATUS_OK;
}

}  // namespace pcxflt::filter
