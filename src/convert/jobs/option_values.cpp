// The image options' values, checked once for every front end.
#include "convert/jobs/option_values.h"

#include <cerrno>
#include <cstdlib>

#include "convert/report/error.h"
#include "pcxflt/filter.h"

namespace pcxflt::convert {
namespace {

// Turns option texts into one ConvertSettings. settings_from looks up each option by name in the
// OptionValues list and sends numeric texts through parse_integer, so range and wording of a
// refusal come from one place. The first bad value throws UsageError and no settings are returned;
// an option not given leaves its field at the ConvertSettings default.
constexpr int64_t kMaxDpi = 32767;  // PCX stores resolutions as signed 16-bit

// "200" for both directions, or "204x98" (fax pages differ across and down).
Resolution parse_dpi(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) {
        const auto both = static_cast<int32_t>(parse_integer(text, 1, kMaxDpi, "--dpi"));
        return {both, both};
    }
    const std::string what = "--dpi (as N or XxY)";
    // "204x98" splits at index 3 into 204 across and 98 down. A missing side ("200x") is an empty
    // text and "1x2x3" leaves "2x3", so parse_integer refuses both.
    return {static_cast<int32_t>(parse_integer(text.substr(0, x), 1, kMaxDpi, what)),
            static_cast<int32_t>(parse_integer(text.substr(x + 1), 1, kMaxDpi, what))};
}

}  // namespace

bool OptionValues::has(std::string_view name) const {
    for (const auto& option : options) {
        if (option.first == name) return true;
    }
    return false;
}

std::optional<std::string> OptionValues::value(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& option : options) {
        // No early return: a later entry overwrites an earlier one, so the last value given wins.
        if (option.first == name) found = option.second;
    }
    return found;
}

int64_t parse_integer(const std::string& text, int64_t low, int64_t high, const std::string& what) {
    const auto bad = [&] {
        return UsageError(what + " must be a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not '" + text + "'");
    };
    // 20 characters is the length of the lowest int64_t, sign included.
    if (text.empty() || text.size() > 20) throw bad();
    for (size_t i = 0; i < text.size(); ++i) {
        // strtoll by itself would accept leading spaces and a plus sign; only digits and one
        // leading minus get past here.
        if ((text[i] < '0' || text[i] > '9') && !(i == 0 && text[i] == '-')) throw bad();
    }
    // strtoll sets errno on overflow but never clears it, so a stale value would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // A lone "-" passes the loop above, but strtoll then converts nothing and leaves end on the
    // minus.
    if (errno != 0 || *end != '\0' || value < low || value > high) throw bad();
    return value;
}

ConvertSettings settings_from(const OptionValues& args) {
    ConvertSettings settings;
    if (const auto page = args.value("--page")) {
        settings.page = static_cast<uint32_t>(parse_integer(*page, 1, DCX_MAX_PAGES, "--page"));
    }
    if (const auto depth = args.value("--depth")) {
        // Compared as text because the range 1 to 24 below would let 2 or 16 through.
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
        settings.dpi = parse_dpi(*dpi);
    }
    if (const auto limit = args.value("--max-pixels")) {
        // The shift needs the 64-bit one: 1 << 40 overflows a 32-bit int.
        settings.maxPixels =
            static_cast<uint64_t>(parse_integer(*limit, 1, int64_t{1} << 40, "--max-pixels"));
    }
    if (const auto level = args.value("--png-level")) {
        settings.pngLevel = static_cast<int>(parse_integer(*level, 0, 9, "--png-level"));
    }
    settings.noClobber = args.has("--no-clobber");
    settings.lenient = args.has("--lenient");
    settings.progress = args.has("--progress");
    settings.twoColours = args.has("--two-colours");
    // Depth 1 agrees with two colours and passes; 4, 8 or 24 is refused. Both fields must be set
    // before this check.
    if (settings.twoColours && settings.depth && *settings.depth != 1) {
        throw UsageError("--two-colours writes 1 bit and cannot go with --depth " +
                         std::to_string(*settings.depth));
    }
    return settings;
}

}  // namespace pcxflt::convert
