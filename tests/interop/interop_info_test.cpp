// fltInfo describes files that other programs write as those programs wrote them.
#include <gtest/gtest.h>

#include "integration/loaded_module.h"
#include "interop/module_host.h"
#include "interop/peer_cases.h"

namespace pcxflt::interop {
namespace {

// SizeMem of the two page sizes the peers write, at each depth the probe
// reports: rows padded to 4 bytes (4, 4, 8, 16 and 40 or 48), times the height.
struct ExpectedSize {
    int32_t depth;
    uint32_t at13x7;
    uint32_t at16x9;
};
// For example, 13 pixels at 4 bits are 52 bits, so 7 bytes, padded to 8, and 7 rows make 56; 16
// pixels at 24 bits are 48 bytes, already a multiple of 4, and 9 rows make 432. There is no row
// for depth 3, since the test looks such pages up as 4.
constexpr ExpectedSize kSizeMem[] = {
    {1, 28, 36}, {2, 28, 36}, {4, 56, 72}, {8, 112, 144}, {24, 280, 432},
};

uint32_t expected_size_mem(int32_t width, int32_t height, int32_t depth) {
    for (const ExpectedSize& e : kSizeMem) {
        if (e.depth != depth) continue;
        if (width == 13 && height == 7) return e.at13x7;
        if (width == 16 && height == 9) return e.at16x9;
    }
    // Reached for an unlisted depth and also for a listed depth at another size. ADD_FAILURE
    // records the failure without stopping the test, so a case added without its table entry fails
    // with this message whatever the returned 0 is compared with.
    ADD_FAILURE() << "no expected SizeMem for " << width << " x " << height << " at " << depth;
    return 0;
}

class PeerFileProbe : public ::testing::TestWithParam<PeerFileCase> {};

TEST_P(PeerFileProbe, ReportsSizeDepthAndOnePage) {
    const PeerFileCase& c = GetParam();
    PCXFLT_SKIP_WITHOUT(c.peer);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string pcx = scratch.file("peer.pcx");
    const auto wrote =
        peer_write_pcx(c.peer, c.layout, layout_picture(c.layout, c.width, c.height), scratch, pcx);
    ASSERT_TRUE(wrote.ok()) << wrote.diagnostic;
    const PeerPageHeader header = peer_page_header(pcx);
    // Checked on the written file before the module is loaded, so that a peer choosing another
    // layout is not mistaken for a wrong answer from fltInfo.
    ASSERT_EQ(header.depth, layout_depth(c.layout))
        << peer_name(c.peer) << " wrote another layout than " << layout_name(c.layout);

    test::LoadedModule module;
    ASSERT_NE(module.info, nullptr) << "fltInfo is not exported";
    const ProbedPage probed = ProbePage(module, pcx, 1);
    ASSERT_EQ(probed.status, STATUS_OK);
    // Three planes of 1 bit load as 4 bits per pixel, and are reported so.
    const int32_t depth = layout_depth(c.layout) == 3 ? 4 : layout_depth(c.layout);
    EXPECT_EQ(probed.info.Format, FILE_PCX);
    EXPECT_EQ(probed.info.Width, c.width);
    EXPECT_EQ(probed.info.Height, c.height);
    EXPECT_EQ(probed.info.BitsPerPixel, depth);
    EXPECT_EQ(probed.info.SizeMem, expected_size_mem(c.width, c.height, depth));
    EXPECT_EQ(probed.info.PageNumber, 1);
    EXPECT_EQ(probed.info.TotalPages, 1);
    // The expected text follows the encoding field in the file's own header, because the peers
    // differ: GraphicsMagick, for one, stores its lines uncoded.
    EXPECT_STREQ(probed.info.Compression, header.encoding == 0 ? "None" : "Run Length");
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerFileProbe, ::testing::ValuesIn(peer_file_cases()),
                         peer_file_case_name);

// Pages of different sizes and depths in one ImageMagick DCX file; a page
// past the last describes the last.
TEST(ImageMagickDcxProbe, ReportsEveryPageAndThePageCount) {
    PCXFLT_SKIP_WITHOUT(Peer::kImageMagick);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    struct Page {
        PeerLayout layout;
        int32_t width, height;
    };
    // Size and layout both change from page to page, so a description taken from the wrong page
    // shows. The 33x5 page has no entry in kSizeMem, so expected_size_mem cannot be used in this
    // test as it stands.
    const Page pages[] = {{PeerLayout::kTruecolor24, 16, 9},
                          {PeerLayout::kIndexed8, 13, 7},
                          {PeerLayout::kBilevel, 33, 5}};
    std::vector<std::pair<PeerLayout, Picture>> sources;
    for (const Page& p : pages)
        sources.emplace_back(p.layout, layout_picture(p.layout, p.width, p.height));
    const std::string dcx = scratch.file("peer.dcx");
    const auto wrote = imagemagick_write_dcx(sources, scratch, dcx);
    ASSERT_TRUE(wrote.ok()) << wrote.diagnostic;

    test::LoadedModule module;
    ASSERT_NE(module.info, nullptr) << "fltInfo is not exported";
    for (uint32_t requested : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE("page " + std::to_string(requested));
        // Asking for page 5 of 3 must give page 3, with PageNumber 3 and not 5; page numbers start
        // at 1 and the array at 0, so its values are in pages[2].
        const uint32_t described = requested > 3 ? 3 : requested;
        const Page& page = pages[described - 1];
        const ProbedPage probed = ProbePage(module, dcx, requested);
        ASSERT_EQ(probed.status, STATUS_OK);
        EXPECT_EQ(probed.info.Format, FILE_PCX);
        EXPECT_EQ(probed.info.Width, page.width);
        EXPECT_EQ(probed.info.Height, page.height);
        EXPECT_EQ(probed.info.BitsPerPixel, layout_depth(page.layout));
        EXPECT_EQ(probed.info.PageNumber, int32_t(described));
        EXPECT_EQ(probed.info.TotalPages, 3);
    }
}

}  // namespace
}  // namespace pcxflt::interop
