// The table of pages that peers write: every layout each peer can write, at
// an odd and an even width.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "interop/peer_codecs.h"

namespace pcxflt::interop {

// One parameter of the peer file tests. PrintTo and peer_file_case_name both build their text from
// all four fields.
struct PeerFileCase {
    Peer peer;
    PeerLayout layout;
    int32_t width;
    int32_t height;
};

// Skips pairs that peer_writes rejects, which leaves 3 layouts each for ImageMagick and
// GraphicsMagick, 9 for netpbm and 4 for Pillow: 19 pairs, 38 cases.
inline std::vector<PeerFileCase> peer_file_cases() {
    std::vector<PeerFileCase> cases;
    const PeerLayout layouts[] = {
        PeerLayout::kBilevel, PeerLayout::kTwoColours, PeerLayout::kPlanes2, PeerLayout::kPlanes3,
        PeerLayout::kPlanes4, PeerLayout::kPacked2,    PeerLayout::kPacked4, PeerLayout::kIndexed8,
        PeerLayout::kGrey8,   PeerLayout::kTruecolor24};
    for (Peer peer : {Peer::kImageMagick, Peer::kGraphicsMagick, Peer::kNetpbm, Peer::kPillow}) {
        for (PeerLayout layout : layouts) {
            if (!peer_writes(peer, layout)) continue;
            // At 1 bit, 13 pixels leave 3 spare bits in the second byte, while 16 fill two bytes
            // exactly.
            cases.push_back({peer, layout, 13, 7});
            cases.push_back({peer, layout, 16, 9});
        }
    }
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PeerFileCase.
inline void PrintTo(const PeerFileCase& c, std::ostream* os) {
    *os << peer_name(c.peer) << " " << layout_name(c.layout) << " " << c.width << "x" << c.height;
}

// GoogleTest wants unique names made of letters, digits and underscores, so the parts are joined
// with "_" and not with spaces.
inline std::string peer_file_case_name(const ::testing::TestParamInfo<PeerFileCase>& info) {
    const PeerFileCase& c = info.param;
    return std::string(peer_name(c.peer)) + "_" + layout_name(c.layout) + "_" +
           std::to_string(c.width) + "x" + std::to_string(c.height);
}

}  // namespace pcxflt::interop
