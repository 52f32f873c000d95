// Guards against PDF and TIFF outputs that do not take what they are
// given as a DCX output does (every page of every input, in order; one
// file per input in a batch; a page per file with %d; standard output),
// that are not the same bytes for the same pages, that leave a partial
// file when the conversion is killed, or whose memory grows with the
// number of pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "archive_support.h"
#include "support/case_name.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::testing::HasSubstr;

struct DocumentType {
    const char* name;
    const char* extension;
    friend void PrintTo(const DocumentType& c, std::ostream* os) { *os << c.name; }
};

const DocumentType kDocuments[] = {{"Pdf", ".pdf"}, {"Tiff", ".tif"}};

// The pages of a PDF (as pdfimages gives them) or a TIFF (as pcxtool
// reads them), decoded.
using Pages = std::vector<std::vector<Colour>>;

Pages document_pages(const TempDir& dir, const std::string& file) {
    Pages pages;
    if (file.ends_with(".pdf")) {
        run_peer_ok({"pdfimages", "-png", file, dir.file("img")});
        for (int i = 0;; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "img-%03d.png", i);
            if (!file_exists(dir.file(name))) break;
            pages.push_back(colours(read_png(dir.file(name))));
            std::filesystem::remove(dir.file(name));
        }
        return pages;
    }
    run_ok({"-q", "convert", file, dir.file("page-%d.png")});
    for (int i = 1; file_exists(dir.file("page-" + std::to_string(i) + ".png")); ++i) {
        pages.push_back(colours(read_png(dir.file("page-" + std::to_string(i) + ".png"))));
        std::filesystem::remove(dir.file("page-" + std::to_string(i) + ".png"));
    }
    return pages;
}

// $TMPDIR for the tools this test starts, put back when it ends.
class ScopedTmpdir {
  public:
    explicit ScopedTmpdir(const std::string& dir) {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpdir() {
        if (had_) {
            setenv("TMPDIR", old_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};

class Documents : public ::testing::TestWithParam<DocumentType> {
  protected:
    void SetUp() override {
        const std::vector<PageSpec> kinds = every_page_kind();
        write_file(dir_.file("two.dcx"), dcx_of({kinds[0], kinds[9]}));
        write_png(dir_.file("a.png"), rgb_picture(21, 13, 5));
        write_text(dir_.file("b.pgm"), "P2\n3 2\n255\n0 128 255\n255 128 0\n");
        expected_ = {colours(decoded_page(dir_, dir_.file("two.dcx"), 1)),
                     colours(decoded_page(dir_, dir_.file("two.dcx"), 2)),
                     colours(read_png(dir_.file("a.png"))),
                     colours(decoded_page(dir_, dir_.file("b.pgm"), 1))};
    }
    [[nodiscard]] std::string out(const std::string& stem) const {
        return dir_.file(stem + GetParam().extension);
    }
    TempDir dir_;
    Pages expected_;
};

TEST_P(Documents, TakeEveryPageOfEveryInputInOrder) {
    run_ok({"convert", dir_.file("two.dcx"), dir_.file("a.png"), dir_.file("b.pgm"), out("all")});
    EXPECT_EQ(document_pages(dir_, out("all")), expected_);
}

TEST_P(Documents, AreTheSameBytesForTheSamePages) {
    run_ok({"convert", dir_.file("two.dcx"), out("once")});
    run_ok({"convert", dir_.file("two.dcx"), out("twice")});
    EXPECT_EQ(read_file(out("once")), read_file(out("twice")));
}

TEST_P(Documents, GoToStandardOutputWithTo) {
    const std::string word = GetParam().extension + 1;
    const RunResult r = run_ok({"convert", "--to", word, dir_.file("two.dcx"), "-"});
    run_ok({"convert", dir_.file("two.dcx"), out("named")});
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), read_file(out("named")));
}

TEST_P(Documents, APatternWritesAFileForEachPage) {
    run_ok({"convert", dir_.file("two.dcx"), out("page-%d")});
    EXPECT_EQ(document_pages(dir_, out("page-1")), Pages{expected_[0]});
    EXPECT_EQ(document_pages(dir_, out("page-2")), Pages{expected_[1]});
}

// A batch makes one document of each input's pages.
TEST_P(Documents, BatchWritesOneFilePerInput) {
    const std::string word = GetParam().extension + 1;
    run_ok({"convert", "--to", word, "--outdir", dir_.file("out"), dir_.file("two.dcx"),
            dir_.file("a.png")});
    EXPECT_EQ(list_dir(dir_.file("out")),
              (std::vector<std::string>{std::string("a") + GetParam().extension,
                                        std::string("two") + GetParam().extension}));
    EXPECT_EQ(document_pages(dir_, dir_.file(std::string("out/two") + GetParam().extension)),
              (Pages{expected_[0], expected_[1]}));
}

TEST_P(Documents, RefuseDepthOptions) {
    const RunResult r = run_tool({"convert", "--depth", "8", dir_.file("a.png"), out("x")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("--depth applies to PCX and DCX output only"));
    EXPECT_FALSE(file_exists(out("x")));
}

// Killed with SIGKILL after growing delays, from before the conversion has
// started to after it has finished: the target is either absent or whole,
// and nothing else is left, neither beside it nor in $TMPDIR (where a PDF's
// pages wait).
TEST_P(Documents, KilledLeaveNoPartialFile) {
    std::vector<PageSpec> fax(30, fax_page(2200));
    write_file(dir_.file("fax.dcx"), dcx_of(fax));
    std::filesystem::create_directory(dir_.file("work"));
    std::filesystem::create_directory(dir_.file("spool"));
    const std::string target = dir_.file(std::string("work/fax") + GetParam().extension);
    const ScopedTmpdir spool(dir_.file("spool"));
    int absent = 0;
    int whole = 0;
    Bytes finished;
    for (int delayMs = 0; delayMs <= 600; delayMs += 1 + delayMs / 6) {
        std::filesystem::remove(target);
        const int pid = start_tool({"convert", dir_.file("fax.dcx"), target});
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(pid, SIGKILL);
        (void)finish_tool(pid);
        EXPECT_TRUE(list_dir(dir_.file("spool"), true).empty()) << "after " << delayMs << " ms";
        const std::vector<std::string> left = list_dir(dir_.file("work"), true);
        if (left.empty()) {
            ++absent;
            continue;
        }
        ASSERT_EQ(left, std::vector<std::string>{std::string("fax") + GetParam().extension})
            << "after " << delayMs << " ms";
        // A file in place is complete: the one a finished run makes.
        if (finished.empty()) {
            run_ok({"convert", dir_.file("fax.dcx"), dir_.file("finished") + GetParam().extension});
            finished = read_file(dir_.file("finished") + GetParam().extension);
        }
        EXPECT_EQ(read_file(target), finished) << "after " << delayMs << " ms";
        ++whole;
    }
    EXPECT_GT(absent, 0) << "never killed before the file was in place";
    std::printf("killed conversions: %d left nothing, %d a whole file\n", absent, whole);
}

// Pages are coded as they come and the document's memory is its
// structure: twenty fax pages take little more than one.
TEST_P(Documents, MemoryDoesNotGrowWithThePages) {
    write_file(dir_.file("one.dcx"), dcx_of({fax_page(2200)}));
    write_file(dir_.file("twenty.dcx"), dcx_of(std::vector<PageSpec>(20, fax_page(2200))));
    const RunResult one = run_ok({"convert", dir_.file("one.dcx"), out("one")});
    const RunResult twenty = run_ok({"convert", dir_.file("twenty.dcx"), out("twenty")});
    std::printf("peak RSS: one fax page %ld KiB, twenty %ld KiB (%s)\n", one.peak_rss_kb,
                twenty.peak_rss_kb, GetParam().extension);
    // Five percent of a page held in memory as the module delivers it is
    // 24 KiB; the margin is the allocator's and the sanitizers' noise.
    EXPECT_LT(twenty.peak_rss_kb, one.peak_rss_kb + 4 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Tool, Documents, ::testing::ValuesIn(kDocuments), CaseName());

TEST(PdfInput, IsRefusedByName) {
    TempDir dir;
    write_text(dir.file("x.pdf"), "%PDF-1.4\n");
    const RunResult r = run_tool({"convert", dir.file("x.pdf"), dir.file("x.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("x.pdf: a PDF file: PDF is written, not read"));
}

}  // namespace
}  // namespace pcxflt::tool_test
