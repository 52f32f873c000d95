// Recognising files by their content, and output formats by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pcxflt::convert {

enum class FileKind { Pcx, Dcx, Png, Pnm, Unknown };

// Which PNM variant a writer produces. Natural: the smallest that holds the
// page (PBM for black-and-white pages, PGM for grey palettes, PPM
// otherwise). Pbm and Pgm convert pages they cannot hold.
enum class PnmFlavor { Natural, Pbm, Pgm, Ppm, Pam };

struct OutputFormat {
    FileKind kind = FileKind::Unknown;
    PnmFlavor pnm = PnmFlavor::Natural;
};

// Looks at the first bytes: PCX starts with 0x0A, DCX with B1 68 DE 3A,
// PNG with its 8-byte signature, PNM with P1 to P7. Throws ToolError when
// the file cannot be opened or is empty.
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
inline constexpr const char* kUnknownKindText = "not a PCX, DCX, PNG or PNM file";

// Output format from the file name's extension (case does not matter);
// Unknown when the name does not say.
[[nodiscard]] OutputFormat format_from_name(const std::string& path);

// The --to values, for messages.
inline constexpr const char* kFormatWords = "png, pnm, pbm, pgm, ppm, pam, pcx or dcx";

// A --to value: the same words as the extensions.
[[nodiscard]] std::optional<OutputFormat> format_from_word(const std::string& word);

// The extension pcxtool gives files of that format (".png", ...).
[[nodiscard]] const char* extension_for(const OutputFormat& format);

}  // namespace pcxflt::convert
