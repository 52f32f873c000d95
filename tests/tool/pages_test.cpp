// Guards against page edits that lose, reorder or corrupt pages, and
// against edits that touch a file they should have refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "picture.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::pcxflt::test::DcxBuilder;
using ::pcxflt::test::PcxBuilder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Four pictures told apart by size and content: A, B, C and D.
Picture source(char name) {
    // The pictures hold 36, 60, 320 and 21 pixels, so comparing their colour lists can never take
    // one for another. B and C also come back at different depths, which puts paletted and
    // true-colour pages in the same file. Any letter other than A, B or C gives picture D.
    switch (name) {
        case 'A': return indexed_picture(9, 4, 1, test_palette(2));
        case 'B': return indexed_picture(12, 5, 4, test_palette(16));
        case 'C': return rgb_picture(20, 16, 5);
        default: return indexed_picture(7, 3, 8, test_palette(256));
    }
}

// GoogleTest builds a new fixture for each test, so each one starts from its own directory with
// four PNG files and a fresh three-page document. An edit in one test cannot reach another.
class PagesFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char c : std::string("ABCD")) write_png(image(c), source(c));
        dcx_ = dir_.file("doc.dcx");
        // D stays out of the document, so a D found in the page letters later can only have come
        // from an edit.
        run_ok({"convert", image('A'), image('B'), image('C'), dcx_});
    }
    std::string image(char c) const { return dir_.file(std::string(1, c) + ".png"); }

    // The pages of `file`, each matched against A to D by its colours.
    std::string page_letters(const std::string& file) const {
        // The converter writes one numbered PNG per page here, and the reading loop takes the
        // numbers from 1 until one is missing. Files left by an earlier call are removed first:
        // after a shorter conversion, an old p3.png would otherwise count as a third page.
        const std::string split = dir_.file("split");
        std::filesystem::create_directory(split);
        for (const std::string& old : list_dir(split)) std::filesystem::remove(split + "/" + old);
        run_ok({"convert", file, split + "/p%d.png"});
        std::string letters;
        for (size_t n = 1;; ++n) {
            const std::string page = split + "/p" + std::to_string(n) + ".png";
            if (!file_exists(page)) break;
            const std::vector<Colour> got = colours(read_png(page));
            // A page that matches no source keeps its place as '?', so a corrupted middle page
            // shows up as "A?C" and not as a missing page.
            char match = '?';
            for (const char c : std::string("ABCD")) {
                // Colours are compared, not samples or depths, because a page may be stored at
                // another depth than its source: the one-bit picture A is listed at 8 bits.
                if (got == colours(source(c))) match = c;
            }
            letters += match;
        }
        return letters;
    }

    TempDir dir_;
    std::string dcx_;
};

// One successful edit of the document A, B, C. The action holds only the words that follow the
// file name on the command line.
struct EditCase {
    const char* name;
    std::vector<std::string> action;  // after FILE; "D" stands for image D
    const char* pages;                // the pages afterwards
    const char* message;              // on stdout
    // GoogleTest finds this overload by argument lookup and prints the case name in failure
    // messages in place of a dump of the object's bytes.
    friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
};

class PageEdits : public PagesFixture, public ::testing::WithParamInterface<EditCase> {};

TEST_P(PageEdits, LeaveThePagesInTheirNewOrder) {
    std::vector<std::string> args = {"pages", dcx_};
    // The path of image D depends on the temporary directory, which exists only once the fixture
    // is built, so the static table holds a placeholder that is replaced here.
    for (const std::string& word : GetParam().action)
        args.push_back(word == "D" ? image('D') : word);
    const RunResult r = run_ok(args);
    // A substring match lets a row give just the part of the message it cares about, such as
    // "inserted page 2" without the new page count.
    EXPECT_THAT(r.out, HasSubstr(GetParam().message));
    EXPECT_EQ(page_letters(dcx_), GetParam().pages);
}

// Every row starts from ABC. An insert puts the new page before the page named, so "insert 2"
// gives ADBC, and 4, one past the last page, is accepted and acts like an append. In this document
// "last" resolves to page 3, which the messages confirm.
const EditCase kEdits[] = {
    {"AddAppends", {"add", "D"}, "ABCD", "added page 4, now 4 pages"},
    {"InsertFirst", {"insert", "1", "D"}, "DABC", "inserted page 1, now 4 pages"},
    {"InsertMiddle", {"insert", "2", "D"}, "ADBC", "inserted page 2"},
    {"InsertAfterLast", {"insert", "4", "D"}, "ABCD", "inserted page 4"},
    {"ReplaceMiddle", {"replace", "2", "D"}, "ADC", "replaced page 2, now 3 pages"},
    {"ReplaceLast", {"replace", "3", "D"}, "ABD", "replaced page 3"},
    {"ReplaceLastByName", {"replace", "last", "D"}, "ABD", "replaced page 3, now 3 pages"},
    {"DeleteMiddle", {"delete", "2"}, "AC", "deleted page 2, 2 pages left"},
    {"DeleteFirst", {"delete", "1"}, "BC", "deleted page 1"},
    {"DeleteLast", {"delete", "last"}, "AB", "deleted page 3"},
};

INSTANTIATE_TEST_SUITE_P(Tool, PageEdits, ::testing::ValuesIn(kEdits), CaseName());

TEST_F(PagesFixture, ListingShowsEveryPageAndItsBytes) {
    const RunResult r = run_ok({"pages", dcx_});
    EXPECT_THAT(r.out, HasSubstr(dcx_ + ": DCX file, 3 pages"));
    // The first page starts right behind the DCX header: 4 bytes of signature and 1024 directory
    // entries of 4 bytes make 4100.
    EXPECT_THAT(r.out, HasSubstr("    1       4100 "));
    EXPECT_THAT(r.out, HasSubstr("9 x 4             8"));  // two colours, not black and white
    EXPECT_THAT(r.out, HasSubstr("20 x 16          24"));
}

// Four planes of 8 bits, which convert reads as RGB, are listed as pages,
// not as damage.
TEST(PagesListing, ShowsAPageOfFourEightBitPlanes) {
    TempDir dir;
    // Four planes times 3 rows give the 12 plane rows passed in, each 6 bytes long for 5 pixels
    // because PCX wants an even line length. The depth expected in the listing is 4 planes of 8
    // bits, so 32.
    const Bytes page = PcxBuilder()
                           .NPlanes(4)
                           .Size(5, 3)
                           .BytesPerLine(6)
                           .Rows(std::vector<Bytes>(12, Bytes(6, 9)))
                           .Build();
    write_file(dir.file("rgba.dcx"), DcxBuilder().Page(page).Build());
    const RunResult r = run_ok({"pages", dir.file("rgba.dcx")});
    EXPECT_THAT(r.out, HasSubstr("5 x 3            32"));
}

// The page letters go from ABC to DBC, DABC, DAB and finally DABC. Each edit works on the file the
// previous one wrote, so an offset left wrong by one step would show in a later one.
TEST_F(PagesFixture, EditsInSequenceKeepEveryListedPageIntact) {
    run_ok({"pages", dcx_, "replace", "1", image('D')});
    run_ok({"pages", dcx_, "insert", "2", image('A')});
    run_ok({"pages", dcx_, "delete", "4"});
    run_ok({"pages", dcx_, "add", image('C')});
    EXPECT_EQ(page_letters(dcx_), "DABC");
}

TEST_F(PagesFixture, PcxFileBecomesADcxFile) {
    const std::string pcx = dir_.file("one.pcx");
    run_ok({"convert", image('A'), pcx});
    run_ok({"pages", pcx, "add", image('B')});
    const Bytes bytes = read_file(pcx);
    // These four bytes are the DCX signature 0x3ADE68B1 in little-endian order. The file keeps its
    // .pcx name although its content is now a page directory.
    EXPECT_THAT(Bytes(bytes.begin(), bytes.begin() + 4), ElementsAre(0xB1, 0x68, 0xDE, 0x3A));
    EXPECT_EQ(page_letters(pcx), "AB");
}

TEST_F(PagesFixture, AddCreatesAMissingFile) {
    const std::string fresh = dir_.file("new.dcx");
    run_ok({"pages", fresh, "add", image('C')});
    EXPECT_EQ(page_letters(fresh), "C");
}

TEST_F(PagesFixture, PageOptionPicksThePageOfAMultiPageImage) {
    const std::string other = dir_.file("other.dcx");
    run_ok({"convert", image('C'), image('D'), other});
    // The document other.dcx holds C then D, so page 2 must arrive as D. Taking the first page by
    // mistake would give ABCC.
    run_ok({"pages", dcx_, "add", "--page", "2", other});
    EXPECT_EQ(page_letters(dcx_), "ABCD");
}

// Replaced and deleted pages leave bytes that no page uses; compact
// rewrites the file without them, every page as it was.
TEST_F(PagesFixture, CompactLeavesOutWhatNoPageUses) {
    run_ok({"pages", dcx_, "replace", "1", image('D')});
    run_ok({"pages", dcx_, "delete", "2"});
    // The size is taken after both edits and before compacting, while the old pages A and B still
    // take up room in the file.
    const size_t before = read_file(dcx_).size();
    const RunResult listed = run_ok({"pages", dcx_});
    EXPECT_THAT(listed.out, HasSubstr("in no page: 'compact' leaves them out"));
    const RunResult r = run_ok({"pages", dcx_, "compact"});
    EXPECT_THAT(r.out, HasSubstr("doc.dcx: compacted 2 pages"));
    const Bytes after = read_file(dcx_);
    EXPECT_LT(after.size(), before);
    // The first page now sits directly behind the 4100-byte header, so no gap remains in front of
    // it.
    EXPECT_EQ(pcxflt::test::DcxList(after).front(), 4100u);
    EXPECT_EQ(page_letters(dcx_), "DC");
    EXPECT_THAT(run_ok({"pages", dcx_}).out, Not(HasSubstr("in no page")));
    // Nothing more to leave out the second time.
    run_ok({"pages", dcx_, "compact"});
    // The whole content is compared, not only the size: compacting a compact file must reproduce
    // it byte for byte.
    EXPECT_EQ(read_file(dcx_), after);
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> action;  // "D" is image D, "BAD" a corrupt PNG, "TWO" a book of C, D,
                                      // "PNM2" a PPM stream of C then D
    const char* message;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedEdits : public PagesFixture, public ::testing::WithParamInterface<RefusedCase> {};

// Exit 1, the reason, and the file byte for byte as it was.
TEST_P(RefusedEdits, LeaveTheFileUntouched) {
    const Bytes whole = read_file(image('C'));
    // Picture C has 960 sample bytes of noise that hardly compress, so the first 300 bytes of its
    // PNG end within the image data. The signature and header stay intact, and the damage is met
    // only while the pixels are read.
    write_file(dir_.file("bad.png"), Bytes(whole.begin(), whole.begin() + 300));
    run_ok({"convert", image('C'), image('D'), dir_.file("two.dcx")});
    run_ok({"convert", image('C'), dir_.file("c.ppm")});
    run_ok({"convert", image('D'), dir_.file("d.ppm")});
    Bytes stream = read_file(dir_.file("c.ppm"));
    const Bytes second = read_file(dir_.file("d.ppm"));
    // A PNM stream is simply one image after another, so joining the two files gives a valid PPM
    // of two pictures.
    stream.insert(stream.end(), second.begin(), second.end());
    write_file(dir_.file("two.ppm"), stream);
    std::vector<std::string> args = {"pages", dcx_};
    for (const std::string& word : GetParam().action) {
        args.push_back(word == "D"      ? image('D')
                       : word == "BAD"  ? dir_.file("bad.png")
                       : word == "TWO"  ? dir_.file("two.dcx")
                       : word == "PNM2" ? dir_.file("two.ppm")
                                        : word);
    }
    // The snapshot is taken right before the tool runs, and the final comparison covers every
    // byte, so even a rewrite that kept the pages the same would fail if it changed the layout.
    const Bytes before = read_file(dcx_);
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_EQ(read_file(dcx_), before);
}

// The ranges differ by one between edits: with 3 pages an insert accepts 1 to 4, because 4 means
// behind the last page, while a replacement accepts 1 to 3. The file named in each message must be
// the one at fault, the document or the image.
const RefusedCase kRefused[] = {
    {"InsertPastTheEnd",
     {"insert", "5", "D"},
     "doc.dcx: page 5 out of range: the file has 3 pages; use 1 to 4"},
    {"ReplaceMissingPage",
     {"replace", "4", "D"},
     "page 4 out of range: the file has 3 pages; use 1 to 3"},
    {"DeleteMissingPage", {"delete", "9"}, "page 9 out of range"},
    {"CorruptImage", {"add", "BAD"}, "bad.png: PNG data is damaged or cut short"},
    {"MissingImage", {"insert", "1", "gone.png"}, "gone.png: No such file or directory"},
    // An edit places one page: the other pages of the image are not dropped unasked.
    {"AddOfABook", {"add", "TWO"}, "two.dcx: holds 2 pages and an edit places one"},
    {"ReplaceByABook", {"replace", "1", "TWO"}, "pick a page with --page N"},
    {"InsertOfTwoImages", {"insert", "1", "PNM2"}, "two.ppm: holds 2 pages and an edit places one"},
};

INSTANTIATE_TEST_SUITE_P(Tool, RefusedEdits, ::testing::ValuesIn(kRefused), CaseName());

TEST_F(PagesFixture, ForeignFilesAreNeverRebuilt) {
    const Bytes before = read_file(image('A'));
    const RunResult r = run_tool({"pages", image('A'), "add", image('B')});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(
        r.err,
        HasSubstr("A.png: is a PNG file, not PCX or DCX; pages edits PCX and DCX files only"));
    EXPECT_EQ(read_file(image('A')), before);
}

TEST_F(PagesFixture, TheLastPageCannotBeDeleted) {
    const std::string pcx = dir_.file("one.pcx");
    run_ok({"convert", image('A'), pcx});
    const RunResult plain = run_tool({"pages", pcx, "delete", "1"});
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_THAT(plain.err,
                HasSubstr("one.pcx: not a multi-page DCX file, or it holds a single page"));
    // Deleting page 1 twice takes ABC to BC and then to C. The third deletion must fail and leave
    // C, since a document may not end up without pages.
    run_ok({"pages", dcx_, "delete", "1"});
    run_ok({"pages", dcx_, "delete", "1"});
    const RunResult last = run_tool({"pages", dcx_, "delete", "last"});
    EXPECT_EQ(last.exit_code, 1);
    EXPECT_EQ(page_letters(dcx_), "C");
}

// A directory that lists no page has no page to replace, first or last.
TEST_F(PagesFixture, AnEmptyDirectoryHasNoPageToReplace) {
    const std::string path = dir_.file("empty.dcx");
    write_file(path, DcxBuilder().Build());
    const Bytes before = read_file(path);
    // Both spellings are tried because "last" has no page number to resolve to when the directory
    // is empty, while "1" is a number out of range.
    for (const char* page : {"1", "last"}) {
        const RunResult r = run_tool({"pages", path, "replace", page, image('D')});
        EXPECT_EQ(r.exit_code, 1) << page;
        EXPECT_THAT(r.err, HasSubstr("empty.dcx: ")) << page;
        EXPECT_THAT(r.err, HasSubstr("the file has 0 pages")) << page;
    }
    EXPECT_EQ(read_file(path), before);
}

// A directory of 1023 pages takes a replacement and nothing else.
TEST_F(PagesFixture, FullDirectoryTakesOnlyAReplacement) {
    // Eight one-bit pixels fill one byte. The second byte of the row is padding that brings the
    // line to an even length.
    const Bytes tiny =
        PcxBuilder().BitsPerPixel(1).Size(8, 1).BytesPerLine(2).Rows({{0xAA, 0}}).Build();
    DcxBuilder full;
    // The directory has 1024 entries and the last must stay zero to end the list, which leaves
    // 1023 for pages.
    for (int i = 0; i < 1023; ++i) full.Page(tiny);
    const std::string path = dir_.file("full.dcx");
    write_file(path, full.Build());
    const Bytes before = read_file(path);
    for (const std::vector<std::string>& action :
         {std::vector<std::string>{"add", image('D')}, {"insert", "3", image('D')}}) {
        std::vector<std::string> args = {"pages", path};
        args.insert(args.end(), action.begin(), action.end());
        const RunResult r = run_tool(args);
        EXPECT_EQ(r.exit_code, 1) << action[0];
        EXPECT_THAT(r.err, HasSubstr("full.dcx: the page directory is full (1023 pages)"));
    }
    EXPECT_EQ(read_file(path), before);
    // Replacing reuses an entry, so it needs no free one. Page 1023 tests the last usable entry,
    // and only that page is then converted back for comparison.
    run_ok({"pages", path, "replace", "1023", image('D')});
    run_ok({"convert", "--page", "1023", path, dir_.file("last.png")});
    EXPECT_EQ(colours(read_png(dir_.file("last.png"))), colours(source('D')));
}

// Each listed page's bytes (from its start to its end, as `info` finds
// them), in list order.
std::vector<Bytes> listed_page_bytes(const std::string& path) {
    const std::string json = run_ok({"info", "--json", path}).out;
    const std::vector<int64_t> starts = json_numbers(json, "start");
    const std::vector<int64_t> ends = json_numbers(json, "end");
    const Bytes file = read_file(path);
    std::vector<Bytes> pages;
    for (size_t i = 0; i < starts.size() && i < ends.size(); ++i) {
        pages.emplace_back(file.begin() + starts[i], file.begin() + ends[i]);
    }
    return pages;
}

// 1023 pages, each of its own bytes: 1-bit pages that tell their number in
// their pixels, page 2 an 8-bit page with its palette behind its codes and
// unlisted bytes after it (a replaced page's remains), all its own.
Bytes full_directory() {
    std::vector<Bytes> rows(3, Bytes(6));
    for (size_t x = 0; x < 6; ++x) rows[1][x] = static_cast<uint8_t>(40 * x);
    DcxBuilder full;
    for (uint32_t n = 1; n <= 1023; ++n) {
        if (n == 2) {
            full.Page(PcxBuilder()
                          .Size(6, 3)
                          .BytesPerLine(6)
                          .Rows(rows)
                          .TrailingPalette(Bytes(768, 0x37))
                          .Build())
                .Gap(300, 0xC1);
            continue;
        }
        full.Page(PcxBuilder()
                      .BitsPerPixel(1)
                      .Size(16, 1)
                      .BytesPerLine(2)
                      .Rows({{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}})
                      .Build());
    }
    return full.Build();
}

struct FullDeleteCase {
    const char* name;
    const char* page;  // as given to delete
    size_t deleted;    // the page it is, from 1
    friend void PrintTo(const FullDeleteCase& c, std::ostream* os) { *os << c.name; }
};

class FullDirectoryDelete : public PagesFixture,
                            public ::testing::WithParamInterface<FullDeleteCase> {};

// The module refuses deletions from a full directory; the edit rewrites
// the copy without the page instead, and every other page keeps its bytes.
TEST_P(FullDirectoryDelete, LeavesOutThePageAndKeepsEveryOtherByte) {
    const std::string path = dir_.file("full.dcx");
    write_file(path, full_directory());
    std::vector<Bytes> expected = listed_page_bytes(path);
    ASSERT_EQ(expected.size(), 1023u);
    const std::string before = dir_.file("before.png");
    const size_t neighbour = GetParam().deleted == 1 ? 2 : GetParam().deleted - 1;
    run_ok({"convert", "--page", std::to_string(neighbour), path, before});

    const RunResult r = run_ok({"pages", path, "delete", GetParam().page});
    EXPECT_THAT(r.out, HasSubstr("full.dcx: deleted page " + std::to_string(GetParam().deleted) +
                                 ", 1022 pages left"));
    expected.erase(expected.begin() + static_cast<ptrdiff_t>(GetParam().deleted - 1));
    EXPECT_TRUE(listed_page_bytes(path) == expected);
    // The page before the deleted one (after it, for page 1) converts as it did.
    const size_t now = GetParam().deleted == 1 ? 1 : neighbour;
    const std::string after = dir_.file("after.png");
    run_ok({"convert", "--page", std::to_string(now), path, after});
    EXPECT_EQ(read_file(after), read_file(before));
    // A directory no longer full takes a page again.
    run_ok({"pages", path, "add", image('D')});
}

INSTANTIATE_TEST_SUITE_P(Pages, FullDirectoryDelete,
                         ::testing::Values(FullDeleteCase{"First", "1", 1},
                                           FullDeleteCase{"BeforeUnlistedBytes", "2", 2},
                                           FullDeleteCase{"AfterUnlistedBytes", "3", 3},
                                           FullDeleteCase{"Last", "last", 1023},
                                           FullDeleteCase{"LastByNumber", "1023", 1023}),
                         CaseName());

// That rewrite makes a new file, which --in-place cannot do: refused, the
// file untouched.
TEST_F(PagesFixture, FullDirectoryDeletesOnlyOnACopy) {
    const std::string path = dir_.file("full.dcx");
    write_file(path, full_directory());
    const Bytes before = read_file(path);
    const RunResult r = run_tool({"pages", "--in-place", path, "delete", "5"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("full.dcx: the page directory is full (1023 pages)"));
    EXPECT_THAT(r.err, HasSubstr("without --in-place"));
    EXPECT_EQ(read_file(path), before);
}

}  // namespace
}  // namespace pcxflt::tool_test
