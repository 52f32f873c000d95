// DCX files that the module builds page by page read in other programs page for page.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "integration/loaded_module.h"
#include "interop/module_host.h"
#include "interop/peer_codecs.h"
#include "interop/pnm.h"

namespace pcxflt::interop {
namespace {

struct PagePicture {
    const char* name;
    int32_t bits;
    Picture picture;
};

// Sizes and depths differ from page to page, so that a page listed in the
// wrong place or read from the wrong offset shows.
const std::vector<PagePicture>& page_pictures() {
    static const std::vector<PagePicture> pictures = [] {
        auto shifted = colour_palette(256);
        std::rotate(shifted.begin(), shifted.begin() + 100, shifted.end());
        return std::vector<PagePicture>{
            {"A 8-bit 13x7", 8, indexed_picture(13, 7, colour_palette(256))},
            {"B 24-bit 16x9", 24, truecolor_picture(16, 9)},
            {"C 1-bit 33x5", 1, indexed_picture(33, 5, black_white())},
            {"D 4-bit 13x7", 4, indexed_picture(13, 7, colour_palette(16))},
            {"E 8-bit 16x9", 8, indexed_picture(16, 9, shifted)},
            {"F 1-bit white on black 16x9", 1, indexed_picture(16, 9, white_black())}};
    }();
    return pictures;
}
enum PictureId { kA, kB, kC, kD, kE, kF };

struct Step {
    bool save;            // else delete
    PictureId picture;    // saved
    Placement placement;  // where it goes
    uint32_t page;        // deleted
};
Step save(PictureId picture, Placement placement) {
    return {true, picture, placement, 0};
}
Step remove(uint32_t page) {
    return {false, kA, {}, page};
}

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<PictureId> pages;  // what the file lists at the end, in page order
};

const Scenario kScenarios[] = {
    // A plain PCX file becomes a DCX file with the first append.
    {"append",
     {save(kA, Placement::new_file()), save(kB, Placement::append()), save(kC, Placement::append()),
      save(kD, Placement::append())},
     {kA, kB, kC, kD}},
    // Listed offsets no longer ascend.
    {"insert",
     {save(kA, Placement::new_file()), save(kB, Placement::append()),
      save(kC, Placement::insert_at(1)), save(kF, Placement::insert_at(3))},
     {kC, kA, kF, kB}},
    // Replaced pages stay in the file, unlisted. (Page 1 is not the 4-bit
    // page: Pillow opens a DCX file through its first page and refuses the
    // whole file when that page is 4-bit single-plane.)
    {"replace",
     {save(kA, Placement::new_file()), save(kB, Placement::append()), save(kC, Placement::append()),
      save(kE, Placement::replace(2)), save(kF, Placement::replace(1))},
     {kF, kE, kC}},
    {"delete",
     {save(kA, Placement::new_file()), save(kB, Placement::append()), save(kC, Placement::append()),
      save(kD, Placement::append()), remove(2), remove(DELETE_LAST_PAGE)},
     {kA, kC}},
};

// Whether the reader can be asked for a page of that depth.
// Pillow takes the 256-colour palette of every 8-bit DCX page from the end
// of the file (and after seeking to a later page not even that), and reads
// no 4-bit single-plane pages at all; it is asked for 1- and 24-bit pages.
bool reads_depth(Peer reader, int32_t bits) {
    return reader != Peer::kPillow || bits == 1 || bits == 24;
}

// ImageMagick 6.9 reads bit 1 of a 1-bit page as black whatever the header
// palette says; the module writes black at index 0 and white at index 1.
RgbImage seen_by(Peer reader, const PagePicture& page) {
    if (reader == Peer::kImageMagick && page.bits == 1) return swap_black_white(page.picture.image);
    return page.picture.image;
}

// Checks that the reader lists `pages` and decodes each to its picture.
void expect_pages(Peer reader, const std::string& dcx, const std::vector<PictureId>& pages,
                  const ScratchDir& scratch) {
    std::string diagnostic;
    EXPECT_EQ(peer_page_count(reader, dcx, scratch, &diagnostic), int(pages.size())) << diagnostic;
    for (size_t i = 0; i < pages.size(); ++i) {
        const PagePicture& page = page_pictures()[pages[i]];
        SCOPED_TRACE("page " + std::to_string(i + 1) + ": " + page.name);
        if (!reads_depth(reader, page.bits)) continue;
        const PeerImage read = peer_decode(reader, dcx, true, int(i), scratch);
        ASSERT_TRUE(read.image.has_value()) << read.diagnostic;
        EXPECT_TRUE(same_pixels(seen_by(reader, page), *read.image));
    }
}

struct MultiPageCase {
    Peer reader;
    const Scenario* scenario;
};

void PrintTo(const MultiPageCase& c, std::ostream* os) {
    *os << peer_name(c.reader) << " " << c.scenario->name;
}

std::vector<MultiPageCase> multipage_cases() {
    std::vector<MultiPageCase> cases;
    for (Peer reader : {Peer::kImageMagick, Peer::kGraphicsMagick, Peer::kPillow}) {
        for (const Scenario& scenario : kScenarios) cases.push_back({reader, &scenario});
    }
    return cases;
}

std::string multipage_case_name(const ::testing::TestParamInfo<MultiPageCase>& info) {
    return std::string(peer_name(info.param.reader)) + "_" + info.param.scenario->name;
}

class ModuleDcxRead : public ::testing::TestWithParam<MultiPageCase> {};

TEST_P(ModuleDcxRead, PeerReadsEveryListedPage) {
    const MultiPageCase& c = GetParam();
    PCXFLT_SKIP_WITHOUT(c.reader);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    test::LoadedModule module;
    ASSERT_NE(module.save, nullptr) << "fltSave is not exported";
    ASSERT_NE(module.deletePage, nullptr) << "fltDeletePage is not exported";
    const std::string dcx = scratch.file("module.dcx");
    for (const Step& step : c.scenario->steps) {
        if (step.save) {
            const PagePicture& page = page_pictures()[step.picture];
            ASSERT_EQ(save_picture(module, dcx, page.picture, page.bits, step.placement), STATUS_OK)
                << "saving " << page.name;
        } else {
            ASSERT_EQ(delete_page(module, dcx, step.page), STATUS_OK) << "deleting " << step.page;
        }
    }
    expect_pages(c.reader, dcx, c.scenario->pages, scratch);
}

INSTANTIATE_TEST_SUITE_P(Peers, ModuleDcxRead, ::testing::ValuesIn(multipage_cases()),
                         multipage_case_name);

// A DCX file that ImageMagick wrote gains pages without its own pages
// moving, and ImageMagick still reads the old pages as before and the new
// ones with their pixels.
TEST(ImageMagickDcxEdit, GainsPagesInPlaceAndStaysReadable) {
    PCXFLT_SKIP_WITHOUT(Peer::kImageMagick);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::vector<std::pair<PeerLayout, Picture>> originals = {
        {PeerLayout::kTruecolor24, layout_picture(PeerLayout::kTruecolor24, 16, 9)},
        {PeerLayout::kIndexed8, layout_picture(PeerLayout::kIndexed8, 13, 7)},
        {PeerLayout::kBilevel, layout_picture(PeerLayout::kBilevel, 33, 5)}};
    const std::string dcx = scratch.file("peer.dcx");
    const auto wrote = imagemagick_write_dcx(originals, scratch, dcx);
    ASSERT_TRUE(wrote.ok()) << wrote.diagnostic;
    std::vector<RgbImage> before;
    for (size_t i = 0; i < originals.size(); ++i) {
        const PeerImage read = peer_decode(Peer::kImageMagick, dcx, true, int(i), scratch);
        ASSERT_TRUE(read.image.has_value()) << read.diagnostic;
        before.push_back(*read.image);
    }
    const auto original_bytes = read_bytes(dcx);
    ASSERT_GT(original_bytes.size(), 4100u);

    test::LoadedModule module;
    ASSERT_NE(module.save, nullptr) << "fltSave is not exported";
    const PagePicture& appended = page_pictures()[kA];
    const PagePicture& inserted = page_pictures()[kC];
    ASSERT_EQ(save_picture(module, dcx, appended.picture, appended.bits, Placement::append()),
              STATUS_OK);
    ASSERT_EQ(save_picture(module, dcx, inserted.picture, inserted.bits, Placement::insert_at(2)),
              STATUS_OK);

    // ImageMagick's pages start at 4100, where every directory fits: nothing
    // behind the directory area moved or changed.
    const auto edited = read_bytes(dcx);
    ASSERT_GT(edited.size(), original_bytes.size());
    EXPECT_TRUE(
        std::equal(original_bytes.begin() + 4100, original_bytes.end(), edited.begin() + 4100))
        << "ImageMagick's pages moved or changed";

    std::string diagnostic;
    EXPECT_EQ(peer_page_count(Peer::kImageMagick, dcx, scratch, &diagnostic), 5) << diagnostic;
    const std::vector<std::pair<std::string, RgbImage>> expected = {
        {"ImageMagick's page 1", before[0]},
        {inserted.name, seen_by(Peer::kImageMagick, inserted)},
        {"ImageMagick's page 2", before[1]},
        {"ImageMagick's page 3", before[2]},
        {appended.name, seen_by(Peer::kImageMagick, appended)}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1) + ": " + expected[i].first);
        const PeerImage read = peer_decode(Peer::kImageMagick, dcx, true, int(i), scratch);
        ASSERT_TRUE(read.image.has_value()) << read.diagnostic;
        EXPECT_TRUE(same_pixels(expected[i].second, *read.image));
    }
}

}  // namespace
}  // namespace pcxflt::interop
