// The public headers must stand alone as C++ and agree with the C view.
#include "pcxflt/filter.h"
#include "pcxflt/host.h"
#include "pcxflt/layout.h"
#include "pcxflt/convert.h"

#include <type_traits>

static_assert(std::is_standard_layout_v<BitmapDesc>);
static_assert(std::is_standard_layout_v<FileInfo>);
static_assert(std::is_standard_layout_v<InfoRequest>);
static_assert(std::is_standard_layout_v<LoadRequest>);
static_assert(std::is_standard_layout_v<SaveRequest>);
static_assert(std::is_standard_layout_v<DeleteRequest>);
static_assert(alignof(SaveRequest) == 1, "the save request is packed on every target");
// The host library's ready save procedures have exactly the procedure types.
static_assert(std::is_same_v<decltype(&HostBeginConvert), BeginConvertProcFn>);
static_assert(std::is_same_v<decltype(&HostConvertRows), ConvertRowsProcFn>);
static_assert(std::is_same_v<decltype(&HostEndConvert), EndConvertProcFn>);
