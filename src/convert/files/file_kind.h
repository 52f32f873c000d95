// Recognising files by their content, and output formats by name.
//
// kOutputTypes is the one table of the output types: the words --to takes,
// the extensions that name them, and whether one file holds many pages.
// Every list of types shown to a user is made from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pcxflt::convert {

// Pdf is recognised so that it can be refused by name: it is written, not read.
enum class FileKind { Pcx, Dcx, Png, Pnm, Tiff, Pdf, Unknown };

// Which PNM variant a writer produces. Natural: the smallest that holds the
// page (PBM for black-and-white pages, PGM for grey palettes, PPM
// otherwise). Pbm and Pgm convert pages they cannot hold.
enum class PnmFlavor { Natural, Pbm, Pgm, Ppm, Pam };

struct OutputFormat {
    FileKind kind = FileKind::Unknown;
    PnmFlavor pnm = PnmFlavor::Natural;
    friend bool operator==(const OutputFormat&, const OutputFormat&) = default;
};

struct OutputType {
    const char* word;  // the --to value and the extension without its dot
    OutputFormat format;
    const char* extension;  // what pcxtool names files of this type
};

inline constexpr OutputType kOutputTypes[] = {
    {"png", {FileKind::Png, PnmFlavor::Natural}, ".png"},
    {"pnm", {FileKind::Pnm, PnmFlavor::Natural}, ".pnm"},
    {"pbm", {FileKind::Pnm, PnmFlavor::Pbm}, ".pbm"},
    {"pgm", {FileKind::Pnm, PnmFlavor::Pgm}, ".pgm"},
    {"ppm", {FileKind::Pnm, PnmFlavor::Ppm}, ".ppm"},
    {"pam", {FileKind::Pnm, PnmFlavor::Pam}, ".pam"},
    {"pcx", {FileKind::Pcx, PnmFlavor::Natural}, ".pcx"},
    {"dcx", {FileKind::Dcx, PnmFlavor::Natural}, ".dcx"},
    {"pdf", {FileKind::Pdf, PnmFlavor::Natural}, ".pdf"},
    {"tif", {FileKind::Tiff, PnmFlavor::Natural}, ".tif"},
    {"tiff", {FileKind::Tiff, PnmFlavor::Natural}, ".tif"},
};

// A DCX, PDF or TIFF file holds every page it is given, in order; the
// other types hold one page.
[[nodiscard]] constexpr bool holds_pages(const OutputFormat& format) {
    return format.kind == FileKind::Dcx || format.kind == FileKind::Pdf ||
           format.kind == FileKind::Tiff;
}

namespace type_lists {

// "a, b or c" of the table's words, each behind `prefix`.
constexpr size_t type_list_length(const char* prefix) {
    size_t length = 0;
    const size_t count = std::size(kOutputTypes);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) length += i + 1 == count ? 4 : 2;  // " or " / ", "
        for (const char* p = prefix; *p != '\0'; ++p) ++length;
        for (const char* p = kOutputTypes[i].word; *p != '\0'; ++p) ++length;
    }
    return length;
}

template <size_t N>
constexpr std::array<char, N + 1> type_list(const char* prefix) {
    std::array<char, N + 1> text{};
    size_t at = 0;
    const auto put = [&](const char* s) {
        for (; *s != '\0'; ++s) text[at++] = *s;
    };
    const size_t count = std::size(kOutputTypes);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) put(i + 1 == count ? " or " : ", ");
        put(prefix);
        put(kOutputTypes[i].word);
    }
    return text;
}

inline constexpr auto kFormatWordsText = type_list<type_list_length("")>("");
inline constexpr auto kExtensionWordsText = type_list<type_list_length(".")>(".");

}  // namespace type_lists

// Looks at the first bytes: PCX starts with 0x0A, DCX with B1 68 DE 3A,
// PNG with its 8-byte signature, PNM with P1 to P7, TIFF with II*\0 or
// MM\0* (or their BigTIFF forms), PDF with %PDF-. Throws ToolError when the
// file cannot be opened or is empty.
[[nodiscard]] FileKind sniff_file(const std::string& path);

// The same rule over the first `size` bytes of a file that may go on:
// Unknown as soon as no type starts so, nothing while more bytes could
// still make one (0x89 'P' may yet be a PNG signature).
[[nodiscard]] std::optional<FileKind> kind_of_head(const uint8_t* head, size_t size);

// Why pages cannot edit the file: nothing when it starts with the DCX
// magic or with a whole PCX header (Manufacturer 10, a version the format
// knows, 128 bytes). Anything else the module would take for no PCX file
// and start a new DCX over it, so it is refused, saying what the file is:
// "is a PNG file, not PCX or DCX", "is not a PCX or DCX file: its first
// byte is 0x0A, but version byte 0x68 is none the format knows", "is
// empty". ToolError when the file cannot be read.
[[nodiscard]] std::optional<std::string> not_editable_because(const std::string& path);

[[nodiscard]] const char* kind_name(FileKind kind);

// What an input of no known type is told.
inline constexpr const char* kUnknownKindText = "not a PCX, DCX, PNG, PNM or TIFF file";

// Output format from the file name's extension (case does not matter);
// Unknown when the name does not say.
[[nodiscard]] OutputFormat format_from_name(const std::string& path);

// The --to values, for messages: "png, pnm, ... or tiff".
inline constexpr const char* kFormatWords = type_lists::kFormatWordsText.data();
// The extensions, for messages: ".png, .pnm, ... or .tiff".
inline constexpr const char* kExtensionWords = type_lists::kExtensionWordsText.data();

// A --to value: the same words as the extensions.
[[nodiscard]] std::optional<OutputFormat> format_from_word(const std::string& word);

// The extension pcxtool gives files of that format (".png", ...).
[[nodiscard]] const char* extension_for(const OutputFormat& format);

}  // namespace pcxflt::convert
