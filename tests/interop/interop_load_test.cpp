// fltLoad decodes pages that other programs write to the colours those programs decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "integration/loaded_module.h"
#include "interop/module_host.h"
#include "interop/peer_cases.h"

namespace pcxflt::interop {
namespace {

// Bits per pixel of the bitmap a load sets up for a page depth.
int32_t bitmap_bits(int32_t depth) {
    return depth == 3 ? 4 : depth;
}

// What the module must show for a page, given the peer's own decode.
// ImageMagick 6.9 writes bit 1 of a 1-bit page for the darker colour and
// reads bit 1 as black whatever the header palette says, while the palette
// it writes is its colormap, in whichever order that came: white, black
// agrees with its pixels, black, white does not. The module takes the
// colours from the header palette, as the format has it, so it shows
// ImageMagick's black pixels in entry 1's colour and its white ones in entry
// 0's.
RgbImage expected_from(Peer peer, PeerLayout layout, const RgbImage& peer_decode,
                       const PeerPageHeader& header) {
    if (peer != Peer::kImageMagick || layout != PeerLayout::kBilevel) return peer_decode;
    return imagemagick_bilevel_by_palette(peer_decode, header);
}

class PeerFileLoad : public ::testing::TestWithParam<PeerFileCase> {};

TEST_P(PeerFileLoad, EveryPixelMatchesThePeersOwnDecode) {
    const PeerFileCase& c = GetParam();
    PCXFLT_SKIP_WITHOUT(c.peer);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const Picture picture = layout_picture(c.layout, c.width, c.height);
    const std::string pcx = scratch.file("peer.pcx");
    const auto wrote = peer_write_pcx(c.peer, c.layout, picture, scratch, pcx);
    ASSERT_TRUE(wrote.ok()) << wrote.diagnostic;
    const PeerPageHeader header = peer_page_header(pcx);
    ASSERT_EQ(header.depth, layout_depth(c.layout));
    if (c.peer == Peer::kGraphicsMagick) {
        ASSERT_EQ(header.encoding, 0) << "GraphicsMagick coded its lines after all";
    }

    const PeerImage own = peer_decode(c.peer, pcx, false, 0, scratch);
    ASSERT_TRUE(own.image.has_value()) << own.diagnostic;
    // A peer that does not read back what it was given would make the
    // comparison below meaningless.
    ASSERT_TRUE(same_pixels(picture.image, *own.image))
        << peer_name(c.peer) << " does not read back its own file";

    test::LoadedModule module;
    ASSERT_NE(module.load, nullptr) << "fltLoad is not exported";
    const LoadedPage loaded = load_page(module, pcx, 1);
    ASSERT_EQ(loaded.status, STATUS_OK);
    EXPECT_EQ(loaded.problems, "");
    EXPECT_EQ(loaded.bits_per_pixel, bitmap_bits(layout_depth(c.layout)));
    EXPECT_TRUE(same_pixels(expected_from(c.peer, c.layout, *own.image, header), loaded.image));
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerFileLoad, ::testing::ValuesIn(peer_file_cases()),
                         peer_file_case_name);

// Every page of an ImageMagick DCX file. The first 8-bit page is followed by
// a 24-bit page and the file ends with the trailing palette that ImageMagick
// writes after 1-bit pages too, so each 8-bit page gets its colours only
// from the palette just before the next page's offset. The two 1-bit pages
// have their header palettes in either order.
TEST(ImageMagickDcxLoad, EveryPageMatchesImageMagicksDecode) {
    PCXFLT_SKIP_WITHOUT(Peer::kImageMagick);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    auto shifted = colour_palette(256);
    std::rotate(shifted.begin(), shifted.begin() + 100, shifted.end());
    const std::vector<std::pair<PeerLayout, Picture>> pages = {
        {PeerLayout::kIndexed8, layout_picture(PeerLayout::kIndexed8, 16, 9)},
        {PeerLayout::kTruecolor24, layout_picture(PeerLayout::kTruecolor24, 13, 7)},
        {PeerLayout::kIndexed8, indexed_picture(33, 5, shifted)},
        {PeerLayout::kBilevel, layout_picture(PeerLayout::kBilevel, 13, 7)},
        // Black in the first pixel: ImageMagick's colormap, and so its header
        // palette, then comes as black, white.
        {PeerLayout::kBilevel, indexed_picture(16, 9, white_black())}};
    const std::string dcx = scratch.file("peer.dcx");
    const auto wrote = imagemagick_write_dcx(pages, scratch, dcx);
    ASSERT_TRUE(wrote.ok()) << wrote.diagnostic;

    test::LoadedModule module;
    ASSERT_NE(module.load, nullptr) << "fltLoad is not exported";
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1) + ", " + layout_name(pages[i].first));
        const PeerImage own = peer_decode(Peer::kImageMagick, dcx, true, int(i), scratch);
        ASSERT_TRUE(own.image.has_value()) << own.diagnostic;
        ASSERT_TRUE(same_pixels(pages[i].second.image, *own.image))
            << "ImageMagick does not read back its own page";
        const LoadedPage loaded = load_page(module, dcx, uint32_t(i + 1));
        ASSERT_EQ(loaded.status, STATUS_OK);
        EXPECT_EQ(loaded.problems, "");
        const PeerPageHeader header = peer_page_header(dcx, int(i));
        ASSERT_EQ(header.depth, layout_depth(pages[i].first));
        EXPECT_TRUE(same_pixels(
            expected_from(Peer::kImageMagick, pages[i].first, *own.image, header), loaded.image));
    }
}

// GraphicsMagick's DCX file of two PNG pages: an 8-bit page and a 24-bit
// page, both with lines stored as they are and a trailing palette each.
TEST(GraphicsMagickDcxLoad, StoredPagesMatchGraphicsMagicksDecode) {
    PCXFLT_SKIP_WITHOUT(Peer::kGraphicsMagick);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::vector<std::pair<PeerLayout, Picture>> pages = {
        {PeerLayout::kIndexed8, layout_picture(PeerLayout::kIndexed8, 13, 7)},
        {PeerLayout::kTruecolor24, layout_picture(PeerLayout::kTruecolor24, 16, 9)},
        {PeerLayout::kIndexed8, layout_picture(PeerLayout::kIndexed8, 33, 5)}};
    std::vector<std::string> args = {"/usr/bin/gm", "convert"};
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string single = scratch.file("page" + std::to_string(i + 1) + ".pcx");
        const auto wrote =
            peer_write_pcx(Peer::kGraphicsMagick, pages[i].first, pages[i].second, scratch, single);
        ASSERT_TRUE(wrote.ok()) << wrote.diagnostic;
        args.push_back(scratch.file("source.png"));
        // Each page's PNG under a name of its own.
        const std::string png = scratch.file("page" + std::to_string(i + 1) + ".png");
        ASSERT_EQ(std::rename(args.back().c_str(), png.c_str()), 0);
        args.back() = png;
    }
    const std::string dcx = scratch.file("peer.dcx");
    args.push_back("dcx:" + dcx);
    const auto wrote = run_command(args, scratch);
    ASSERT_TRUE(wrote.ok()) << wrote.diagnostic;

    test::LoadedModule module;
    ASSERT_NE(module.load, nullptr) << "fltLoad is not exported";
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1) + ", " + layout_name(pages[i].first));
        const PeerPageHeader header = peer_page_header(dcx, int(i));
        ASSERT_EQ(header.depth, layout_depth(pages[i].first));
        ASSERT_EQ(header.encoding, 0);
        const PeerImage own = peer_decode(Peer::kGraphicsMagick, dcx, true, int(i), scratch);
        ASSERT_TRUE(own.image.has_value()) << own.diagnostic;
        ASSERT_TRUE(same_pixels(pages[i].second.image, *own.image))
            << "GraphicsMagick does not read back its own page";
        const LoadedPage loaded = load_page(module, dcx, uint32_t(i + 1));
        ASSERT_EQ(loaded.status, STATUS_OK);
        EXPECT_EQ(loaded.problems, "");
        EXPECT_TRUE(same_pixels(*own.image, loaded.image));
    }
}

}  // namespace
}  // namespace pcxflt::interop
