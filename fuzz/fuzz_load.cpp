// fltLoad on arbitrary bytes as a file: one page, with any read size, page
// number, entry depth, Order, a descriptor the host set up itself, a
// callback that stops, and any one host call failed. The page loads twice,
// with new blocks filled with 0x00 and with 0xFF, and must give the same
// rows (no heap contents reach the host); the row buffer is read for the
// bitmap's whole BytesPerLine (ASan sees a short buffer); rows, flags,
// statuses and the release order are checked inside LoadOnce, which also
// bounds how far a load goes (load_budget.h). Where the probe describes the
// same page it must agree with the bitmap the load set up. Half of the page
// numbers pick one of the first 16 pages (controls.h), so every page of a
// DCX file comes up, not mostly its last.
#include <cstdint>
#include <string>

#include "fuzz/controls.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/load_check.h"
#include "pcxflt/filter.h"
#include "support/test_host.h"

namespace pcxflt::fuzz {
namespace {

void CrossCheckProbe(const LoadOutcome& loaded) {
    // A load stopped at the work budget has set the descriptor up in full.
    if (!loaded.probed || (loaded.status != STATUS_OK && !loaded.budgetStopped)) return;
    if (loaded.probeStatus != STATUS_OK) return;
    const FileInfo& info = loaded.probeInfo;
    FUZZ_CHECK(info.Width == loaded.width, "probe and load disagree on the width");
    // A page of positive size loads with all its rows or fails: a bitmap
    // the host could not set up is no empty image.
    if (info.Width > 0 && info.Height > 0) {
        FUZZ_CHECK(info.Height == loaded.height, "probe and load disagree on the height");
    }
    FUZZ_CHECK(info.BitsPerPixel == loaded.bits, "probe and load disagree on the depth");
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
    // The probe's answer is compared where the load set the bitmap up
    // itself and ran clean.
    setup.probe = setup.fault.index == 0 && !setup.hostSetUp;
    CrossCheckProbe(LoadChecked(setup));
    return 0;
}
