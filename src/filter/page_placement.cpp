#include "filter/page_placement.h"

namespace pcxflt::filter {

bool wants_page_placement(const SaveRequest& request) {
    return request.nPage > 1 || (request.ConvertOptions.Flags & CONVERT_APPEND) != 0 ||
           (request.SaveFlags & (SAVE_REPLACE | SAVE_INSERT)) != 0;
}

// TEMPORARY: placement is being built; until then it refuses to open.
int32_t PlacePage(SaveRequest* /*request*/, int32_t* /*handle*/) { return ERR_FILE_CREATE; }

}  // namespace pcxflt::filter
