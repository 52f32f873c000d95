// The pcxtool binary against the peers: it converts the PCX and DCX files
// they write to the colours they decode themselves, and the PCX and DCX
// files it writes decode in them to the colours it was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "interop/peer_codecs.h"
#include "interop/pnm.h"

namespace pcxflt::interop {
namespace {

constexpr int32_t kWidth = 13;
constexpr int32_t kHeight = 7;

// Runs pcxtool with the module it was built with. The clean environment of
// run_command also keeps the test's own settings away from the tool.
CommandResult run_pcxtool(std::vector<std::string> args, const ScratchDir& scratch) {
    args.insert(args.begin(), {PCXTOOL_PATH, "--module", PCXFLT_MODULE_PATH});
    return run_command(args, scratch);
}

// A sanitizer report does not always change the exit status.
::testing::AssertionResult tool_ran(const CommandResult& run) {
    if (run.ok() && run.diagnostic.find("runtime error") == std::string::npos &&
        run.diagnostic.find("Sanitizer") == std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "pcxtool failed (exit " << run.exit_code << "): " << run.diagnostic;
}

std::optional<RgbImage> read_output(const std::string& path) {
    std::string why;
    auto image = read_pnm(path, &why);
    if (!image) ADD_FAILURE() << path << ": " << why;
    return image;
}

// What pcxtool must show for a peer's page, given the peer's own decode.
// ImageMagick 6.9 reads bit 1 of a 1-bit page as black whatever the header
// palette says, and writes its colormap as the header palette in whichever
// order that came. pcxtool takes the colours from the header palette, as
// the format has it, so it shows ImageMagick's black pixels in entry 1's
// colour and its white ones in entry 0's.
RgbImage expected_from(Peer peer, int32_t depth, const RgbImage& peer_decode,
                       const PeerPageHeader& header) {
    if (peer != Peer::kImageMagick || depth != 1) return peer_decode;
    return imagemagick_bilevel_by_palette(peer_decode, header);
}

// What a reader shows for a page pcxtool wrote holding `picture`: the
// picture itself, except that ImageMagick shows a 1-bit page's bit 1 as
// black and bit 0 as white, whichever colours the header palette gives them.
RgbImage seen_by(Peer reader, const RgbImage& picture, const PeerPageHeader& header) {
    if (reader != Peer::kImageMagick || header.depth != 1) return picture;
    RgbImage seen = picture;
    for (int32_t y = 0; y < seen.height; ++y) {
        for (int32_t x = 0; x < seen.width; ++x) {
            const bool bit1 = picture.at(x, y) == header.colour1;
            seen.set(x, y, bit1 ? Rgb{0, 0, 0} : Rgb{255, 255, 255});
        }
    }
    return seen;
}

// ---- Files the peers write, converted by pcxtool -------------------------

struct PeerFileCase {
    Peer writer;
    PeerLayout layout;
};

void PrintTo(const PeerFileCase& c, std::ostream* os) {
    *os << peer_name(c.writer) << " " << layout_name(c.layout);
}

std::vector<PeerFileCase> peer_file_cases() {
    std::vector<PeerFileCase> cases;
    for (Peer writer : {Peer::kImageMagick, Peer::kNetpbm, Peer::kPillow}) {
        for (PeerLayout layout : {PeerLayout::kBilevel, PeerLayout::kTwoColours,
                                  PeerLayout::kPlanes4, PeerLayout::kPacked4, PeerLayout::kIndexed8,
                                  PeerLayout::kGrey8, PeerLayout::kTruecolor24}) {
            if (peer_writes(writer, layout)) cases.push_back({writer, layout});
        }
    }
    return cases;
}

std::string peer_file_case_name(const ::testing::TestParamInfo<PeerFileCase>& info) {
    return std::string(peer_name(info.param.writer)) + "_" + layout_name(info.param.layout) + "_" +
           std::to_string(kWidth) + "x" + std::to_string(kHeight);
}

class ToolConvertsPeerPcx : public ::testing::TestWithParam<PeerFileCase> {};

TEST_P(ToolConvertsPeerPcx, ToThePeersOwnDecode) {
    const PeerFileCase& c = GetParam();
    PCXFLT_SKIP_WITHOUT(c.writer);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const Picture picture = layout_picture(c.layout, kWidth, kHeight);
    const std::string pcx = scratch.file("peer.pcx");
    const auto wrote = peer_write_pcx(c.writer, c.layout, picture, scratch, pcx);
    ASSERT_TRUE(wrote.ok()) << wrote.diagnostic;
    const PeerPageHeader header = peer_page_header(pcx);
    ASSERT_EQ(header.depth, layout_depth(c.layout)) << "the peer wrote another layout";
    const PeerImage own = peer_decode(c.writer, pcx, false, 0, scratch);
    ASSERT_TRUE(own.image.has_value()) << own.diagnostic;
    ASSERT_TRUE(same_pixels(picture.image, *own.image))
        << peer_name(c.writer) << " does not read back its own file";

    const std::string out = scratch.file("tool.ppm");
    ASSERT_TRUE(tool_ran(run_pcxtool({"convert", pcx, out}, scratch)));
    const auto converted = read_output(out);
    ASSERT_TRUE(converted.has_value());
    EXPECT_TRUE(same_pixels(expected_from(c.writer, header.depth, *own.image, header), *converted));
}

INSTANTIATE_TEST_SUITE_P(Peers, ToolConvertsPeerPcx, ::testing::ValuesIn(peer_file_cases()),
                         peer_file_case_name);

// How pcxtool is asked for the pages of a DCX file.
enum class PageWay { kPattern, kPageOption };

class ToolConvertsImageMagickDcx : public ::testing::TestWithParam<PageWay> {};

// Three pages of different depths and sizes, so that a page taken from the
// wrong offset shows. The 8-bit page's palette sits just before the next
// page, not at the end of the file; the 1-bit page's header palette comes
// as black, white (black is its first pixel), which ImageMagick's own
// reading does not follow.
TEST_P(ToolConvertsImageMagickDcx, EveryPageToImageMagicksDecode) {
    PCXFLT_SKIP_WITHOUT(Peer::kImageMagick);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::vector<std::pair<PeerLayout, Picture>> pages = {
        {PeerLayout::kIndexed8, layout_picture(PeerLayout::kIndexed8, kWidth, kHeight)},
        {PeerLayout::kTruecolor24, layout_picture(PeerLayout::kTruecolor24, 16, 9)},
        {PeerLayout::kBilevel, indexed_picture(kWidth, kHeight, white_black())}};
    const std::string dcx = scratch.file("peer.dcx");
    const auto wrote = imagemagick_write_dcx(pages, scratch, dcx);
    ASSERT_TRUE(wrote.ok()) << wrote.diagnostic;

    if (GetParam() == PageWay::kPattern) {
        ASSERT_TRUE(tool_ran(run_pcxtool({"convert", dcx, scratch.file("page%d.ppm")}, scratch)));
        EXPECT_FALSE(std::filesystem::exists(scratch.file("page4.ppm")))
            << "a page more than the file lists";
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1) + ", " + layout_name(pages[i].first));
        const PeerImage own = peer_decode(Peer::kImageMagick, dcx, true, int(i), scratch);
        ASSERT_TRUE(own.image.has_value()) << own.diagnostic;
        ASSERT_TRUE(same_pixels(pages[i].second.image, *own.image))
            << "ImageMagick does not read back its own page";
        const PeerPageHeader header = peer_page_header(dcx, int(i));
        ASSERT_EQ(header.depth, layout_depth(pages[i].first));

        const std::string number = std::to_string(i + 1);
        std::string out = scratch.file("page" + number + ".ppm");
        if (GetParam() == PageWay::kPageOption) {
            out = scratch.file("only.ppm");
            ASSERT_TRUE(tool_ran(run_pcxtool({"convert", "--page", number, dcx, out}, scratch)));
        }
        const auto converted = read_output(out);
        ASSERT_TRUE(converted.has_value());
        EXPECT_TRUE(same_pixels(expected_from(Peer::kImageMagick, header.depth, *own.image, header),
                                *converted));
    }
}

const char* page_way_text(PageWay way) {
    return way == PageWay::kPattern ? "OutputPattern" : "PageOption";
}

void PrintTo(PageWay way, std::ostream* os) {
    *os << page_way_text(way);
}

std::string page_way_name(const ::testing::TestParamInfo<PageWay>& info) {
    return page_way_text(info.param);
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolConvertsImageMagickDcx,
                         ::testing::Values(PageWay::kPattern, PageWay::kPageOption), page_way_name);

// ---- Files pcxtool writes, read by the peers -----------------------------

enum class Source { kBlackWhite, kColours16, kColours256, kTruecolor };

Picture source_picture(Source source, int32_t width, int32_t height) {
    switch (source) {
        case Source::kBlackWhite: return indexed_picture(width, height, black_white());
        case Source::kColours16: return indexed_picture(width, height, colour_palette(16));
        case Source::kColours256: return indexed_picture(width, height, colour_palette(256));
        case Source::kTruecolor: return truecolor_picture(width, height);
    }
    return {};
}

// A PPM input and the --depth asked for (0: none: 1 bit for black and
// white, 8 bits for up to 256 colours, 24 otherwise: `depth`).
struct WriteCase {
    const char* name;
    Source source;
    int32_t option;
    int32_t depth;
};

// A 13x7 true-colour picture has fewer than 257 colours, so that left to
// itself pcxtool writes it with 8 bits.
const WriteCase kWrites[] = {
    {"auto_bits1", Source::kBlackWhite, 0, 1},           {"depth1", Source::kBlackWhite, 1, 1},
    {"auto_16colours", Source::kColours16, 0, 8},        {"depth4", Source::kColours16, 4, 4},
    {"depth8_16colours", Source::kColours16, 8, 8},      {"depth8", Source::kColours256, 8, 8},
    {"auto_truecolor", Source::kTruecolor, 0, 8},        {"depth24", Source::kTruecolor, 24, 24},
    {"depth24_black_white", Source::kBlackWhite, 24, 24}};

struct PcxReadCase {
    Peer reader;
    const WriteCase* write;
};

void PrintTo(const PcxReadCase& c, std::ostream* os) {
    *os << peer_name(c.reader) << " " << c.write->name;
}

std::vector<PcxReadCase> pcx_read_cases() {
    std::vector<PcxReadCase> cases;
    for (Peer reader : {Peer::kImageMagick, Peer::kGraphicsMagick, Peer::kNetpbm, Peer::kPillow}) {
        for (const WriteCase& write : kWrites) {
            // Pillow reads no 4-bit single-plane (packed) files ("unknown PCX
            // mode"), the only 4-bit layout pcxtool writes.
            if (reader == Peer::kPillow && write.depth == 4) continue;
            cases.push_back({reader, &write});
        }
    }
    return cases;
}

std::string pcx_read_case_name(const ::testing::TestParamInfo<PcxReadCase>& info) {
    return std::string(peer_name(info.param.reader)) + "_" + info.param.write->name + "_" +
           std::to_string(kWidth) + "x" + std::to_string(kHeight);
}

std::vector<std::string> depth_option(int32_t option) {
    if (option == 0) return {};
    return {"--depth", std::to_string(option)};
}

class PeerReadsToolPcx : public ::testing::TestWithParam<PcxReadCase> {};

TEST_P(PeerReadsToolPcx, AsTheInputColours) {
    const PcxReadCase& c = GetParam();
    PCXFLT_SKIP_WITHOUT(c.reader);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const Picture picture = source_picture(c.write->source, kWidth, kHeight);
    const std::string input = scratch.file("input.ppm");
    ASSERT_TRUE(write_ppm(input, picture.image));
    const std::string pcx = scratch.file("tool.pcx");
    std::vector<std::string> args = {"convert"};
    for (auto& word : depth_option(c.write->option)) args.push_back(word);
    args.insert(args.end(), {input, pcx});
    ASSERT_TRUE(tool_ran(run_pcxtool(args, scratch)));
    const PeerPageHeader header = peer_page_header(pcx);
    ASSERT_TRUE(header.found) << "pcxtool wrote no PCX header";
    ASSERT_EQ(header.depth, c.write->depth);

    const PeerImage read = peer_decode(c.reader, pcx, false, 0, scratch);
    ASSERT_TRUE(read.image.has_value()) << read.diagnostic;
    EXPECT_TRUE(same_pixels(seen_by(c.reader, picture.image, header), *read.image));
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerReadsToolPcx, ::testing::ValuesIn(pcx_read_cases()),
                         pcx_read_case_name);

struct DcxReadCase {
    Peer reader;
    int32_t option;  // --depth, 0 for none
};

void PrintTo(const DcxReadCase& c, std::ostream* os) {
    *os << peer_name(c.reader) << " depth " << c.option;
}

std::vector<DcxReadCase> dcx_read_cases() {
    std::vector<DcxReadCase> cases;
    for (Peer reader : {Peer::kImageMagick, Peer::kGraphicsMagick, Peer::kPillow}) {
        for (int32_t option : {0, 8, 24}) cases.push_back({reader, option});
    }
    return cases;
}

std::string dcx_read_case_name(const ::testing::TestParamInfo<DcxReadCase>& info) {
    const int32_t option = info.param.option;
    return std::string(peer_name(info.param.reader)) + "_" +
           (option == 0 ? std::string("auto") : "depth" + std::to_string(option));
}

// Whether the reader can be asked for a DCX page of that depth. Pillow takes
// the 256-colour palette of every 8-bit DCX page from the end of the file
// (and after seeking to a later page not even that), and reads no 4-bit
// single-plane pages at all.
bool reads_dcx_depth(Peer reader, int32_t depth) {
    return reader != Peer::kPillow || depth == 1 || depth == 24;
}

class PeerReadsToolDcx : public ::testing::TestWithParam<DcxReadCase> {};

// Three inputs of different sizes and colour counts; left to itself the
// tool gives each page its own depth. (The 1-bit page comes last: Pillow
// fails on a 1-bit DCX page, "unrecognized image mode", when the file ends
// in an 8-bit page's palette.)
TEST_P(PeerReadsToolDcx, EveryPageAsItsInputColours) {
    const DcxReadCase& c = GetParam();
    PCXFLT_SKIP_WITHOUT(c.reader);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    struct Page {
        Picture picture;
        int32_t auto_depth;
    };
    const std::vector<Page> pages = {{source_picture(Source::kColours256, kWidth, kHeight), 8},
                                     {source_picture(Source::kColours16, 33, 5), 8},
                                     {source_picture(Source::kBlackWhite, 16, 9), 1}};
    std::vector<std::string> args = {"convert"};
    for (auto& word : depth_option(c.option)) args.push_back(word);
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string input = scratch.file("input" + std::to_string(i + 1) + ".ppm");
        ASSERT_TRUE(write_ppm(input, pages[i].picture.image));
        args.push_back(input);
    }
    const std::string dcx = scratch.file("tool.dcx");
    args.push_back(dcx);
    ASSERT_TRUE(tool_ran(run_pcxtool(args, scratch)));

    std::string diagnostic;
    EXPECT_EQ(peer_page_count(c.reader, dcx, scratch, &diagnostic), int(pages.size()))
        << diagnostic;
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const PeerPageHeader header = peer_page_header(dcx, int(i));
        ASSERT_TRUE(header.found) << "no page header at the listed offset";
        ASSERT_EQ(header.depth, c.option == 0 ? pages[i].auto_depth : c.option);
        if (!reads_dcx_depth(c.reader, header.depth)) continue;
        const PeerImage read = peer_decode(c.reader, dcx, true, int(i), scratch);
        ASSERT_TRUE(read.image.has_value()) << read.diagnostic;
        EXPECT_TRUE(same_pixels(seen_by(c.reader, pages[i].picture.image, header), *read.image));
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerReadsToolDcx, ::testing::ValuesIn(dcx_read_cases()),
                         dcx_read_case_name);

// The help says that Pillow cannot open 4-bit pages; left to itself the
// tool writes the same 16 colours at 8 bits, which Pillow shows.
TEST(PillowAndFourBits, FourBitsAskedForAreRefusedAndTheDefaultIsRead) {
    PCXFLT_SKIP_WITHOUT(Peer::kPillow);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const Picture picture = source_picture(Source::kColours16, kWidth, kHeight);
    const std::string input = scratch.file("input.ppm");
    ASSERT_TRUE(write_ppm(input, picture.image));
    const std::string four = scratch.file("four.pcx");
    const std::string left = scratch.file("left.pcx");
    ASSERT_TRUE(tool_ran(run_pcxtool({"convert", "--depth", "4", input, four}, scratch)));
    ASSERT_TRUE(tool_ran(run_pcxtool({"convert", input, left}, scratch)));
    ASSERT_EQ(peer_page_header(four).depth, 4);
    EXPECT_FALSE(peer_decode(Peer::kPillow, four, false, 0, scratch).image.has_value());
    const PeerImage read = peer_decode(Peer::kPillow, left, false, 0, scratch);
    ASSERT_TRUE(read.image.has_value()) << read.diagnostic;
    EXPECT_TRUE(same_pixels(picture.image, *read.image));
}

// Grey made black and white without dithering is netpbm's threshold:
// pcxtool's .pbm of a grey ramp is what pgmtopbm -threshold makes of it.
TEST(NetpbmBlackAndWhite, ThresholdMatchesPgmtopbm) {
    PCXFLT_SKIP_WITHOUT(Peer::kNetpbm);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    RgbImage ramp(256, 2);
    for (int32_t x = 0; x < 256; ++x) {
        const auto v = static_cast<uint8_t>(x);
        ramp.set(x, 0, Rgb{v, v, v});
        ramp.set(x, 1, Rgb{v, v, v});
    }
    const std::string grey = scratch.file("ramp.ppm");
    ASSERT_TRUE(write_ppm(grey, ramp));
    const std::string ours = scratch.file("ours.pbm");
    ASSERT_TRUE(tool_ran(run_pcxtool({"convert", "--dither", "none", grey, ours}, scratch)));
    const std::string pgm = scratch.file("ramp.pgm");
    const std::string theirs = scratch.file("theirs.pbm");
    const CommandResult toGrey = run_command({"/usr/bin/ppmtopgm", grey}, scratch, pgm);
    ASSERT_TRUE(toGrey.ok()) << toGrey.diagnostic;
    const CommandResult toBits =
        run_command({"/usr/bin/pgmtopbm", "-threshold", pgm}, scratch, theirs);
    ASSERT_TRUE(toBits.ok()) << toBits.diagnostic;
    const auto a = read_output(ours);
    const auto b = read_output(theirs);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_TRUE(same_pixels(*a, *b));
}

// Colour made grey is ppmtopgm's luminance, 0.299 R + 0.587 G + 0.114 B:
// the two differ by rounding at most.
TEST(NetpbmGrey, LuminanceMatchesPpmtopgm) {
    PCXFLT_SKIP_WITHOUT(Peer::kNetpbm);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string input = scratch.file("colour.ppm");
    ASSERT_TRUE(write_ppm(input, truecolor_picture(61, 37).image));
    const std::string ours = scratch.file("ours.pgm");
    ASSERT_TRUE(tool_ran(run_pcxtool({"convert", input, ours}, scratch)));
    const std::string theirs = scratch.file("theirs.pgm");
    const CommandResult toGrey = run_command({"/usr/bin/ppmtopgm", input}, scratch, theirs);
    ASSERT_TRUE(toGrey.ok()) << toGrey.diagnostic;
    const auto a = read_output(ours);
    const auto b = read_output(theirs);
    ASSERT_TRUE(a.has_value() && b.has_value());
    ASSERT_EQ(a->rgb.size(), b->rgb.size());
    for (size_t i = 0; i < a->rgb.size(); ++i) {
        ASSERT_LE(std::abs(int(a->rgb[i]) - int(b->rgb[i])), 1) << "sample " << i;
    }
}

}  // namespace
}  // namespace pcxflt::interop
