// pcxflt_samples make KIND STORAGE WIDTH HEIGHT OUT.pcx [OUT.ppm] [--repeat N] [--grey]
// pcxflt_samples check FILE.pcx REFERENCE.ppm
//   KIND: photo, document, noise, one_colour, dithered, fax
//   STORAGE: 1, 4planar, 4packed, 8, 24
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "samples.h"

namespace {

int usage() {
    std::fputs(
        "usage: pcxflt_samples make KIND STORAGE WIDTH HEIGHT OUT.pcx [OUT.ppm] [--repeat N] "
        "[--grey]\n"
        "       pcxflt_samples check FILE.pcx REFERENCE.ppm\n",
        stderr);
    return 2;
}

// Matches against content_name, so the spellings accepted here are the ones the benchmarks print.
// When nothing matches, kind keeps the value it had.
bool kind_of(const std::string& name, pcxflt::bench::ContentKind& kind) {
    using pcxflt::bench::ContentKind;
    for (ContentKind k : {ContentKind::Photo, ContentKind::Document, ContentKind::Noise,
                          ContentKind::OneColour, ContentKind::Dithered, ContentKind::Fax}) {
        if (pcxflt::bench::content_name(k) == name) {
            kind = k;
            return true;
        }
    }
    return false;
}

int make(const std::vector<std::string>& args) {
    pcxflt::samples::SampleOrder order;
    std::vector<std::string> plain;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--grey") {
            order.grey = true;
        } else if (args[i] == "--repeat" && i + 1 < args.size()) {
            order.repeat = std::atoi(args[++i].c_str());
        } else {
            // Options may stand between the positional arguments, which keep their order here:
            // kind, storage, width, height, PCX path and, as an optional sixth, the PPM path.
            plain.push_back(args[i]);
        }
    }
    // The count is tested first, so plain[0] exists by the time kind_of reads it.
    if ((plain.size() != 5 && plain.size() != 6) || !kind_of(plain[0], order.kind)) return usage();
    order.storage = plain[1];
    order.width = std::atoi(plain[2].c_str());
    order.height = std::atoi(plain[3].c_str());
    return pcxflt::samples::make_sample(order, plain[4], plain.size() == 6 ? plain[5] : "");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    // The test for empty args above makes begin() + 1 a valid iterator; rest is empty when only
    // the command was given.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "make") return make(rest);
    // A check with too few or too many paths falls through to the usage text and status 2, which
    // keeps status 1 for files whose pixels differ.
    if (args[0] == "check" && rest.size() == 2) return pcxflt::samples::check_pcx(rest[0], rest[1]);
    return usage();
}
