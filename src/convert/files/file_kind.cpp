// Content sniffing and extension lookup.
#include "convert/files/file_kind.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "convert/files/held_input.h"
#include "convert/report/error.h"
#include "format/pcx_header.h"

namespace pcxflt::convert {
namespace {

// Classifies a file by matching its first bytes against fixed signatures, and maps extensions and
// words to output formats by walking kOutputTypes. sniff_file and not_editable_because each fetch
// a short head with read_head and pass it to kind_of_head, which does the matching without any
// I/O. Both turn its "undecided" answer into Unknown, since they read no further. The format
// lookups work on names alone, and no state is kept between calls.
constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1A, '\n'};
constexpr std::array<unsigned char, 4> kDcxMagic = {0xB1, 0x68, 0xDE, 0x3A};
constexpr unsigned char kPcxManufacturer = 0x0A;
// Byte order, then 42 (classic TIFF) or 43 (BigTIFF) in that order.
constexpr std::array<std::array<unsigned char, 4>, 4> kTiffMagics = {{
    {'I', 'I', 42, 0},
    {'M', 'M', 0, 42},
    {'I', 'I', 43, 0},
    {'M', 'M', 0, 43},
}};
constexpr std::array<unsigned char, 5> kPdfMagic = {'%', 'P', 'D', 'F', '-'};

// A dot before the last slash belongs to a directory, so "a.d/book" has no extension, while
// "x/book.old.PNG" gives "png".
std::string lower_extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which bytes above 0x7F become where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Reads up to `size` bytes from the start of the file; how many it got.
// Through the held descriptor, without opening the input again.
size_t read_head(const std::string& path, unsigned char* head, size_t size) {
    const std::shared_ptr<const HeldInput> held = hold_input(path);
    ssize_t got = 0;
    do {
        // pread at offset 0 ignores and keeps the descriptor's file position, so repeated calls
        // read from the start each time. A signal may interrupt it before any data arrives, hence
        // the retry.
        got = pread(held->fd(), head, size, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw ToolError(path, std::string("cannot read: ") + std::strerror(errno));
    return static_cast<size_t>(got);
}

// Whether `head` (of `size` bytes) agrees with `signature` as far as both go.
template <size_t N>
bool starts_like(const std::array<unsigned char, N>& signature, const uint8_t* head, size_t size) {
    // Comparing only the shorter length makes a truncated head match as a prefix, so callers must
    // still check `size` before calling the match complete.
    return std::equal(head, head + std::min(size, N), signature.begin());
}

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

}  // namespace

std::optional<FileKind> kind_of_head(const uint8_t* head, size_t size) {
    if (size == 0) return std::nullopt;
    if (starts_like(kPngSignature, head, size)) {
        if (size >= kPngSignature.size()) return FileKind::Png;
        return std::nullopt;
    }
    if (starts_like(kDcxMagic, head, size)) {
        if (size >= kDcxMagic.size()) return FileKind::Dcx;
        return std::nullopt;
    }
    // "II" alone fits both the classic and the BigTIFF row, so a partial fit is only noted here
    // and answered after the loop.
    bool mayBeTiff = false;
    for (const auto& magic : kTiffMagics) {
        if (!starts_like(magic, head, size)) continue;
        if (size >= magic.size()) return FileKind::Tiff;
        mayBeTiff = true;
    }
    if (mayBeTiff) return std::nullopt;
    if (starts_like(kPdfMagic, head, size)) {
        if (size >= kPdfMagic.size()) return FileKind::Pdf;
        return std::nullopt;
    }
    // One byte decides PCX here; not_editable_because tests the rest of the header before an edit.
    if (head[0] == kPcxManufacturer) return FileKind::Pcx;
    if (head[0] == 'P') {
        // A lone 'P' could still become "P6", so it stays undecided; "P8" falls through to
        // Unknown.
        if (size < 2) return std::nullopt;
        if (head[1] >= '1' && head[1] <= '7') return FileKind::Pnm;
    }
    return FileKind::Unknown;
}

FileKind sniff_file(const std::string& path) {
    std::array<unsigned char, 8> head{};
    const size_t n = read_head(path, head.data(), head.size());
    if (n == 0) throw ToolError(path, "the file is empty");
    return kind_of_head(head.data(), n).value_or(FileKind::Unknown);
}

std::optional<std::string> not_editable_because(const std::string& path) {
    std::array<unsigned char, format::kHeaderSize> head{};
    const size_t n = read_head(path, head.data(), head.size());
    if (n == 0) return std::string("is empty");
    const FileKind kind = kind_of_head(head.data(), n).value_or(FileKind::Unknown);
    if (kind == FileKind::Dcx) return std::nullopt;
    if (kind != FileKind::Pcx) {
        return kind == FileKind::Unknown
                   ? std::string("is not a PCX or DCX file")
                   : std::string("is a ") + kind_name(kind) + " file, not PCX or DCX";
    }
    const std::string start = "is not a PCX or DCX file: its first byte is 0x0A, but ";
    // This must come before parsing: `head` is zero-filled, so the missing bytes of a short file
    // would otherwise be read as header fields.
    if (n < head.size()) {
        return start + "it has " + std::to_string(n) + (n == 1 ? " byte" : " bytes") +
               ", too few for the " + std::to_string(head.size()) + "-byte PCX header";
    }
    const format::PcxHeader header = format::parse_header(format::HeaderBytes(head));
    if (header.Version > format::kMaxVersion) {
        return start + "version byte " + hex_byte(header.Version) + " is none the format knows";
    }
    return std::nullopt;
}

const char* kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::Pcx: return "PCX";
        case FileKind::Dcx: return "DCX";
        case FileKind::Png: return "PNG";
        case FileKind::Pnm: return "PNM";
        case FileKind::Tiff: return "TIFF";
        case FileKind::Pdf: return "PDF";
        // Without a default label, compilers can warn when a new FileKind has no case.
        case FileKind::Unknown: break;
    }
    return "unknown";
}

OutputFormat format_from_name(const std::string& path) {
    // A name without an extension yields an empty word, which matches no table row and so ends as
    // Unknown.
    return format_from_word(lower_extension(path)).value_or(OutputFormat{});
}

std::optional<OutputFormat> format_from_word(const std::string& word) {
    for (const OutputType& type : kOutputTypes) {
        // The match is exact, so "PNG" is not found; format_from_name lowers the case first.
        if (word == type.word) return type.format;
    }
    return std::nullopt;
}

const char* extension_for(const OutputFormat& format) {
    for (const OutputType& type : kOutputTypes) {
        // The first equal row wins, and the PNM flavour counts too: Pnm with Pgm gives ".pgm", not
        // ".pnm".
        if (type.format == format) return type.extension;
    }
    return "";
}

}  // namespace pcxflt::convert
