// Parsing the one page field of an output name.
#include "convert/jobs/page_names.h"

#include <cstdio>

#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// Wider fields than this make no sense for at most 1023 pages, and would
// only build absurd names.
constexpr int kMaxWidth = 32;

}  // namespace

std::optional<PageNamePattern> PageNamePattern::parse(const std::string& name) {
    PageNamePattern pattern;
    std::string text;
    bool found = false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            text.push_back(name[i]);
            continue;
        }
        if (i + 1 < name.size() && name[i + 1] == '%') {
            text.push_back('%');
            ++i;
            continue;
        }
        size_t j = i + 1;
        const bool zeros = j < name.size() && name[j] == '0';
        if (zeros) ++j;
        int width = 0;
        while (j < name.size() && name[j] >= '0' && name[j] <= '9' && width <= kMaxWidth) {
            width = width * 10 + (name[j] - '0');
            ++j;
        }
        if (j >= name.size() || name[j] != 'd' || width > kMaxWidth) {
            text.push_back('%');  // not a page field: a percent sign in the name
            continue;
        }
        if (found) {
            throw UsageError("'" + name + "' holds more than one page number field (%d)");
        }
        found = true;
        pattern.before_ = text;
        text.clear();
        pattern.width_ = width;
        pattern.zeros_ = zeros;
        i = j;
    }
    if (!found) return std::nullopt;
    pattern.after_ = text;
    return pattern;
}

std::string PageNamePattern::name_for(uint32_t page) const {
    char number[kMaxWidth + 16];
    std::snprintf(number, sizeof number, zeros_ ? "%0*u" : "%*u", width_, page);
    return before_ + number + after_;
}

}  // namespace pcxflt::convert
