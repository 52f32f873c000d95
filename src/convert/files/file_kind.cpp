// Content sniffing and extension lookup.
#include "convert/files/file_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "convert/report/error.h"
#include "convert/files/held_input.h"

namespace pcxflt::convert {
namespace {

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

template <size_t N>
bool starts_with(const std::array<unsigned char, 8>& head, size_t n,
                 const std::array<unsigned char, N>& magic) {
    return n >= N && std::equal(magic.begin(), magic.end(), head.begin());
}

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
    FILE* file = std::fopen(reading_name(path).c_str(), "rb");
    if (file == nullptr) throw ToolError(path, std::strerror(errno));
    std::array<unsigned char, 8> head{};
    const size_t n = std::fread(head.data(), 1, head.size(), file);
    const int err = std::ferror(file) != 0 ? errno : 0;
    std::fclose(file);
    if (err != 0) throw ToolError(path, std::string("cannot read: ") + std::strerror(err));
    if (n == 0) throw ToolError(path, "the file is empty");

    if (starts_with(head, n, kPngSignature)) return FileKind::Png;
    if (starts_with(head, n, kDcxMagic)) return FileKind::Dcx;
    for (const auto& magic : kTiffMagics) {
        if (starts_with(head, n, magic)) return FileKind::Tiff;
    }
    if (starts_with(head, n, kPdfMagic)) return FileKind::Pdf;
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
        case FileKind::Tiff: return "TIFF";
        case FileKind::Pdf: return "PDF";
        case FileKind::Unknown: break;
    }
    return "unknown";
}

OutputFormat format_from_name(const std::string& path) {
    return format_from_word(lower_extension(path)).value_or(OutputFormat{});
}

std::optional<OutputFormat> format_from_word(const std::string& word) {
    for (const OutputType& type : kOutputTypes) {
        if (word == type.word) return type.format;
    }
    return std::nullopt;
}

const char* extension_for(const OutputFormat& format) {
    for (const OutputType& type : kOutputTypes) {
        if (type.format == format) return type.extension;
    }
    return "";
}

}  // namespace pcxflt::convert
