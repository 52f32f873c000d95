// --help and --version.
#include <cstdio>
#include <exception>

#include "commands.h"

#ifndef PCXTOOL_VERSION
// Prints the help text and the version report, both to standard output. The version is a string
// macro that the build may define beforehand; the value here applies only when it has not. The
// help is fixed text, while the version report also asks the ModuleRef for its module and carries
// on if that throws.
#define PCXTOOL_VERSION "0.0.0"
#endif

namespace pcxtool {

void print_help() {
    // Written with fputs rather than printf because the text holds a literal %d, which printf
    // would take as a conversion. fputs adds no newline, so each line carries its own. The
    // defaults are typed in by hand: the 6 for --png-level repeats pngLevel in ConvertSettings and
    // must change together with it, and 268435456 is 2 to the 28th, or 16384 x 16384 pixels.
    std::fputs(
        "Usage: pcxtool COMMAND [OPTIONS] ARGUMENTS\n"
        "Convert, inspect and edit PCX images and DCX (multi-page PCX) files.\n"
        "\n"
        "Commands:\n"
        "  info [--json] FILE...\n"
        "      For every page of each PCX or DCX file: size, bits per pixel, resolution,\n"
        "      compression, page number and count, and the page's bytes in the file.\n"
        "  convert [OPTIONS] INPUT... OUTPUT\n"
        "      Convert between PCX/DCX and PNG or PNM (PBM, PGM, PPM, PAM). Inputs are\n"
        "      recognised by content; the output format comes from OUTPUT's extension\n"
        "      (.pcx .dcx .png .pnm .pbm .pgm .ppm .pam) or from --to. Several inputs,\n"
        "      or a .dcx OUTPUT, make a multi-page DCX file (every page of a DCX input).\n"
        "      An OUTPUT holding %d writes one file per page of a DCX input.\n"
        "  convert --to FORMAT --outdir DIR [-j N] [OPTIONS] FILE...\n"
        "      Convert many files into DIR on N threads; a DCX input of several pages\n"
        "      gives NAME-1, NAME-2, ... A failed file does not stop the others.\n"
        "  pages FILE\n"
        "      List the pages of a PCX or DCX file.\n"
        "  pages FILE add IMAGE | insert N IMAGE | replace N IMAGE | delete N|last\n"
        "      Edit FILE in place (a PCX file becomes a DCX file; add creates FILE when\n"
        "      it is missing). Replaced and deleted pages stay in the file, unlisted.\n"
        "\n"
        "Options:\n"
        "  --page N            page N of a PCX or DCX input (default: page 1, or every\n"
        "                      page where several can be written)\n"
        "  --depth 1|4|8|24    bits per pixel of PCX output (default: the smallest that\n"
        "                      holds the image exactly)\n"
        "  --dither fs|none    dither when colours must be reduced: Floyd-Steinberg\n"
        "                      (default) or none\n"
        "  --dpi N             resolution to record in the output\n"
        "  --png-level 0-9     PNG compression: 0 stores, 1 is fastest, 9 smallest\n"
        "                      (default 6)\n"
        "  --to FORMAT         output format: png, pnm, pam, pcx or dcx\n"
        "  --outdir DIR        batch: write the outputs into DIR\n"
        "  -j, --jobs N        batch: threads to use (default: one per core)\n"
        "  --max-pixels N      refuse images of more pixels (default 268435456)\n"
        "  --json              info: print one JSON document\n"
        "  --module PATH       the filter module libpcxflt.so (default: $PCXTOOL_MODULE,\n"
        "                      next to pcxtool, or the installed or built one)\n"
        "  -h, --help          show this help\n"
        "  --version           show the version\n"
        "\n"
        "PNM output is PBM for black-and-white pages, PGM for grey palettes and PPM\n"
        "otherwise; a .ppm name always gets PPM, a .pam name PAM. Transparency is\n"
        "composited onto white.\n"
        "\n"
        "Exit status: 0 success, 1 a file could not be converted, 2 usage error.\n",
        stdout);
}

// Takes the module reference rather than a path, so the lookup happens in here, where its failure
// can be caught. The version line is printed before the lookup and so appears whether or not a
// module is found.
void print_version(ModuleRef& module) {
    std::printf("pcxtool %s\n", PCXTOOL_VERSION);
    // Which module a conversion would use; not finding it is no error here.
    try {
        // The arguments are evaluated before printf runs, so if get() throws, nothing of this line
        // has been printed and the output holds just the line from the handler.
        std::printf("module: %s\n", module.get().path().c_str());
    } catch (const std::exception&) {
        // Any exception derived from std::exception ends here with the same text; its own message
        // is not shown.
        std::printf("module: not found (see --module)\n");
    }
}

}  // namespace pcxtool
