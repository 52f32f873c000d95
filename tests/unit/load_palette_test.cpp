// Guards the load's palette rules: which rule picks the colours, and the colours it gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "load_fixture.h"
#include "pcxflt/filter.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "support/row_collector.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Rgb = std::array<uint8_t, 3>;

struct Load : LoadCall {
    explicit Load(Bytes file, uint32_t page = 1) : LoadCall(std::move(file), page, 4096, 8) {}

    // The colour table behind the bitmap's palette: count x (blue, green, red, 0).
    Bytes Table() const {
        const TestPalette* palette = host.PaletteOf(bitmap.hPalette);
        return palette ? palette->table : Bytes{};
    }
    // Offsets of the seeks from the start of the file, in order.
    std::vector<int64_t> SeekTargets() const {
        std::vector<int64_t> targets;
        for (const auto& seek : host.CallsOf(HostCall::Seek)) {
            if (seek.arg[2] == HOST_SEEK_SET) targets.push_back(seek.arg[1]);
        }
        return targets;
    }
};

// The host's table from red, green, blue entries.
Bytes Table(const std::vector<Rgb>& entries) {
    Bytes table;
    for (const Rgb& e : entries) table.insert(table.end(), {e[2], e[1], e[0], 0});
    return table;
}

// The test host's default palette (test_host.h): blue i, green 255 - i, red 16 x bits.
Bytes DefaultTable(int32_t bits) {
    std::vector<Rgb> entries;
    for (int32_t i = 0; i < (1 << bits); ++i) {
        entries.push_back({static_cast<uint8_t>(16 * bits), static_cast<uint8_t>(255 - i),
                           static_cast<uint8_t>(i)});
    }
    return Table(entries);
}

// Sixteen header entries, none of whose components is 0 or 1.
std::vector<Rgb> HeaderColours() {
    std::vector<Rgb> colours;
    for (int i = 0; i < 16; ++i) {
        colours.push_back({static_cast<uint8_t>(16 * i + 2), static_cast<uint8_t>(250 - 3 * i),
                           static_cast<uint8_t>(5 * i + 7)});
    }
    return colours;
}

std::vector<Rgb> First(const std::vector<Rgb>& colours, size_t n) {
    return {colours.begin(), colours.begin() + static_cast<ptrdiff_t>(n)};
}

Bytes TrailingRgb(uint32_t seed) {
    Bytes rgb(768);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + seed);
    return rgb;
}

std::vector<Rgb> Entries(const Bytes& rgb) {
    std::vector<Rgb> entries;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        entries.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    return entries;
}

std::vector<Rgb> GreyRamp() {
    std::vector<Rgb> entries;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        entries.push_back({v, v, v});
    }
    return entries;
}

// A page of the given layout, 8 pixels wide and 2 rows high, with the
// header colours.
PcxBuilder Page(uint8_t version, uint8_t bitsPerPixel, uint8_t planes) {
    PcxBuilder page;
    page.Version(version).BitsPerPixel(bitsPerPixel).NPlanes(planes).Size(8, 2).BytesPerLine(8);
    const auto colours = HeaderColours();
    for (int i = 0; i < 16; ++i) {
        page.ColorMapEntry(i, colours[static_cast<size_t>(i)][0],
                           colours[static_cast<size_t>(i)][1], colours[static_cast<size_t>(i)][2]);
    }
    // Runs of eight 0xC8 bytes, one for every plane line of both rows.
    return page.Data(Bytes(4u * planes, 0xC8));
}

// ---- One rule per row -----------------------------------------------------------------

struct RuleCase {
    const char* name;
    std::function<Bytes()> file;
    int32_t colors;                       // nColors after the load
    Bytes table;                          // the palette's table; empty: no palette made
    std::vector<int64_t> defaultPalette;  // bits of each HostDefaultPalette call
    bool seeksToTrailer;                  // a seek 769 bytes before the page end
};

class PaletteRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PaletteRule, PicksTheDocumentedColours) {
    const RuleCase& c = GetParam();
    const Bytes file = c.file();
    Load load(file);
    ASSERT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(load.bitmap.nColors, c.colors);
    EXPECT_EQ(load.Table(), c.table);
    EXPECT_EQ(load.host.CallsOf(HostCall::CreatePalette).size(), c.colors > 0 ? 1u : 0u);
    std::vector<int64_t> defaults;
    for (const auto& call : load.host.CallsOf(HostCall::DefaultPalette))
        defaults.push_back(call.arg[0]);
    EXPECT_EQ(defaults, c.defaultPalette);
    const auto trailer = static_cast<int64_t>(file.size()) - 769;
    const auto seeks = load.SeekTargets();
    EXPECT_EQ(std::count(seeks.begin(), seeks.end(), trailer), c.seeksToTrailer ? 1 : 0);
    EXPECT_EQ(load.rows.Rows().size(), 2u);
    EXPECT_TRUE(load.host.AllReleased());
}

Bytes WithTrailer(PcxBuilder page, uint32_t seed) {
    return page.TrailingPalette(TrailingRgb(seed)).Build();
}

const RuleCase kRuleCases[] = {
    // Version 3: the host's palette, even where the file has one of its own.
    {"version_3_four_bits", [] { return Page(3, 4, 1).Build(); }, 16, DefaultTable(4), {4}, false},
    {"version_3_eight_bits_never_seeks",
     [] { return WithTrailer(Page(3, 8, 1), 1); },
     256,
     DefaultTable(8),
     {8},
     false},
    {"version_3_three_planes_asks_for_4_bits",
     [] { return Page(3, 1, 3).Build(); },
     16,
     DefaultTable(4),
     {4},
     false},
    {"version_3_one_bit", [] { return Page(3, 1, 1).Build(); }, 2, DefaultTable(1), {1}, false},
    {"version_3_24_bits_asks_but_makes_none",
     [] { return WithTrailer(Page(3, 8, 3), 1); },
     0,
     {},
     {24},
     false},
    // 256 colours: the trailing palette, or greys without one.
    {"trailing_palette",
     [] { return WithTrailer(Page(5, 8, 1), 9); },
     256,
     Table(Entries(TrailingRgb(9))),
     {},
     true},
    {"trailing_palette_version_0",
     [] { return WithTrailer(Page(0, 8, 1), 4); },
     256,
     Table(Entries(TrailingRgb(4))),
     {},
     true},
    {"no_marker_gives_greys",
     [] { return Page(5, 8, 1).Data(Bytes(800, 0x0D)).Build(); },
     256,
     Table(GreyRamp()),
     {},
     true},
    // Sixteen colours.
    {"version_4_three_planes_fixed_colours",
     [] { return Page(4, 1, 3).Build(); },
     16,
     Table({{0, 0, 0},
            {0, 0, 255},
            {0, 255, 0},
            {0, 255, 255},
            {255, 0, 0},
            {255, 0, 255},
            {255, 255, 0},
            {255, 255, 255},
            {0, 0, 0},
            {0, 0, 0},
            {0, 0, 0},
            {0, 0, 0},
            {0, 0, 0},
            {0, 0, 0},
            {0, 0, 0},
            {0, 0, 0}}),
     {},
     false},
    {"version_5_three_planes_header",
     [] { return Page(5, 1, 3).Build(); },
     16,
     Table(HeaderColours()),
     {},
     false},
    {"version_4_four_planes_header",
     [] { return Page(4, 1, 4).Build(); },
     16,
     Table(HeaderColours()),
     {},
     false},
    {"version_4_four_bits_header",
     [] { return Page(4, 4, 1).Build(); },
     16,
     Table(HeaderColours()),
     {},
     false},
    // Four colours: the first four header entries.
    {"two_bits_header",
     [] { return Page(5, 2, 1).Build(); },
     4,
     Table(First(HeaderColours(), 4)),
     {},
     false},
    {"two_planes_header",
     [] { return Page(5, 1, 2).Build(); },
     4,
     Table(First(HeaderColours(), 4)),
     {},
     false},
    // Two colours: header entries 0 and 1 as they are, when they differ.
    {"two_colours_header",
     [] { return Page(5, 1, 1).Build(); },
     2,
     Table(First(HeaderColours(), 2)),
     {},
     false},
    // No palette.
    {"three_planes_of_eight_bits", [] { return Page(5, 8, 3).Build(); }, 0, {}, {}, false},
    {"five_planes_of_one_bit", [] { return Page(5, 1, 5).Build(); }, 0, {}, {}, false},
};
INSTANTIATE_TEST_SUITE_P(Load, PaletteRule, ::testing::ValuesIn(kRuleCases), CaseName());

// ---- The two-colour rule ----------------------------------------------------------------

struct TwoColourCase {
    const char* name;
    Rgb header0, header1;
    Rgb table0, table1;
};

class TwoColours : public ::testing::TestWithParam<TwoColourCase> {};

TEST_P(TwoColours, WidenOnesAndMakeEqualEntriesBlackAndWhite) {
    const TwoColourCase& c = GetParam();
    Load load(PcxBuilder()
                  .BitsPerPixel(1)
                  .Size(8, 1)
                  .BytesPerLine(1)
                  .ColorMapEntry(0, c.header0[0], c.header0[1], c.header0[2])
                  .ColorMapEntry(1, c.header1[0], c.header1[1], c.header1[2])
                  .ColorMapEntry(2, 9, 9, 9)  // entries after the first two play no part
                  .Rows({{0x0F}})
                  .Build());
    ASSERT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(load.bitmap.nColors, 2);
    EXPECT_EQ(load.Table(), Table({c.table0, c.table1}));
    EXPECT_TRUE(load.host.AllReleased());
}

const TwoColourCase kTwoColourCases[] = {
    {"zero_and_ones", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {255, 255, 255}},
    {"both_black", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}},
    {"both_white", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}},
    {"both_grey", {90, 90, 90}, {90, 90, 90}, {0, 0, 0}, {255, 255, 255}},
    {"differ_only_in_blue", {0, 0, 0}, {0, 0, 128}, {0, 0, 0}, {0, 0, 128}},
    {"blue_one_and_green", {0, 0, 1}, {0, 128, 0}, {0, 0, 255}, {0, 128, 0}},
    {"only_exact_ones_widen", {2, 1, 0}, {1, 254, 1}, {2, 255, 0}, {255, 254, 255}},
};
INSTANTIATE_TEST_SUITE_P(Load, TwoColours, ::testing::ValuesIn(kTwoColourCases), CaseName());

// ---- The trailing palette: where it is looked for, and reads that fall short
// ---------------------

// Three 8-bit pages, each with a palette of its own.
Bytes ThreePageDcx() {
    DcxBuilder dcx;
    for (uint8_t k = 1; k <= 3; ++k) {
        const Bytes rows = {k, static_cast<uint8_t>(k + 1), static_cast<uint8_t>(k + 2),
                            static_cast<uint8_t>(k + 3)};
        dcx.Page(PcxBuilder()
                     .Size(4, 1)
                     .BytesPerLine(4)
                     .Rows({rows})
                     .TrailingPalette(TrailingRgb(10 * k))
                     .Build());
    }
    return dcx.Build();
}

class DcxPage : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DcxPage, TakesThePaletteBeforeTheNextPage) {
    const uint32_t page = GetParam();
    const Bytes file = ThreePageDcx();
    const std::vector<uint32_t> starts = DcxList(file);
    const int64_t end = page < 3 ? starts[page] : static_cast<int64_t>(file.size());
    const auto k = static_cast<uint8_t>(page);
    Load load(file, page);
    ASSERT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(load.Table(), Table(Entries(TrailingRgb(10 * page))));
    // Marker 769 bytes before the page end, then back behind the header.
    const std::vector<int64_t> seeks = load.SeekTargets();
    ASSERT_GE(seeks.size(), 2u);
    EXPECT_THAT(std::vector<int64_t>(seeks.end() - 2, seeks.end()),
                ElementsAre(end - 769, starts[page - 1] + 128));
    EXPECT_THAT(load.rows.Rows().at(0).bytes, ElementsAre(k, k + 1, k + 2, k + 3));
    EXPECT_TRUE(load.host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Load, DcxPage, ::testing::Values(1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<uint32_t>& row) {
                             return "page_" + std::to_string(row.param);
                         });

// ---- Where a DCX page's palette stands -------------------------------------------

// A 4 x 1 page at 8 bits with its own palette (seed), coded by `code`.
PcxBuilder EightBitPage(const Bytes& code) {
    return PcxBuilder().Size(4, 1).BytesPerLine(4).Data(code);
}

struct PlaceCase {
    const char* name;
    std::function<Bytes()> file;  // page 1 is the page loaded
    std::vector<Rgb> colours;
};

class PalettePlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PalettePlace, FollowsThePagesCodesThenThePageEnd) {
    const PlaceCase& c = GetParam();
    const Bytes file = c.file();
    for (const int32_t readSize : {1, 5, 4096}) {
        LoadCall load(file, 1, readSize, 8);
        ASSERT_STATUS(load.Run(), STATUS_OK);
        const TestPalette* palette = load.host.PaletteOf(load.bitmap.hPalette);
        EXPECT_EQ(palette ? palette->table : Bytes{}, Table(c.colours)) << "read size " << readSize;
        ASSERT_EQ(load.rows.Rows().size(), 1u);
        EXPECT_THAT(load.rows.Rows()[0].bytes, ElementsAre(1, 0xC9, 3, 4));
        EXPECT_TRUE(load.host.AllReleased());
    }
}

// Codes of the row 1, 0xC9, 3, 4: a literal, a run of one, two literals.
const Bytes kCodes = {1, 0xC1, 0xC9, 3, 4};
// The same row ending in a run of five 4s, which overshoots the page: the
// codes end with the run's value byte.
const Bytes kOvershoot = {1, 0xC1, 0xC9, 3, 0xC5, 4};

Bytes OtherPage() {
    return EightBitPage({5, 6, 7, 8}).TrailingPalette(TrailingRgb(2)).Build();
}

const PlaceCase kPlaceCases[] = {
    // Unlisted bytes behind page 1 (a deleted or replaced page's remains)
    // put the page end far from its palette; the palette behind the codes
    // is the page's own, whatever the unlisted bytes hold.
    {"behind_the_codes_before_unlisted_bytes",
     [] {
         return DcxBuilder()
             .Page(EightBitPage(kCodes).TrailingPalette(TrailingRgb(1)).Build())
             .Gap(100, 0x0C)
             .Page(OtherPage())
             .Build();
     },
     Entries(TrailingRgb(1))},
    {"behind_the_codes_before_an_unlisted_page",
     [] {
         DcxBuilder dcx;
         dcx.Page(EightBitPage(kCodes).TrailingPalette(TrailingRgb(1)).Build())
             .Page(EightBitPage({9, 9, 9, 9}).TrailingPalette(TrailingRgb(3)).Build())
             .Page(OtherPage());
         const std::vector<uint32_t> at = dcx.PageOffsets();
         return dcx.Entries({at[0], at[2]}).Build();
     },
     Entries(TrailingRgb(1))},
    {"behind_a_run_that_overshoots_the_page",
     [] {
         return DcxBuilder()
             .Page(EightBitPage(kOvershoot).TrailingPalette(TrailingRgb(4)).Build())
             .Gap(50, 0)
             .Page(OtherPage())
             .Build();
     },
     Entries(TrailingRgb(4))},
    // Writers that pad their pages put the palette at the page end.
    {"at_the_page_end_after_padding",
     [] {
         return DcxBuilder()
             .Page(EightBitPage(kCodes).Data(Bytes(37, 0)).TrailingPalette(TrailingRgb(5)).Build())
             .Page(OtherPage())
             .Build();
     },
     Entries(TrailingRgb(5))},
    {"neither_behind_the_codes_nor_at_the_end",
     [] {
         return DcxBuilder()
             .Page(EightBitPage(kCodes).Data(Bytes(900, 0)).Build())
             .Page(OtherPage())
             .Build();
     },
     GreyRamp()},
    // Fewer than 769 bytes behind the codes: no palette can stand there.
    {"page_too_short_behind_the_codes",
     [] { return DcxBuilder().Page(EightBitPage(kCodes).Data(Bytes(768, 0x0C)).Build()).Build(); },
     GreyRamp()},
    // Lines stored as they are end where the header says.
    {"behind_stored_lines",
     [] {
         return DcxBuilder()
             .Page(
                 EightBitPage({1, 0xC9, 3, 4}).Encoding(0).TrailingPalette(TrailingRgb(6)).Build())
             .Gap(100, 0x0C)
             .Page(OtherPage())
             .Build();
     },
     Entries(TrailingRgb(6))},
    // A plain file is one page up to its end: the page-end rule alone.
    {"plain_file_at_its_end",
     [] {
         return EightBitPage(kCodes)
             .TrailingPalette(TrailingRgb(7))
             .TrailingPalette(TrailingRgb(8))
             .Build();
     },
     Entries(TrailingRgb(8))},
};
INSTANTIATE_TEST_SUITE_P(Load, PalettePlace, ::testing::ValuesIn(kPlaceCases), CaseName());

TEST(PalettePlace, CodesLongerThanTheScansBlock) {
    // 40 rows of 2000 bytes, most of them high bytes coded as pairs: the
    // codes span several of the scan's reads, with pairs cut by their ends.
    std::vector<Bytes> rows;
    for (uint32_t r = 0; r < 40; ++r) {
        Bytes row(2000);
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<uint8_t>(0xC0 + (i * 7 + r) % 64 - (i % 5 == 0 ? 0x80 : 0));
        }
        for (size_t i = 0; i + 1 < row.size(); i += 9) row[i + 1] = row[i];
        rows.push_back(row);
    }
    const Bytes first = PcxBuilder()
                            .Size(2000, 40)
                            .BytesPerLine(2000)
                            .Rows(rows)
                            .TrailingPalette(TrailingRgb(9))
                            .Build();
    ASSERT_GT(first.size(), 3u * 16384u);
    const Bytes file = DcxBuilder().Page(first).Gap(3000, 0x0C).Page(OtherPage()).Build();
    for (const int32_t readSize : {1000, 65536}) {
        LoadCall load(file, 1, readSize, 8);
        ASSERT_STATUS(load.Run(), STATUS_OK);
        const TestPalette* palette = load.host.PaletteOf(load.bitmap.hPalette);
        EXPECT_EQ(palette ? palette->table : Bytes{}, Table(Entries(TrailingRgb(9))));
        ASSERT_EQ(load.rows.Rows().size(), rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            EXPECT_TRUE(
                std::equal(rows[r].begin(), rows[r].end(), load.rows.Rows()[r].bytes.begin()))
                << "row " << r;
        }
        EXPECT_TRUE(load.host.AllReleased());
    }
}

TEST(PalettePlace, ScanStopsWhereNoPaletteCouldFollow) {
    // The codes of a page whose data is short run on into the bytes behind
    // it; the scan reads no further than 769 bytes before the page end and
    // never decodes: one seek to the data, reads of the codes only.
    const Bytes file = DcxBuilder()
                           .Page(PcxBuilder().Size(4, 1000).BytesPerLine(4).Data({1, 2}).Build())
                           .Gap(2000, 0x11)
                           .Page(OtherPage())
                           .Build();
    const std::vector<uint32_t> starts = DcxList(file);
    Load load(file, 1);
    ASSERT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(load.Table(), Table(GreyRamp()));
    const auto reads = load.host.CallsOf(HostCall::Read);
    ASSERT_GE(reads.size(), 3u);
    // Read 1 the directory, 2 the header, then the scan up to the limit.
    EXPECT_EQ(reads[2].arg[1], int64_t{starts[1]} - 769 - (starts[0] + 128));
    EXPECT_TRUE(load.host.AllReleased());
}

struct TrailerFault {
    const char* name;
    std::function<void(TestHost&)> inject;
};

class TrailerRead : public ::testing::TestWithParam<TrailerFault> {};

TEST_P(TrailerRead, FallingShortGivesGreysNotAFailure) {
    // Reads: 1 directory, 2 header, 3 marker, 4 the 768 palette bytes.
    Load load(PcxBuilder()
                  .Size(4, 1)
                  .BytesPerLine(4)
                  .Rows({{1, 2, 3, 4}})
                  .TrailingPalette(TrailingRgb(3))
                  .Build());
    GetParam().inject(load.host);
    ASSERT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(load.Table(), Table(GreyRamp()));
    EXPECT_THAT(load.rows.Rows().at(0).bytes, ElementsAre(1, 2, 3, 4));
    EXPECT_TRUE(load.host.AllReleased());
}

const TrailerFault kTrailerFaults[] = {
    {"marker_read_fails", [](TestHost& host) { host.FailRead(3); }},
    {"marker_read_empty", [](TestHost& host) { host.ShortRead(3, 0); }},
    {"palette_cut_short", [](TestHost& host) { host.ShortRead(4, 767); }},
    {"palette_read_fails", [](TestHost& host) { host.FailRead(4); }},
};
INSTANTIATE_TEST_SUITE_P(Load, TrailerRead, ::testing::ValuesIn(kTrailerFaults), CaseName());

TEST(NoPalette, KeepsTheHandleTheBitmapHeld) {
    Load load(Page(5, 8, 3).Build());
    const uint8_t table[4] = {1, 2, 3, 0};
    HostPalette earlier = HostCreatePalette(table, 1);
    load.bitmap.hPalette = earlier;
    ASSERT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(load.bitmap.nColors, 0);
    EXPECT_EQ(load.bitmap.hPalette, earlier);
    EXPECT_THAT(load.host.CallsOf(HostCall::DefaultPalette), IsEmpty());
    HostDeletePalette(earlier);
    EXPECT_TRUE(load.host.AllReleased());
}

}  // namespace
}  // namespace pcxflt::test
