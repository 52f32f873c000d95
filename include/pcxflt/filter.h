/*
 * pcxflt filter module interface: the four entry points, their request
 * records and the host procedures they call.
 *
 * A host loads libpcxflt.so with dlopen and resolves fltInfo, fltLoad,
 * fltSave and fltDeletePage by name. Every entry point takes one pointer to
 * a request record the host owns, runs to completion on the caller's
 * thread, keeps nothing between calls and returns a status (host.h).
 * A host procedure asks the filter to go on by returning 1 (BeginConvertProc:
 * 1 or above); any other result ends the call and becomes the entry point's
 * status unchanged (BeginConvertProc: a result below 1).
 *
 * Ownership: the host owns the records, the BitmapDesc, palette handles and
 * procedures. The filter owns only the file handles it opens and the blocks
 * it allocates, and releases them before it returns, on every path. On a
 * failure of a save it releases, in this order, the file handle, then the
 * host's conversion state (EndConvertProc), then its blocks; on a failure
 * of a load, the file handle, then its blocks, then (where fltLoad says so)
 * the bitmap.
 *
 * Threading: the filter has no global mutable state and takes no locks.
 * Calls on different files and bitmaps may run on different threads at
 * once, as far as the host library allows (libpcxhost does).
 *
 * The header is plain C (C99) and needs only host.h.
 */
#ifndef PCXFLT_FILTER_H
#define PCXFLT_FILTER_H

#include <stddef.h>
#include <stdint.h>

#include "host.h"

/* Entry points never throw; C++ hosts see that in their type. */
#ifdef __cplusplus
#define PCXFLT_NOEXCEPT noexcept
#else
#define PCXFLT_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * DCX page directory: magic, up to 1023 page offsets, a terminating 0.
 * ---------------------------------------------------------------------- */
#define DCX_MAGIC 0x3ADE68B1u /* 987654321; bytes B1 68 DE 3A in the file */
#define DCX_MAX_PAGES 1023u   /* pages one directory can list */
#define DCX_BLOCK_SIZE 4100u  /* magic and 1024 entry words; always read whole */

/* SaveRequest.SaveFlags: where the page goes in a multi-page file. */
#define SAVE_REPLACE 0x400u
#define SAVE_INSERT 0x800u

/* SaveRequest.ConvertOptions.Flags bits the filter knows. */
#define CONVERT_APPEND 0x4u      /* add the page at the end of the file */
#define CONVERT_TRUECOLOR 0x400u /* set by fltSave: a 24-bit bitmap saved at 24 bits */

/* LoadCallback flags. */
#define LOAD_ROW_FLAGS 0x3 /* always set */
#define LOAD_FIRST_ROW 0x4 /* row 0 */
#define LOAD_LAST_ROW 0x8  /* row Height - 1 */

/* InfoOptions.Flags bit: report FileInfo.TotalPages. */
#define INFO_COUNT_PAGES 0x01u

/* ------------------------------------------------------------------------
 * fltInfo: probe an open file.
 * ---------------------------------------------------------------------- */
typedef struct InfoOptions {
    uint8_t reserved000[0x47C];
    uint8_t Flags; /* 0x47C bit 0: count the pages */
} InfoOptions;

typedef struct InfoRequest {
    uint8_t reserved00[4];
    int32_t hFile;       /* 0x04 open handle, positioned anywhere */
    FileInfo* pFileInfo; /* 0x08 record to fill */
    uint8_t reserved0C[20];
    uint32_t nPage; /* 0x20 page wanted, from 1 (0 means 1) */
    uint8_t reserved24[4];
    InfoOptions* pOptions; /* 0x28 may be null */
} InfoRequest;

/* Reports one page's size, depth, resolution and page numbers.
 * Returns STATUS_OK, STATUS_NOT_PCX (no PCX header at the page start, or
 * the directory block could not be allocated) or ERR_FILE_FORMAT (depth not
 * 1, 2, 3, 4, 8 or 24; Format, Width, Height and BitsPerPixel are written
 * all the same). Reads through the host's handle, which it leaves open and
 * positioned after the page header; unlisted FileInfo fields are untouched. */
int32_t fltInfo(InfoRequest* request) PCXFLT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * fltLoad: decode one page row by row.
 * ---------------------------------------------------------------------- */

/* Called for each row, first stored row first. `flags` is LOAD_ROW_FLAGS
 * plus LOAD_FIRST_ROW / LOAD_LAST_ROW; `rowCount` is always 1. The buffer
 * holds at least the bitmap's BytesPerLine bytes, all defined, and is valid
 * only during the call. Return 1 for the next row; anything else ends the
 * load and becomes fltLoad's result. */
typedef int32_t (*LoadCallback)(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t flags,
                                int32_t rowIndex, int32_t rowCount, uintptr_t userData);

typedef struct LoadRequest {
    const char* pszFileName;  /* 0x00 file to load */
    BitmapDesc* pBitmap;      /* 0x04 set up and filled by the load */
    LoadCallback pfnCallback; /* 0x08 receives each row */
    uintptr_t pUserData;      /* 0x0C last argument of the callback */
    uint8_t reserved10[20];
    uint32_t nPage; /* 0x24 page, from 1; 0 and past-the-end are clamped */
    uint8_t reserved28[12];
    int32_t nReadSize; /* 0x34 input block size; 0 or below means 16384 */
    uint8_t reserved38[32];
    uintptr_t pCallbackContext; /* 0x58 first argument of the callback */
} LoadRequest;

/* Loads one page: sets the bitmap up (unless its Flags bit 0 says it is set
 * up), writes resolution, ViewPerspective 0, Order, nColors and hPalette,
 * then hands every row to the callback. Rows come in the file's layout:
 * 1, 2, 4 or 8 bits packed, or byte triples for 24 bits. A page's data ends
 * where the page does (in a DCX file, at the next listed offset): what is
 * missing before the last row is delivered as zeros, never taken from the
 * bytes that follow.
 * Returns STATUS_OK, the callback's result when it stopped the load,
 * ERR_BITS_PER_PIXEL, ERR_NO_FILE_NAME, ERR_FILE_OPEN, ERR_NO_MEMORY,
 * ERR_FILE_FORMAT or ERR_FILE_SEEK. On ERR_FILE_SEEK (trailing palette) and
 * on ERR_NO_MEMORY (a bitmap that HostInitBitmap left without rows for a
 * page of positive size, the line buffers, or no input block of even 1 KiB)
 * the file is closed, the blocks freed, then the bitmap released with
 * HostFreeBitmap; on the other failures the bitmap is not touched. After success or a callback
 * stop the bitmap keeps its set-up. */
int32_t fltLoad(LoadRequest* request) PCXFLT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * fltSave: encode the host's bitmap as a PCX page.
 * ---------------------------------------------------------------------- */
typedef struct ConvertOptionsRec {
    uint32_t Flags; /* CONVERT_APPEND read, CONVERT_TRUECOLOR may be set */
} ConvertOptionsRec;

/* Palette record made by BeginConvertProc: 8 bytes of the host's, then
 * entries of blue, green, red and an unused byte. */
typedef struct PaletteRecord {
    uint8_t reserved00[8];
    uint8_t Entries[256][4];
} PaletteRecord;

typedef int32_t (*InfoProcFn)(const char* fileName, FileInfo* info, int32_t zero1, int32_t zero2);
typedef int32_t (*BeginConvertProcFn)(BitmapDesc* bitmap, BitmapDesc** working,
                                      int32_t bitsPerPixel, ConvertOptionsRec* options,
                                      uint8_t** rowBuffer, int32_t one, uintptr_t param1,
                                      uintptr_t param2, PaletteRecord** palette);
typedef int32_t (*EndConvertProcFn)(BitmapDesc* bitmap, BitmapDesc** working,
                                    ConvertOptionsRec* options, uint8_t** rowBuffer,
                                    PaletteRecord** palette);
typedef int32_t (*ConvertRowsProcFn)(BitmapDesc* bitmap, BitmapDesc* working, uint8_t* rowBuffer,
                                     int32_t rowIndex, int32_t one, uint32_t optionFlags,
                                     uintptr_t param1, uintptr_t param2, PaletteRecord* palette);

#pragma pack(push, 1)
typedef struct SaveRequest {
    const char* pszFileName; /* 0x000 */
    BitmapDesc* pBitmap;     /* 0x004 the image to save */
    int32_t nBitsPerPixel;   /* 0x008 target: 1, 4, 8 or 24 */
    uint8_t reserved00C[4];
    ConvertOptionsRec ConvertOptions; /* 0x010 */
    uintptr_t ConvertParam1;          /* 0x014 passed through */
    uintptr_t ConvertParam2;          /* 0x018 passed through */
    uint8_t reserved01C[28];
    uint32_t SaveFlags; /* 0x038 SAVE_REPLACE, SAVE_INSERT */
    uint8_t reserved03C[4];
    int32_t nPage; /* 0x040 page for placement, from 1 */
    uint8_t reserved044[0x547];
    InfoProcFn InfoProc;                 /* 0x58B */
    BeginConvertProcFn BeginConvertProc; /* 0x58F */
    EndConvertProcFn EndConvertProc;     /* 0x593 */
    ConvertRowsProcFn ConvertRowsProc;   /* 0x597 */
} SaveRequest;
#pragma pack(pop)

/* Saves one page at nBitsPerPixel. With nPage above 1, CONVERT_APPEND, or a
 * SAVE_ flag, the page is placed into a DCX file (a plain PCX file becomes
 * one, its image kept whole as page 1; a file that starts with the DCX
 * magic, or with a PCX header of Manufacturer 10 and Version 0 to 5, is
 * placed into even when InfoProc cannot describe it; only a missing or
 * empty file, or one that starts with neither, is replaced by a new DCX
 * file); otherwise a new single-page file replaces any file of that name.
 * New pages always go to the end of the file; replaced pages stay in it,
 * unlisted.
 * Refused before the file is touched: a working bitmap whose Height is not
 * the caller's (ERR_FILE_FORMAT: the header would promise other rows than
 * the file holds), and a page that could end past offset 2^31 - 1, the
 * last one HostSeek reaches, reckoned from the header and every plane line
 * coded at its largest (ERR_FILE_SEEK).
 * BeginConvertProc and EndConvertProc bracket every call that got past the
 * depth check: EndConvertProc runs exactly once, after the file is closed.
 * The request keeps the changes made to ConvertOptions.Flags
 * (CONVERT_TRUECOLOR), SaveFlags and nPage, also after a failure.
 * Returns STATUS_OK, a status of host.h, or a failing result of
 * BeginConvertProc or ConvertRowsProc. A failure after the file was opened
 * leaves what was written so far. */
int32_t fltSave(SaveRequest* request) PCXFLT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * fltDeletePage: remove a page from a DCX directory.
 * ---------------------------------------------------------------------- */
#define DELETE_LAST_PAGE 0xFFFFFFFFu

typedef struct DeleteRequest {
    const char* pszFileName; /* 0x00 */
    uint32_t nPage;          /* 0x04 page from 1, or DELETE_LAST_PAGE */
} DeleteRequest;

/* Takes the page's entry out of the directory; page data and the file's
 * length stay. Returns STATUS_OK, ERR_NO_FILE_NAME, ERR_FILE_OPEN,
 * ERR_NO_MEMORY, ERR_NOT_MULTIPAGE (plain file, or 0 or 1 pages),
 * ERR_PAGE_RANGE (page 0, past the end, or a full directory) or
 * ERR_FILE_WRITE (the directory may be partly rewritten). */
int32_t fltDeletePage(DeleteRequest* request) PCXFLT_NOEXCEPT;

/* ------------------------------------------------------------------------
 * ABI checks: under ILP32 every documented offset holds exactly.
 * ---------------------------------------------------------------------- */
#if UINTPTR_MAX == 0xFFFFFFFFu
PCXFLT_STATIC_ASSERT(offsetof(InfoOptions, Flags) == 0x47C, "InfoOptions.Flags");
PCXFLT_STATIC_ASSERT(offsetof(InfoRequest, hFile) == 0x04, "InfoRequest.hFile");
PCXFLT_STATIC_ASSERT(offsetof(InfoRequest, pFileInfo) == 0x08, "InfoRequest.pFileInfo");
PCXFLT_STATIC_ASSERT(offsetof(InfoRequest, nPage) == 0x20, "InfoRequest.nPage");
PCXFLT_STATIC_ASSERT(offsetof(InfoRequest, pOptions) == 0x28, "InfoRequest.pOptions");
PCXFLT_STATIC_ASSERT(offsetof(LoadRequest, pszFileName) == 0x00, "LoadRequest.pszFileName");
PCXFLT_STATIC_ASSERT(offsetof(LoadRequest, pBitmap) == 0x04, "LoadRequest.pBitmap");
PCXFLT_STATIC_ASSERT(offsetof(LoadRequest, pfnCallback) == 0x08, "LoadRequest.pfnCallback");
PCXFLT_STATIC_ASSERT(offsetof(LoadRequest, pUserData) == 0x0C, "LoadRequest.pUserData");
PCXFLT_STATIC_ASSERT(offsetof(LoadRequest, nPage) == 0x24, "LoadRequest.nPage");
PCXFLT_STATIC_ASSERT(offsetof(LoadRequest, nReadSize) == 0x34, "LoadRequest.nReadSize");
PCXFLT_STATIC_ASSERT(offsetof(LoadRequest, pCallbackContext) == 0x58,
                     "LoadRequest.pCallbackContext");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, pszFileName) == 0x000, "SaveRequest.pszFileName");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, pBitmap) == 0x004, "SaveRequest.pBitmap");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, nBitsPerPixel) == 0x008, "SaveRequest.nBitsPerPixel");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, ConvertOptions) == 0x010, "SaveRequest.ConvertOptions");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, ConvertParam1) == 0x014, "SaveRequest.ConvertParam1");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, ConvertParam2) == 0x018, "SaveRequest.ConvertParam2");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, SaveFlags) == 0x038, "SaveRequest.SaveFlags");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, nPage) == 0x040, "SaveRequest.nPage");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, InfoProc) == 0x58B, "SaveRequest.InfoProc");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, BeginConvertProc) == 0x58F,
                     "SaveRequest.BeginConvertProc");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, EndConvertProc) == 0x593, "SaveRequest.EndConvertProc");
PCXFLT_STATIC_ASSERT(offsetof(SaveRequest, ConvertRowsProc) == 0x597,
                     "SaveRequest.ConvertRowsProc");
PCXFLT_STATIC_ASSERT(offsetof(DeleteRequest, pszFileName) == 0x00, "DeleteRequest.pszFileName");
PCXFLT_STATIC_ASSERT(offsetof(DeleteRequest, nPage) == 0x04, "DeleteRequest.nPage");
PCXFLT_STATIC_ASSERT(offsetof(PaletteRecord, Entries) == 8, "PaletteRecord.Entries");
#endif

#ifdef __cplusplus
}
#endif

#endif /* PCXFLT_FILTER_H */
