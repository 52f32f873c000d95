// Guards against page edits that damage or lose a person's file: killed
// half-way, racing other editors and readers, or stopped by a full disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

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

// An 8-bit page of `width` x `height` whose bytes never repeat next to
// each other, so that its code is as long as its pixels: a 4000 x 5000
// page is a 20 MB file.
Bytes big_page(int16_t width, int16_t height) {
    std::vector<Bytes> rows(static_cast<size_t>(height), Bytes(static_cast<size_t>(width)));
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            rows[y][x] = static_cast<uint8_t>((x * 7 + y * 13) % 191);
        }
    }
    Bytes palette(768);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i);
    return PcxBuilder()
        .Size(width, height)
        .BytesPerLine(width)
        .Rows(rows)
        .TrailingPalette(palette)
        .Build();
}

// The pages of `file` as pictures, in order.
std::vector<std::vector<Colour>> pages_of(const std::string& file, const TempDir& dir) {
    const std::string split = dir.file("split");
    std::filesystem::remove_all(split);
    std::filesystem::create_directory(split);
    run_ok({"convert", file, split + "/p%d.png"});
    std::vector<std::vector<Colour>> pages;
    for (size_t n = 1;; ++n) {
        const std::string page = split + "/p" + std::to_string(n) + ".png";
        if (!file_exists(page)) break;
        pages.push_back(colours(read_png(page)));
    }
    return pages;
}

struct KillCase {
    const char* name;
    bool dcx;                         // a DCX book, else a plain PCX file
    std::vector<std::string> action;  // after FILE; "IMG" is the page to add
    friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
};

class KilledEdits : public ::testing::TestWithParam<KillCase> {};

// The edit is killed with SIGKILL after growing delays, from before it has
// started to after it has finished. Every time, the file is either exactly
// as it was or exactly as a finished edit leaves it, and nothing else lies
// in its directory but, at most, a finished copy not yet renamed.
TEST_P(KilledEdits, LeaveTheOriginalOrTheFinishedFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("work"));
    const std::string image = dir.file("page.png");
    write_png(image, indexed_picture(64, 32, 8, test_palette(256)));
    const Bytes page = big_page(4000, 5000);
    const Bytes original = GetParam().dcx ? DcxBuilder().Page(page).Page(page).Build() : page;
    const std::string name = GetParam().dcx ? "book.dcx" : "scan.pcx";
    const std::string file = dir.file("work/" + name);
    const auto args = [&] {
        std::vector<std::string> a = {"pages", file};
        for (const std::string& w : GetParam().action) a.push_back(w == "IMG" ? image : w);
        return a;
    };

    write_file(file, original);
    run_ok(args());
    const Bytes finished = read_file(file);
    ASSERT_NE(finished, original);

    // Where the filesystem has no unnamed files, a killed edit cannot help
    // leaving its hidden copy (SIGKILL runs no clean-up); only the file
    // itself is then checked.
    const int probe = open(dir.file("work").c_str(), O_TMPFILE | O_RDWR, 0600);
    const bool unnamedFiles = probe >= 0;
    if (probe >= 0) close(probe);
    int untouched = 0;
    int done = 0;
    int copiesLeft = 0;
    // Steps of about an eighth: dense where a run's work happens on a fast
    // machine, and reaching past its end on a slow one.
    for (int delayMs = 0; delayMs <= 150; delayMs += 1 + delayMs / 8) {
        write_file(file, original);
        const int pid = start_tool(args());
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(pid, SIGKILL);
        (void)finish_tool(pid);
        const Bytes now = read_file(file);
        if (now == original) {
            ++untouched;
        } else {
            EXPECT_EQ(now, finished) << "killed after " << delayMs << " ms: the file is damaged";
            ++done;
        }
        for (const std::string& other : list_dir(dir.file("work"), true)) {
            if (other == name) continue;
            ++copiesLeft;
            // Killed between putting the copy beside the file and renaming it.
            if (unnamedFiles) {
                EXPECT_EQ(read_file(dir.file("work/" + other)), finished)
                    << "killed after " << delayMs << " ms left " << other;
            } else {
                EXPECT_TRUE(other.starts_with("." + name + ".") && other.ends_with(".tmp"))
                    << "killed after " << delayMs << " ms left " << other;
            }
            std::filesystem::remove(dir.file("work/" + other));
        }
    }
    std::printf(
        "[ kills    ] %s: %d left the original, %d the finished file, %d a copy beside it\n",
        GetParam().name, untouched, done, copiesLeft);
}

const KillCase kKillCases[] = {
    {"PlainPcxBecomesDcx", false, {"add", "IMG"}},
    {"DcxInsertFirst", true, {"insert", "1", "IMG"}},
    {"DcxReplace", true, {"replace", "2", "IMG"}},
    {"DcxDelete", true, {"delete", "1"}},
};

INSTANTIATE_TEST_SUITE_P(Tool, KilledEdits, ::testing::ValuesIn(kKillCases), CaseName());

Picture editor_picture(int editor) {
    return indexed_picture(10 + editor, 6, 4, test_palette(16));
}

// Four editors adding five pages each, and a reader converting page 1 all
// the while: every add takes effect, every page is whole, and the reader
// always sees a whole page 1.
TEST(ConcurrentEdits, EveryAddTakesEffectAndReadersSeeWholeFiles) {
    TempDir dir;
    constexpr int kEditors = 4;
    constexpr int kAdds = 5;
    const Picture first = rgb_picture(30, 20, 9);
    write_png(dir.file("first.png"), first);
    for (int e = 0; e < kEditors; ++e) {
        write_png(dir.file("e" + std::to_string(e) + ".png"), editor_picture(e));
    }
    const std::string book = dir.file("book.dcx");
    run_ok({"convert", dir.file("first.png"), book});

    std::atomic<bool> editing{true};
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (editing.load()) {
            const std::string out = dir.file("read.png");
            const RunResult r = run_tool({"convert", "--page", "1", book, out});
            ++reads;
            if (r.exit_code != 0 || colours(read_png(out)) != colours(first)) ++badReads;
        }
    });
    std::vector<std::thread> editors;
    std::atomic<int> failedEdits{0};
    for (int e = 0; e < kEditors; ++e) {
        editors.emplace_back([&, e] {
            for (int i = 0; i < kAdds; ++i) {
                const RunResult r =
                    run_tool({"pages", book, "add", dir.file("e" + std::to_string(e) + ".png")});
                if (r.exit_code != 0) ++failedEdits;
            }
        });
    }
    for (std::thread& t : editors) t.join();
    editing = false;
    reader.join();

    EXPECT_EQ(failedEdits.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(badReads.load(), 0);
    const auto pages = pages_of(book, dir);
    ASSERT_EQ(pages.size(), 1u + kEditors * kAdds);
    EXPECT_EQ(pages[0], colours(first));
    for (int e = 0; e < kEditors; ++e) {
        const auto want = colours(editor_picture(e));
        EXPECT_EQ(std::count(pages.begin(), pages.end(), want), kAdds) << "editor " << e;
    }
}

TEST(ConcurrentEdits, EveryDeleteRemovesOnePage) {
    TempDir dir;
    constexpr int kEditors = 4;
    constexpr int kDeletes = 4;
    const Bytes tiny =
        PcxBuilder().BitsPerPixel(1).Size(8, 1).BytesPerLine(2).Rows({{0xAA, 0}}).Build();
    DcxBuilder builder;
    for (int i = 0; i < kEditors * kDeletes + 2; ++i) builder.Page(tiny);
    const std::string book = dir.file("book.dcx");
    write_file(book, builder.Build());

    std::vector<std::thread> editors;
    std::atomic<int> failed{0};
    for (int e = 0; e < kEditors; ++e) {
        editors.emplace_back([&] {
            for (int i = 0; i < kDeletes; ++i) {
                if (run_tool({"pages", book, "delete", "1"}).exit_code != 0) ++failed;
            }
        });
    }
    for (std::thread& t : editors) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(pcxflt::test::DcxList(read_file(book)).size(), 2u);
}

// A conversion onto a file that is being edited takes its turn like an
// editor: it replaces the edited file, or is edited itself, and is never
// overwritten by an edit of the file it replaced while both say success.
TEST(ConcurrentEdits, AConversionOntoTheFileIsNeverLost) {
    TempDir dir;
    const Bytes big = DcxBuilder().Page(big_page(4000, 5000)).Build();
    const Picture small = rgb_picture(12, 7, 3);
    write_png(dir.file("small.png"), small);
    write_png(dir.file("added.png"), editor_picture(0));
    const std::string book = dir.file("book.dcx");
    for (int round = 0; round < 4; ++round) {
        write_file(book, big);
        const int editor = start_tool({"pages", book, "add", dir.file("added.png")});
        // Most often the edit is under way by now; either order must hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 10 * round));
        run_ok({"convert", dir.file("small.png"), book});
        EXPECT_EQ(finish_tool(editor).exit_code, 0);
        run_ok({"convert", "--page", "1", book, dir.file("first.png")});
        EXPECT_EQ(colours(read_png(dir.file("first.png"))), colours(small)) << "round " << round;
    }
}

TEST(InPlaceEdits, StillWorkAndSayWhatTheyRisk) {
    TempDir dir;
    write_png(dir.file("a.png"), rgb_picture(8, 8, 1));
    write_png(dir.file("b.png"), indexed_picture(9, 3, 1, test_palette(2)));
    const std::string book = dir.file("book.dcx");
    run_ok({"convert", dir.file("a.png"), book});
    const RunResult r = run_ok({"pages", "--in-place", book, "add", dir.file("b.png")});
    EXPECT_THAT(r.err, HasSubstr("book.dcx: note: editing in place"));
    EXPECT_EQ(pages_of(book, dir).size(), 2u);
}

// The edited file keeps its permissions; an edit through a symbolic link
// edits the file it names, and the link stays a link.
TEST(EditTargets, KeepTheModeAndFollowLinks) {
    TempDir dir;
    write_png(dir.file("a.png"), rgb_picture(8, 8, 1));
    write_png(dir.file("b.png"), indexed_picture(9, 3, 1, test_palette(2)));
    std::filesystem::create_directory(dir.file("real"));
    const std::string book = dir.file("real/book.dcx");
    run_ok({"convert", dir.file("a.png"), book});
    ASSERT_EQ(chmod(book.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real/book.dcx", dir.file("link.dcx").c_str()), 0);

    run_ok({"pages", book, "add", dir.file("b.png")});
    run_ok({"pages", dir.file("link.dcx"), "add", dir.file("a.png")});
    struct stat st {};
    ASSERT_EQ(stat(book.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(lstat(dir.file("link.dcx").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(pages_of(book, dir).size(), 3u);
    EXPECT_EQ(list_dir(dir.file("real"), true), std::vector<std::string>{"book.dcx"});
}

// A small filesystem of its own, filled up on purpose. Mounting needs
// root; elsewhere the tests say why they did not run.
class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        disk_ = dir_.file("disk");
        std::filesystem::create_directory(disk_);
        if (mount("pcxtool-test", disk_.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a 1 MB tmpfs here (" << std::strerror(errno)
                         << "); the full-disk tests need root";
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
    }
    TempDir dir_;
    std::string disk_;
    bool mounted_ = false;
};

struct DiskCase {
    const char* name;
    int book_height;  // rows of the 1000-wide page in the book on the small disk
    int page_side;    // side of the RGB picture added or converted
    bool convert;     // convert the picture onto the book instead of adding it
    const char* message;
    friend void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }
};

class FullDiskEdits : public FullDisk, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(FullDiskEdits, LeaveTheFileAsItWasAndSayTheDiskIsFull) {
    const std::string book = disk_ + "/book.dcx";
    write_file(
        book,
        DcxBuilder().Page(big_page(1000, static_cast<int16_t>(GetParam().book_height))).Build());
    const std::string image = dir_.file("page.png");
    write_png(image, rgb_picture(GetParam().page_side, GetParam().page_side, 4));
    const Bytes before = read_file(book);
    const RunResult r = GetParam().convert ? run_tool({"convert", "--to", "dcx", image, book})
                                           : run_tool({"pages", book, "add", image});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("book.dcx: "));
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_EQ(read_file(book), before);
    EXPECT_EQ(list_dir(disk_, true), std::vector<std::string>{"book.dcx"});
}

const DiskCase kDiskCases[] = {
    {"NoRoomForTheCopy", 600, 16, false,
     "cannot copy the file to edit it safely: No space left on device"},
    {"NoRoomForThePage", 200, 700, false, "could not write the file: No space left on device"},
    {"NoRoomForAConversion", 200, 700, true, "No space left on device"},
};

INSTANTIATE_TEST_SUITE_P(Tool, FullDiskEdits, ::testing::ValuesIn(kDiskCases), CaseName());

// A conversion to PPM that the disk cannot hold fails with the disk's
// reason and leaves no part of the output, whether its bytes are written on
// a thread of their own or, without one, as the rows come.
struct FullOutputCase {
    const char* name;
    bool no_threads;
    friend void PrintTo(const FullOutputCase& c, std::ostream* os) { *os << c.name; }
};

class FullDiskOutputs : public FullDisk, public ::testing::WithParamInterface<FullOutputCase> {};

TEST_P(FullDiskOutputs, SayTheDiskIsFullAndLeaveNothing) {
    RunOptions run;
    if (GetParam().no_threads) {
        run.stack_limit_bytes = thread_failing_stack_limit();
        if (run.stack_limit_bytes == 0) {
            GTEST_SKIP()
                << "this machine maps a 16 TB stack, so no thread start can be made to fail";
        }
    }
    const std::string page = dir_.file("page.pcx");
    // 10 MB of PPM, enough to be written on a thread of its own, for a disk
    // of 1 MB.
    write_file(page, big_page(1800, 1800));
    const RunResult r = run_tool({"convert", page, disk_ + "/out.ppm"}, run);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("out.ppm: write failed: No space left on device"));
    EXPECT_TRUE(list_dir(disk_, true).empty());
}

const FullOutputCase kFullOutputCases[] = {
    {"WrittenBehind", false},
    {"WithoutThreads", true},
};

INSTANTIATE_TEST_SUITE_P(Tool, FullDiskOutputs, ::testing::ValuesIn(kFullOutputCases), CaseName());

}  // namespace
}  // namespace pcxflt::tool_test
