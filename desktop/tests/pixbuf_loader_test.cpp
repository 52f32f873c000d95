// Guards the gdk-pixbuf loader, through the real gdk-pixbuf with a loader
// cache made by gdk-pixbuf-query-loaders: every page kind loads equal to
// pcxtool's decode, whole and in increments; saves read back; hostile files
// give GErrors, never a crash; the pixel limit holds before allocation.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "desktop_fixtures.h"
#include "malformed/malformed_files.h"
#include "pcxflt/host.h"
#include "support/temp_dir.h"

namespace pcxflt::desktop_test {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Before gdk-pixbuf or GIO read their caches: a loader cache holding the
// build's loader, a MIME database holding pcxflt.xml (gdk-pixbuf picks a
// loader by the MIME type GIO sniffs), and the build's module.
class PixbufEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        const std::string cache = dir_.file("loaders.cache");
        std::string listing;
        // Leak detection is turned off for the query tool, so that leaks reported at its exit do
        // not change the status checked below.
        std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};
        if (*PCXFLT_TEST_PRELOAD != '\0') env.push_back("LD_PRELOAD=" PCXFLT_TEST_PRELOAD);
        ASSERT_EQ(run({PCXFLT_QUERY_LOADERS, PCXFLT_LOADER_PATH}, env, &listing), 0);
        // The listing is checked as well as the exit status: a cache without this loader would
        // make the later tests fail far from the cause.
        ASSERT_NE(listing.find("\"pcx\""), std::string::npos) << listing;
        write_file(cache, Bytes(listing.begin(), listing.end()));
        const std::string mime = dir_.file("share/mime");
        std::filesystem::create_directories(mime + "/packages");
        // update-mime-database expects the package files in a packages directory under the one it
        // is given, so that directory is made and filled before the tool runs.
        std::filesystem::copy_file(PCXFLT_MIME_PACKAGE, mime + "/packages/pcxflt.xml");
        ASSERT_EQ(run({"update-mime-database", mime}), 0);
        setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
        // The test's own database comes first in the search path, and the system's stays behind it
        // so that the other types are still known.
        setenv("XDG_DATA_DIRS", (dir_.file("share") + ":/usr/share").c_str(), 1);
        setenv("PCXFLT_MODULE", PCXFLT_MODULE_PATH, 1);
    }

  private:
    // A member, so that the cache and the MIME database stay on disk for as long as the
    // environment lives, which is through all the tests.
    TempDir dir_{"pcxflt-pixbuf-env"};
};
// Registered while statics are initialised, before the tests run. GoogleTest takes ownership of
// the object and deletes it, so nothing here may.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PixbufEnvironment);

// Its ASSERTs leave only this function, so a caller goes on after a mismatch. The pixbuf is only
// borrowed.
void expect_pixels(GdkPixbuf* pixbuf, const Rgb8& reference) {
    ASSERT_NE(pixbuf, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), reference.width);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), reference.height);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const size_t row = size_t(reference.width) * 3;
    for (int32_t y = 0; y < reference.height; ++y) {
        // Compares the visible bytes of each row and steps by the stride, which may be larger: a
        // row of 37 pixels has 111 bytes of colour, while rows are usually padded to a multiple of
        // four.
        ASSERT_EQ(0, std::memcmp(pixels + y * stride, reference.rgb.data() + y * row, row))
            << "row " << y;
    }
}

struct Progress {
    bool sized = false;
    bool prepared = false;
    // A multiset, so that a row announced twice counts twice and fails the comparison with one
    // entry per row.
    std::multiset<int> rows;  // each row announced by area-updated
};

// A GdkPixbufLoader fed `step` bytes at a time (0: the whole file at once).
GdkPixbuf* load_in_steps(const Bytes& file, size_t step, Progress* progress, GError** error) {
    // The caller owns the pixbuf that comes back and, on failure, the error. The signals fire
    // inside the write and close calls, so a Progress on the caller's stack lives long enough.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader*, int, int, gpointer p) {
                         static_cast<Progress*>(p)->sized = true;
                     }),
                     progress);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader*, gpointer p) {
                         static_cast<Progress*>(p)->prepared = true;
                     }),
                     progress);
    g_signal_connect(loader, "area-updated",
                     G_CALLBACK(+[](GdkPixbufLoader*, int, int y, int, int h, gpointer p) {
                         for (int r = y; r < y + h; ++r) static_cast<Progress*>(p)->rows.insert(r);
                     }),
                     progress);
    // For an empty file the chunk is 0, but the loop below is then not entered, so it cannot spin.
    const size_t chunk = step == 0 ? file.size() : step;
    bool ok = true;
    for (size_t at = 0; ok && at < file.size(); at += chunk) {
        ok = gdk_pixbuf_loader_write(loader, file.data() + at, std::min(chunk, file.size() - at),
                                     error) != FALSE;
    }
    // A failed write has already closed the loader and set the error, so close is called only when
    // every write succeeded.
    if (ok) ok = gdk_pixbuf_loader_close(loader, error) != FALSE;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it hands out. Without a reference of our own it could be freed
    // together with the loader on the next line.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// ---- every page kind, whole and in increments ----

struct LoadCase {
    const PageKind* kind;
    size_t step;  // SIZE_MAX: gdk_pixbuf_new_from_file; 0: one write of the whole file
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.kind->name << ", step "
        << (c.step == SIZE_MAX ? std::string("file") : std::to_string(c.step));
}

class PixbufLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PixbufLoad, EqualsPcxtoolsDecode) {
    const PageKind& kind = *GetParam().kind;
    TempDir dir("pcxflt-pixbuf");
    // Only the book has more than one page, so the page count is enough to pick the extension.
    const std::string path = dir.file(std::string(kind.name) + (kind.pages > 1 ? ".dcx" : ".pcx"));
    const Bytes file = kind.build();
    write_file(path, file);
    const Rgb8 reference = pcxtool_pixels(path, 1, dir.path());

    GError* error = nullptr;
    GdkPixbuf* pixbuf = nullptr;
    Progress progress;
    if (GetParam().step == SIZE_MAX) {
        pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    } else {
        pixbuf = load_in_steps(file, GetParam().step, &progress, &error);
    }
    // The message is read only when the assertion fails, and then the error is not null.
    ASSERT_EQ(error, nullptr) << error->message;
    expect_pixels(pixbuf, reference);
    // The direct file load connects no signals and leaves progress untouched, so only the stepped
    // loads are checked for it.
    if (GetParam().step != SIZE_MAX) {
        EXPECT_TRUE(progress.sized && progress.prepared);
        // Every row must be announced exactly once. A missing row, a repeated one or one past the
        // end makes the two sets differ.
        std::multiset<int> everyRowOnce;
        for (int y = 0; y < kind.height; ++y) everyRowOnce.insert(y);
        EXPECT_EQ(progress.rows, everyRowOnce);
    }
    const char* xDpi = gdk_pixbuf_get_option(pixbuf, "x-dpi");
    const char* yDpi = gdk_pixbuf_get_option(pixbuf, "y-dpi");
    if (kind.xDpi > 0) {
        ASSERT_NE(xDpi, nullptr);
        ASSERT_NE(yDpi, nullptr);
        EXPECT_EQ(std::atoi(xDpi), kind.xDpi);
        EXPECT_EQ(std::atoi(yDpi), kind.yDpi);
    } else {
        // A header with 0 dpi must give no option at all, rather than one with the text 0.
        EXPECT_EQ(xDpi, nullptr);
    }
    const char* pages = gdk_pixbuf_get_option(pixbuf, "page-count");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(std::atoi(pages), kind.pages);
    // The multipage option must be present for the book and absent for a single page.
    EXPECT_EQ(gdk_pixbuf_get_option(pixbuf, "multipage") != nullptr, kind.pages > 1);
    g_object_unref(pixbuf);
}

std::vector<LoadCase> load_cases() {
    std::vector<LoadCase> cases;
    for (const PageKind& kind : page_kinds()) {
        // Twelve kinds with five ways of loading give 60 cases. Steps of 1 put a write boundary
        // between all bytes of the file, steps of 7 let the boundaries fall at shifting places in
        // its structures, and 4096 is closer to what a real reader passes.
        for (size_t step : {SIZE_MAX, size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
            // The pointer stays valid because page_kinds() returns a static table.
            cases.push_back({&kind, step});
        }
    }
    return cases;
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so both the kind and the step are part of the name.
std::string load_case_name(const ::testing::TestParamInfo<LoadCase>& info) {
    const size_t step = info.param.step;
    const std::string how = step == SIZE_MAX ? "file"
                            : step == 0      ? "one_write"
                                             : "steps_of_" + std::to_string(step);
    return std::string(info.param.kind->name) + "_" + how;
}

INSTANTIATE_TEST_SUITE_P(PageKinds, PixbufLoad, ::testing::ValuesIn(load_cases()), load_case_name);

// Rows are decoded while the file still arrives: a 24-bit page larger than
// the module's read block has rows announced before the loader is closed,
// each holding its final pixels when it is announced (none decoded from
// bytes that had not come), and ends up equal to pcxtool's decode and the
// whole-file load; a page cut short ends in the same rows of zeros.
struct ProgressCase {
    const char* name;
    Bytes (*build)();
    const char* extension;
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.name;
}

// The rows area-updated announced, and those whose pixels were not yet
// the reference's when they were.
struct AnnouncedRows {
    // Must be set before the signal is connected, as the handler reads it without a check.
    const Rgb8* reference = nullptr;
    std::multiset<int> rows;
    std::vector<int> early;
};

// Compares the rows at the moment they are announced, which a check after loading could not do: by
// then a row announced too soon would have been filled in. Rows that differ are collected, not
// asserted, so the test can report their number.
void check_announced(GdkPixbufLoader* loader, int, int y, int, int h, gpointer p) {
    auto* seen = static_cast<AnnouncedRows*>(p);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const size_t row = size_t(seen->reference->width) * 3;
    for (int r = y; r < y + h; ++r) {
        seen->rows.insert(r);
        const uint8_t* expected = seen->reference->rgb.data() + size_t(r) * row;
        if (std::memcmp(pixels + size_t(r) * stride, expected, row) != 0) seen->early.push_back(r);
    }
}

class PixbufProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(PixbufProgress, RowsArriveBeforeTheLastByte) {
    TempDir dir("pcxflt-pixbuf-progress");
    const std::string path = dir.file(std::string("large") + GetParam().extension);
    const Bytes file = GetParam().build();
    write_file(path, file);
    const Rgb8 reference = pcxtool_pixels(path, 1, dir.path());
    // The size must exceed 1,048,576 bytes. It also guarantees that the second half is longer than
    // the 200 single bytes sent below.
    ASSERT_GT(file.size(), 4u * 256 * 1024) << "the page must span several read blocks";

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    AnnouncedRows announced;
    announced.reference = &reference;
    g_signal_connect(loader, "area-updated", G_CALLBACK(check_announced), &announced);
    GError* error = nullptr;
    // Half of the file goes in first, in blocks of 64 KiB. The last block is cut to end exactly at
    // the half, where the next loop takes over.
    const size_t half = file.size() / 2;
    for (size_t at = 0; at < half; at += 65536) {
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, file.data() + at,
                                            std::min<size_t>(65536, half - at), &error));
    }
    // The decoder runs on a thread of its own, and rows are announced as
    // bytes come: give it a moment, a byte at a time.
    size_t at = half;
    // Waits at most 200 times 5 ms, about a second, and stops at the first announced row. The
    // position moves on with each byte sent, so that the final write starts at the first byte not
    // yet sent.
    for (int i = 0; i < 200 && announced.rows.empty(); ++i, ++at) {
        g_usleep(5000);
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, file.data() + at, 1, &error));
    }
    // The count is taken while much of the file is still to come. It must be above zero, to prove
    // that decoding has started, and below the height, since the last rows cannot be known yet.
    const size_t early = announced.rows.size();
    EXPECT_GT(early, 0u) << "no row was announced before the last byte";
    EXPECT_LT(early, static_cast<size_t>(reference.height))
        << "rows announced before their bytes came";
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, file.data() + at, file.size() - at, &error));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &error)) << error->message;
    // The loader still owns this pixbuf, so the comparison has to come before the loader is
    // released.
    expect_pixels(gdk_pixbuf_loader_get_pixbuf(loader), reference);
    EXPECT_EQ(announced.rows.size(), static_cast<size_t>(reference.height));
    // The first early row is read only when the expectation fails, and then the list is not empty.
    EXPECT_TRUE(announced.early.empty())
        << announced.early.size() << " rows, the first " << announced.early.front()
        << ", were announced before they held their pixels";
    g_object_unref(loader);

    GdkPixbuf* whole = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_EQ(error, nullptr) << error->message;
    expect_pixels(whole, reference);
    g_object_unref(whole);
}

INSTANTIATE_TEST_SUITE_P(
    LargePages, PixbufProgress,
    ::testing::Values(ProgressCase{"rgb", large_rgb_page, ".pcx"},
                      ProgressCase{"runs_over_line_ends", large_carried_runs_page, ".pcx"},
                      ProgressCase{"dcx_page_1", large_book, ".dcx"},
                      ProgressCase{"cut_in_its_codes", large_cut_page, ".pcx"},
                      ProgressCase{"dcx_cut_in_page_1", large_cut_book, ".dcx"}),
    [](const ::testing::TestParamInfo<ProgressCase>& p) { return std::string(p.param.name); });

TEST(PixbufInfo, SizeOfADcxFileWithoutDecoding) {
    TempDir dir("pcxflt-pixbuf");
    const std::string path = dir.file("book.dcx");
    write_file(path, three_page_book());
    int width = 0;
    int height = 0;
    // The format belongs to gdk-pixbuf and is not freed here, whereas the name is a copy that the
    // caller must free.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "pcx");
    g_free(name);
    EXPECT_EQ(width, three_page_book_pages()[0].width);
    EXPECT_EQ(height, three_page_book_pages()[0].height);
}

// ---- saving ----

struct SaveCase {
    const char* name;
    int channels;           // 3 or 4
    int colours;            // distinct colours in the picture (0: many)
    const char* bits;       // the "bits" option, or null
    int expectedPlaneBits;  // header byte 3 of the saved file
    int expectedPlanes;     // header byte 65
};

GdkPixbuf* test_picture(const SaveCase& c, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, c.channels == 4, 8, width, height);
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            guint8* p = pixels + y * stride + x * c.channels;
            if (c.colours == 2) {
                // Only pure black and white occur, which is what the 1-bit case depends on. The
                // diagonal pattern changes within each row and from row to row.
                const guint8 v = ((x + y) % 3 == 0) ? 255 : 0;
                p[0] = p[1] = p[2] = v;
            } else if (c.colours > 0) {
                // The factor 3 shares no divisor with 5 or 16, so the 53-pixel rows of the saving
                // test run through every colour.
                const int i = (x * 3 + y) % c.colours;
                // The products may wrap at 256 without merging colours: for 16 colours the red
                // values 0, 40, 80 and so on stay distinct up to i = 15, where 600 becomes 88.
                p[0] = static_cast<guint8>(i * 40);
                p[1] = static_cast<guint8>(255 - i * 30);
                p[2] = static_cast<guint8>(i * 17 + 5);
            } else {
                // At 53 x 21 all 1113 pixels differ: green tells the rows apart, and within a row
                // x ^ y differs for each x. That is well above the 256 colours of a palette.
                p[0] = static_cast<guint8>(x * 7 + y);
                p[1] = static_cast<guint8>(y * 5);
                p[2] = static_cast<guint8>(x ^ y);
            }
            // Fully opaque, so that the saved page, which has no alpha, can be compared by its
            // colours alone.
            if (c.channels == 4) p[3] = 255;
        }
    }
    // The two values differ, so a saver that swaps the directions is noticed.
    gdk_pixbuf_set_option(pixbuf, "x-dpi", "204");
    gdk_pixbuf_set_option(pixbuf, "y-dpi", "98");
    return pixbuf;
}

// Copies the pixels without row padding and drops a fourth channel, which gives the same layout as
// pcxtool's reference.
Rgb8 rgb_of(GdkPixbuf* pixbuf) {
    Rgb8 out{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const guint8* p = pixels + y * stride + x * channels;
            out.rgb.insert(out.rgb.end(), p, p + 3);
        }
    }
    return out;
}

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class PixbufSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(PixbufSave, ReadsBackThroughTheModule) {
    const SaveCase& c = GetParam();
    TempDir dir("pcxflt-pixbuf-save");
    GdkPixbuf* picture = test_picture(c, 53, 21);
    const std::string path = dir.file("saved.pcx");
    GError* error = nullptr;
    // The options are pairs of key and value ended by a null pointer. A case without a depth needs
    // a call of its own, because a null in place of the value could not stand for a missing
    // option.
    const gboolean saved =
        c.bits != nullptr
            ? gdk_pixbuf_save(picture, path.c_str(), "pcx", &error, "bits", c.bits, nullptr)
            : gdk_pixbuf_save(picture, path.c_str(), "pcx", &error, nullptr);
    ASSERT_TRUE(saved) << error->message;
    const Bytes file = read_file(path);
    const SavedDepth depth = saved_depth(file);
    EXPECT_EQ(depth.bitsPerPlane, c.expectedPlaneBits);
    EXPECT_EQ(depth.planes, c.expectedPlanes);
    // The dpi options are the header's HDpi and VDpi (bytes 12 to 15).
    ASSERT_GE(file.size(), 16u);
    // The header stores the low byte first, so 204 is 0xCC, 0x00. The shift binds tighter than the
    // bitwise or.
    EXPECT_EQ(file[12] | file[13] << 8, 204);
    EXPECT_EQ(file[14] | file[15] << 8, 98);

    const Rgb8 back = pcxtool_pixels(path, 1, dir.path());
    const Rgb8 expected = rgb_of(picture);
    EXPECT_EQ(back.width, expected.width);
    EXPECT_EQ(back.height, expected.height);
    // Compared as a truth value, so a failure prints the message instead of thousands of bytes.
    EXPECT_TRUE(back.rgb == expected.rgb) << "the saved page decodes to other colours";

    // The callback path writes the same bytes.
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(c.bits != nullptr
                    ? gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "pcx", &error, "bits",
                                                c.bits, nullptr)
                    : gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "pcx", &error, nullptr));
    // The buffer is not terminated by a zero byte, so its length has to come from size. It belongs
    // to the test until g_free.
    EXPECT_TRUE(Bytes(buffer, buffer + size) == file);
    g_free(buffer);
    g_object_unref(picture);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PixbufSave,
                         ::testing::Values(SaveCase{"black_and_white", 3, 2, nullptr, 1, 1},
                                           SaveCase{"five_colours", 3, 5, nullptr, 8, 1},
                                           SaveCase{"many_colours", 3, 0, nullptr, 8, 3},
                                           SaveCase{"alpha_opaque", 4, 0, nullptr, 8, 3},
                                           SaveCase{"sixteen_colours_at_4_bits", 3, 16, "4", 4, 1},
                                           SaveCase{"five_colours_at_24_bits", 3, 5, "24", 8, 3}),
                         [](const ::testing::TestParamInfo<SaveCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(PixbufSaveOptions, RefusesDepthsPcxCannotHold) {
    // The expected depths are zero because no file comes out of this case. The picture itself is
    // valid, so only the option can be the reason for refusal.
    const SaveCase c{"bad", 3, 5, nullptr, 0, 0};
    GdkPixbuf* picture = test_picture(c, 4, 4);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    EXPECT_FALSE(
        gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "pcx", &error, "bits", "2", nullptr));
    ASSERT_NE(error, nullptr);
    // The code must name the option as the cause, which lets an application tell a bad setting
    // from a failed write.
    EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION));
    g_error_free(error);
    g_object_unref(picture);
}

// The automatic depth is the conversion library's: a picture saved through
// gdk-pixbuf without the "bits" option takes the depth pcxtool gives it.
struct AutomaticDepthCase {
    const char* name;
    int colours;  // distinct colours; 1 and 2: black, then white (or `second`)
    uint32_t second;
    int expectedPlaneBits;
    int expectedPlanes;
};

void PrintTo(const AutomaticDepthCase& c, std::ostream* os) {
    *os << c.name;
}

Rgb8 picture_of_colours(const AutomaticDepthCase& c) {
    Rgb8 picture{40, 30, {}};
    for (int i = 0; i < picture.width * picture.height; ++i) {
        const int index = i % c.colours;
        // The factor is odd, so different indices give different 24-bit colours even after the top
        // byte is dropped: index 1 is 1, 3, 5 and index 256 is 3, 5, 0. The 1200 pixels are enough
        // to show all 257 colours.
        uint32_t rgb = static_cast<uint32_t>(index) * 0x010305;
        if (c.colours <= 2) rgb = index == 0 ? 0 : c.second;
        picture.rgb.insert(picture.rgb.end(),
                           {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                            static_cast<uint8_t>(rgb)});
    }
    return picture;
}

class PixbufAutomaticDepth : public ::testing::TestWithParam<AutomaticDepthCase> {};

TEST_P(PixbufAutomaticDepth, IsPcxtools) {
    const AutomaticDepthCase& c = GetParam();
    TempDir dir("pcxflt-pixbuf-depth");
    const Rgb8 picture = picture_of_colours(c);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y) {
        // Copied row by row, since the pixbuf may pad its rows and the picture does not.
        std::memcpy(gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf),
                    picture.rgb.data() + size_t(y) * size_t(picture.width) * 3,
                    size_t(picture.width) * 3);
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "pcx", &error, nullptr))
        << error->message;
    const SavedDepth ours = saved_depth(Bytes(buffer, buffer + size));
    g_free(buffer);
    g_object_unref(pixbuf);
    const SavedDepth pcxtools = pcxtool_saved_depth(picture, dir.path());
    // Checked against the table and against pcxtool. The table alone would miss a change in
    // pcxtool, and pcxtool alone would miss a change that both share.
    EXPECT_EQ(ours.bitsPerPlane, c.expectedPlaneBits);
    EXPECT_EQ(ours.planes, c.expectedPlanes);
    EXPECT_EQ(ours.bitsPerPlane, pcxtools.bitsPerPlane);
    EXPECT_EQ(ours.planes, pcxtools.planes);
}

// The cases sit at the edges of the choice: 256 colours still fit a palette and 257 do not, and
// black with grey shows that two colours alone are not enough for 1 bit. With one colour the
// second value is not used.
INSTANTIATE_TEST_SUITE_P(Colours, PixbufAutomaticDepth,
                         ::testing::Values(AutomaticDepthCase{"black_alone", 1, 0, 1, 1},
                                           AutomaticDepthCase{"black_and_white", 2, 0xFFFFFF, 1, 1},
                                           AutomaticDepthCase{"black_and_grey", 2, 0x808080, 8, 1},
                                           AutomaticDepthCase{"colours_256", 256, 0, 8, 1},
                                           AutomaticDepthCase{"colours_257", 257, 0, 8, 3}),
                         [](const ::testing::TestParamInfo<AutomaticDepthCase>& p) {
                             return std::string(p.param.name);
                         });

// ---- hostile files ----

class PixbufHostile : public ::testing::TestWithParam<test::MalformedFile> {};

void expect_pixbuf_or_error(GdkPixbuf* pixbuf, GError* error, const test::MalformedFile& m) {
    // Exactly one of the two must be set: a pixbuf without an error, or an error without a pixbuf.
    // Both are released here, so the caller must not use them afterwards.
    EXPECT_NE(pixbuf == nullptr, error == nullptr);
    if (error != nullptr) {
        EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR) << error->message;
        EXPECT_TRUE(error->code == GDK_PIXBUF_ERROR_CORRUPT_IMAGE ||
                    error->code == GDK_PIXBUF_ERROR_UNKNOWN_TYPE ||
                    error->code == GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)
            << error->code << ": " << error->message;
        EXPECT_GT(std::strlen(error->message), 0u);
        // A page with rows that the module describes and loads is shown.
        EXPECT_FALSE(m.infoStatus == STATUS_OK && m.loadStatus == STATUS_OK && m.rows > 0)
            << "refused: " << error->message;
        g_error_free(error);
    }
    if (pixbuf != nullptr) g_object_unref(pixbuf);
}

TEST_P(PixbufHostile, GivesAnErrorOrAPixbufNeverACrash) {
    const test::MalformedFile& m = GetParam();
    TempDir dir("pcxflt-pixbuf-hostile");
    const Bytes file = m.build();
    const std::string path = dir.file(std::string(m.name) + test::MalformedExtension(file));
    write_file(path, file);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    expect_pixbuf_or_error(pixbuf, error, m);
    for (size_t step : {size_t{1}, size_t{7}}) {
        Progress progress;
        // The earlier error has been freed by the check, and GLib expects a null error on entry,
        // so it is cleared before each load.
        error = nullptr;
        pixbuf = load_in_steps(file, step, &progress, &error);
        expect_pixbuf_or_error(pixbuf, error, m);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PixbufHostile, ::testing::ValuesIn(test::MalformedFiles()),
                         [](const ::testing::TestParamInfo<test::MalformedFile>& p) {
                             std::string name = p.param.name;
                             for (char& ch : name) {
                                 // Names in the corpus may hold characters that GoogleTest does
                                 // not accept. The cast is needed because isalnum is undefined for
                                 // negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// ---- the pixel limit ----

Bytes huge_header_page() {
    // 30000 x 30000 at 24 bits claims 2.7 GB; its data is one run.
    return test::PcxBuilder()
        .BitsPerPixel(8)
        .NPlanes(3)
        .Size(30000, 30000)
        .BytesPerLine(30000)
        .Data({0xFF, 0x00})
        .Build();
}

// Takes over the error and frees it. The code alone could also mean that an allocation was tried
// and failed, so the message must mention the limit too.
void expect_insufficient_memory(GdkPixbuf* pixbuf, GError* error) {
    EXPECT_EQ(pixbuf, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY))
        << error->message;
    EXPECT_NE(std::strstr(error->message, "limit"), nullptr) << error->message;
    g_error_free(error);
}

TEST(PixbufLimit, AHostileHeaderIsRefusedBeforeAnyAllocation) {
    TempDir dir("pcxflt-pixbuf-limit");
    const std::string path = dir.file("huge.pcx");
    const Bytes file = huge_header_page();
    write_file(path, file);
    GError* error = nullptr;
    GdkPixbuf* whole = gdk_pixbuf_new_from_file(path.c_str(), &error);
    expect_insufficient_memory(whole, error);
    Progress progress;
    // The error was freed by the check above, and the second load needs an empty one.
    error = nullptr;
    GdkPixbuf* pixbuf = load_in_steps(file, 1, &progress, &error);
    expect_insufficient_memory(pixbuf, error);
    // The loader announces the area once it has a pixbuf to show, so this flag must stay false
    // when the size is refused.
    EXPECT_FALSE(progress.prepared);
}

TEST(PixbufLimit, TheLimitCanBeLowered) {
    TempDir dir("pcxflt-pixbuf-limit");
    const std::string path = dir.file("page.pcx");
    write_file(path, page_kinds()[0].build());  // 37 x 9 pixels
    // The page has 37 x 9 = 333 pixels, so a limit of 300 refuses it and a limit of 333 just lets
    // it pass: the limit itself is still allowed. The test relies on bits1 staying the first entry
    // of the table.
    setenv("PCXFLT_MAX_PIXELS", "300", 1);
    GError* error = nullptr;
    GdkPixbuf* refused = gdk_pixbuf_new_from_file(path.c_str(), &error);
    expect_insufficient_memory(refused, error);
    error = nullptr;
    setenv("PCXFLT_MAX_PIXELS", "333", 1);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    // Removed before the assertion, which leaves the test when it fails; otherwise the low limit
    // would stay in force for the tests that follow.
    unsetenv("PCXFLT_MAX_PIXELS");
    ASSERT_NE(pixbuf, nullptr) << error->message;
    g_object_unref(pixbuf);
}

}  // namespace
}  // namespace pcxflt::desktop_test

namespace pcxflt::test {
// Must stand in the namespace of MalformedFile, where GoogleTest finds it by argument-dependent
// lookup. Without it, a failing case would be printed as raw bytes.
void PrintTo(const MalformedFile& m, std::ostream* os) {
    *os << m.name;
}
}  // namespace pcxflt::test
