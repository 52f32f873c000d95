// Guards against page edits that empty, drop or split the file they are asked to edit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "picture.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::pcxflt::test::DcxBuilder;
using ::pcxflt::test::DcxList;
using ::pcxflt::test::PcxBuilder;
using ::testing::HasSubstr;

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A note of a few lines that begins with a blank line: its first byte is
// 0x0A, PCX's Manufacturer.
std::string note(int lines) {
    std::string s = "\n";
    for (int i = 0; i < lines; ++i) s += "Line " + std::to_string(i) + " of a note kept here.\n";
    return s;
}

// A 5 x 3 page of four 8-bit planes (red, green, blue, alpha), each line
// its own bytes, so that a lost or moved plane shows.
Bytes rgba_pcx() {
    std::vector<Bytes> lines;
    for (int y = 0; y < 3; ++y) {
        for (int plane = 0; plane < 4; ++plane) {
            Bytes line(6);
            for (int x = 0; x < 6; ++x)
                line[x] = static_cast<uint8_t>(x * 40 + y * 20 + plane * 60);
            lines.push_back(line);
        }
    }
    return PcxBuilder().NPlanes(4).Size(5, 3).BytesPerLine(6).Rows(lines).Build();
}

class EditRefusals : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = dir_.file("page.png");
        write_png(image_, indexed_picture(11, 4, 4, test_palette(16)));
    }
    TempDir dir_;
    std::string image_;
};

struct UndescribedCase {
    const char* name;
    std::function<Bytes()> make;
    std::vector<std::string> action;  // after FILE; "IMG" is the page placed
    const char* message;
    friend void PrintTo(const UndescribedCase& c, std::ostream* os) { *os << c.name; }
};

class UndescribedFiles : public EditRefusals,
                         public ::testing::WithParamInterface<UndescribedCase> {};

// Placement would take such a file for no PCX file and start a new DCX
// over it: the edit is refused, saying why, and the file is as it was.
TEST_P(UndescribedFiles, AreRefusedAndKept) {
    const std::string file = dir_.file("kept.pcx");
    const Bytes before = GetParam().make();
    write_file(file, before);
    std::vector<std::string> args = {"pages", file};
    for (const std::string& w : GetParam().action) args.push_back(w == "IMG" ? image_ : w);
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("kept.pcx: is not a PCX or DCX file: its first byte is 0x0A"));
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_THAT(r.err, HasSubstr("pages edits PCX and DCX files only"));
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(list_dir(dir_.path(), true), (std::vector<std::string>{"kept.pcx", "page.png"}));
}

const UndescribedCase kUndescribed[] = {
    {"NoteAdd",
     [] { return text(note(8)); },
     {"add", "IMG"},
     "is not a PCX or DCX file: its first byte is 0x0A, but version byte 0x4C is none the "
     "format knows"},
    {"NoteInsert", [] { return text(note(8)); }, {"insert", "1", "IMG"}, "version byte 0x4C"},
    {"NoteReplace", [] { return text(note(8)); }, {"replace", "1", "IMG"}, "version byte 0x4C"},
    {"NoteInPlace",
     [] { return text(note(8)); },
     {"--in-place", "add", "IMG"},
     "version byte 0x4C"},
    {"ShortNote",
     [] { return text(note(1)); },
     {"add", "IMG"},
     "but it has 29 bytes, too few for the 128-byte PCX header"},
    {"VersionSix",
     [] {
         return PcxBuilder().Version(6).Rows({{1, 2, 3, 4}, {5, 6, 7, 8}}).Build();
     },
     {"add", "IMG"},
     "version byte 0x06 is none the format knows"},
};

INSTANTIATE_TEST_SUITE_P(Tool, UndescribedFiles, ::testing::ValuesIn(kUndescribed), CaseName());

struct KeptCase {
    const char* name;
    std::vector<std::string> action;  // after FILE; "IMG" is the page placed
    size_t original;                  // the index the RGBA page has afterwards, from 0
    friend void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }
};

class RgbaPages : public EditRefusals, public ::testing::WithParamInterface<KeptCase> {};

// pcxtool reads a page of four 8-bit planes, though fltInfo does not
// describe it: a page placed beside it leaves it whole, byte for byte,
// and it converts as it did.
TEST_P(RgbaPages, StayWholeBesideAPlacedPage) {
    const std::string file = dir_.file("rgba.pcx");
    const Bytes original = rgba_pcx();
    write_file(file, original);
    run_ok({"convert", file, dir_.file("before.png")});

    std::vector<std::string> args = {"pages", file};
    for (const std::string& w : GetParam().action) args.push_back(w == "IMG" ? image_ : w);
    const RunResult r = run_tool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("now 2 pages"));

    const Bytes book = read_file(file);
    const std::vector<uint32_t> offsets = DcxList(book);
    ASSERT_EQ(offsets.size(), 2u);
    const size_t at = offsets[GetParam().original];
    ASSERT_LE(at + original.size(), book.size());
    EXPECT_EQ(Bytes(book.begin() + static_cast<std::ptrdiff_t>(at),
                    book.begin() + static_cast<std::ptrdiff_t>(at + original.size())),
              original);
    const std::string page = std::to_string(GetParam().original + 1);
    run_ok({"convert", "--page", page, file, dir_.file("after.png")});
    EXPECT_EQ(read_png(dir_.file("after.png")).samples, read_png(dir_.file("before.png")).samples);
}

const KeptCase kKept[] = {
    {"Add", {"add", "IMG"}, 0},
    {"InsertBefore", {"insert", "1", "IMG"}, 1},
};

INSTANTIATE_TEST_SUITE_P(Tool, RgbaPages, ::testing::ValuesIn(kKept), CaseName());

// In the file itself nothing can be undone, so a page the module does not
// describe is not edited there.
TEST_F(EditRefusals, AnRgbaPageIsNotEditedInPlace) {
    const std::string file = dir_.file("rgba.pcx");
    write_file(file, rgba_pcx());
    const RunResult r = run_tool({"pages", "--in-place", file, "add", image_});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("rgba.pcx: its page is one the module does not describe"));
    EXPECT_THAT(r.err, HasSubstr("edit it without --in-place"));
    EXPECT_EQ(read_file(file), rgba_pcx());
}

// An edit on a copy renamed over one name would leave the file's other
// names with the old file: refused with advice, and --in-place edits the
// file under every name.
TEST_F(EditRefusals, HardLinksAreNeverSplit) {
    const std::string book = dir_.file("book.dcx");
    const std::string other = dir_.file("other.dcx");
    run_ok({"convert", image_, book});
    ASSERT_EQ(link(book.c_str(), other.c_str()), 0);
    const Bytes before = read_file(book);

    for (const std::vector<std::string>& action :
         {std::vector<std::string>{"add", image_}, {"compact"}}) {
        std::vector<std::string> args = {"pages", book};
        args.insert(args.end(), action.begin(), action.end());
        const RunResult r = run_tool(args);
        EXPECT_EQ(r.exit_code, 1) << action[0];
        EXPECT_THAT(r.err, HasSubstr("book.dcx: has 2 hard links")) << action[0];
        EXPECT_EQ(read_file(book), before);
    }
    const RunResult refused = run_tool({"pages", book, "delete", "1"});
    EXPECT_THAT(refused.err, HasSubstr("edit it with --in-place to change it under every name"));

    run_ok({"pages", "--in-place", book, "add", image_});
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(stat(book.c_str(), &a), 0);
    ASSERT_EQ(stat(other.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(DcxList(read_file(other)).size(), 2u);
}

}  // namespace
}  // namespace pcxflt::tool_test
