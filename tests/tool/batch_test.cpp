// Guards against a batch that stops at, hides or half-writes a failing
// file, or that mixes up outputs when threads run side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "picture.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Small pictures of every kind, different from one another.
Picture varied(int i) {
    // Widths run from 3 to 19 and heights from 2 to 6. Size and kind together repeat only after
    // 340 values of i, so no two of 200 files agree in both. For example, varied(2) is 5 x 4 with
    // 256 colours and varied(7) is 10 x 4 RGB. Tests call this again for the expected picture, so
    // the result has to depend on i alone.
    const int32_t w = 3 + i % 17;
    const int32_t h = 2 + i % 5;
    switch (i % 4) {
        case 0: return indexed_picture(w, h, 1, test_palette(2));
        case 1: return indexed_picture(w, h, 4, test_palette(16));
        case 2: return indexed_picture(w, h, 8, test_palette(256));
        default: return rgb_picture(w, h, static_cast<uint32_t>(i));
    }
}

std::string name_of(int i) {
    char name[16];
    // Padding to three digits makes alphabetical order the same as numerical order up to 999, so
    // names built in a counting loop can be compared directly with a directory listing.
    std::snprintf(name, sizeof name, "f%03d", i);
    return name;
}

TEST(Batch, TwoHundredFilesOnEightThreadsWithOneCorrupt) {
    TempDir dir;
    constexpr int kFiles = 200;
    constexpr int kCorrupt = 137;
    std::filesystem::create_directory(dir.file("in"));
    std::vector<std::string> args = {"convert",       "--to", "pcx", "--outdir",
                                     dir.file("out"), "-j",   "8"};
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = dir.file("in/" + name_of(i) + ".png");
        write_png(path, varied(i));
        if (i == kCorrupt) {
            // The first 60 bytes still hold the 8-byte PNG signature and the 25-byte IHDR chunk,
            // so the file starts like a PNG and breaks off later. The source must be at least 60
            // bytes long for this range to be valid.
            const Bytes whole = read_file(path);
            write_file(path, Bytes(whole.begin(), whole.begin() + 60));
        }
        args.push_back(path);
    }

    const RunResult r = run_tool(args);
    // One failed input is enough for exit code 1, although the other 199 are converted.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr(name_of(kCorrupt) + ".png: "));
    EXPECT_EQ(r.out, "converted 199 of 200 files, 1 failed\n");
    EXPECT_THAT(r.err, Not(HasSubstr("\r")));  // no progress bar off a terminal
    std::vector<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        if (i != kCorrupt) expected.push_back(name_of(i) + ".pcx");
    }
    // Compares the whole listing, so a part-written f137.pcx left behind fails the test just as a
    // missing output would.
    EXPECT_EQ(list_dir(dir.file("out"), true), expected);

    // And back again, every page compared with its source.
    std::vector<std::string> back = {"convert",        "--to", "png", "--outdir",
                                     dir.file("back"), "-j",   "8"};
    // Takes only the 199 names that were converted, so this second run is expected to succeed
    // completely.
    for (const std::string& name : expected) back.push_back(dir.file("out/" + name));
    const RunResult r2 = run_ok(back);
    EXPECT_EQ(r2.out, "converted 199 of 199 files\n");
    for (int i = 0; i < kFiles; ++i) {
        if (i == kCorrupt) continue;
        // The expected picture is rebuilt from i, not read from the input file, so outputs swapped
        // between threads show up as a mismatch under the wrong name.
        EXPECT_EQ(colours(read_png(dir.file("back/" + name_of(i) + ".png"))), colours(varied(i)))
            << name_of(i);
    }
}

TEST(Batch, MultiPageInputsGiveOneFilePerPage) {
    TempDir dir;
    write_png(dir.file("a.png"), varied(1));
    write_png(dir.file("b.png"), varied(2));
    // Without --outdir the last path is the output, and the two inputs become pages 1 and 2 of one
    // DCX file.
    run_ok({"convert", dir.file("a.png"), dir.file("b.png"), dir.file("two.dcx")});
    run_ok({"convert", "--to", "pnm", "--outdir", dir.file("out"), dir.file("two.dcx"),
            dir.file("a.png")});
    // Only the input with several pages gets numbered names; a.png has one page and keeps its
    // plain name.
    EXPECT_THAT(list_dir(dir.file("out")), ElementsAre("a.pnm", "two-1.pnm", "two-2.pnm"));
    EXPECT_EQ(colours(read_pnm(dir.file("out/two-2.pnm"))), colours(varied(2)));

    // Choosing a single page makes the output a one-page file again, so the name carries no "-2".
    run_ok({"convert", "--to", "png", "--page", "2", "--outdir", dir.file("one"),
            dir.file("two.dcx")});
    EXPECT_THAT(list_dir(dir.file("one")), ElementsAre("two.png"));
    EXPECT_EQ(colours(read_png(dir.file("one/two.png"))), colours(varied(2)));

    // DCX can hold several pages, so two.dcx stays one file here; the page numbers read back below
    // confirm that neither page was lost.
    run_ok({"convert", "--to", "dcx", "--outdir", dir.file("dcx"), dir.file("two.dcx"),
            dir.file("a.png")});
    EXPECT_THAT(list_dir(dir.file("dcx")), ElementsAre("a.dcx", "two.dcx"));
    EXPECT_THAT(json_numbers(run_ok({"info", "--json", dir.file("dcx/two.dcx")}).out, "page"),
                ElementsAre(1, 2));
}

TEST(Batch, SameNameFromTwoDirectoriesIsRefusedNotOverwritten) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("x"));
    std::filesystem::create_directory(dir.file("y"));
    write_png(dir.file("x/pic.png"), varied(1));
    write_png(dir.file("y/pic.png"), varied(2));
    // Both inputs map to out/pic.pcx. With two threads either could finish first, yet the test
    // expects the refusal to fall on the one named second, whatever the timing.
    const RunResult r = run_tool({"convert", "--to", "pcx", "--outdir", dir.file("out"), "-j", "2",
                                  dir.file("x/pic.png"), dir.file("y/pic.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("y/pic.png: its output " + dir.file("out/pic.pcx") +
                                 " is also an output of " + dir.file("x/pic.png")));
    // The message alone would not show whose picture is on disk. Converting the output back and
    // comparing it with varied(1) shows that the first input's result was kept.
    run_ok({"convert", dir.file("out/pic.pcx"), dir.file("check.png")});
    EXPECT_EQ(colours(read_png(dir.file("check.png"))), colours(varied(1)));
}

// book.dcx writes book-1.png to book-3.png, so book-2.png may not write its own.
TEST(Batch, PerPageNamesCountAsTaken) {
    TempDir dir;
    write_png(dir.file("a.png"), varied(1));
    write_png(dir.file("b.png"), varied(2));
    write_png(dir.file("c.png"), varied(3));
    run_ok(
        {"convert", dir.file("a.png"), dir.file("b.png"), dir.file("c.png"), dir.file("book.dcx")});
    // A picture unlike page 2 of the book: 10 x 4 here against 5 x 4 there, so the last check can
    // tell which of them was written to out/book-2.png.
    write_png(dir.file("book-2.png"), varied(7));
    const RunResult r = run_tool({"convert", "--to", "png", "--outdir", dir.file("out"),
                                  dir.file("book.dcx"), dir.file("book-2.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("book-2.png: its output " + dir.file("out/book-2.png") +
                                 " is also an output of " + dir.file("book.dcx")));
    // The summary counts input files, not pages: book.dcx writes three files but counts as one.
    EXPECT_EQ(r.out, "converted 1 of 2 files, 1 failed\n");
    EXPECT_EQ(list_dir(dir.file("out"), true),
              (std::vector<std::string>{"book-1.png", "book-2.png", "book-3.png"}));
    EXPECT_EQ(colours(read_png(dir.file("out/book-2.png"))), colours(varied(2)));
}

// Threads that cannot be had do not stop a batch: it goes on with those it
// has, and says so.
TEST(Batch, GoesOnWithTheThreadsItCanStart) {
    const uint64_t stackLimit = thread_failing_stack_limit();
    // Zero means that no stack limit can make thread starts fail here, so the test is skipped
    // instead of passing without having tried anything.
    if (stackLimit == 0) {
        GTEST_SKIP() << "this machine maps a 16 TB stack, so no thread start can be made to fail";
    }
    TempDir dir;
    std::vector<std::string> inputs;
    // Six pictures go through the four kinds of varied() once and then repeat the first two at
    // other sizes.
    for (int i = 0; i < 6; ++i) {
        write_png(dir.file(name_of(i) + ".png"), varied(i));
        inputs.push_back(dir.file(name_of(i) + ".png"));
    }
    RunOptions options;
    options.stack_limit_bytes = stackLimit;
    // PCX output also streams pages through a loading thread; PNG output
    // compresses on threads of its own.
    for (const char* to : {"pcx", "png"}) {
        // A directory per format keeps the count of 6 below from including the other format's
        // files.
        const std::string out = dir.file(std::string("out-") + to);
        std::vector<std::string> args = {"convert", "--to", to, "--outdir", out, "-j", "4"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunResult r = run_tool(args, options);
        // Running with fewer threads is a notice on stderr, not a failure, so the exit code stays
        // 0 and the six files are still converted.
        EXPECT_EQ(r.exit_code, 0) << to << r.err;
        EXPECT_THAT(r.err, HasSubstr("could start only 1 of 4 threads")) << to;
        EXPECT_THAT(r.err, HasSubstr("going on with those")) << to;
        EXPECT_EQ(r.out, "converted 6 of 6 files\n") << to;
        EXPECT_EQ(list_dir(out).size(), 6u) << to;
    }
    // Only the PNG outputs are compared by content; for PCX the loop above checks the messages and
    // the number of files.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(colours(read_png(dir.file("out-png/" + name_of(i) + ".png"))),
                  colours(varied(i)));
    }
}

TEST(Batch, ProgressBarOnlyOnATerminal) {
    TempDir dir;
    std::vector<std::string> args = {"convert", "--to", "pcx", "--outdir", dir.file("out")};
    for (int i = 0; i < 3; ++i) {
        write_png(dir.file(name_of(i) + ".png"), varied(i));
        args.push_back(dir.file(name_of(i) + ".png"));
    }
    RunOptions onTerminal;
    // Has the tool treat its stderr as a terminal, the opposite of the first test, which expects
    // no carriage return in the output.
    onTerminal.stderr_is_terminal = true;
    const RunResult tty = run_tool(args, onTerminal);
    EXPECT_EQ(tty.exit_code, 0);
    EXPECT_THAT(tty.err, HasSubstr("] 3/3"));
    EXPECT_THAT(tty.err, HasSubstr("\r"));
    // At 3 of 3 the bar is full, which means 30 '#' between the brackets and no empty cell.
    EXPECT_THAT(tty.err, HasSubstr("[" + std::string(30, '#') + "]"));
}

}  // namespace
}  // namespace pcxflt::tool_test
