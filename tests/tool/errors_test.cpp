// Guards against crashes, silent successes and half-written outputs when a
// file is missing, foreign, cut short, out of range or cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "picture.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::pcxflt::test::DcxBuilder;
using ::pcxflt::test::PcxBuilder;
using ::testing::HasSubstr;

// An 8-bit page of w x h pixels with its 256-colour palette.
Bytes pcx8(int16_t w, int16_t h) {
    // Pixel x of row y is 3x + y modulo 256, so neighbouring bytes differ and the run-length
    // coding finds no runs to shorten. A row of small values such as those of an 8 x 4 page (at
    // most 24) therefore takes one coded byte per pixel. The cut lengths used in the cases below
    // rely on that.
    std::vector<Bytes> rows;
    for (int16_t y = 0; y < h; ++y) {
        // A line is padded to an even number of bytes: a width of 5 gives 6, and a width of 4
        // stays 4. BytesPerLine below must use the same rounding, or the rows would not match the
        // header.
        Bytes line(static_cast<size_t>(w + (w & 1)));
        for (size_t x = 0; x < line.size(); ++x)
            line[x] = static_cast<uint8_t>(x * 3 + static_cast<size_t>(y));
        rows.push_back(line);
    }
    Bytes palette(768);
    // Dividing by 3 gives the three components of an entry the same value, so the palette is a
    // grey ramp: entry 0 is 0,0,0, entry 1 is 1,1,1 and entry 255 is 255,255,255.
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i / 3);
    return PcxBuilder()
        .Size(w, h)
        .BytesPerLine(static_cast<int16_t>(w + (w & 1)))
        .Rows(rows)
        .TrailingPalette(palette)
        .Build();
}

// Copies the first n bytes, to imitate a file cut short. n must not exceed the size of `bytes`:
// nothing checks it, and a larger n would read past the end. Callers therefore start from a file
// longer than the cut they ask for.
Bytes prefix(const Bytes& bytes, size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

struct ErrorCase {
    const char* name;
    // Makes the files in `dir` and returns the arguments to run.
    std::function<std::vector<std::string>(const TempDir& dir)> setup;
    // Compared as substrings in no particular order, so a case can leave out the temporary
    // directory's path and begin at the file name.
    std::vector<const char*> messages;  // each must appear on stderr
    // GoogleTest finds this by argument-dependent lookup and prints the case's name on failure,
    // where it would otherwise dump the struct's raw bytes.
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class FileErrors : public ::testing::TestWithParam<ErrorCase> {};

// Exit 1, a message naming the file and the problem, and nothing left
// behind: no output, no temporary file.
TEST_P(FileErrors, ExitOneNamingTheFile) {
    TempDir dir;
    const std::vector<std::string> args = GetParam().setup(dir);
    // Listed after setup has made its input files and before the tool runs, so that the comparison
    // at the end shows just what the run added or removed. The listing holds names, not contents;
    // the test of existing outputs further down compares the bytes.
    const std::vector<std::string> before = list_dir(dir.path(), true);
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    for (const char* message : GetParam().messages) EXPECT_THAT(r.err, HasSubstr(message));
    EXPECT_EQ(list_dir(dir.path(), true), before);
}

// The setups capture nothing and build their files from the directory they are handed, since this
// table exists before any test has made one. None of them creates the output it names, so an
// output left by a failed run shows up as a new entry in the listing.
const ErrorCase kErrorCases[] = {
    {"MissingInput",
     [](const TempDir& d) {
         return std::vector<std::string>{"convert", d.file("gone.png"), d.file("o.pcx")};
     },
     {"gone.png: No such file or directory"}},
    {"MissingForInfo",
     [](const TempDir& d) {
         return std::vector<std::string>{"info", d.file("gone.pcx")};
     },
     {"gone.pcx: No such file or directory"}},
    {"TextFile",
     [](const TempDir& d) {
         write_text(d.file("notes.txt"), "hello\n");
         return std::vector<std::string>{"convert", d.file("notes.txt"), d.file("o.png")};
     },
     {"notes.txt: not a PCX, DCX, PNG, PNM or TIFF file"}},
    {"EmptyFile",
     [](const TempDir& d) {
         write_text(d.file("empty.pcx"), "");
         return std::vector<std::string>{"convert", d.file("empty.pcx"), d.file("o.png")};
     },
     {"empty.pcx: the file is empty"}},
    {"InfoOnPng",
     [](const TempDir& d) {
         write_png(d.file("a.png"), rgb_picture(3, 3, 1));
         return std::vector<std::string>{"info", d.file("a.png")};
     },
     {"a.png: a PNG file, not PCX or DCX"}},
    {"PcxHeaderCutShort",
     [](const TempDir& d) {
         // 100 bytes end inside the 128-byte header, so no field after that point, nor any pixel,
         // is there to read.
         write_file(d.file("cut.pcx"), prefix(pcx8(8, 4), 100));
         return std::vector<std::string>{"convert", d.file("cut.pcx"), d.file("o.png")};
     },
     {"cut.pcx: the file is cut short: 100 bytes, fewer than the 128 of a PCX header"}},
    {"DcxPageHeaderCutShort",
     [](const TempDir& d) {
         // The directory follows a 4-byte signature and holds 32-bit little-endian offsets: bytes
         // 4 to 7 locate page 1 and bytes 8 to 11 page 2.
         const Bytes book = DcxBuilder().Page(pcx8(8, 4)).Page(pcx8(8, 4)).Build();
         // The directory's second entry: where page 2 starts.
         const size_t second = book[8] | book[9] << 8 | book[10] << 16 | book[11] << 24;
         // Keeps page 1 whole and 50 bytes of page 2, which is the count the message must give.
         // The directory still lists both pages, so page 2 is found and then judged too short.
         write_file(d.file("cut.dcx"), prefix(book, second + 50));
         return std::vector<std::string>{"convert", "--page", "2", d.file("cut.dcx"),
                                         d.file("o.png")};
     },
     {"cut.dcx: page 2 is cut short: 50 bytes, fewer than the 128 of a PCX header"}},
    {"PaletteCutOff",
     [](const TempDir& d) {
         // The header and the 4 rows of 8 pixels take 128 + 32 = 160 bytes, so a cut at 300 keeps
         // every pixel and loses most of the 768 palette bytes.
         write_file(d.file("cut.pcx"), prefix(pcx8(8, 4), 300));
         return std::vector<std::string>{"convert", d.file("cut.pcx"), d.file("o.png")};
     },
     {"cut.pcx: the page is too short to hold its 256-colour palette"}},
    {"PngCutShort",
     [](const TempDir& d) {
         write_png(d.file("a.png"), rgb_picture(64, 64, 2));
         write_file(d.file("cut.png"), prefix(read_file(d.file("a.png")), 400));
         return std::vector<std::string>{"convert", d.file("cut.png"), d.file("o.pcx")};
     },
     {"cut.png: PNG data is damaged or cut short"}},
    {"PnmCutShort",
     [](const TempDir& d) {
         // A 4 x 3 RGB picture needs 36 sample bytes, 12 a row. The 20 given fill row 0 and 8
         // bytes of the next, which the message calls row 1 because it counts from zero.
         write_text(d.file("cut.ppm"), "P6\n4 3\n255\n" + std::string(20, 'x'));
         return std::vector<std::string>{"convert", d.file("cut.ppm"), d.file("o.pcx")};
     },
     {"cut.ppm: file ends early, at row 1 of 3"}},
    {"PnmSampleAboveMaxval",
     [](const TempDir& d) {
         // With a maxval of 15, the sample 3 is valid and 16 is the smallest value that is not.
         write_text(d.file("bad.pgm"), "P2\n2 1\n15\n3 16\n");
         return std::vector<std::string>{"convert", d.file("bad.pgm"), d.file("o.pcx")};
     },
     {"bad.pgm: bad sample '16'"}},
    {"PamUnknownTupleType",
     [](const TempDir& d) {
         // The four sample bytes are exactly what one pixel of DEPTH 4 needs, so the tuple type is
         // the one thing left to reject.
         write_text(d.file("cmyk.pam"),
                    "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" +
                        std::string(4, '\x10'));
         return std::vector<std::string>{"convert", d.file("cmyk.pam"), d.file("o.png")};
     },
     {"cmyk.pam: PAM tuple type 'CMYK' is not one pcxtool reads"}},
    {"PamTupleTypeAgainstDepth",
     [](const TempDir& d) {
         write_text(d.file("rgb.pam"),
                    "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nx");
         return std::vector<std::string>{"convert", d.file("rgb.pam"), d.file("o.png")};
     },
     {"rgb.pam: PAM tuple type RGB needs DEPTH 3, not 1"}},
    {"PngIndexBeyondPalette",
     [](const TempDir& d) {
         Picture p = indexed_picture(4, 2, 4, test_palette(3));
         // Sample 5 in a picture 4 wide is pixel 1 of row 1, both counted from zero. Index 9 fits
         // in 4 bits but lies beyond the palette's last index, 2.
         p.samples[5] = 9;
         write_png(d.file("short.png"), p);
         return std::vector<std::string>{"convert", d.file("short.png"), d.file("o.ppm")};
     },
     {"short.png: pixel 1 of row 1 has palette index 9, but the palette has only 3 colours"}},
    {"DirectoryAsInput",
     [](const TempDir& d) {
         std::filesystem::create_directory(d.file("folder"));
         return std::vector<std::string>{"convert", d.file("folder"), d.file("o.png")};
     },
     {"folder: Is a directory"}},
    {"PageOutOfRange",
     [](const TempDir& d) {
         write_file(d.file("three.dcx"),
                    DcxBuilder().Page(pcx8(4, 2)).Page(pcx8(4, 2)).Page(pcx8(4, 2)).Build());
         return std::vector<std::string>{"convert", "--page", "5", d.file("three.dcx"),
                                         d.file("o.png")};
     },
     {"three.dcx: page 5 out of range: the file has 3 pages"}},
    {"PageOfPng",
     [](const TempDir& d) {
         write_png(d.file("a.png"), rgb_picture(3, 3, 1));
         return std::vector<std::string>{"convert", "--page", "2", d.file("a.png"),
                                         d.file("o.pcx")};
     },
     {"a.png: page 2 out of range: the file has 1 page"}},
    {"SixteenBitPcx",
     [](const TempDir& d) {
         // Two planes of 8 bits make the 16 bits a pixel that the message reports.
         write_file(d.file("deep.pcx"),
                    PcxBuilder().NPlanes(2).Rows({{1, 2, 3, 4}, {5, 6, 7, 8}}).Build());
         return std::vector<std::string>{"convert", d.file("deep.pcx"), d.file("o.png")};
     },
     {"deep.pcx: page 1: not a valid PCX page (bad header or unsupported depth); it has 16 bits"}},
    {"EmptyDirectory",
     [](const TempDir& d) {
         write_file(d.file("none.dcx"), DcxBuilder().Build());
         return std::vector<std::string>{"convert", d.file("none.dcx"), d.file("o.png")};
     },
     {"none.dcx: the DCX directory lists no pages"}},
    {"HostileSize",
     [](const TempDir& d) {
         // 30000 x 30000 is 900,000,000 pixels, over the default limit. The page is given no rows,
         // so the expected message also requires the size to be judged before the lack of data is.
         write_file(d.file("huge.pcx"),
                    PcxBuilder().Size(30000, 30000).BytesPerLine(30000).Build());
         return std::vector<std::string>{"convert", d.file("huge.pcx"), d.file("o.png")};
     },
     {"huge.pcx: image is 30000 x 30000 pixels, more than the limit of 268435456"}},
    {"MaxPixelsOption",
     [](const TempDir& d) {
         // 20 x 10 is 200 pixels, one more than the limit given.
         write_png(d.file("a.png"), rgb_picture(20, 10, 1));
         return std::vector<std::string>{"convert", "--max-pixels", "199", d.file("a.png"),
                                         d.file("o.pcx")};
     },
     {"a.png: image is 20 x 10 pixels, more than the limit of 199 (raise it with --max-pixels)"}},
    {"OutputUnderAFile",
     [](const TempDir& d) {
         write_png(d.file("a.png"), rgb_picture(3, 3, 1));
         write_text(d.file("plain"), "");
         return std::vector<std::string>{"convert", d.file("a.png"), d.file("plain") + "/o.pcx"};
     },
     {"plain/o.pcx: cannot create output file: Not a directory"}},
    {"OutputDirectoryMissing",
     [](const TempDir& d) {
         write_file(d.file("a.pcx"), pcx8(4, 2));
         return std::vector<std::string>{"convert", d.file("a.pcx"), d.file("no/such/o.png")};
     },
     {"o.png: cannot create output file: No such file or directory"}},
    {"BatchOutdirIsAFile",
     [](const TempDir& d) {
         write_file(d.file("a.pcx"), pcx8(4, 2));
         write_text(d.file("out"), "");
         return std::vector<std::string>{"convert",  "--to",        "png",
                                         "--outdir", d.file("out"), d.file("a.pcx")};
     },
     {"out: not a directory"}},
};

INSTANTIATE_TEST_SUITE_P(Tool, FileErrors, ::testing::ValuesIn(kErrorCases), CaseName());

// A conversion that fails leaves an existing output exactly as it was.
TEST(FileErrorsKeep, ExistingOutputSurvivesAFailedConversion) {
    TempDir dir;
    write_png(dir.file("a.png"), rgb_picture(64, 64, 3));
    write_file(dir.file("cut.png"), prefix(read_file(dir.file("a.png")), 500));
    const Bytes old = {1, 2, 3, 4, 5};
    // Five bytes that form no valid picture stand in for the old output, so anything the tool
    // writes over them is noticed, whichever of the four extensions is asked for.
    for (const char* name : {"o.pcx", "o.png", "o.dcx", "o.pnm"}) {
        write_file(dir.file(name), old);
        const RunResult r = run_tool({"convert", dir.file("cut.png"), dir.file(name)});
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_EQ(read_file(dir.file(name)), old) << name;
    }
    // Here the first input is good and the second fails, so a page may already have been converted
    // by then. The book must still hold the five bytes the loop above put there.
    const RunResult several =
        run_tool({"convert", dir.file("a.png"), dir.file("cut.png"), dir.file("o.dcx")});
    EXPECT_EQ(several.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("o.dcx")), old);
    EXPECT_EQ(list_dir(dir.path(), true),
              (std::vector<std::string>{"a.png", "cut.png", "o.dcx", "o.pcx", "o.png", "o.pnm"}));
}

// The module fills what a cut-short page lacks with zeros: the page still
// converts, every missing row is index 0, and a warning names the file, the
// page and the first row without data; the run fails unless --lenient.
struct CutCase {
    const char* name;
    std::vector<std::string> options;
    int exit_code;
    // No thread can be started: the scan for cut data, which otherwise
    // runs beside the conversion, runs after it.
    bool no_threads = false;
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class CutPages : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutPages, ConvertWithAWarning) {
    RunOptions run;
    if (GetParam().no_threads) {
        // The limit is handed to the tool's process through `run`, to make its thread starts fail.
        // A result of 0 means no limit does so on this machine, and the case is skipped rather
        // than passed without testing anything.
        run.stack_limit_bytes = thread_failing_stack_limit();
        if (run.stack_limit_bytes == 0) {
            GTEST_SKIP()
                << "this machine maps a 16 TB stack, so no thread start can be made to fail";
        }
    }
    TempDir dir;
    // Every pixel is index 1, so rows filled with zeros can be told from rows that were read.
    std::vector<Bytes> rows(6, Bytes{0xFF, 0xFF});
    const Bytes page = PcxBuilder()
                           .BitsPerPixel(1)
                           .Size(16, 6)
                           .BytesPerLine(2)
                           .ColorMapEntry(0, 0, 0, 0)
                           .ColorMapEntry(1, 255, 255, 255)
                           .Rows(rows)
                           .Build();
    // 3 of 6 rows and one byte of the 4th (each row codes as 0xC2 0xFF).
    write_file(dir.file("cut.pcx"), prefix(page, 128 + 3 * 2 + 1));
    // Page 1 is whole and page 2 is cut, so the warning must name the page converted and not just
    // the file.
    write_file(dir.file("cut.dcx"),
               DcxBuilder().Page(page).Page(prefix(page, 128 + 3 * 2 + 1)).Build());
    // Stored lines (Encoding 0): the bytes themselves, 3 whole rows of them.
    const Bytes stored = PcxBuilder()
                             .Encoding(0)
                             .BitsPerPixel(1)
                             .Size(16, 6)
                             .BytesPerLine(2)
                             .ColorMapEntry(0, 0, 0, 0)
                             .ColorMapEntry(1, 255, 255, 255)
                             .Data(Bytes(3 * 2, 0xFF))
                             .Build();
    // This data stops exactly at a row boundary, 6 bytes for 3 rows, yet the warning must name row
    // 4 as for the other two inputs: it gives the first row that lacks data, counted from one.
    write_file(dir.file("stored.pcx"), stored);
    for (const auto& [input, where] :
         {std::pair{"cut.pcx", "the page"}, {"cut.dcx", "page 2"}, {"stored.pcx", "the page"}}) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
        // `input` is a C string, so it is turned into a std::string to compare the text and not
        // the pointers.
        if (std::string(input) == "cut.dcx") args.insert(args.end(), {"--page", "2"});
        args.insert(args.end(), {dir.file(input), dir.file("o.png")});
        const RunResult r = run_tool(args, run);
        EXPECT_EQ(r.exit_code, GetParam().exit_code) << input << r.err;
        EXPECT_THAT(r.err, HasSubstr(std::string(input) + ": warning: " + where +
                                     " is cut short: its data ends in row 4 of 6"));
        // The picture is read whatever the exit code was: a run that fails because of the warning
        // must still have written its output.
        const Picture out = read_png(dir.file("o.png"));
        // A fatal check, because the loop below samples six rows and would run off a shorter
        // picture.
        ASSERT_EQ(out.height, 6);
        for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(out.sample(0, y), y < 3 ? 1 : 0) << "row " << y;
    }
}

// The threadless case expects the same exit code and warning as the first, so the order of scan
// and conversion must not change the result.
const CutCase kCutCases[] = {
    {"FailsTheRun", {}, 1},
    {"LenientAcceptsIt", {"--lenient"}, 0},
    {"WithoutThreads", {}, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Tool, CutPages, ::testing::ValuesIn(kCutCases), CaseName());

}  // namespace
}  // namespace pcxflt::tool_test
