// Files that fltSave writes decode in other programs to exactly the saved colours.
#include <gtest/gtest.h>

#include <ostream>

#include "integration/loaded_module.h"
#include "interop/module_host.h"
#include "interop/peer_codecs.h"

namespace pcxflt::interop {
namespace {

enum class Saved { kBlackOnWhite1, kWhiteOnBlack1, kColours4, kColours8, kTruecolor24 };

struct SaveCase {
    Peer reader;
    Saved saved;
    int32_t width;
    int32_t height;
};

const char* saved_name(Saved saved) {
    switch (saved) {
        case Saved::kBlackOnWhite1: return "bits1_black_white";
        case Saved::kWhiteOnBlack1: return "bits1_white_black";
        case Saved::kColours4: return "bits4";
        case Saved::kColours8: return "bits8";
        case Saved::kTruecolor24: return "bits24";
    }
    return "?";
}

int32_t saved_bits(Saved saved) {
    switch (saved) {
        case Saved::kBlackOnWhite1:
        case Saved::kWhiteOnBlack1: return 1;
        case Saved::kColours4: return 4;
        case Saved::kColours8: return 8;
        case Saved::kTruecolor24: return 24;
    }
    return 0;
}

// The bitmap's palette order matters at 1 bit: white at index 0 and black at
// index 1 is saved with the palette swapped and every row complemented.
Picture saved_picture(Saved saved, int32_t width, int32_t height) {
    switch (saved) {
        case Saved::kBlackOnWhite1: return indexed_picture(width, height, black_white());
        case Saved::kWhiteOnBlack1: return indexed_picture(width, height, white_black());
        case Saved::kColours4: return indexed_picture(width, height, colour_palette(16));
        case Saved::kColours8: return indexed_picture(width, height, colour_palette(256));
        case Saved::kTruecolor24: return truecolor_picture(width, height);
    }
    return {};
}

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << peer_name(c.reader) << " " << saved_name(c.saved) << " " << c.width << "x" << c.height;
}

std::vector<SaveCase> save_cases() {
    std::vector<SaveCase> cases;
    for (Peer reader : {Peer::kImageMagick, Peer::kNetpbm, Peer::kPillow}) {
        for (Saved saved : {Saved::kBlackOnWhite1, Saved::kWhiteOnBlack1, Saved::kColours4,
                            Saved::kColours8, Saved::kTruecolor24}) {
            // Pillow reads no 4-bit single-plane (packed) files at all
            // ("unknown PCX mode"), the only 4-bit layout the module writes.
            if (reader == Peer::kPillow && saved == Saved::kColours4) continue;
            cases.push_back({reader, saved, 13, 7});
            cases.push_back({reader, saved, 16, 9});
        }
    }
    return cases;
}

std::string save_case_name(const ::testing::TestParamInfo<SaveCase>& info) {
    return std::string(peer_name(info.param.reader)) + "_" + saved_name(info.param.saved) + "_" +
           std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

class SavedFileRead : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SavedFileRead, PeerDecodesTheSavedColours) {
    const SaveCase& c = GetParam();
    PCXFLT_SKIP_WITHOUT(c.reader);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    test::LoadedModule module;
    ASSERT_NE(module.save, nullptr) << "fltSave is not exported";
    const Picture picture = saved_picture(c.saved, c.width, c.height);
    const std::string pcx = scratch.file("saved.pcx");
    ASSERT_EQ(save_picture(module, pcx, picture, saved_bits(c.saved), Placement::new_file()),
              STATUS_OK);

    const PeerImage read = peer_decode(c.reader, pcx, false, 0, scratch);
    ASSERT_TRUE(read.image.has_value()) << read.diagnostic;
    // ImageMagick 6.9 reads bit 1 of a 1-bit page as black whatever the header
    // palette says; the module always writes black at index 0 and white at
    // index 1, so ImageMagick shows every 1-bit page with the two swapped.
    const bool swapped = c.reader == Peer::kImageMagick && saved_bits(c.saved) == 1;
    EXPECT_TRUE(
        same_pixels(swapped ? swap_black_white(picture.image) : picture.image, *read.image));
}

INSTANTIATE_TEST_SUITE_P(Peers, SavedFileRead, ::testing::ValuesIn(save_cases()), save_case_name);

}  // namespace
}  // namespace pcxflt::interop
