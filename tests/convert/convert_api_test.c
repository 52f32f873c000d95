/* The conversion library's C API, called from C as a host calls it: that
 * conversions, in-memory writes and edits do what pcxtool does, that
 * warnings arrive as records, that cancellation and bad arguments come back
 * as their statuses and leave nothing behind. */
#define _POSIX_C_SOURCE 200809L

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pcxflt/convert.h"

#ifndef PCXFLT_MODULE_PATH
#error "PCXFLT_MODULE_PATH names the module built beside the library"
#endif

/* Drives the conversion library's C interface through one shared context and compares files,
   statuses and message records with what each call should produce. Each test asks options_into for
   fresh options whose callback fills its own record list, calls the library on files in one
   temporary directory, then searches that list. A failed check is counted and the run goes on, so
   main decides the exit code at the end. The order of the tests matters: the first one writes
   picture.ppm and picture.pcx, which later tests read or measure. The directory itself is the last
   check, because it can only be removed once nothing unexpected is left in it. */
static int g_failures = 0;

/* Counts a failure and carries on, so code that would dereference a missing result still needs its
   own NULL guard after the check. The do/while wrapper makes it a single statement, usable as the
   body of an if without braces. */
#define CHECK(cond)                                                                        \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            fprintf(stderr, "%s:%d: %s: failed: %s\n", __FILE__, __LINE__, g_test, #cond); \
            ++g_failures;                                                                  \
        }                                                                                  \
    } while (0)

static const char* g_test = "";
static char g_dir[256];
static PcxConvContext* g_context = NULL;

/* --- messages, collected ------------------------------------------------- */

#define kMaxRecords 32

/* Holds copies of the message's strings, so a record can be read after the callback has returned.
   Longer strings are cut to fit the arrays. */
typedef struct Record {
    int32_t kind;
    uint32_t page;
    int64_t row;
    char file[256];
    char text[512];
} Record;

typedef struct Records {
    size_t count;
    Record items[kMaxRecords];
} Records;

/* Matches the library's onMessage hook; user is the Records that options_into registered. Messages
   after the first 32 are dropped, so the earliest ones are kept. */
static void collect(void* user, const PcxConvMessage* message) {
    Records* records = (Records*)user;
    Record* r;
    if (records->count == kMaxRecords) return;
    r = &records->items[records->count++];
    r->kind = message->kind;
    r->page = message->page;
    r->row = message->row;
    snprintf(r->file, sizeof r->file, "%s", message->file);
    snprintf(r->text, sizeof r->text, "%s", message->text);
}

/* The first record of `kind`, or NULL. */
static const Record* find(const Records* records, int32_t kind) {
    size_t i;
    /* Goes in order of arrival, so a test that wants a later message of the same kind has to empty
       the list first. */
    for (i = 0; i < records->count; ++i) {
        if (records->items[i].kind == kind) return &records->items[i];
    }
    return NULL;
}

/* Sets the defaults first and then adds the hook, since initialising afterwards would wipe it. It
   also empties the list, which is why tests call it again between steps. The options keep a
   pointer to records, so records must outlive every call made with them. */
static PcxConvOptions options_into(Records* records) {
    PcxConvOptions options;
    pcxconv_init_options(&options);
    memset(records, 0, sizeof *records);
    options.onMessage = collect;
    options.messageUser = records;
    return options;
}

/* --- files ---------------------------------------------------------------- */

static const char* path_of(const char* name) {
    /* Eight buffers are used in turn, so several paths can appear in one expression. A result
       stays valid until the eighth call after it, which reuses its buffer; code that needs a path
       for longer must copy it. */
    static char paths[8][512];
    static int next = 0;
    char* path = paths[next++ % 8];
    snprintf(path, 512, "%s/%s", g_dir, name);
    return path;
}

/* Gives -1 for a file that cannot be examined, which keeps a missing output distinct from an empty
   one. The tests rely on this to show that nothing was written. */
static long file_size(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size : -1;
}

/* Returns the whole file in a buffer the caller frees, or NULL if it cannot be opened, measured or
   read in full. */
static unsigned char* read_all(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* data;
    *size = file_size(path);
    if (f == NULL || *size < 0) {
        if (f != NULL) fclose(f);
        return NULL;
    }
    /* The extra byte keeps the request above zero for an empty file, where malloc(0) may return
       NULL and look like a failure. */
    data = malloc((size_t)*size + 1);
    if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

/* Two files that cannot be read do not count as equal; both must load before sizes and contents
   are compared. Freeing is unconditional because free accepts NULL. */
static int same_bytes(const char* a, const char* b) {
    long na, nb;
    unsigned char* da = read_all(a, &na);
    unsigned char* db = read_all(b, &nb);
    const int same = da != NULL && db != NULL && na == nb && memcmp(da, db, (size_t)na) == 0;
    free(da);
    free(db);
    return same;
}

/* A picture of more than 256 colours (each pixel its own), so that it
 * stays 24 bits, at an odd width. */
enum { kWidth = 23, kHeight = 17 };
static unsigned char g_rgb[kHeight][kWidth][3];

/* Red reaches 22 * 11 = 242 and green 16 * 15 = 240, so neither wraps and each position has its
   own red and green pair. That gives 23 * 17 = 391 distinct colours, above the 256 a palette can
   hold. Blue does wrap: at x = 22, y = 16 it is 2475, stored as 171. */
static void make_picture(void) {
    int x, y;
    for (y = 0; y < kHeight; ++y) {
        for (x = 0; x < kWidth; ++x) {
            g_rgb[y][x][0] = (unsigned char)(x * 11);
            g_rgb[y][x][1] = (unsigned char)(y * 15);
            g_rgb[y][x][2] = (unsigned char)(x * y * 7 + 11);
        }
    }
}

/* The array has no padding between rows, so it is written in one piece as the PPM's pixel data. */
static void write_ppm(const char* path) {
    FILE* f = fopen(path, "wb");
    if (f == NULL) return;
    fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
    fwrite(g_rgb, 1, sizeof g_rgb, f);
    fclose(f);
}

/* The pixels of a PPM that pcxtool wrote: equal to the picture. */
static int ppm_holds_picture(const char* path) {
    long size;
    unsigned char* data = read_all(path, &size);
    char header[32];
    /* The header is 13 bytes and the pixels 23 * 17 * 3 = 1173, so the file must be exactly 1186
       bytes. Testing the size first keeps both comparisons inside the buffer. */
    const int n = snprintf(header, sizeof header, "P6\n%d %d\n255\n", kWidth, kHeight);
    const int ok = data != NULL && size == n + (long)sizeof g_rgb &&
                   memcmp(data, header, (size_t)n) == 0 &&
                   memcmp(data + n, g_rgb, sizeof g_rgb) == 0;
    free(data);
    return ok;
}

/* Zeroes the fields it does not set. The image only points at g_rgb, so make_picture has to run
   before its pixels are used. */
static PcxConvImage picture_image(void) {
    PcxConvImage image;
    memset(&image, 0, sizeof image);
    image.width = kWidth;
    image.height = kHeight;
    image.format = PCXCONV_PIXELS_RGB24;
    image.pixels = &g_rgb[0][0][0];
    /* Rows are 69 bytes apart, with no rounding up to an even or aligned length. */
    image.stride = kWidth * 3;
    image.name = "picture";
    return image;
}

static int32_t convert1(const char* input, const char* output, const PcxConvOptions* options) {
    return pcxconv_convert(g_context, &input, 1, output, options);
}

/* --- the tests ------------------------------------------------------------ */

static void a_conversion_round_trips_through_pcx(void) {
    Records records;
    PcxConvOptions options = options_into(&records);
    char* json = NULL;
    const Record* output;
    g_test = "a_conversion_round_trips_through_pcx";
    write_ppm(path_of("picture.ppm"));
    CHECK(convert1(path_of("picture.ppm"), path_of("picture.pcx"), &options) == PCXCONV_OK);
    /* The list is not emptied between the calls of this test, so this finds the first conversion's
       output record. */
    output = find(&records, PCXCONV_MSG_OUTPUT);
    CHECK(output != NULL);
    if (output != NULL) CHECK(strcmp(output->file, path_of("picture.pcx")) == 0);
    CHECK(find(&records, PCXCONV_MSG_ERROR) == NULL);
    CHECK(pcxconv_info_json(g_context, path_of("picture.pcx"), &options, &json) == PCXCONV_OK);
    CHECK(json != NULL && strstr(json, "\"width\": 23, \"height\": 17, \"bits_per_pixel\": 24"));
    /* The text is the library's allocation, so it goes back through the library's own function
       rather than free. */
    pcxconv_free(json);
    CHECK(convert1(path_of("picture.pcx"), path_of("back.ppm"), &options) == PCXCONV_OK);
    CHECK(ppm_holds_picture(path_of("back.ppm")));
}

static void an_image_in_memory_writes_what_its_file_converts_to(void) {
    static const char* outputs[] = {"mem.pcx", "mem.png", "mem.dcx"};
    static const char* files[] = {"file.pcx", "file.png", "file.dcx"};
    PcxConvImage image = picture_image();
    Records records;
    PcxConvOptions options = options_into(&records);
    size_t i;
    g_test = "an_image_in_memory_writes_what_its_file_converts_to";
    write_ppm(path_of("source.ppm"));
    for (i = 0; i < 3; ++i) {
        CHECK(pcxconv_write_image(g_context, &image, path_of(outputs[i]), &options) == PCXCONV_OK);
        CHECK(convert1(path_of("source.ppm"), path_of(files[i]), &options) == PCXCONV_OK);
        /* Without this, two empty files would pass the comparison that follows. */
        CHECK(file_size(path_of(outputs[i])) > 0);
        CHECK(same_bytes(path_of(outputs[i]), path_of(files[i])));
    }
}

static void pages_are_added_and_deleted_on_the_file(void) {
    PcxConvImage image = picture_image();
    Records records;
    PcxConvOptions options = options_into(&records);
    char* json = NULL;
    const Record* done;
    g_test = "pages_are_added_and_deleted_on_the_file";
    write_ppm(path_of("page.ppm"));
    /* The file does not exist yet, so this append creates it with one page. Each call gives its
       page either as an image or as a file name and passes NULL for the other. */
    CHECK(pcxconv_add_page(g_context, path_of("book.dcx"), PCXCONV_APPEND, 0, NULL, &image, 0,
                           &options) == PCXCONV_OK);
    CHECK(pcxconv_add_page(g_context, path_of("book.dcx"), PCXCONV_INSERT, 1, path_of("page.ppm"),
                           NULL, 0, &options) == PCXCONV_OK);
    CHECK(pcxconv_add_page(g_context, path_of("book.dcx"), PCXCONV_APPEND, 0, NULL, &image, 0,
                           &options) == PCXCONV_OK);
    /* Three additions have reported by now; the first record is the one checked, hence one page in
       the expected text. */
    done = find(&records, PCXCONV_MSG_DONE);
    CHECK(done != NULL && strstr(done->text, "book.dcx: added page 1, now 1 page") != NULL);
    /* Empties the list, as find would otherwise return the first addition instead of the deletion. */
    options = options_into(&records);
    CHECK(pcxconv_delete_page(g_context, path_of("book.dcx"), PCXCONV_LAST_PAGE, 1, &options) ==
          PCXCONV_OK);
    done = find(&records, PCXCONV_MSG_DONE);
    CHECK(done != NULL && strstr(done->text, "deleted page 3, 2 pages left") != NULL);
    CHECK(pcxconv_info_json(g_context, path_of("book.dcx"), &options, &json) == PCXCONV_OK);
    CHECK(json != NULL && strstr(json, "\"format\": \"DCX\", \"page_count\": 2") != NULL);
    pcxconv_free(json);
    /* Compacted: the directory and the two pages, nothing of the third. */
    CHECK(file_size(path_of("book.dcx")) == 4100 + 2 * (file_size(path_of("picture.pcx"))));
}

/* A PCX file cut in its rows: its data ends in row `row` (from 0). */
static int make_cut_file(const char* path, int* row) {
    /* Takes its bytes from picture.pcx, so the round trip test must have run. The cut is an
       estimate from the average coded row: a source of 1300 bytes would keep 128 + 1172 * 2 / 17 +
       3 = 268 bytes. */
    long size;
    unsigned char* data = read_all(path_of("picture.pcx"), &size);
    FILE* f;
    if (data == NULL) return 0;
    f = fopen(path, "wb");
    if (f != NULL) {
        /* The header and a little more than two rows of coded data. */
        fwrite(data, 1, 128 + (size_t)(size - 128) * 2 / kHeight + 3, f);
        fclose(f);
    }
    free(data);
    *row = 2;
    return f != NULL;
}

static void cut_data_is_a_record_naming_page_and_row(void) {
    Records records;
    PcxConvOptions options = options_into(&records);
    const Record* cut;
    int row = 0;
    g_test = "cut_data_is_a_record_naming_page_and_row";
    CHECK(make_cut_file(path_of("cut.pcx"), &row));
    CHECK(convert1(path_of("cut.pcx"), path_of("cut.ppm"), &options) == PCXCONV_FAILED);
    cut = find(&records, PCXCONV_MSG_CUT_DATA);
    CHECK(cut != NULL);
    if (cut != NULL) {
        char says[128];
        /* The record's row is the one its text names (which counts from 1). */
        snprintf(says, sizeof says,
                 ": warning: the page is cut short: its data ends in row %d of %d",
                 (int)cut->row + 1, kHeight);
        /* Coded rows differ in length, so the estimated cut may fall one row either side of the
           expected one. */
        CHECK(cut->page == 1 && cut->row >= row - 1 && cut->row <= row + 1);
        CHECK(strcmp(cut->file, path_of("cut.pcx")) == 0);
        CHECK(strstr(cut->text, says) != NULL);
    }
    /* With lenient the same warning, and success. */
    options = options_into(&records);
    options.lenient = 1;
    CHECK(convert1(path_of("cut.pcx"), path_of("cut.ppm"), &options) == PCXCONV_OK);
    CHECK(find(&records, PCXCONV_MSG_CUT_DATA) != NULL);
}

/* Zero asks the library to stop. Calls with done at 0, 1 or 2 return 1, and the first with done at
   3 returns 0. */
static int32_t stop_at_row_three(void* user, const char* label, int64_t done, int64_t total) {
    int* calls = (int*)user;
    (void)label;
    (void)total;
    ++*calls;
    return done < 3;
}

static void a_cancelled_conversion_leaves_no_output(void) {
    static const char* outputs[] = {"stopped.png", "stopped.pcx"};
    Records records;
    PcxConvOptions options = options_into(&records);
    int calls = 0;
    size_t i;
    g_test = "a_cancelled_conversion_leaves_no_output";
    options.onProgress = stop_at_row_three;
    options.progressUser = &calls;
    for (i = 0; i < 2; ++i) {
        calls = 0;
        CHECK(convert1(path_of("picture.ppm"), path_of(outputs[i]), &options) == PCXCONV_CANCELLED);
        /* Fewer calls than the picture's 17 rows shows that the work stopped early instead of
           running to the end. */
        CHECK(calls >= 3 && calls < kHeight);
        CHECK(file_size(path_of(outputs[i])) == -1);
    }
}

/* Each case alters options that are otherwise valid, so the refusal can be traced to that one
   change. */
typedef struct BadCase {
    const char* name;
    void (*change)(PcxConvOptions* options);
    const char* text; /* in the error record */
} BadCase;

static void depth_three(PcxConvOptions* o) {
    o->depth = 3;
}
/* One above the highest page number the expected message allows, 1023. */
static void page_zero_of_1024(PcxConvOptions* o) {
    o->page = 1024;
}
/* The vertical value is valid, so the '-5' in the message has to come from the horizontal one. */
static void dpi_negative(PcxConvOptions* o) {
    o->xDpi = -5;
    o->yDpi = 5;
}
static void png_level_ten(PcxConvOptions* o) {
    o->pngLevel = 10;
}
/* The cast comes before the shift because shifting a plain int by 41 bits is undefined. */
static void max_pixels_huge(PcxConvOptions* o) {
    o->maxPixels = (uint64_t)1 << 41;
}
static void unknown_type(PcxConvOptions* o) {
    o->to = "gif";
}
static void dither_seven(PcxConvOptions* o) {
    o->dither = 7;
}

static void bad_arguments_are_status_2_and_say_why(void) {
    static const BadCase cases[] = {
        {"depth", depth_three, "--depth must be 1, 4, 8 or 24, not '3'"},
        {"page", page_zero_of_1024, "--page must be a whole number from 1 to 1023, not '1024'"},
        {"dpi", dpi_negative, "not '-5'"},
        {"png level", png_level_ten, "--png-level must be a whole number from 0 to 9"},
        {"max pixels", max_pixels_huge, "--max-pixels must be a whole number from 1 to"},
        {"type", unknown_type, "--to must be png, pnm, pbm, pgm, ppm, pam, pcx, dcx, pdf, tif or tiff"},
        {"dither", dither_seven, "--dither must be fs or none, not '7'"},
    };
    Records records;
    size_t i;
    g_test = "bad_arguments_are_status_2_and_say_why";
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        PcxConvOptions options = options_into(&records);
        const Record* error;
        cases[i].change(&options);
        CHECK(convert1(path_of("picture.ppm"), path_of("bad.pcx"), &options) ==
              PCXCONV_BAD_ARGUMENTS);
        error = find(&records, PCXCONV_MSG_ERROR);
        /* Written out rather than left to CHECK, so that a failure names the case and shows the
           text that arrived. */
        if (error == NULL || strstr(error->text, cases[i].text) == NULL) {
            fprintf(stderr, "%s: case %s: got '%s'\n", g_test, cases[i].name,
                    error != NULL ? error->text : "(no error record)");
            ++g_failures;
        }
        CHECK(file_size(path_of("bad.pcx")) == -1);
    }
    {
        /* Options that pcxconv_init_options did not set up, and a missing
         * output name. */
        PcxConvOptions options = options_into(&records);
        PcxConvOptions stale = options;
        /* With a wrong size the call is refused by status alone: the hook is still set in this
           copy, yet no record may arrive. The missing output name below uses the proper options
           and must produce an error record. */
        stale.size = 8;
        CHECK(convert1(path_of("picture.ppm"), path_of("bad.pcx"), &stale) ==
              PCXCONV_BAD_ARGUMENTS);
        CHECK(records.count == 0);
        CHECK(convert1(path_of("picture.ppm"), NULL, &options) == PCXCONV_BAD_ARGUMENTS);
        CHECK(find(&records, PCXCONV_MSG_ERROR) != NULL);
    }
}

static int remove_entry(const char* name) {
    return unlink(path_of(name));
}

int main(void) {
    Records records;
    PcxConvOptions options = options_into(&records);
    /* Lists only the files the tests are meant to leave. The cancelled outputs and bad.pcx are
       absent on purpose, so if one exists it survives the clean-up and makes rmdir fail. */
    static const char* made[] = {"picture.ppm", "picture.pcx", "back.ppm", "mem.pcx",  "mem.png",
                                 "mem.dcx",     "file.pcx",    "file.png", "file.dcx", "source.ppm",
                                 "page.ppm",    "book.dcx",    "cut.pcx",  "cut.ppm"};
    size_t i;
    /* mkdtemp replaces the six X characters in place, so g_dir then holds the real directory name
       that path_of builds on. */
    snprintf(g_dir, sizeof g_dir, "%s/pcxconv-test-XXXXXX",
             getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    if (mkdtemp(g_dir) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    if (pcxconv_open(PCXFLT_MODULE_PATH, &options, &g_context) != PCXCONV_OK) {
        fprintf(stderr, "cannot open the library: %s\n",
                records.count > 0 ? records.items[0].text : "?");
        return 1;
    }
    make_picture();
    a_conversion_round_trips_through_pcx();
    an_image_in_memory_writes_what_its_file_converts_to();
    pages_are_added_and_deleted_on_the_file();
    cut_data_is_a_record_naming_page_and_row();
    a_cancelled_conversion_leaves_no_output();
    bad_arguments_are_status_2_and_say_why();
    pcxconv_close(g_context);

    /* Results are ignored because a failed test may not have made its files, and that failure is
       already counted. */
    for (i = 0; i < sizeof made / sizeof made[0]; ++i) (void)remove_entry(made[i]);
    if (rmdir(g_dir) != 0) {
        fprintf(stderr, "files left in %s (a call left something behind)\n", g_dir);
        ++g_failures;
    }
    if (g_failures > 0) {
        fprintf(stderr, "%d check(s) failed\n", g_failures);
        return 1;
    }
    printf("conversion library C API: all checks passed\n");
    return 0;
}
