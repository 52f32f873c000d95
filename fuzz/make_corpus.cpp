// Writes the seed corpus of every fuzz target, made by the project's own
// builders: pages at every depth and plane layout, DCX files of every
// directory layout, the malformed-file corpus, and trailers that pick
// typical and edge-case request fields.
//
//   make_corpus OUT_DIR   ->  OUT_DIR/fuzz_load/..., OUT_DIR/fuzz_save/..., ...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "fuzz/controls.h"
#include "malformed/malformed_files.h"
#include "support/pattern.h"
#include "support/pcx_builder.h"

namespace pcxflt::fuzz {
namespace {

namespace fs = std::filesystem;
using test::DcxBuilder;
using test::PcxBuilder;

// A seed before its trailer is added. The name becomes part of a file name, so it must be unique
// within a target: a second seed of the same name would overwrite the first.
struct Named {
    std::string name;
    Bytes bytes;
};

// Runs, literals, and bytes of 0xC0 and above.
Bytes Pattern(size_t n, uint32_t seed) {
    return test::Pattern(n, seed, 9);
}

// Line i is made from seed + i, so neighbouring planes and rows get different seeds and a mix-up
// between them can show in the bytes.
std::vector<Bytes> PlaneLines(size_t count, size_t length, uint32_t seed) {
    std::vector<Bytes> lines;
    for (size_t i = 0; i < count; ++i)
        lines.push_back(Pattern(length, seed + static_cast<uint32_t>(i)));
    return lines;
}

// 256 entries of three bytes, wrapping at 256. Entry n starts with 9n + seed, and as 9 is odd no
// two entries share a first byte: with seed 8, entry 1 is 17, 20, 23.
Bytes Rgb768(uint32_t seed) {
    Bytes rgb(768);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 3 + seed);
    return rgb;
}

// A page of `bits` per pixel in `planes` planes, width x height.
Bytes Page(uint8_t bits, uint8_t planes, int16_t width, int16_t height, uint8_t version = 5) {
    // Bytes per line are rounded up to whole bytes, then to an even number. 19 pixels of 1 bit
    // take 3 bytes and become 4; 13 pixels of 4 bits take 7 and become 8. The rest of the line is
    // padding, which PlaneLines fills with pattern bytes too.
    const int bitsPerRow = width * bits;
    int16_t bpl = static_cast<int16_t>((bitsPerRow + 7) / 8);
    bpl = static_cast<int16_t>(bpl + (bpl & 1));
    PcxBuilder page;
    page.Version(version).BitsPerPixel(bits).NPlanes(planes).Size(width, height).BytesPerLine(bpl);
    // Sixteen distinct colours without wrapping: entry 15 is 240, 15, 75.
    for (int i = 0; i < 16; ++i) {
        page.ColorMapEntry(i, static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16),
                           static_cast<uint8_t>(i * 5));
    }
    page.Rows(PlaneLines(static_cast<size_t>(planes) * static_cast<size_t>(height),
                         static_cast<size_t>(bpl), bits * 7u + planes));
    // Goes by depth and planes alone, not by version, so the version 3 page carries a trailing
    // palette as well. The width serves as its seed, which gives pages of different widths
    // different palettes.
    if (bits == 8 && planes == 1) page.TrailingPalette(Rgb768(width));
    return page.Build();
}

// Many widths are no multiple of 8, so that lines end inside a byte or in padding. The two 3-plane
// pages differ in nothing but the version. The last page has a window that does not start at 0:
// columns 5 to 12 and rows 7 to 9 make it 8 x 3, which is why it gets 3 lines of 8 bytes.
std::vector<Named> Pages() {
    return {
        {"1bit", Page(1, 1, 19, 5)},
        {"2bit", Page(2, 1, 9, 4)},
        {"2bit_planes", Page(1, 2, 17, 4)},
        {"3bit_planes_v4", Page(1, 3, 16, 3, 4)},
        {"3bit_planes_v5", Page(1, 3, 16, 3)},
        {"4bit", Page(4, 1, 13, 4)},
        {"4bit_planes", Page(1, 4, 24, 3)},
        {"8bit", Page(8, 1, 21, 6)},
        {"8bit_v3", Page(8, 1, 8, 2, 3)},
        {"24bit", Page(8, 3, 11, 4)},
        {"32bit", Page(8, 4, 6, 3)},
        {"8bit_wide", Page(8, 1, 200, 3)},
        {"window_offset", PcxBuilder()
                              .BitsPerPixel(8)
                              .Window(5, 7, 12, 9)
                              .BytesPerLine(8)
                              .Rows(PlaneLines(3, 8, 3))
                              .TrailingPalette(Rgb768(1))
                              .Build()},
    };
}

std::vector<Named> DcxFiles() {
    const Bytes a = Page(8, 1, 12, 3), b = Page(1, 1, 30, 4), c = Page(8, 3, 5, 2);
    std::vector<Named> files;
    files.push_back({"dcx_three", DcxBuilder().Page(a).Page(b).Page(c).Build()});
    // 20 bytes hold the magic, three offsets and the closing 0 at 4 bytes each, so the list has no
    // room for another page. A full directory takes 4100.
    files.push_back(
        {"dcx_short_directory", DcxBuilder().DirectoryArea(20).Page(a).Page(b).Page(c).Build()});
    DcxBuilder unordered;
    unordered.Page(a).Page(b).Page(c);
    // The offsets exist only once the pages have been added, so they are read first and then given
    // back as a list in another order. Page 1 of this file is c, page 2 is a and page 3 is b.
    const std::vector<uint32_t> at = unordered.PageOffsets();
    files.push_back({"dcx_unordered", unordered.Entries({at[2], at[0], at[1]}).Build()});
    DcxBuilder replaced;
    // Puts 300 bytes that belong to no page between the two, and lists the later page first.
    replaced.Page(a).Gap(300, 0x77).Page(b);
    const std::vector<uint32_t> r = replaced.PageOffsets();
    files.push_back({"dcx_replaced_gap", replaced.Entries({r[1], r[0]}).Build()});
    files.push_back({"dcx_empty", DcxBuilder().Entries({}).Build()});
    files.push_back({"dcx_one", DcxBuilder().Page(b).Build()});
    // The longest list there is: 1023 entries, all with the same offset. 4100 is 4 bytes of magic
    // plus 1024 words, the last of them the closing 0, so it is where the only page starts.
    files.push_back(
        {"dcx_full", DcxBuilder().Page(b).Entries(std::vector<uint32_t>(1023, 4100)).Build()});
    return files;
}

std::vector<Named> MalformedFiles() {
    std::vector<Named> files;
    for (const test::MalformedFile& m : test::MalformedFiles()) {
        // The largest ones would only slow the fuzzer down.
        Bytes bytes = m.build();
        // The prefix keeps these names apart from those of the well-formed files, which share the
        // target directories.
        if (bytes.size() <= 20000) files.push_back({std::string("malformed_") + m.name, bytes});
    }
    return files;
}

// Writes each seed to root/target/name. The first Add for a target deletes that directory with
// everything in it, including inputs a fuzzer may have put there; later ones only add, because
// cleared_ already holds the target. Directories of targets that get no seed in a run are left as
// they are.
class Corpus {
  public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}
    void Add(const std::string& target, const std::string& name, const Bytes& bytes) {
        const fs::path dir = root_ / target;
        // Seeds of an earlier version of this program go: a target's
        // directory holds exactly what this run writes.
        if (cleared_.insert(target).second) fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        ++written_;
    }
    [[nodiscard]] int written() const { return written_; }

  private:
    fs::path root_;
    std::set<std::string> cleared_;
    int written_ = 0;
};

// Each file gives four load seeds, two info seeds and two delete seeds. A read size of 1 forces a
// refill for every byte, and 3 and 127 put block ends at odd places inside the runs. Pages 2 and 3
// are asked of files with a single page too, which covers requests past the end of a list.
void LoadSeeds(Corpus& corpus, const std::vector<Named>& files) {
    for (const Named& f : files) {
        corpus.Add("fuzz_load", f.name, WithTrailer(f.bytes, LoadControls::Encode(16384, 1, 3)));
        corpus.Add("fuzz_load", f.name + "_read1_page2",
                   WithTrailer(f.bytes, LoadControls::Encode(1, 2, 6)));
        corpus.Add("fuzz_load", f.name + "_read3_page3",
                   WithTrailer(f.bytes, LoadControls::Encode(3, 3, 0)));
        corpus.Add(
            "fuzz_load", f.name + "_setup_stop",
            WithTrailer(f.bytes, LoadControls::Encode(
                                     127, 1, 2, LoadControls::kHostSetUp | LoadControls::kStop)));
        corpus.Add("fuzz_info", f.name, WithTrailer(f.bytes, InfoControls::Encode(1, true)));
        corpus.Add("fuzz_info", f.name + "_page3",
                   WithTrailer(f.bytes, InfoControls::Encode(3, false)));
        corpus.Add("fuzz_delete", f.name, WithTrailer(f.bytes, DeleteControls::Encode(2)));
        // The largest page number the field can hold, far past the 1023 entries of a full list.
        corpus.Add("fuzz_delete", f.name + "_last",
                   WithTrailer(f.bytes, DeleteControls::Encode(0xFFFFFFFFu)));
    }
}

void SaveSeeds(Corpus& corpus, const std::vector<Named>& existing) {
    // New files at every depth and row order.
    for (uint8_t t = 0; t < 4; ++t) {
        const std::string depth = std::to_string(t);
        corpus.Add("fuzz_save", "new_" + depth,
                   WithTrailer({}, SaveControls::Encode(t, SaveControls::kNoFile, 1, 13, 3, t)));
        corpus.Add(
            "fuzz_save", "new_bottom_up_" + depth,
            WithTrailer({}, SaveControls::Encode(t, SaveControls::kNoFile | SaveControls::kBottomUp,
                                                 1, 8, 2, 7)));
        corpus.Add("fuzz_save", "new_dcx_page3_" + depth,
                   WithTrailer({}, SaveControls::Encode(t, SaveControls::kNoFile, 3, 9, 2, 9)));
    }
    // Conversions unlike the target, and conversion procedures that fail.
    const struct {
        const char* name;
        uint8_t conversion, begin, row, rowResult;
    } conversions[] = {{"working_depth", 0x01, 0, 0, 0},
                       {"begin_fails", 0x02, 0, 0, 0},
                       {"begin_two", 0x02, 2, 0, 0},
                       {"rows_fail", 0x04, 0, 2, 1}};
    for (uint8_t t = 0; t < 4; ++t) {
        for (const auto& v : conversions) {
            // These four bytes are set by position once Encode has built the trailer. If the
            // trailer's layout in SaveControls changes, the indexes 12 to 15 have to follow.
            auto trailer = SaveControls::Encode(t, SaveControls::kNoFile, 1, 11, 4, 3);
            trailer[12] = v.conversion;
            trailer[13] = v.begin;
            trailer[14] = v.row;
            trailer[15] = v.rowResult;
            corpus.Add("fuzz_save", std::string(v.name) + "_" + std::to_string(t),
                       WithTrailer({}, trailer));
        }
    }
    // Every placement into every existing file.
    const struct {
        const char* name;
        uint8_t flags;
        int16_t page;
    } placements[] = {
        {"append", SaveControls::kAppend, 1},
        {"insert1", SaveControls::kInsert, 1},
        {"insert2", SaveControls::kInsert, 2},
        {"replace2", SaveControls::kReplace, 2},
        {"replace_past", SaveControls::kReplace, 9},
        {"page0_insert", SaveControls::kInsert, 0},
        {"both_bits", SaveControls::kReplace | SaveControls::kInsert, 1},
    };
    // Seven placements for each file. The low two bits of the page number double as the first
    // argument, the one that runs from 0 to 3 in the loops above: page 9 gives 1 and page 0 gives
    // 0, so 3 does not occur here. Page 9 lies past the list in every directory file but dcx_full.
    for (const Named& f : existing) {
        for (const auto& p : placements) {
            corpus.Add("fuzz_save", f.name + "_" + p.name,
                       WithTrailer(f.bytes, SaveControls::Encode(static_cast<uint8_t>(p.page & 3),
                                                                 p.flags, p.page, 10, 3, 5)));
        }
    }
}

void CodecSeeds(Corpus& corpus) {
    using Mode = CodecControls::Mode;
    // Each line is coded by itself, so no run crosses a multiple of 70 decoded bytes. Decoding at
    // length 70 therefore meets line ends between codes, while length 3, which does not divide 70,
    // cuts lines elsewhere.
    Bytes stream;
    for (const Bytes& line : PlaneLines(6, 70, 2)) {
        const Bytes code = test::PcxRle(line);
        stream.insert(stream.end(), code.begin(), code.end());
    }
    // Runs that cross lines, a count of 0, and a count byte at the very end.
    Bytes crossing = {0xFF, 0x77, 0xC5, 0x11, 0x3F, 0xBF, 0xC0, 0x55, 0xC1, 0xC8};
    // The values pass 0xC0 from i = 15 on, so this tail holds runs besides literals: 195 is 0xC3,
    // a count of 3 for the next byte, 208.
    for (int i = 0; i < 40; ++i) crossing.push_back(static_cast<uint8_t>(i * 13));
    crossing.push_back(0xC9);
    const struct {
        const char* name;
        int16_t length;
        uint16_t capacity;
        uint8_t shortReads;
    } decodes[] = {
        {"lines70", 70, 16384, 0},   {"lines70_block1", 70, 1, 0}, {"lines10_short", 10, 128, 0x5A},
        {"lines3_over", 3, 7, 0x80}, {"length0", 0, 5, 0},         {"length_negative", -4, 5, 0}};
    // Every request is tried on both streams, twelve seeds in all. A capacity of 1 leaves a block
    // of a single byte, so a count and its value never share one; lengths 0 and -4 ask for lines
    // with no bytes.
    for (const auto& d : decodes) {
        for (const auto& [name, bytes] :
             {std::pair{"coded", stream}, std::pair{"crossing", crossing}}) {
            corpus.Add("fuzz_decoder", std::string("decode_") + name + "_" + d.name,
                       WithTrailer(bytes, CodecControls::Encode(Mode::Decode, d.length, d.capacity,
                                                                d.shortReads, 0, 0)));
        }
    }
    // A count has six bits, so a run ends at 63: 130 equal bytes need 63 + 63 + 4, and 64 need 63
    // + 1. Bytes of 0xC0 look like counts themselves and need a count in front even when single.
    Bytes runs(130, 0xC0);
    runs.insert(runs.end(), 64, 0x00);
    corpus.Add("fuzz_decoder", "encode_pattern",
               WithTrailer(Pattern(300, 4), CodecControls::Encode(Mode::Encode, 0, 1, 0, 0, 0)));
    corpus.Add("fuzz_decoder", "encode_runs",
               WithTrailer(runs, CodecControls::Encode(Mode::Encode, 0, 1, 0, 0, 0)));
    // The depth also seeds the pattern, so these seeds differ in their data and not just in the
    // trailer.
    for (const int8_t depth : std::initializer_list<int8_t>{2, 3, 4, 24, 6, 32}) {
        corpus.Add("fuzz_decoder", "merge_" + std::to_string(depth),
                   WithTrailer(Pattern(64, static_cast<uint32_t>(depth)),
                               CodecControls::Encode(Mode::Merge, 16, 1, 0, depth, 12)));
    }
}

}  // namespace
}  // namespace pcxflt::fuzz

int main(int argc, char** argv) {
    using namespace pcxflt::fuzz;
    // Checked before anything else, as the first Add already deletes a directory.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    Corpus corpus{fs::path(argv[1])};
    std::vector<Named> files = Pages();
    for (Named& f : DcxFiles()) files.push_back(std::move(f));
    // Copied before the malformed files join the list. The save seeds multiply each file by seven
    // placements and are built on the well-formed files alone; the load, info and delete seeds use
    // both kinds.
    const std::vector<Named> pages = files;
    for (Named& f : MalformedFiles()) files.push_back(std::move(f));
    LoadSeeds(corpus, files);
    SaveSeeds(corpus, pages);
    CodecSeeds(corpus);
    std::printf("%d seeds written to %s\n", corpus.written(), argv[1]);
    return 0;
}
