// fltLoad on arbitrary bytes as a file: the requested page and, on request,
// each listed page, with any read size, page number, entry depth, Order, a
// descriptor the host set up itself, a callback that stops, and any one
// host call failed. Each load runs twice, with new blocks filled with 0x00
// and with 0xFF, and must give the same rows (no heap contents reach the
// host); the row buffer is read for the bitmap's whole BytesPerLine (ASan
// sees a short buffer); rows, flags, statuses and the release order are
// checked inside LoadOnce. Where the probe describes the same page it
// must agree with the bitmap the load set up.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/controls.h"
#include "fuzz/directory.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/load_check.h"
#include "pcxflt/filter.h"
#include "support/test_host.h"

namespace pcxflt::fuzz {
namespace {

// Pages loaded besides the requested one, at most.
constexpr uint32_t kMaxEveryPage = 4;

void CrossCheckProbe(const LoadSetup& setup, const LoadOutcome& loaded) {
    if (loaded.status != STATUS_OK) return;
    test::TestHost host;
    host.SetFile("probe.pcx", setup.file);
    const int32_t handle = host.OpenForProbe("probe.pcx");
    FileInfo info{};
    InfoRequest request{};
    request.hFile = handle;
    request.pFileInfo = &info;
    request.nPage = setup.page;
    const int32_t status = fltInfo(&request);
    HostClose(handle);
    if (status != STATUS_OK) return;
    FUZZ_CHECK(info.Width == loaded.width, "probe and load disagree on the width");
    // A page of positive size loads with all its rows or fails: a bitmap
    // the host could not set up is no empty image.
    if (info.Width > 0 && info.Height > 0) {
        FUZZ_CHECK(info.Height == loaded.height, "probe and load disagree on the height");
    }
    FUZZ_CHECK(info.BitsPerPixel == loaded.bits, "probe and load disagree on the depth");
}

void LoadAndCheck(const LoadSetup& setup) {
    const LoadOutcome loaded = LoadChecked(setup);
    if (setup.fault.index == 0 && !setup.hostSetUp) CrossCheckProbe(setup, loaded);
}

}  // namespace
}  // namespace pcxflt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pcxflt::fuzz;
    const auto split = SplitTrailer<LoadControls::kSize>(data, size);
    const LoadControls c = LoadControls::Decode(split.trailer);

    LoadSetup setup;
    setup.file.assign(split.file.begin(), split.file.end());
    setup.page = c.page;
    setup.readSize = c.readSize;
    setup.entryBits = c.entryBits;
    setup.order = c.order;
    setup.hostSetUp = (c.flags & LoadControls::kHostSetUp) != 0;
    setup.setUpWidth = c.setUpWidth;
    setup.setUpHeight = c.setUpHeight;
    setup.setUpBits = c.setUpBits;
    if ((c.flags & LoadControls::kStop) != 0) {
        setup.stopRow = c.stopRow;
        setup.stopResult = (c.flags & LoadControls::kStopWith2) != 0 ? 2 : 0;
    }
    setup.fault = c.fault;
    LoadAndCheck(setup);

    if ((c.flags & LoadControls::kEveryPage) != 0) {
        const auto listed = static_cast<uint32_t>(ListedPages(setup.file).size());
        const uint32_t pages = std::max<uint32_t>(listed, 1);
        for (uint32_t page = 1; page <= std::min(pages, kMaxEveryPage); ++page) {
            setup.page = page;
            LoadAndCheck(setup);
        }
    }
    return 0;
}
