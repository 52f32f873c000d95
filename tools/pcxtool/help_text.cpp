// --help, help COMMAND and --version.
#include <cstdio>
#include <exception>

#include "commands.h"
#include "convert/report/error.h"

#ifndef PCXTOOL_VERSION
// Prints the help texts and the version on stdout. The texts are constants put together in pieces:
// the overview or one command's usage comes first, then the global options and the exit statuses.
// The image options are a shared piece, spliced into the help of the two commands that take them.
// Nothing here is generated from the option tables, so a change to an option has to be made in
// both places. Write errors are not checked here; main flushes stdout at the end and turns a
// failure into the exit status.
#define PCXTOOL_VERSION "0.0.0"
#endif

namespace pcxtool {
namespace {

// Mirrors global_forms() in command_line.cpp. It starts with its own heading and no blank line, so
// whatever is printed before it must supply the separation.
constexpr const char* kGlobalOptions =
    "Options of every command (before or after the command word):\n"
    "  -q, --quiet         print errors only\n"
    "  -v, --verbose       also say which module was loaded, the depth and palette\n"
    "                      chosen and why, and how long each output took\n"
    "  --module PATH       the filter module libpcxflt.so (default: $PCXTOOL_MODULE,\n"
    "                      next to pcxtool, or the installed or built one)\n"
    "  -h, --help          show the help of the command\n"
    "  --version           show the version and the module found\n";

// Lists the commands in the order of kCommands. The empty line at its end separates it from
// kGlobalOptions, which print_help() writes straight after it.
constexpr const char* kOverview =
    "Usage: pcxtool [OPTIONS] COMMAND [OPTIONS] ARGUMENTS\n"
    "Convert, inspect and edit PCX images and DCX (multi-page PCX) files.\n"
    "\n"
    "Commands:\n"
    "  info [--json] FILE...          describe every page of PCX and DCX files\n"
    "  convert [OPTIONS] INPUT... OUTPUT\n"
    "                                 convert between PCX/DCX, PNG, PNM and TIFF,\n"
    "                                 or to PDF; several inputs make a DCX, PDF\n"
    "                                 or TIFF file\n"
    "  convert --to FORMAT --outdir DIR [-j N] FILE...\n"
    "                                 convert many files on N threads\n"
    "  pages FILE [add|insert|replace|delete ...]\n"
    "                                 list or edit the pages of a DCX file\n"
    "  help [COMMAND]                 show this overview, or a command's help\n"
    "\n"
    "Run 'pcxtool COMMAND --help' for the options of a command.\n"
    "\n";

// Begins with a newline because it follows the last line of the global options. The three numbers
// repeat kExitOk, kExitFailed and kExitUsage from commands.h and must change with them.
constexpr const char* kExitStatus =
    "\nExit status: 0 success, 1 a file could not be read or written, 2 usage error.\n";

// Mirrors image_forms() in command_line.cpp, apart from the alternative spelling --two-colors,
// which is accepted but not listed. It has no heading, since it continues the "Options:" list of
// the command being described. The defaults quoted are plain text: changing 268435456 (16384 x
// 16384 pixels) here changes no limit.
constexpr const char* kImageOptions =
    "  --page N            page N of a PCX, DCX or TIFF input, or image N of a PNM\n"
    "                      file of several (default: page 1, or every page where\n"
    "                      several can be written)\n"
    "  --depth 1|4|8|24    bits per pixel of PCX output. Default: 1 bit for pictures\n"
    "                      of black and white alone, 8 bits for up to 256 colours\n"
    "                      (the palette of an indexed source is kept), 24 otherwise.\n"
    "                      1 is black and white by luminance, dithered unless\n"
    "                      --dither none. Pillow and programs built on it cannot\n"
    "                      open 4-bit pages.\n"
    "  --two-colours       1 bit with the two colours that fit the picture best\n"
    "                      instead of black and white (ImageMagick and Pillow still\n"
    "                      show such pages in black and white)\n"
    "  --dither fs|none    how colours are reduced, and grey made black and white:\n"
    "                      Floyd-Steinberg (default) or none (nearest colour, a\n"
    "                      threshold at half brightness)\n"
    "  --dpi N|XxY         resolution to record in the output: 200, or 204x98 for\n"
    "                      different horizontal and vertical resolutions\n"
    "  --max-pixels N      refuse images of more pixels (default 268435456)\n"
    "  -n, --no-clobber    refuse to replace existing outputs\n"
    "  --lenient           a file cut short is a warning, not a failure\n";

void print_info_help() {
    std::fputs(
        "Usage: pcxtool info [--json] FILE...\n"
        "For every page of each PCX or DCX file: size, bits per pixel and how they are\n"
        "stored (planes x bits per plane, version, encoding), where the colours come\n"
        "from (header, trailing or default palette, or none), resolution, compression,\n"
        "page number and count, the page's bytes in the file, where its coded data\n"
        "ends and the first row it does not complete. What is wrong with a page is\n"
        "said on stderr as convert says it.\n"
        "\n"
        "Options:\n"
        "  --json              print one JSON document\n",
        stdout);
}

// The text is split around kImageOptions so that the shared options come first under "Options:"
// and those of convert alone follow in the same list. It has to go through fputs: the literal "%d"
// in it would be read as a conversion if the text were used as a printf format.
void print_convert_help() {
    std::fputs(
        "Usage: pcxtool convert [OPTIONS] INPUT... OUTPUT\n"
        "       pcxtool convert --to FORMAT --outdir DIR [-j N] [OPTIONS] FILE...\n"
        "Convert between PCX/DCX, PNG, PNM (PBM, PGM, PPM, PAM) and multi-page TIFF,\n"
        "or to PDF. Inputs are recognised by content; the output format comes from\n"
        "OUTPUT's extension (.pcx .dcx .png .pnm .pbm .pgm .ppm .pam .pdf .tif\n"
        ".tiff) or from --to. Several inputs, or a .dcx, .pdf or .tif OUTPUT, make\n"
        "one file of every page of every input. An OUTPUT holding %d writes one file\n"
        "per page. With --outdir, many files are converted into DIR on N threads; an\n"
        "input of several pages gives NAME-1, NAME-2, ... (one DCX, PDF or TIFF file\n"
        "of them all for those types); a failed file does not stop the others.\n"
        "INPUT - reads standard input; OUTPUT - writes standard output and needs --to.\n"
        "\n"
        "Options:\n",
        stdout);
    std::fputs(kImageOptions, stdout);
    // These are the forms that command_option_forms() appends for convert after the image group.
    // The notes on output types follow in the same string, after an empty line that closes the
    // option list.
    std::fputs(
        "  --to FORMAT         output format, named as the extensions: png, pnm, pbm,\n"
        "                      pgm, ppm, pam, pcx, dcx, pdf, tif or tiff\n"
        "  --png-level 0-9     zlib compression of PNG output, and of the Deflate\n"
        "                      pages of PDF and TIFF: 0 stores, 1 is fastest, 9\n"
        "                      smallest (default 6)\n"
        "  --outdir DIR        write the outputs into DIR\n"
        "  -j, --jobs N        with --outdir: threads to use (default: one per core)\n"
        "  --progress          show progress on a terminal at once (without it, only\n"
        "                      conversions that take more than a second show it)\n"
        "  --in-place          let an OUTPUT be one of the inputs: re-encode it and\n"
        "                      rename the result over it (refused without; a damaged\n"
        "                      page replaces nothing unless --lenient)\n"
        "\n"
        "A .pnm OUTPUT is the smallest type that holds the page: PBM for black and\n"
        "white, PGM for grey, PPM otherwise; .pam is a PAM of the same kind. .pbm,\n"
        ".pgm and .ppm always give that type: colours become grey by luminance\n"
        "(0.299 R + 0.587 G + 0.114 B) and grey becomes black and white as --dither\n"
        "says, with a note. Transparency is composited onto white.\n"
        "\n"
        "PDF and TIFF pages are lossless at the page's own depth: 1-bit pages as CCITT\n"
        "Group 4 (TIFF: MinIsWhite), grey as grey, other palette pages with their\n"
        "palette, 24-bit as RGB, the rest with Deflate. A PDF page's size follows its\n"
        "resolution (72 dpi where it has none). TIFF pages of other kinds (CMYK, 16\n"
        "bits, tiles, ...) are read through libtiff's RGBA reader, with a note.\n",
        stdout);
}

// Uses the same split as the help of convert: usage and a heading, the shared image options, then
// the one option that pages adds. The heading says that the image options concern the IMAGE being
// put in, as listing, delete and compact take none.
void print_pages_help() {
    std::fputs(
        "Usage: pcxtool pages FILE\n"
        "       pcxtool pages [OPTIONS] FILE add IMAGE | insert N IMAGE\n"
        "       pcxtool pages [OPTIONS] FILE replace N|last IMAGE\n"
        "       pcxtool pages FILE delete N|last\n"
        "       pcxtool pages FILE compact\n"
        "List the pages of a PCX or DCX file, or edit them: a PCX file becomes\n"
        "a DCX file, and add creates FILE when it is missing. Replaced and deleted\n"
        "pages stay in the file, unlisted; compact rewrites a DCX file without the\n"
        "bytes that no page uses. The listing shows where each page's coded data\n"
        "ends and how many unlisted bytes follow it.\n"
        "\n"
        "Edits are made on a locked copy beside FILE, renamed over it when complete.\n"
        "\n"
        "Options (for the IMAGE added, inserted or replaced):\n",
        stdout);
    std::fputs(kImageOptions, stdout);
    std::fputs(
        "  --in-place          edit FILE itself, without a copy (for files too large to\n"
        "                      copy, or of several hard links, which a copy would\n"
        "                      split; an interrupted edit can damage the file)\n",
        stdout);
}

// Reached by "pcxtool help help". With "pcxtool help --help" there is no operand, and main prints
// the overview instead.
void print_help_help() {
    std::fputs(
        "Usage: pcxtool help [COMMAND]\n"
        "Show the overview of pcxtool, or the usage and options of COMMAND.\n",
        stdout);
}

}  // namespace

// Serves a command line with --help and no command as well as a bare "help". The order matters,
// because the pieces carry their own blank lines: kOverview ends with one and kExitStatus begins
// with one.
void print_help() {
    std::fputs(kOverview, stdout);
    std::fputs(kGlobalOptions, stdout);
    std::fputs(kExitStatus, stdout);
}

// Called with the command of the line itself for --help, or with the operand of "help". A command
// added to kCommands needs a branch here too; without it main would accept the command, but its
// help would be refused as unknown.
void print_command_help(const std::string& command) {
    if (command == "info") {
        print_info_help();
    } else if (command == "convert") {
        print_convert_help();
    } else if (command == "pages") {
        print_pages_help();
    } else if (command == "help") {
        print_help_help();
    } else {
        // Thrown before anything is printed, so stdout stays empty. "pcxtool help foo" ends up
        // here, since main checks the command word "help" but not its operand; run_and_report()
        // turns the exception into status 2.
        throw UsageError("unknown command '" + command + "'");
    }
    // The command texts end right after their last line, so the blank line before the global
    // options is added here, unlike in print_help(), where the overview brings its own.
    std::fputs("\n", stdout);
    std::fputs(kGlobalOptions, stdout);
    std::fputs(kExitStatus, stdout);
}

void print_version(ModuleRef& module) {
    // PCXTOOL_VERSION must be a string literal, also when the build defines it, because it is
    // passed for %s.
    std::printf("pcxtool %s\n", PCXTOOL_VERSION);
    // Which module a conversion would use; not finding it is no error here.
    try {
        // The path is obtained before printf runs, so an exception from get() leaves no
        // half-written "module:" line ahead of the one printed in the handler.
        std::printf("module: %s\n", module.get().path().c_str());
    } catch (const std::exception&) {
        // The reason is dropped and the function returns normally, so main still exits with status
        // 0 for --version.
        std::printf("module: not found (see --module)\n");
    }
}

}  // namespace pcxtool
