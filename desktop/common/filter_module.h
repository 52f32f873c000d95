// The filter module as the desktop adapters reach it: loaded with dlopen,
// exactly as every host loads it, once per process and never unloaded (an
// adapter is itself a plugin that toolkits load into any application).
#pragma once

#include <string>

#include "pcxflt/filter.h"

namespace pcxflt::desktop {

struct FilterModule {
    int32_t (*info)(InfoRequest*) = nullptr;
    int32_t (*load)(LoadRequest*) = nullptr;
    int32_t (*save)(SaveRequest*) = nullptr;
};

// The module, from the first place that has it: $PCXFLT_MODULE when set;
// else `fromAdapter`, a path relative to the directory that holds the
// adapter's own shared object or program (where the install puts
// <libdir>/pcxflt/libpcxflt.so as seen from the adapter's folder); else
// `installed`, the absolute path the install chose. Null, with what was
// tried in *error, when none loads. The first call decides for the process:
// later calls return the same module (or the same failure).
[[nodiscard]] const FilterModule* filter_module(const char* fromAdapter, const char* installed,
                                                std::string* error);

}  // namespace pcxflt::desktop
