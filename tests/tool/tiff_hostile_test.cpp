// Guards against hostile TIFF files: cut short, of huge declared sizes, with
// offsets and counts that point anywhere, looping directory chains, tags
// libtiff cannot use. Each must end in an error that names the file and the
// page (or be read as far as it makes sense), in bounded memory, with no
// output left behind and never a crash (the asan configuration runs these
// against the sanitized pcxtool).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::testing::HasSubstr;

// Far below what the huge declarations ask for, above what a conversion
// of rows needs with the sanitizers' own baseline.
constexpr long kPeakLimitKb = 96 * 1024;

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;
// A StripOffsets value that stands for "where this directory's data is".
constexpr uint32_t kDataHere = 0xFFFFFFFF;
// A next-directory value that stands for "the directory after this one".
constexpr uint32_t kNextFollows = 0xFFFFFFFE;

struct Tag {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> values;
};

struct Directory {
    std::vector<Tag> tags;
    Bytes data;         // the image data, after the directory
    uint32_t next = 0;  // kNextFollows, 0 for none, or an offset
};

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

size_t value_bytes(const Tag& t) {
    const size_t each = t.type == kShort ? 2 : t.type == kLong ? 4 : 8;
    return each * (t.type == kRational ? t.values.size() / 2 : t.values.size());
}

// A little-endian classic TIFF: the header, then each directory followed
// by its tags' values that do not fit in their entry, then its data.
Bytes tiff_of(const std::vector<Directory>& dirs) {
    Bytes file(8, 0);
    file[0] = 'I';
    file[1] = 'I';
    put16(file, 2, 42);
    put32(file, 4, 8);
    for (size_t d = 0; d < dirs.size(); ++d) {
        const Directory& dir = dirs[d];
        const size_t start = file.size();
        std::vector<Tag> tags = dir.tags;
        std::sort(tags.begin(), tags.end(),
                  [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
        const size_t entries = tags.size();
        file.resize(start + 2 + 12 * entries + 4, 0);
        put16(file, start, static_cast<uint32_t>(entries));
        size_t extra = file.size();
        for (const Tag& t : tags) extra += value_bytes(t) > 4 ? value_bytes(t) : 0;
        const size_t dataAt = extra;
        for (size_t i = 0; i < entries; ++i) {
            const Tag& t = tags[i];
            const size_t e = start + 2 + 12 * i;
            put16(file, e, t.tag);
            put16(file, e + 2, t.type);
            const size_t count = t.type == kRational ? t.values.size() / 2 : t.values.size();
            put32(file, e + 4, static_cast<uint32_t>(count));
            std::vector<uint32_t> values = t.values;
            for (uint32_t& v : values) {
                if (v == kDataHere) v = static_cast<uint32_t>(dataAt);
            }
            size_t at = e + 8;
            if (value_bytes(t) > 4) {
                at = file.size();
                put32(file, e + 8, static_cast<uint32_t>(at));
                file.resize(at + value_bytes(t), 0);
            }
            for (size_t k = 0; k < values.size(); ++k) {
                if (t.type == kShort)
                    put16(file, at + 2 * k, values[k]);
                else
                    put32(file, at + 4 * k, values[k]);
            }
        }
        file.insert(file.end(), dir.data.begin(), dir.data.end());
        const uint32_t next =
            dir.next == kNextFollows ? static_cast<uint32_t>(file.size()) : dir.next;
        put32(file, start + 2 + 12 * entries,
              d + 1 < dirs.size() || dir.next != kNextFollows ? next : 0);
    }
    return file;
}

// An uncompressed page of `bits`-bit grey (MinIsBlack), one strip, with
// the data it declares unless `tags` say otherwise (later tags win).
Directory grey_page(uint32_t width, uint32_t height, uint32_t bits, std::vector<Tag> tags = {}) {
    const uint32_t rowBytes = static_cast<uint32_t>((uint64_t{width} * bits + 7) / 8);
    Directory d;
    // Pages declared larger than a test file should be get a token of data.
    const uint64_t declared = uint64_t{rowBytes} * height;
    d.data.resize(declared > (1u << 20) ? 64 : static_cast<size_t>(declared));
    for (size_t i = 0; i < d.data.size(); ++i) d.data[i] = static_cast<uint8_t>(i * 37);
    std::vector<Tag> base = {
        {256, kLong, {width}},      {257, kLong, {height}},     {258, kShort, {bits}},
        {259, kShort, {1}},         {262, kShort, {1}},         {273, kLong, {kDataHere}},
        {277, kShort, {1}},         {278, kLong, {height}},     {279, kLong, {rowBytes * height}},
        {282, kRational, {200, 1}}, {283, kRational, {200, 1}}, {296, kShort, {2}},
    };
    for (const Tag& t : tags) {
        bool replaced = false;
        for (Tag& b : base) {
            if (b.tag == t.tag) {
                b = t;
                replaced = true;
            }
        }
        if (!replaced) base.push_back(t);
    }
    d.tags = base;
    return d;
}

Bytes cut(Bytes file, size_t keep) {
    file.resize(std::min(keep, file.size()));
    return file;
}

enum class Outcome { Refused, Read };

struct HostileCase {
    const char* name;
    std::function<Bytes()> make;
    const char* output;  // what it is converted to
    Outcome outcome;
    const char* message;  // in stderr after "in.tif: " ("" for a file that is read)
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

const HostileCase kCases[] = {
    {"HeaderOnly", [] { return cut(tiff_of({grey_page(64, 64, 8)}), 8); }, "pdf", Outcome::Refused,
     "page 1: "},
    {"CutInTheDirectory", [] { return cut(tiff_of({grey_page(64, 64, 8)}), 40); }, "pdf",
     Outcome::Refused, "page 1: "},
    {"CutInTheData", [] { return cut(tiff_of({grey_page(64, 64, 8)}), 1500); }, "pdf",
     Outcome::Refused, "page 1: row "},
    {"CutInTheSecondPage",
     [] {
         Directory first = grey_page(32, 32, 8);
         first.next = kNextFollows;
         const Bytes whole = tiff_of({first, grey_page(64, 64, 8)});
         return cut(whole, whole.size() - 2000);
     },
     "tif", Outcome::Refused, "page 2: "},
    {"HugeDimensions",
     [] {
         return tiff_of({grey_page(0x7FFFFFFF, 0x7FFFFFFF, 8, {{279, kLong, {16}}})});
     },
     "pdf", Outcome::Refused,
     "page 1: image is 2147483647 x 2147483647 pixels, more than the limit"},
    {"HugeAndEmpty",
     // 2^28 pixels, within the limit, declaring 32 MiB of data the file lacks.
     [] {
         Directory d = grey_page(16384, 16384, 1, {{279, kLong, {2048u * 16384u}}});
         d.data.resize(64);
         return tiff_of({d});
     },
     "pdf", Outcome::Refused, "page 1: row "},
    {"NoPixels", [] { return tiff_of({grey_page(0, 10, 8)}); }, "pdf", Outcome::Refused,
     "page 1: "},
    {"StripBeyondTheEnd",
     [] {
         return tiff_of({grey_page(64, 64, 8, {{273, kLong, {1u << 30}}})});
     },
     "dcx", Outcome::Refused, "page 1: row 0: "},
    {"DeflateStripOfHugeCount",
     [] {
         return tiff_of({grey_page(64, 64, 8, {{259, kShort, {8}}, {279, kLong, {0xFFFFFF00u}}})});
     },
     "pdf", Outcome::Refused, "page 1: "},
    {"Group4Garbage",
     [] {
         return tiff_of({grey_page(200, 50, 1, {{259, kShort, {4}}, {262, kShort, {0}}})});
     },
     "pdf", Outcome::Refused, "page 1: row "},
    {"ThreeBitSamples", [] { return tiff_of({grey_page(64, 64, 3)}); }, "pdf", Outcome::Refused,
     "page 1: a 3-bit grey page, which libtiff's RGBA reader cannot read"},
    // Quirk (libtiff's): an 8-bit palette page without a colour map is
    // taken as grey.
    {"PaletteWithoutColourMap",
     [] {
         return tiff_of({grey_page(64, 64, 8, {{262, kShort, {3}}})});
     },
     "png", Outcome::Read, ""},
    {"FourBitPaletteWithoutColourMap",
     [] {
         return tiff_of({grey_page(64, 64, 4, {{262, kShort, {3}}})});
     },
     "png", Outcome::Refused, "page 1: "},
    {"SecondPageOutOfReach",
     [] {
         Directory first = grey_page(16, 16, 8);
         first.next = 1u << 30;
         return tiff_of({first});
     },
     "pdf", Outcome::Refused, "page 2: cannot be reached"},
    {"UnknownCompression",
     [] {
         return tiff_of({grey_page(64, 64, 8, {{259, kShort, {12345}}})});
     },
     "pdf", Outcome::Refused, "page 1: "},
    {"HugeTiles",
     [] {
         return tiff_of({grey_page(64, 64, 8,
                                   {{322, kLong, {1u << 20}},
                                    {323, kLong, {1u << 20}},
                                    {324, kLong, {kDataHere}},
                                    {325, kLong, {4096}}})});
     },
     "pdf", Outcome::Refused, "page 1: "},
    // Quirk: a chain of directories that comes back to one already read
    // ends there; the pages before the loop are read.
    {"DirectoryLoop",
     [] {
         Directory first = grey_page(16, 16, 8);
         first.next = 8;  // back to the first directory
         return tiff_of({first});
     },
     "pdf", Outcome::Read, ""},
};

class HostileTiff : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileTiff, FailsNamingFileAndPageInBoundedMemory) {
    const HostileCase& c = GetParam();
    TempDir dir;
    write_file(dir.file("in.tif"), c.make());
    const std::string out = dir.file(std::string("out.") + c.output);
    const RunResult r = run_tool({"convert", dir.file("in.tif"), out});
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Sanitizer")));
    EXPECT_LT(r.peak_rss_kb, kPeakLimitKb);
    if (c.outcome == Outcome::Read) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(file_exists(out));
        return;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(dir.file("in.tif") + ": " + c.message));
    EXPECT_EQ(list_dir(dir.path(), true), std::vector<std::string>{"in.tif"});
}

INSTANTIATE_TEST_SUITE_P(Tool, HostileTiff, ::testing::ValuesIn(kCases), CaseName());

// Every prefix of a small two-page file is refused with an error naming
// the page it cuts, and never anything worse.
TEST(HostileTiffPrefixes, EveryCutIsAnErrorNamingThePage) {
    Directory first = grey_page(9, 5, 8);
    first.next = kNextFollows;
    const Bytes whole = tiff_of({first, grey_page(7, 3, 1)});
    TempDir dir;
    for (size_t keep = 1; keep < whole.size(); keep += 3) {
        SCOPED_TRACE("first " + std::to_string(keep) + " bytes");
        write_file(dir.file("in.tif"), cut(whole, keep));
        std::filesystem::remove(dir.file("out.tif"));
        const RunResult r = run_tool({"convert", dir.file("in.tif"), dir.file("out.tif")});
        EXPECT_FALSE(r.signalled) << r.err;
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_THAT(r.err, ::testing::ContainsRegex("in.tif: (page [12]: |not a PCX)"));
        EXPECT_FALSE(file_exists(dir.file("out.tif")));
    }
}

}  // namespace
}  // namespace pcxflt::tool_test
