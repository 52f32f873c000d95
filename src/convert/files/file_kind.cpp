// Content sniffing and extension lookup.
#include "convert/files/file_kind.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "convert/files/held_input.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1A, '\n'};
constexpr std::array<unsigned char, 4> kDcxMagic = {0xB1, 0x68, 0xDE, 0x3A};
constexpr unsigned char kPcxManufacturer = 0x0A;

std::string lower_extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

}  // namespace

FileKind sniff_file(const std::string& path) {
    // Through the held descriptor, without opening the input again.
    const std::shared_ptr<const HeldInput> held = hold_input(path);
    std::array<unsigned char, 8> head{};
    ssize_t got = 0;
    do {
        got = pread(held->fd(), head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw ToolError(path, std::string("cannot read: ") + std::strerror(errno));
    const auto n = static_cast<size_t>(got);
    if (n == 0) throw ToolError(path, "the file is empty");

    if (n >= kPngSignature.size() &&
        std::equal(kPngSignature.begin(), kPngSignature.end(), head.begin())) {
        return FileKind::Png;
    }
    if (n >= kDcxMagic.size() && std::equal(kDcxMagic.begin(), kDcxMagic.end(), head.begin())) {
        return FileKind::Dcx;
    }
    if (head[0] == kPcxManufacturer) return FileKind::Pcx;
    if (n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return FileKind::Pnm;
    return FileKind::Unknown;
}

const char* kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::Pcx: return "PCX";
        case FileKind::Dcx: return "DCX";
        case FileKind::Png: return "PNG";
        case FileKind::Pnm: return "PNM";
        case FileKind::Unknown: break;
    }
    return "unknown";
}

OutputFormat format_from_name(const std::string& path) {
    return format_from_word(lower_extension(path)).value_or(OutputFormat{});
}

std::optional<OutputFormat> format_from_word(const std::string& word) {
    if (word == "pcx") return OutputFormat{FileKind::Pcx, PnmFlavor::Natural};
    if (word == "dcx") return OutputFormat{FileKind::Dcx, PnmFlavor::Natural};
    if (word == "png") return OutputFormat{FileKind::Png, PnmFlavor::Natural};
    if (word == "pnm") return OutputFormat{FileKind::Pnm, PnmFlavor::Natural};
    if (word == "pbm") return OutputFormat{FileKind::Pnm, PnmFlavor::Pbm};
    if (word == "pgm") return OutputFormat{FileKind::Pnm, PnmFlavor::Pgm};
    if (word == "ppm") return OutputFormat{FileKind::Pnm, PnmFlavor::Ppm};
    if (word == "pam") return OutputFormat{FileKind::Pnm, PnmFlavor::Pam};
    return std::nullopt;
}

const char* extension_for(const OutputFormat& format) {
    switch (format.kind) {
        case FileKind::Pcx: return ".pcx";
        case FileKind::Dcx: return ".dcx";
        case FileKind::Png: return ".png";
        case FileKind::Pnm:
            switch (format.pnm) {
                case PnmFlavor::Pbm: return ".pbm";
                case PnmFlavor::Pgm: return ".pgm";
                case PnmFlavor::Ppm: return ".ppm";
                case PnmFlavor::Pam: return ".pam";
                case PnmFlavor::Natural: break;
            }
            return ".pnm";
        case FileKind::Unknown: break;
    }
    return "";
}

}  // namespace pcxflt::convert
