// What each peer writes and how each peer decodes, as commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interop/peer_runner.h"
#include "interop/picture.h"

namespace pcxflt::interop {

// Page layouts a peer can be asked to write.
enum class PeerLayout {
    kBilevel,     // 1 bit in one plane, black and white
    kTwoColours,  // 1 bit in one plane, two colours from the header palette
    kPlanes2,     // two planes of 1 bit: 4 colours
    kPlanes3,     // three planes of 1 bit: 8 colours
    kPlanes4,     // four planes of 1 bit: 16 colours
    kPacked2,     // 2 bits in one plane
    kPacked4,     // 4 bits in one plane
    kIndexed8,    // 8 bits in one plane with the trailing 256-colour palette
    kGrey8,       // the same with a grey palette
    kTruecolor24  // three planes of 8 bits
};

const char* layout_name(PeerLayout layout);
// BitsPerPixel x NPlanes of the page the peer writes.
int32_t layout_depth(PeerLayout layout);
// The picture handed to the peer for that layout (colour count to suit).
Picture layout_picture(PeerLayout layout, int32_t width, int32_t height);

// Whether the peer can write the layout at all (a table may list only
// supported pairs; this keeps the recipes and the tables honest).
bool peer_writes(Peer peer, PeerLayout layout);

// The peer writes `picture` as a single PCX page at `out`.
CommandResult peer_write_pcx(Peer peer, PeerLayout layout, const Picture& picture,
                             const ScratchDir& scratch, const std::string& out);

// ImageMagick writes the pages as one DCX file.
CommandResult imagemagick_write_dcx(const std::vector<std::pair<PeerLayout, Picture>>& pages,
                                    const ScratchDir& scratch, const std::string& out);

// A page header as a peer wrote it, read straight from the file's bytes (the
// DCX directory when the file has one), so that a test can tell a peer that
// wrote another layout than asked for from a module that misreads it.
struct PeerPageHeader {
    bool found = false;
    uint32_t offset = 0;
    int32_t depth = 0;         // BitsPerPixel x NPlanes
    uint8_t encoding = 1;      // 0: lines stored as they are; else run-length coded
    Rgb colour0{}, colour1{};  // the first two header palette entries
};
PeerPageHeader peer_page_header(const std::string& path, int page_index = 0);

// An ImageMagick 1-bit page as a reader that follows the header palette
// shows it: ImageMagick reads bit 1 as black whatever the palette says, so
// its black pixels take entry 1's colour and its white ones entry 0's.
RgbImage imagemagick_bilevel_by_palette(const RgbImage& peer_decode, const PeerPageHeader& header);

struct PeerImage {
    std::optional<RgbImage> image;
    std::string diagnostic;  // the commands run and what went wrong
};

// The peer's own decode of page `page_index` (from 0) of a PCX (`dcx`
// false) or DCX file, as colours.
PeerImage peer_decode(Peer peer, const std::string& path, bool dcx, int page_index,
                      const ScratchDir& scratch);

// Pages the peer finds in a DCX file; -1 when it fails (see diagnostic).
int peer_page_count(Peer peer, const std::string& path, const ScratchDir& scratch,
                    std::string* diagnostic);

}  // namespace pcxflt::interop
