// Memory blocks for the filter module and for hosts.
#include <cstdlib>

#include "host/export.h"
#include "pcxflt/host.h"

// A request for 0 bytes gets a real, unique 1-byte block rather than null:
// null always means "memory is short", so a caller never has to tell an
// empty request apart from a failed one, and HostFree takes either.
extern "C" PCXHOST_EXPORT void* HostAlloc(uint32_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

extern "C" PCXHOST_EXPORT void HostFree(void* block) {
    std::free(block);
}
