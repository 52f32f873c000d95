// Guards against pages dropped without a word: a book converted to a file
// of one page, and per-page names that collide or are taken literally.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "picture.h"
#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::testing::HasSubstr;

// Builds a three-page DCX book from three PNG files, then converts it in ways that must either
// keep the pages asked for or be refused. SetUp makes the book before each test, and pictures_
// keeps the sources in page order, so a result can be compared with the page it should hold.
// Refusals are checked by exit code, message and an unchanged directory; name patterns by the
// exact set of files and their pixels.
class PageNames : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            // Widths 5, 6 and 7 tell the pages apart, so a swapped or repeated page shows up.
            pictures_.push_back(indexed_picture(5 + i, 4, 4, test_palette(16)));
            const std::string png = dir_.file("p" + std::to_string(i) + ".png");
            write_png(png, pictures_.back());
            pngs_.push_back(png);
        }
        book_ = dir_.file("book.dcx");
        run_ok({"convert", pngs_[0], pngs_[1], pngs_[2], book_});
    }
    TempDir dir_;
    std::vector<Picture> pictures_;
    std::vector<std::string> pngs_;
    std::string book_;
};

struct RefusalCase {
    const char* name;
    const char* output;  // in the scratch directory, or "-"
    std::vector<std::string> options;
    const char* message;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DroppedPages : public PageNames, public ::testing::WithParamInterface<RefusalCase> {};

// Refused before anything is written, with the way to get every page.
TEST_P(DroppedPages, AreRefusedBeforeAnythingIsWritten) {
    const std::vector<std::string> before = list_dir(dir_.path(), true);
    // "-" must reach the tool bare; joined to the scratch directory it would name an ordinary
    // file.
    const std::string output =
        std::string(GetParam().output) == "-" ? "-" : dir_.file(GetParam().output);
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back(book_);
    args.push_back(output);
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_THAT(r.err, HasSubstr("--page"));
    EXPECT_TRUE(r.out.empty());
    // Compares names with the listing taken before the run, so a partial output left behind fails.
    EXPECT_EQ(list_dir(dir_.path(), true), before);
}

// The first two rows run the same command and check different parts of its message.
const RefusalCase kRefusals[] = {
    {"ToPng", "page.png", {}, "book.dcx: holds 3 pages and "},
    {"ToPngNamesTheField", "page.png", {}, "put %d in the name for one file per page ("},
    {"ToPcx", "one.pcx", {}, "one.pcx takes one: put %d in the name"},
    {"ToStandardOutput", "-", {"--to", "pnm"}, "- takes one: write a DCX file (--to dcx)"},
};

INSTANTIATE_TEST_SUITE_P(Tool, DroppedPages, ::testing::ValuesIn(kRefusals), CaseName());

TEST_F(PageNames, OnePageIsTakenWhenAsked) {
    run_ok({"convert", "--page", "2", book_, dir_.file("two.png")});
    // Pages count from 1 on the command line, so page 2 is pictures_[1].
    EXPECT_EQ(colours(read_png(dir_.file("two.png"))), colours(pictures_[1]));
}

struct PatternCase {
    const char* name;
    const char* pattern;
    std::vector<const char*> files;  // what the three pages become
    friend void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }
};

class PagePatterns : public PageNames, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(PagePatterns, NameEachPage) {
    // A directory of its own keeps the book and the source PNGs out of the listing compared below.
    std::filesystem::create_directory(dir_.file("out"));
    run_ok({"convert", book_, dir_.file(std::string("out/") + GetParam().pattern)});
    std::vector<std::string> want(GetParam().files.begin(), GetParam().files.end());
    // Only this copy is sorted, to match the listing; GetParam().files stays in page order, which
    // the pixel check below relies on.
    std::sort(want.begin(), want.end());
    ASSERT_EQ(list_dir(dir_.file("out"), true), want);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(colours(read_png(dir_.file(std::string("out/") + GetParam().files[i]))),
                  colours(pictures_[i]));
    }
}

// The field follows printf: %03d turns page 1 into 001, %2d pads with a space, and %% stands for
// one percent sign.
const PatternCase kPatterns[] = {
    {"Plain", "p%d.png", {"p1.png", "p2.png", "p3.png"}},
    {"ZeroPadded", "page-%03d.png", {"page-001.png", "page-002.png", "page-003.png"}},
    {"SpacePadded", "p%2d.png", {"p 1.png", "p 2.png", "p 3.png"}},
    {"PercentSign", "100%%-%d.png", {"100%-1.png", "100%-2.png", "100%-3.png"}},
};

INSTANTIATE_TEST_SUITE_P(Tool, PagePatterns, ::testing::ValuesIn(kPatterns), CaseName());

TEST_F(PageNames, TwoPageFieldsAreAUsageError) {
    const RunResult r = run_tool({"convert", book_, dir_.file("%d-%d.png")});
    // A bad pattern is a usage error, status 2, unlike the refusals above, which end with 1.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("holds more than one page number field (%d)"));
}

}  // namespace
}  // namespace pcxflt::tool_test
