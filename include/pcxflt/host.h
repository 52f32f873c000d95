/*
 * pcxflt host library interface.
 *
 * These are the services an imaging host supplies to the filter module:
 * files, memory blocks, bitmap descriptors and palettes. libpcxhost is the
 * POSIX implementation shipped with the project; the test host in
 * tests/support is a second, in-memory implementation of the same calls.
 *
 * The header is plain C (C99) and needs no other project header.
 *
 * Layout rules for every record in this header and in filter.h:
 *  - fields are in the documented order, with the documented names;
 *  - every undocumented gap is a `reserved` byte array of its 32-bit length;
 *  - on ILP32 targets every documented byte offset holds exactly (checked by
 *    the static assertions after each record);
 *  - on 64-bit targets pointers and palette handles are pointer-sized and
 *    later fields move with them under natural alignment.
 */
#ifndef PCXFLT_HOST_H
#define PCXFLT_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Status codes. Every entry point and several services return these.
 * ---------------------------------------------------------------------- */
#define STATUS_OK 1              /* success */
#define STATUS_NOT_PCX 0         /* probe: no PCX header at the page start */
#define ERR_NO_MEMORY (-1)       /* an allocation failed */
#define ERR_FILE_SEEK (-4)       /* a seek ended elsewhere than asked */
#define ERR_FILE_WRITE (-5)      /* short write, or the page directory is full */
#define ERR_FILE_READ (-7)       /* short read while page data was being moved */
#define ERR_NO_FILE_NAME (-8)    /* the request carries no file name */
#define ERR_FILE_FORMAT (-9)     /* header missing or invalid, or depth unsupported */
#define ERR_FILE_OPEN (-10)      /* opening the file failed */
#define ERR_FILE_CREATE (-14)    /* opening or creating the file for writing failed */
#define ERR_BITS_PER_PIXEL (-27) /* requested or held depth not supported */
#define ERR_PAGE_RANGE (-310)    /* page outside the file's pages, or directory full */
#define ERR_NOT_MULTIPAGE (-311) /* not a DCX file, or it holds a single page */

/* The format number the filter reports in FileInfo.Format. */
#define FILE_PCX 1

/* ------------------------------------------------------------------------
 * Open flags and permissions for HostOpen.
 * ---------------------------------------------------------------------- */
#define HOST_OPEN_BINARY 0x8000u    /* raw bytes; no effect on POSIX */
#define HOST_OPEN_READWRITE 0x0002u /* read and write (else read only) */
#define HOST_OPEN_KEEP                                                                   \
    0x0008u                        /* reopen keeping pages in place; no effect on POSIX, \
                                      and never O_APPEND: placement rewrites offset 0 */
#define HOST_OPEN_CREATE 0x0100u   /* create when missing */
#define HOST_OPEN_TRUNCATE 0x0200u /* cut to zero length */

#define HOST_PERM_READ 0x0100u      /* created file is read-only (0444 less umask) */
#define HOST_PERM_READWRITE 0x0080u /* created file is read-write (0666 less umask) */

#define HOST_SEEK_SET 0 /* origin: from the start of the file */
#define HOST_SEEK_END 2 /* origin: from the end of the file */

/* ------------------------------------------------------------------------
 * Palette handles and colour tables.
 *
 * A colour table holds 4 bytes per entry: blue, green, red, zero. A palette
 * handle is opaque; HostFreeBitmap releases the one a descriptor holds.
 * ---------------------------------------------------------------------- */
typedef struct HostPaletteObject* HostPalette;

/* ------------------------------------------------------------------------
 * BitmapDesc: the host's descriptor of an image in memory.
 *
 * The filter reads and writes only the documented fields (Width through
 * YResolution). The host library keeps its own data after YResolution.
 * A descriptor must be zero-filled before its first use.
 * ---------------------------------------------------------------------- */
typedef struct BitmapDesc {
    uint8_t reserved00[8];
    int32_t Width;        /* 0x08 pixels per row */
    int32_t Height;       /* 0x0C rows */
    int32_t BitsPerPixel; /* 0x10 1, 2, 4, 8, 16, 24 or 32 */
    int32_t BytesPerLine; /* 0x14 bytes of one stored row */
    uint8_t reserved18[8];
    int32_t Flags;           /* 0x20 bit 0: already set up, the load skips HostInitBitmap */
    int32_t nColors;         /* 0x24 palette entries: 0, 2, 4, 16 or 256 */
    HostPalette hPalette;    /* 0x28 from HostCreatePalette */
    int32_t ViewPerspective; /* 0x2C 2: row 0 is the bottom row */
    int32_t Order;           /* 0x30 colour order flag of the host */
    uint8_t reserved34[16];
    int32_t XResolution; /* 0x44 dots per inch */
    int32_t YResolution; /* 0x48 dots per inch */

    /* --- host library's own fields; the filter never touches these --- */
    uint8_t* pBits;      /* pixel rows, top row first, BytesPerLine apart */
    uint32_t nMaxPixels; /* pixel limit for HostInitBitmap; 0 = HOST_DEFAULT_MAX_PIXELS */
    int32_t nInitError;  /* HOST_BITMAP_OK, or why HostInitBitmap gave no rows */
} BitmapDesc;

#define BITMAP_FLAG_SET_UP 0x1 /* BitmapDesc.Flags bit 0 */

/* HostInitBitmap refuses images of more pixels than this unless the
 * descriptor's nMaxPixels says otherwise: a hostile header (65536 x 65536)
 * must not make the host allocate gigabytes. 2^28 pixels is 16384 x 16384,
 * 768 MiB at 24 bits. */
#define HOST_DEFAULT_MAX_PIXELS (1u << 28)

/* Values of BitmapDesc.nInitError after HostInitBitmap. */
#define HOST_BITMAP_OK 0
#define HOST_BITMAP_BAD_SIZE 1  /* width or height not positive, or depth unknown */
#define HOST_BITMAP_TOO_LARGE 2 /* more pixels than the limit, or sizes overflow */
#define HOST_BITMAP_NO_MEMORY 3 /* the pixel storage could not be allocated */

/* ------------------------------------------------------------------------
 * FileInfo: what a probe reports about one page of a file. Filled by the
 * filter's fltInfo and by a host's own InfoProc during a save.
 * ---------------------------------------------------------------------- */
#define FILEINFO_COMPRESSION_SIZE 20

typedef struct FileInfo {
    int32_t Format; /* 0x00 FILE_PCX for PCX and DCX files */
    uint8_t reserved04[16];
    int32_t Width;        /* 0x14 */
    int32_t Height;       /* 0x18 */
    int32_t BitsPerPixel; /* 0x1C */
    uint8_t reserved20[4];
    uint32_t SizeMem;                            /* 0x24 decoded bytes, rows padded to 4 */
    char Compression[FILEINFO_COMPRESSION_SIZE]; /* 0x28 zero-terminated name */
    int32_t Reserved3C;                          /* 0x3C written as 0 */
    int32_t Reserved40;                          /* 0x40 written as 0 */
    int32_t PageNumber;                          /* 0x44 the page described */
    int32_t TotalPages;                          /* 0x48 pages in the file, on request */
    int32_t XResolution;                         /* 0x4C */
    int32_t YResolution;                         /* 0x50 */
} FileInfo;

/* ------------------------------------------------------------------------
 * Services.
 * ---------------------------------------------------------------------- */

/* Memory: a block of `size` bytes, or null when memory is short. */
void* HostAlloc(uint32_t size);
void HostFree(void* block);

/* Files. Handles are non-negative; a negative result is a failure.
 * Offsets are 32-bit: files of 2 GiB and more cannot be addressed and
 * seeks into them fail (-1). */
int32_t HostOpen(const char* name, uint32_t flags, uint32_t permission);
void HostClose(int32_t handle);
/* Reads up to `count` bytes; retries on interruption and partial reads;
 * returns the bytes read, 0 at end of data, -1 on error. */
int32_t HostRead(int32_t handle, void* buffer, uint32_t count);
/* Returns the new position from the start, or -1 on any failure
 * (a negative target included). */
int32_t HostSeek(int32_t handle, int32_t offset, int32_t origin);
/* Writes all `count` bytes unless an error stops it; returns the bytes
 * written (-1 when nothing could be written). */
int32_t HostWrite(int32_t handle, const void* buffer, uint32_t count);

/* Bitmaps. HostInitBitmap sets Width, Height, BitsPerPixel and BytesPerLine
 * (rows padded to 4 bytes) and allocates zero-filled pixel storage, after
 * releasing storage the descriptor held. Sizes that are not positive,
 * overflow, or exceed the pixel limit set the descriptor up with Height 0
 * and no storage, and record the reason in nInitError.
 * HostFreeBitmap releases the pixel storage and the palette handle. */
void HostInitBitmap(BitmapDesc* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel);
void HostFreeBitmap(BitmapDesc* bitmap);

/* Fills a 256-entry colour table (1024 bytes) with the host's standard
 * palette for that depth, zeros after its last entry:
 *   1 bit:  black, white
 *   2 bits: four greys 0x00, 0x55, 0xAA, 0xFF
 *   4 bits: the 16 colours of the classic IBM PC text palette
 *   8 bits: a 6 x 6 x 6 colour cube (entries 0-215, component steps of 51),
 *           then 40 greys from 0x00 to 0xFF (entries 216-255)
 *   other:  all zeros */
void HostDefaultPalette(uint8_t* colorTable, int32_t bitsPerPixel);

/* A palette object holding `count` entries (at most 256) of the table;
 * null when memory is short. */
HostPalette HostCreatePalette(const uint8_t* colorTable, int32_t count);
void HostDeletePalette(HostPalette palette);
/* Read access for hosts: the entry count and the colour table (4 bytes per
 * entry, blue, green, red, zero). */
int32_t HostPaletteCount(HostPalette palette);
const uint8_t* HostPaletteTable(HostPalette palette);

/* ------------------------------------------------------------------------
 * Ready save procedures.
 *
 * With these a host saves a libpcxhost bitmap, or adds it to a DCX file,
 * without writing a colour conversion of its own:
 *
 *   request.InfoProc = my_info_proc;   (a wrapper around HostProbeFile)
 *   request.BeginConvertProc = HostBeginConvert;
 *   request.ConvertRowsProc = HostConvertRows;
 *   request.EndConvertProc = HostEndConvert;
 *
 * The records they take (InfoRequest, ConvertOptionsRec, PaletteRecord) are
 * those of filter.h, which a saving host includes for SaveRequest anyway;
 * the signatures are exactly its InfoProc-compatible probe and its
 * BeginConvertProcFn, ConvertRowsProcFn and EndConvertProcFn. All state of
 * one conversion lives in what HostBeginConvert allocates and
 * HostEndConvert releases: conversions on different bitmaps may run on
 * different threads at once.
 * ---------------------------------------------------------------------- */
struct InfoRequest;
struct ConvertOptionsRec;
struct PaletteRecord;

/* Probes page 1 of the named file with the module's fltInfo: opens the file
 * read only, calls `info` with that handle and `fileInfo`, closes the file
 * and returns fltInfo's result. ERR_NO_FILE_NAME when fileName is null;
 * ERR_FILE_OPEN when `info` or `fileInfo` is null or the file cannot be
 * opened (fileInfo is then untouched). InfoProc has no context argument, so
 * a host keeps fltInfo where its two-line InfoProc finds it:
 *
 *   static int32_t (*module_info)(InfoRequest*);   (from dlsym)
 *   static int32_t my_info_proc(const char* name, FileInfo* info,
 *                               int32_t zero1, int32_t zero2) {
 *       (void)zero1; (void)zero2;
 *       return HostProbeFile(module_info, name, info);
 *   }
 */
int32_t HostProbeFile(int32_t (*info)(struct InfoRequest*), const char* fileName,
                      FileInfo* fileInfo);

/* Sets up the conversion of `bitmap` to `bitsPerPixel` (1, 4, 8 or 24).
 *
 * The source is a bitmap as HostInitBitmap makes it: Width and Height of at
 * least 1, BitsPerPixel 1, 2, 4, 8 or 24, rows in pBits BytesPerLine apart.
 * Pixels of 1 to 8 bits are packed from the most significant bit and are
 * indices into hPalette (when null, the standard palette of the bitmap's
 * depth, HostDefaultPalette); 24-bit pixels are byte triples red, green,
 * blue, the order in which fltLoad delivers them. Row i of the conversion
 * is row i of pBits.
 *
 * It produces, in the three pointers:
 *  - *working: a bitmap of the source's Width, Height, XResolution and
 *    YResolution at `bitsPerPixel`, BytesPerLine its rows padded to 4 bytes;
 *  - *rowBuffer: room for one converted row, at least BytesPerLine bytes
 *    and the even plane line length, every byte defined;
 *  - *palette: for 1, 4 and 8 bits the colours of the indices written,
 *    2, 16 or 256 entries, zeros after them (all zeros for 24 bits).
 * Colours are kept exactly when they fit the target: a source whose used
 * indices all lie below 2^bitsPerPixel keeps its indices and its palette;
 * otherwise, when the distinct colours of the source (of its used indices,
 * or of its 24-bit pixels) number at most 2^bitsPerPixel, they become the
 * palette, in ascending order of red, green, blue. Otherwise every pixel
 * takes the nearest colour (least squared distance of red, green and blue;
 * of equals, the lowest index) of the standard palette of the target depth,
 * which is then the palette. Nothing is dithered. At 24 bits every pixel
 * keeps its colour.
 *
 * `options`, `one`, `param1` and `param2` are not read (pass 0 for the
 * params: fltSave hands over SaveRequest.ConvertParam1 and ConvertParam2).
 * Returns 1; ERR_BITS_PER_PIXEL for a source or target depth not listed;
 * ERR_FILE_FORMAT for a null bitmap or address, or a source without rows
 * (Width or Height below 1, no pBits, BytesPerLine shorter than a row);
 * ERR_NO_MEMORY. On a failure the three pointers are null (where given)
 * and HostEndConvert has nothing to release. */
int32_t HostBeginConvert(BitmapDesc* bitmap, BitmapDesc** working, int32_t bitsPerPixel,
                         struct ConvertOptionsRec* options, uint8_t** rowBuffer, int32_t one,
                         uintptr_t param1, uintptr_t param2, struct PaletteRecord** palette);

/* Writes row `rowIndex` of the source into `rowBuffer` as a PCX plane line
 * of the target depth: 1 and 4 bits packed from the most significant bit,
 * 8 bits a byte per pixel, 24 bits three bytes per pixel (red, green,
 * blue), then zeros up to the end of the buffer. `working`, `rowBuffer` and
 * `palette` must be what HostBeginConvert handed out. Returns 1, or
 * ERR_FILE_FORMAT when `working` or `rowBuffer` is null or the row lies
 * outside the bitmap. The other arguments are not read. */
int32_t HostConvertRows(BitmapDesc* bitmap, BitmapDesc* working, uint8_t* rowBuffer,
                        int32_t rowIndex, int32_t one, uint32_t optionFlags, uintptr_t param1,
                        uintptr_t param2, struct PaletteRecord* palette);

/* Releases what HostBeginConvert made and sets the three pointers to null;
 * does nothing when *working is null (a failed or released conversion).
 * Returns 1. */
int32_t HostEndConvert(BitmapDesc* bitmap, BitmapDesc** working, struct ConvertOptionsRec* options,
                       uint8_t** rowBuffer, struct PaletteRecord** palette);

/* ------------------------------------------------------------------------
 * ABI checks: under ILP32 every documented offset holds exactly.
 * ---------------------------------------------------------------------- */
#if UINTPTR_MAX == 0xFFFFFFFFu
#if defined(__cplusplus)
#define PCXFLT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PCXFLT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* C99 has no static assertion: an array of negative size stops the build. */
#define PCXFLT_SA_JOIN2(a, b) a##b
#define PCXFLT_SA_JOIN(a, b) PCXFLT_SA_JOIN2(a, b)
#ifdef __COUNTER__
#define PCXFLT_SA_ID __COUNTER__
#else
#define PCXFLT_SA_ID __LINE__
#endif
#define PCXFLT_STATIC_ASSERT(cond, msg) \
    typedef char PCXFLT_SA_JOIN(pcxflt_static_assert_, PCXFLT_SA_ID)[(cond) ? 1 : -1]
#endif
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, Width) == 0x08, "BitmapDesc.Width");
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, Height) == 0x0C, "BitmapDesc.Height");
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, BitsPerPixel) == 0x10, "BitmapDesc.BitsPerPixel");
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, BytesPerLine) == 0x14, "BitmapDesc.BytesPerLine");
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, Flags) == 0x20, "BitmapDesc.Flags");
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, nColors) == 0x24, "BitmapDesc.nColors");
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, hPalette) == 0x28, "BitmapDesc.hPalette");
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, ViewPerspective) == 0x2C, "BitmapDesc.ViewPerspective");
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, Order) == 0x30, "BitmapDesc.Order");
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, XResolution) == 0x44, "BitmapDesc.XResolution");
PCXFLT_STATIC_ASSERT(offsetof(BitmapDesc, YResolution) == 0x48, "BitmapDesc.YResolution");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, Format) == 0x00, "FileInfo.Format");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, Width) == 0x14, "FileInfo.Width");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, Height) == 0x18, "FileInfo.Height");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, BitsPerPixel) == 0x1C, "FileInfo.BitsPerPixel");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, SizeMem) == 0x24, "FileInfo.SizeMem");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, Compression) == 0x28, "FileInfo.Compression");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, Reserved3C) == 0x3C, "FileInfo.Reserved3C");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, Reserved40) == 0x40, "FileInfo.Reserved40");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, PageNumber) == 0x44, "FileInfo.PageNumber");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, TotalPages) == 0x48, "FileInfo.TotalPages");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, XResolution) == 0x4C, "FileInfo.XResolution");
PCXFLT_STATIC_ASSERT(offsetof(FileInfo, YResolution) == 0x50, "FileInfo.YResolution");
#endif

#ifdef __cplusplus
}
#endif

#endif /* PCXFLT_HOST_H */
