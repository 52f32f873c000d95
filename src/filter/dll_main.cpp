// The module entry that hosts from the filter's original platform call on
// load and unload. There is nothing to set up: the module has no state.
#include <cstdint>

#include "filter/export.h"

PCXFLT_EXPORT int32_t DllMain(void* /*module*/, uint32_t /*reason*/, void* /*reserved*/) noexcept {
    return 1;
}
