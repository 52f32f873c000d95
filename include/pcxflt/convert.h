/*
 * pcxflt conversion library (libpcxconvert.so): what a host does with PCX
 * and DCX files beyond the module's four entry points, written once for
 * every front end. pcxtool is a command line over these calls; the Python
 * package calls them through ctypes.
 *
 *   - convert between PCX/DCX, PNG and PNM/PAM, as `pcxtool convert` does;
 *   - write images held in memory, converted exactly as the same picture
 *     read from a PNG or PNM file would be;
 *   - add, insert, replace and delete pages, and compact a DCX file, on a
 *     locked copy renamed over the file only when it is complete;
 *   - describe a file's pages as `pcxtool info --json` does.
 *
 * The header is plain C (C99) and needs no other project header. Pixels of
 * PCX pages are read and written only through the filter module
 * (libpcxflt.so), which the library loads with dlopen.
 *
 * Statuses. Every call that can fail returns one of the PCXCONV_ statuses,
 * which are pcxtool's exit codes: 0 success, 1 a file failed (or a damaged
 * input was converted without `lenient`), 2 the arguments are wrong (the
 * message says which), 3 the progress callback asked the call to stop.
 *
 * Messages. Everything a call has to say (errors, warnings, notes, the
 * outputs it wrote) is delivered as a PcxConvMessage record to the options'
 * onMessage callback, with the text exactly as pcxtool prints it (without
 * its "pcxtool: " prefix). Without a callback, each message but the
 * OUTPUT and DONE records is printed on stderr as "pcxconvert: TEXT". A
 * failure always comes with at least one PCXCONV_MSG_ERROR record saying
 * why (a cancelled call needs none).
 *
 * Ownership. Strings and images passed in are borrowed for the call only.
 * A buffer the library returns (char** out parameters) belongs to the
 * caller, who releases it with pcxconv_free. Records handed to a callback,
 * and the strings in them, live until the callback returns.
 *
 * Threading. A context may be used by several threads at once; each call
 * works on its own. A call may use threads of its own (a batch, PNG
 * compression, colour reduction) and may invoke the callbacks from them,
 * but never two callbacks of one call at the same time. Callbacks must not
 * call back into the library with the same context.
 *
 * Errors never cross the interface as anything but a status: no C++
 * exception leaves a call, and memory running out is a status 1 with a
 * message.
 */
#ifndef PCXFLT_CONVERT_H
#define PCXFLT_CONVERT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Statuses: pcxtool's exit codes, and cancellation.
 * ---------------------------------------------------------------------- */
#define PCXCONV_OK 0            /* done */
#define PCXCONV_FAILED 1        /* a file failed, or damage was not accepted */
#define PCXCONV_BAD_ARGUMENTS 2 /* the call's arguments are wrong */
#define PCXCONV_CANCELLED 3     /* the progress callback returned 0 */

/* ------------------------------------------------------------------------
 * Message records.
 * ---------------------------------------------------------------------- */
#define PCXCONV_MSG_ERROR 0            /* a file or the call failed */
#define PCXCONV_MSG_CUT_DATA 1         /* data ends early: rows from `row` on are blank */
#define PCXCONV_MSG_PLANE_NOT_READ 2   /* planes of a page left out of the conversion */
#define PCXCONV_MSG_ALPHA_COMPOSITED 3 /* transparency composited onto white */
#define PCXCONV_MSG_COLOURS_REDUCED 4  /* more colours than the output holds: reduced */
#define PCXCONV_MSG_NOTE 5             /* something to know that is no error */
#define PCXCONV_MSG_DETAIL 6           /* pcxtool -v's details: only with `verbose` */
#define PCXCONV_MSG_OUTPUT 7           /* an output file written whole; `file` names it */
#define PCXCONV_MSG_DONE 8             /* what pcxtool prints on stdout when done */

typedef struct PcxConvMessage {
    int32_t kind;     /* PCXCONV_MSG_... */
    uint32_t page;    /* the page concerned, from 1; 0 when none */
    int64_t row;      /* the row concerned, from 0; -1 when none */
    const char* file; /* the file concerned; "" when none (never NULL) */
    const char* text; /* the line as pcxtool prints it (never NULL) */
} PcxConvMessage;

/* Receives one message. */
typedef void (*PcxConvMessageFn)(void* user, const PcxConvMessage* message);

/* Progress: `done` of `total` rows of the page written to `label` (an
 * output's name), or in a batch `done` of `total` files (label "files").
 * Return 0 to stop the call: it ends with PCXCONV_CANCELLED, leaving no
 * output of the interrupted file behind (a batch stops between files).
 * Any other value goes on. */
typedef int32_t (*PcxConvProgressFn)(void* user, const char* label, int64_t done, int64_t total);

/* ------------------------------------------------------------------------
 * Options: pcxtool's image options. Fill with pcxconv_init_options first;
 * a NULL options pointer means the defaults. Options whose `size` is not
 * this library's are refused (status 2, said on stderr only: their
 * callbacks cannot be trusted).
 * ---------------------------------------------------------------------- */
#define PCXCONV_DITHER_FLOYD_STEINBERG 0
#define PCXCONV_DITHER_NONE 1

typedef struct PcxConvOptions {
    uint32_t size;      /* sizeof(PcxConvOptions): set by pcxconv_init_options */
    uint32_t page;      /* --page: 1..1023; 0 for every page */
    int32_t depth;      /* --depth: 1, 4, 8 or 24; 0 chooses from the colours */
    int32_t dither;     /* --dither: PCXCONV_DITHER_... */
    int32_t twoColours; /* --two-colours: 1 bit, two colours fitted to the picture */
    int32_t xDpi;       /* --dpi: 1..32767 each, written to the output; */
    int32_t yDpi;       /*   both 0 to keep the source's */
    int32_t pngLevel;   /* --png-level: 0..9 (default 6) */
    uint64_t maxPixels; /* --max-pixels: 1..2^40; 0 for the host's default */
    uint32_t threads;   /* threads one file may use; 0: one per core */
    uint32_t jobs;      /* -j: files a batch converts at once; 0: one per core */
    int32_t noClobber;  /* -n: never replace an existing output */
    int32_t lenient;    /* --lenient: damaged inputs do not fail the call */
    int32_t verbose;    /* -v: deliver PCXCONV_MSG_DETAIL records too */
    int32_t reserved;
    const char* to;             /* --to: png, pnm, pbm, pgm, ppm, pam, pcx or dcx; NULL: by name */
    const char* outdir;         /* --outdir: a batch into this directory; NULL: none */
    PcxConvMessageFn onMessage; /* NULL: messages are printed on stderr */
    void* messageUser;
    PcxConvProgressFn onProgress; /* NULL: no progress */
    void* progressUser;
} PcxConvOptions;

/* The defaults: every page, automatic depth, Floyd-Steinberg, PNG level 6,
 * the host's pixel limit, no callbacks. */
void pcxconv_init_options(PcxConvOptions* options);

/* ------------------------------------------------------------------------
 * Images in memory.
 * ---------------------------------------------------------------------- */
#define PCXCONV_PIXELS_INDEX1 1 /* 1 bit, 8 pixels a byte, first pixel in the high bit */
#define PCXCONV_PIXELS_INDEX8 2 /* 8-bit palette indices */
#define PCXCONV_PIXELS_GREY8 3  /* 8-bit grey levels, as a PGM file holds them */
#define PCXCONV_PIXELS_RGB24 4  /* red, green, blue */
#define PCXCONV_PIXELS_RGBA32 5 /* red, green, blue, alpha (not premultiplied) */

typedef struct PcxConvImage {
    int32_t width;  /* 1 and more */
    int32_t height; /* 1 and more */
    int32_t format; /* PCXCONV_PIXELS_... */
    int32_t xDpi;   /* the image's resolution; 0: unknown */
    int32_t yDpi;
    uint32_t paletteSize;   /* entries of `palette`: 1..2 (INDEX1), 1..256 (INDEX8) */
    const uint8_t* pixels;  /* `height` rows, `stride` bytes apart */
    size_t stride;          /* at least the row's bytes */
    const uint8_t* palette; /* red, green, blue per entry; for INDEX1 NULL means
                               0 black and 1 white, as a PBM file reads */
    const char* name;       /* what messages call the image; NULL: "image" */
} PcxConvImage;

/* ------------------------------------------------------------------------
 * The context: the filter module, loaded once.
 * ---------------------------------------------------------------------- */
typedef struct PcxConvContext PcxConvContext;

/* Loads the module from `modulePath`, or with NULL from the first place
 * that has it: $PCXTOOL_MODULE, beside the running program, beside this
 * library (and in its pcxflt/ directory), the install library directory,
 * the build tree. On success *context holds a new context; on failure it
 * is NULL and a message lists the places tried. Only the message callback
 * of `options` is used. */
int32_t pcxconv_open(const char* modulePath, const PcxConvOptions* options,
                     PcxConvContext** context);

/* Releases a context (NULL is ignored). No call may be running on it. */
void pcxconv_close(PcxConvContext* context);

/* The path the module was loaded from; lives as long as the context. */
const char* pcxconv_module_path(const PcxConvContext* context);

/* The library's version, "MAJOR.MINOR.PATCH". */
const char* pcxconv_version(void);

/* The output types the library writes, as the words that name them in
 * PcxConvOptions.to and as file extensions, separated by single spaces
 * ("png pnm ... tiff"). A static string. */
const char* pcxconv_output_types(void);

/* Releases a buffer the library returned; NULL is ignored. */
void pcxconv_free(void* buffer);

/* ------------------------------------------------------------------------
 * Converting.
 * ---------------------------------------------------------------------- */

/* What `pcxtool convert INPUT... OUTPUT` does with these options: one
 * input to `output` (its type from its name, or options->to), several
 * inputs to a DCX file, every page of a book to names holding %d, or with
 * options->outdir a batch of the inputs into that directory (`output` is
 * then NULL). Each output written is announced with PCXCONV_MSG_OUTPUT. */
int32_t pcxconv_convert(PcxConvContext* context, const char* const* inputs, size_t count,
                        const char* output, const PcxConvOptions* options);

/* Converts images held in memory to `output`, exactly as `pcxtool convert`
 * converts the same pictures read from PNG or PNM files (an INDEX image
 * as a palette PNG, GREY8 as a PGM file, RGB24 as a PPM file, RGBA32 as
 * an RGBA PNG): one image to any type, several to a DCX file. */
int32_t pcxconv_write_images(PcxConvContext* context, const PcxConvImage* images, size_t count,
                             const char* output, const PcxConvOptions* options);

/* pcxconv_write_images of one image. */
int32_t pcxconv_write_image(PcxConvContext* context, const PcxConvImage* image, const char* output,
                            const PcxConvOptions* options);

/* The names a batch (options->outdir and options->to) would write for the
 * input `path`, one a line, each line ending in '\n'; into *names, for
 * pcxconv_free. */
int32_t pcxconv_output_names(PcxConvContext* context, const char* path,
                             const PcxConvOptions* options, char** names);

/* ------------------------------------------------------------------------
 * Editing pages, as `pcxtool pages FILE add|insert|replace|delete|compact`
 * does: on a copy of the file, under the editors' lock, renamed over the
 * file when complete. A missing file becomes a new DCX file (add only).
 * ---------------------------------------------------------------------- */
#define PCXCONV_APPEND 0  /* add: after the last page */
#define PCXCONV_INSERT 1  /* insert before page N (N = count + 1 appends) */
#define PCXCONV_REPLACE 2 /* replace page N */

#define PCXCONV_LAST_PAGE 0xFFFFFFFFu /* replace or delete: the last page */

/* The page comes from the file `imagePath` (its options->page, as --page)
 * or, when `imagePath` is NULL, from `image`. `page` is ignored for
 * PCXCONV_APPEND. With `compact` the copy is compacted (as pcxconv_compact)
 * before it replaces the file. The PCXCONV_MSG_DONE record says what was
 * done ("FILE: added page 3, now 3 pages"). */
int32_t pcxconv_add_page(PcxConvContext* context, const char* file, int32_t where, uint32_t page,
                         const char* imagePath, const PcxConvImage* image, int32_t compact,
                         const PcxConvOptions* options);

/* Deletes page `page` (from 1, or PCXCONV_LAST_PAGE); with `compact` the
 * copy is compacted before it replaces the file. */
int32_t pcxconv_delete_page(PcxConvContext* context, const char* file, uint32_t page,
                            int32_t compact, const PcxConvOptions* options);

/* Rewrites a DCX file without the bytes no listed page uses. */
int32_t pcxconv_compact(PcxConvContext* context, const char* file, const PcxConvOptions* options);

/* ------------------------------------------------------------------------
 * Inspecting.
 * ---------------------------------------------------------------------- */

/* The JSON document `pcxtool info --json PATH` prints, into *json (for
 * pcxconv_free). Status 1, with the document still made, when the file or
 * one of its pages cannot be described; the document says why too. */
int32_t pcxconv_info_json(PcxConvContext* context, const char* path, const PcxConvOptions* options,
                          char** json);

/* The fourth plane of page `page` (from 1) of a page of four 8-bit planes:
 * its height rows of width bytes each, `stride` bytes apart in `out`
 * (which the caller sizes from the page's width and height, as
 * pcxconv_info_json gives them). Status 1 for any other page. */
int32_t pcxconv_read_alpha(PcxConvContext* context, const char* path, uint32_t page, uint8_t* out,
                           size_t stride, const PcxConvOptions* options);

#ifdef __cplusplus
}
#endif

#endif /* PCXFLT_CONVERT_H */
