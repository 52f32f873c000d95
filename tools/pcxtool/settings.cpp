// The image options shared by convert and pages.
#include <algorithm>
#include <thread>

#include "commands.h"
#include "error.h"

namespace pcxtool {

// Turns the image options of a parsed command line into a ConvertSettings. The form table says
// which options take a value, settings_from() looks them up by long name and checks them, and
// png() later derives the PNG writer's settings. An option that is absent leaves the default of
// its field untouched.
std::vector<OptionForm> image_option_forms() {
    return {
        {"--page", true},       {"--depth", true},
        {"--dither", true},     {"--dpi", true},
        {"--max-pixels", true}, {"--module", true},
        {"--png-level", true},  {"--no-clobber", false, "-n"},
        {"--lenient", false},
    };
}

ConvertSettings settings_from(const ParsedArgs& args) {
    ConvertSettings settings;
    if (const auto page = args.value("--page")) {
        settings.page = static_cast<uint32_t>(parse_integer(*page, 1, DCX_MAX_PAGES, "--page"));
    }
    if (const auto depth = args.value("--depth")) {
        // A range check alone would let through depths such as 2 or 16, so the four spellings are
        // compared first.
        if (*depth != "1" && *depth != "4" && *depth != "8" && *depth != "24") {
            throw UsageError("--depth must be 1, 4, 8 or 24, not '" + *depth + "'");
        }
        settings.depth = static_cast<int>(parse_integer(*depth, 1, 24, "--depth"));
    }
    if (const auto dither = args.value("--dither")) {
        if (*dither == "fs" || *dither == "floyd-steinberg") {
            settings.dither = Dither::FloydSteinberg;
        } else if (*dither == "none") {
            settings.dither = Dither::None;
        } else {
            throw UsageError("--dither must be fs or none, not '" + *dither + "'");
        }
    }
    if (const auto dpi = args.value("--dpi")) {
        settings.dpi = static_cast<int32_t>(parse_integer(*dpi, 1, 32767, "--dpi"));
    }
    if (const auto limit = args.value("--max-pixels")) {
        // The upper limit is 2^40; the 64-bit 1 is needed because shifting a 32-bit int that far
        // is undefined.
        settings.max_pixels =
            static_cast<uint64_t>(parse_integer(*limit, 1, int64_t{1} << 40, "--max-pixels"));
    }
    if (const auto level = args.value("--png-level")) {
        settings.png_level = static_cast<int>(parse_integer(*level, 0, 9, "--png-level"));
    }
    settings.no_clobber = args.has("--no-clobber");
    settings.lenient = args.has("--lenient");
    return settings;
}

PngSettings ConvertSettings::png() const {
    PngSettings png;
    png.level = png_level;
    // A png_threads of 0 means one thread per core. hardware_concurrency() may return 0 when it
    // cannot tell, hence the minimum of 1.
    png.threads =
        png_threads != 0 ? png_threads : std::max(1u, std::thread::hardware_concurrency());
    return png;
}

}  // namespace pcxtool
