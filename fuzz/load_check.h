// One fltLoad through the test host with every check a load must pass, and
// the same load twice with different fills of new blocks, which must agree:
// a row byte that the load did not set would show the fill.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/controls.h"
#include "support/row_collector.h"

namespace pcxflt::fuzz {

struct LoadSetup {
    Bytes file;
    uint32_t page = 1;
    int32_t readSize = 16384;
    int32_t entryBits = 8;  // BitmapDesc.BitsPerPixel on entry
    int32_t order = 0;      // BitmapDesc.Order on entry
    // The host sets the descriptor up itself (Flags bit 0) at this size.
    bool hostSetUp = false;
    int32_t setUpWidth = 1, setUpHeight = 1, setUpBits = 1;
    // The callback returns stopResult for row stopRow (-1: never).
    int32_t stopRow = -1;
    int32_t stopResult = 0;
    FaultChoice fault;
    // Also probe the page (fltInfo), in the same host once the load and its
    // checks are done, when no fault is planned (it would fall on the
    // probe's calls when the load did not reach it).
    bool probe = false;
    // Whether the bounds of load_budget.h apply. Off only where a caller
    // knows the page is small and compares two loads of it.
    bool bounded = true;
    // HostInitBitmap's pixel limit. Work grows with rows x planes, so a
    // small limit keeps tall pages quick while wide rows still occur.
    uint32_t pixelLimit = 1u << 10;
};

struct LoadOutcome {
    int32_t status = 0;
    // The descriptor after the load.
    int32_t width = 0, height = 0, bits = 0, bytesPerLine = 0, colors = 0;
    int32_t order = 0, viewPerspective = 0, xResolution = 0, yResolution = 0;
    int32_t initError = 0;
    bool bitmapFreed = false;      // the load called HostFreeBitmap
    bool budgetStopped = false;    // the callback stopped it at the work budget (load_budget.h)
    std::vector<uint8_t> palette;  // the table of the palette the load made
    std::vector<test::RowCollector::Row> rows;
    // The probe's, where LoadSetup::probe asked for one and no fault was
    // planned: its status (one of the probe's three) and the record.
    bool probed = false;
    int32_t probeStatus = 0;
    FileInfo probeInfo{};
};

// Everything but the rows: status, descriptor fields, palette.
[[nodiscard]] bool SameDescriptor(const LoadOutcome& a, const LoadOutcome& b);

// Loads once in a TestHost of its own whose new blocks are filled with
// `fill`, within the bounds of load_budget.h; aborts with the reason on any
// broken invariant.
[[nodiscard]] LoadOutcome LoadOnce(const LoadSetup& setup, uint8_t fill);

// LoadOnce with fills 0x00 and 0xFF; the outcomes must be equal. The probe,
// if asked for, follows the first.
LoadOutcome LoadChecked(const LoadSetup& setup);

}  // namespace pcxflt::fuzz
