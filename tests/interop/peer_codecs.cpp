/*
 * Runs other PCX programs as child processes, to write files for the module to read and to decode
 * files it has written. For writing, layout_picture supplies a picture, peer_writes says whether
 * the program can store the layout, and peer_write_pcx saves a netpbm source file and builds the
 * command that converts it. For decoding, peer_decode has the program produce a PPM, which
 * read_pnm turns into an image. Failures come back as results with a diagnostic. peer_page_header
 * reads the bytes itself, so tests can see which layout a program really chose.
 */
#include "interop/peer_codecs.h"

#include <algorithm>

#include "interop/pnm.h"

namespace pcxflt::interop {

// These strings become parts of GoogleTest names through peer_file_case_name, so they hold only
// letters, digits and underscores. The "?" is reached only by a value outside the listed ones.
const char* layout_name(PeerLayout layout) {
    switch (layout) {
        case PeerLayout::kBilevel: return "bilevel";
        case PeerLayout::kTwoColours: return "two_colours";
        case PeerLayout::kPlanes2: return "planes2";
        case PeerLayout::kPlanes3: return "planes3";
        case PeerLayout::kPlanes4: return "planes4";
        case PeerLayout::kPacked2: return "packed2";
        case PeerLayout::kPacked4: return "packed4";
        case PeerLayout::kIndexed8: return "indexed8";
        case PeerLayout::kGrey8: return "grey8";
        case PeerLayout::kTruecolor24: return "truecolor24";
    }
    return "?";
}

// Bits per pixel over all planes, comparable with the depth that peer_page_header computes:
// planes4 and packed4 both give 4.
int32_t layout_depth(PeerLayout layout) {
    switch (layout) {
        case PeerLayout::kBilevel:
        case PeerLayout::kTwoColours: return 1;
        case PeerLayout::kPlanes2:
        case PeerLayout::kPacked2: return 2;
        case PeerLayout::kPlanes3: return 3;
        case PeerLayout::kPlanes4:
        case PeerLayout::kPacked4: return 4;
        case PeerLayout::kIndexed8:
        case PeerLayout::kGrey8: return 8;
        case PeerLayout::kTruecolor24: return 24;
    }
    return 0;
}

// Indexed layouts get a palette of two to the power of their depth, for example 8 colours for
// planes3. This matters for netpbm, where ppmtopcx picks the number of planes from the colour
// count.
Picture layout_picture(PeerLayout layout, int32_t width, int32_t height) {
    switch (layout) {
        case PeerLayout::kBilevel: return indexed_picture(width, height, black_white());
        case PeerLayout::kTwoColours: return indexed_picture(width, height, colour_palette(2));
        case PeerLayout::kPlanes2:
        case PeerLayout::kPacked2: return indexed_picture(width, height, colour_palette(4));
        case PeerLayout::kPlanes3: return indexed_picture(width, height, colour_palette(8));
        case PeerLayout::kPlanes4:
        case PeerLayout::kPacked4: return indexed_picture(width, height, colour_palette(16));
        case PeerLayout::kIndexed8: return indexed_picture(width, height, colour_palette(256));
        case PeerLayout::kGrey8: return indexed_picture(width, height, grey_palette());
        case PeerLayout::kTruecolor24: return truecolor_picture(width, height);
    }
    return {};
}

// Both peer_file_cases and peer_write_pcx rely on this table, so a layout allowed here also needs
// a working recipe in the peer's branch below.
bool peer_writes(Peer peer, PeerLayout layout) {
    switch (peer) {
        case Peer::kImageMagick:
            // ImageMagick 6.9 writes 1 bit for two-colour black and white
            // palette images, 8 bits for other palette images and three planes
            // for everything else: no 2- or 4-bit layouts.
            return layout == PeerLayout::kBilevel || layout == PeerLayout::kIndexed8 ||
                   layout == PeerLayout::kTruecolor24;
        case Peer::kNetpbm: return layout != PeerLayout::kGrey8;
        case Peer::kPillow:
            return layout == PeerLayout::kBilevel || layout == PeerLayout::kIndexed8 ||
                   layout == PeerLayout::kGrey8 || layout == PeerLayout::kTruecolor24;
        case Peer::kGraphicsMagick:
            // From a PNG source GraphicsMagick 1.3 stores its lines without
            // coding (Encoding 0): 1 bit for black and white, 8 bits for a
            // palette, three planes otherwise.
            return layout == PeerLayout::kBilevel || layout == PeerLayout::kIndexed8 ||
                   layout == PeerLayout::kTruecolor24;
    }
    return false;
}

namespace {

// Pillow picks the PCX layout from the image mode: a PBM opens as 1 bit, a PGM as grey and a PPM
// as RGB. Rebuilding the image in mode P keeps the index values exactly, where a colour conversion
// could renumber them.
const char* const kPillowWrite = R"(
import sys
from PIL import Image
source, out = sys.argv[1], sys.argv[2]
im = Image.open(source)
if len(sys.argv) > 3:
    # palette indices arrive as grey values, the palette as 768 raw bytes
    im = Image.frombytes('P', im.size, im.convert('L').tobytes())
    im.putpalette(open(sys.argv[3], 'rb').read())
im.save(out, 'PCX')
)";

// Converting to RGB first makes the PPM writer emit colour triples even for bilevel, grey and
// palette pages.
const char* const kPillowDecode = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.seek(int(sys.argv[2]))
im.convert('RGB').save(sys.argv[3], 'PPM')
)";

// The fallback of 1 covers images that have no n_frames attribute.
const char* const kPillowCount = R"(
import sys
from PIL import Image
print(getattr(Image.open(sys.argv[1]), 'n_frames', 1))
)";

// Leaves exit_code at its default and relies on a fresh CommandResult not being ok().
CommandResult failed(const std::string& why) {
    CommandResult result;
    result.diagnostic = why;
    return result;
}

// For sources that need no preparatory command, so that callers can test ok() in the same way for
// each layout.
CommandResult succeeded() {
    CommandResult result;
    result.exit_code = 0;
    return result;
}

// Writes the picture in the netpbm format the peer reads for this layout;
// returns the file's path, or empty on failure.
std::string write_source(PeerLayout layout, const Picture& picture, const ScratchDir& scratch,
                         const std::string& stem) {
    const std::string path =
        scratch.file(stem + (layout == PeerLayout::kBilevel ? ".pbm" : ".ppm"));
    const bool ok = layout == PeerLayout::kBilevel ? write_pbm(path, picture.image)
                                                   : write_ppm(path, picture.image);
    return ok ? path : std::string();
}

// Arguments that make ImageMagick read the picture so that it writes the
// layout; runs a preparatory command for 1 bit.
CommandResult imagemagick_source(PeerLayout layout, const Picture& picture,
                                 const ScratchDir& scratch, const std::string& stem,
                                 std::vector<std::string>& args) {
    // The stem keeps the files of different pages apart. Nothing is added to args unless the
    // preparation succeeded.
    const std::string source = write_source(layout, picture, scratch, stem);
    if (source.empty()) return failed("cannot write the source image");
    switch (layout) {
        case PeerLayout::kBilevel: {
            // ImageMagick keeps a PBM image in grey direct colour and writes it
            // as three planes; a two-entry palette PNG makes it write 1 bit.
            const std::string png = scratch.file(stem + ".png");
            auto made = run_command({"/usr/bin/convert", source, "PNG8:" + png}, scratch);
            if (!made.ok()) return made;
            args.push_back(png);
            return made;
        }
        case PeerLayout::kIndexed8:
            // The parentheses open a separate image list, so the palette conversion applies to
            // this source and not to pages already on the command line.
            args.insert(args.end(), {"(", source, "-type", "palette", ")"});
            break;
        case PeerLayout::kTruecolor24: args.push_back(source); break;
        // peer_write_pcx filters such layouts out beforehand, but imagemagick_write_dcx does not,
        // so its callers can end up here.
        default: return failed("ImageMagick writes no such layout");
    }
    return succeeded();
}

// planes2 and packed2 use the same picture, as do planes4 and packed4; only the -packed option
// makes ppmtopcx store them differently.
std::vector<std::string> netpbm_options(PeerLayout layout) {
    switch (layout) {
        case PeerLayout::kPacked2:
        case PeerLayout::kPacked4: return {"-packed"};
        case PeerLayout::kIndexed8: return {"-8bit"};
        case PeerLayout::kTruecolor24: return {"-24bit"};
        default: return {};  // ppmtopcx picks planes from the colour count
    }
}

CommandResult pillow_write(PeerLayout layout, const Picture& picture, const ScratchDir& scratch,
                           const std::string& out) {
    // With -I, Python ignores PYTHON* environment variables and the user's site directory. With
    // -c, sys.argv[0] is "-c", so the script's own arguments start at 1.
    std::vector<std::string> args = {"/usr/bin/python3", "-I", "-c", kPillowWrite};
    if (layout == PeerLayout::kIndexed8 || layout == PeerLayout::kGrey8) {
        // The palette indices are written as grey values, which lets them reach Pillow unchanged.
        // For grey8 that is already the whole picture.
        const std::string pgm = scratch.file("indices.pgm");
        if (!write_pgm(pgm, picture.image.width, picture.image.height, picture.indices)) {
            return failed("cannot write the source image");
        }
        args.insert(args.end(), {pgm, out});
        // The palette path is the script's third argument. It raises len(sys.argv) to 4, which
        // switches on the palette branch; 256 colours give 768 bytes.
        if (layout == PeerLayout::kIndexed8) {
            std::vector<uint8_t> raw;
            for (const Rgb& c : picture.palette) raw.insert(raw.end(), {c.r, c.g, c.b});
            const std::string pal = scratch.file("palette.raw");
            if (!write_bytes(pal, raw)) return failed("cannot write the palette");
            args.push_back(pal);
        }
    } else {
        const std::string source = write_source(layout, picture, scratch, "source");
        if (source.empty()) return failed("cannot write the source image");
        args.insert(args.end(), {source, out});
    }
    return run_command(args, scratch);
}

}  // namespace

CommandResult peer_write_pcx(Peer peer, PeerLayout layout, const Picture& picture,
                             const ScratchDir& scratch, const std::string& out) {
    // Refused before any file is written or program started, so the diagnostic names the
    // unsupported layout and not some command's error.
    if (!peer_writes(peer, layout)) {
        return failed(std::string(peer_name(peer)) + " writes no " + layout_name(layout) +
                      " layout");
    }
    switch (peer) {
        case Peer::kImageMagick: {
            std::vector<std::string> args = {"/usr/bin/convert"};
            auto prepared = imagemagick_source(layout, picture, scratch, "source", args);
            if (!prepared.ok()) return prepared;
            // The "pcx:" prefix sets the output format whatever extension the path has.
            args.push_back("pcx:" + out);
            return run_command(args, scratch);
        }
        case Peer::kNetpbm: {
            const std::string source = write_source(layout, picture, scratch, "source");
            if (source.empty()) return failed("cannot write the source image");
            std::vector<std::string> args = {"/usr/bin/ppmtopcx"};
            for (auto& option : netpbm_options(layout)) args.push_back(option);
            args.push_back(source);
            // ppmtopcx writes the image to standard output, so the target path is given to
            // run_command and not to the program.
            return run_command(args, scratch, out);
        }
        case Peer::kPillow: return pillow_write(layout, picture, scratch, out);
        case Peer::kGraphicsMagick: {
            // By way of a PNG, as `gm convert photo.png photo.pcx` is used.
            const std::string source = write_source(layout, picture, scratch, "source");
            if (source.empty()) return failed("cannot write the source image");
            const std::string png = scratch.file("source.png");
            std::vector<std::string> args = {"/usr/bin/gm", "convert", source};
            // Applies to the intermediate PNG, because GraphicsMagick chooses the PCX layout from
            // what it reads back from that file.
            if (layout == PeerLayout::kIndexed8) args.insert(args.end(), {"-type", "palette"});
            args.push_back("png:" + png);
            auto made = run_command(args, scratch);
            if (!made.ok()) return made;
            return run_command({"/usr/bin/gm", "convert", png, "pcx:" + out}, scratch);
        }
    }
    return failed("no recipe");
}

CommandResult imagemagick_write_dcx(const std::vector<std::pair<PeerLayout, Picture>>& pages,
                                    const ScratchDir& scratch, const std::string& out) {
    std::vector<std::string> args = {"/usr/bin/convert"};
    for (size_t i = 0; i < pages.size(); ++i) {
        // Each call appends one page's arguments, so the vector's order becomes the page order.
        // All sources must exist together for the single final command, hence a stem per page:
        // "page1", "page2". The first failure stops the whole file.
        auto prepared = imagemagick_source(pages[i].first, pages[i].second, scratch,
                                           "page" + std::to_string(i + 1), args);
        if (!prepared.ok()) return prepared;
    }
    args.push_back("dcx:" + out);
    return run_command(args, scratch);
}

PeerPageHeader peer_page_header(const std::string& path, int page_index) {
    const auto bytes = read_bytes(path);
    // Reads little-endian, so the bytes B1 68 DE 3A give 0x3ADE68B1. It does no bounds check;
    // callers must make sure that four bytes are there.
    auto word = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    PeerPageHeader header;
    if (bytes.size() >= 8 && word(0) == 0x3ADE68B1u) {
        // The offsets follow the four-byte signature: page 0 is at byte 4 and page 2 at byte 12.
        // The length test comes first so that word cannot read past the end.
        const size_t entry = 4 * (size_t(page_index) + 1);
        if (entry + 4 > bytes.size() || word(entry) == 0) return header;  // 0 ends the list
        header.offset = word(entry);
    } else if (page_index != 0) {
        return header;
    }
    const size_t at = header.offset;
    // A PCX header takes 128 bytes and starts with 10. When this fails, offset may already be set,
    // so callers should look at found first.
    if (bytes.size() < at + 128 || bytes[at] != 10) return header;
    header.found = true;
    // Bits per plane times number of planes: 8 * 3 = 24 for truecolour, 1 * 4 = 4 for four planes.
    // Both bytes are taken as signed, so a value above 127 turns negative.
    header.depth = int32_t(int8_t(bytes[at + 3])) * int32_t(int8_t(bytes[at + 65]));
    header.encoding = bytes[at + 2];
    // The first two palette entries of the header, which imagemagick_bilevel_by_palette needs.
    header.colour0 = {bytes[at + 16], bytes[at + 17], bytes[at + 18]};
    header.colour1 = {bytes[at + 19], bytes[at + 20], bytes[at + 21]};
    return header;
}

PeerImage peer_decode(Peer peer, const std::string& path, bool dcx, int page_index,
                      const ScratchDir& scratch) {
    const std::string ppm = scratch.file("decoded.ppm");
    // ImageMagick and GraphicsMagick take the format as a prefix and a zero-based page in
    // brackets, as in "dcx:name[1]". The other two programs get the plain path.
    const std::string source =
        std::string(dcx ? "dcx:" : "pcx:") + path + "[" + std::to_string(page_index) + "]";
    CommandResult run;
    switch (peer) {
        case Peer::kImageMagick:
            // A depth of 8 asks for one byte per sample in the PPM.
            run = run_command({"/usr/bin/convert", source, "-depth", "8", "ppm:" + ppm}, scratch);
            break;
        case Peer::kGraphicsMagick:
            run = run_command({"/usr/bin/gm", "convert", source, "-depth", "8", "ppm:" + ppm},
                              scratch);
            break;
        case Peer::kNetpbm:
            // Returned before any command runs; pcxtoppm is given a path only and has no way to
            // choose a page.
            if (dcx || page_index != 0) return {std::nullopt, "netpbm reads no DCX files"};
            run = run_command({"/usr/bin/pcxtoppm", path}, scratch, ppm);
            break;
        case Peer::kPillow:
            run = run_command({"/usr/bin/python3", "-I", "-c", kPillowDecode, path,
                               std::to_string(page_index), ppm},
                              scratch);
            break;
    }
    PeerImage result;
    result.diagnostic = run.diagnostic;
    if (!run.ok()) return result;
    std::string why;
    result.image = read_pnm(ppm, &why);
    // The program can report success and still leave a file that read_pnm rejects, so the reader's
    // reason is added to the program's own output.
    if (!result.image) result.diagnostic += "\n" + why;
    return result;
}

// Returns -1 if the command fails or the peer cannot read DCX; diagnostic may be null.
int peer_page_count(Peer peer, const std::string& path, const ScratchDir& scratch,
                    std::string* diagnostic) {
    const std::string out = scratch.file("pages.txt");
    CommandResult run;
    switch (peer) {
        case Peer::kImageMagick:
            // The doubled backslash passes a literal \n for ImageMagick to expand, giving one line
            // per page.
            run = run_command({"/usr/bin/convert", "dcx:" + path, "-format", "%wx%h\\n", "info:"},
                              scratch, out);
            break;
        case Peer::kGraphicsMagick:
            run = run_command({"/usr/bin/gm", "identify", "dcx:" + path}, scratch, out);
            break;
        case Peer::kPillow:
            run = run_command({"/usr/bin/python3", "-I", "-c", kPillowCount, path}, scratch, out);
            break;
        // No command runs, so run stays unsuccessful and the function returns -1 below.
        case Peer::kNetpbm: run.diagnostic = "netpbm reads no DCX files"; break;
    }
    if (diagnostic != nullptr) *diagnostic = run.diagnostic;
    if (!run.ok()) return -1;
    const auto text = read_bytes(out);
    if (peer == Peer::kPillow) return std::atoi(std::string(text.begin(), text.end()).c_str());
    // Pillow prints the number itself, while the other two print a line per page, so three
    // newlines mean three pages.
    return int(std::count(text.begin(), text.end(), '\n'));
}

// Recolours a decoded page by the header's palette: pure black becomes colour1 and everything else
// colour0. If colour0 is black and colour1 white, the result is the decoded page with black and
// white exchanged.
RgbImage imagemagick_bilevel_by_palette(const RgbImage& peer_decode, const PeerPageHeader& header) {
    RgbImage expected = peer_decode;
    for (int32_t y = 0; y < expected.height; ++y) {
        for (int32_t x = 0; x < expected.width; ++x) {
            const bool black = peer_decode.at(x, y) == Rgb{0, 0, 0};
            expected.set(x, y, black ? header.colour1 : header.colour0);
        }
    }
    return expected;
}

}  // namespace pcxflt::interop
