// Recognising files by their content, and output formats by name.
#pragma once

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

[[nodiscard]] const char* kind_name(FileKind kind);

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
