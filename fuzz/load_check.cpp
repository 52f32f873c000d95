/*
 * Runs a load in a host built for it alone and aborts as soon as the result breaks a rule. LoadIn
 * prepares the descriptor, the planned fault and the row callback, calls fltLoad, then judges the
 * status, descriptor, rows, releases and file. CheckRows holds the delivered rows against the
 * final height and the row the callback stopped at. LoadChecked does this twice, with different
 * bytes in new blocks, and compares the outcomes. The host's log must be judged before the
 * optional probe, which works in the same host.
 */
#include "fuzz/load_check.h"

#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/invariants.h"
#include "fuzz/load_budget.h"
#include "pcxflt/filter.h"
#include "support/test_host.h"

namespace pcxflt::fuzz {
namespace {

constexpr char kName[] = "load.pcx";

bool IsHostDepth(int32_t bits) {
    for (int32_t d : kHostDepths) {
        if (d == bits) return true;
    }
    return false;
}

// `stop` is the first row whose callback returned other than 1, with row -1 when there was none. A
// failure status is accepted only with no rows at all, so an error returned after the first row
// was delivered aborts here.
void CheckRows(BudgetedRows::Stop stop, const LoadOutcome& out, bool failed) {
    const auto& rows = out.rows;
    if (failed) {
        FUZZ_CHECK(rows.empty(), "rows delivered by a load that failed");
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto index = static_cast<int32_t>(i);
        FUZZ_CHECK(row.index == index, "row " + std::to_string(row.index) + " delivered as the " +
                                           std::to_string(i) + "th");
        // A page of one row needs both the first and the last flag on row 0. The last flag goes by
        // the full height: a load of 3 rows stopped at row 1 never shows it.
        int32_t flags = LOAD_ROW_FLAGS;
        if (index == 0) flags |= LOAD_FIRST_ROW;
        if (index == out.height - 1) flags |= LOAD_LAST_ROW;
        FUZZ_CHECK(row.flags == flags,
                   "row " + std::to_string(i) + " has flags " + std::to_string(row.flags));
        FUZZ_CHECK(row.count == 1, "row count other than 1");
        // A negative BytesPerLine counts as 0; cast straight to size_t it would become a huge
        // length.
        FUZZ_CHECK(
            row.bytes.size() == static_cast<size_t>(out.bytesPerLine > 0 ? out.bytesPerLine : 0),
            "a row of other than the bitmap's BytesPerLine bytes");
    }
    const int32_t all = out.height > 0 ? out.height : 0;
    if (out.status == STATUS_OK) {
        FUZZ_CHECK(rows.size() == static_cast<size_t>(all),
                   std::to_string(rows.size()) + " rows of " + std::to_string(all));
    } else {
        // The stopping row is itself collected: a stop at row 1 leaves rows 0 and 1, so the size
        // must be 2.
        FUZZ_CHECK(stop.row >= 0 && rows.size() == static_cast<size_t>(stop.row) + 1,
                   "a stopped load went on after the stop or ended before it");
    }
}

}  // namespace

// budgetStopped and the probe's fields are left out as well. LoadChecked probes only in its first
// load, so the latter would differ between equal loads.
bool SameDescriptor(const LoadOutcome& a, const LoadOutcome& b) {
    return a.status == b.status && a.width == b.width && a.height == b.height && a.bits == b.bits &&
           a.bytesPerLine == b.bytesPerLine && a.colors == b.colors && a.order == b.order &&
           a.viewPerspective == b.viewPerspective && a.xResolution == b.xResolution &&
           a.yResolution == b.yResolution && a.initError == b.initError &&
           a.bitmapFreed == b.bitmapFreed && a.palette == b.palette;
}

namespace {

// The probe of the load's page in the load's host: the file is the same
// (the load left it unchanged), and one host fewer per probe.
void ProbeAfter(test::TestHost& host, const LoadSetup& setup, LoadOutcome& out) {
    InfoRequest request{};
    request.hFile = host.OpenForProbe(kName);
    request.pFileInfo = &out.probeInfo;
    request.nPage = setup.page;
    out.probeStatus = fltInfo(&request);
    HostClose(request.hFile);
    out.probed = true;
    FUZZ_CHECK(IsInfoStatus(out.probeStatus),
               "the probe returned " + std::to_string(out.probeStatus));
    // LoadIn has passed this same check before the probe, so anything still held here is the
    // probe's.
    FUZZ_CHECK_ASSERTION(host.AllReleased());
}

LoadOutcome LoadIn(const LoadSetup& setup, uint8_t fill, bool probe) {
    test::TestHost host;
    host.SetFile(kName, setup.file);
    host.SetAllocFill(fill);
    host.SetPixelLimit(setup.pixelLimit);
    if (setup.bounded) host.FailAllocsAbove(kMaxLoadBlock);

    BitmapDesc bitmap{};
    if (setup.hostSetUp) {
        HostInitBitmap(&bitmap, setup.setUpWidth, setup.setUpHeight, setup.setUpBits);
        bitmap.Flags = BITMAP_FLAG_SET_UP;
    }
    bitmap.BitsPerPixel = setup.hostSetUp ? setup.setUpBits : setup.entryBits;
    bitmap.Order = setup.order;
    // Cleared after the host's own set-up, and the fault is planned only then, so that both
    // concern fltLoad's calls alone. The check that a refused depth leaves the log empty relies on
    // it.
    host.ClearLog();
    setup.fault.Apply(host);

    LoadRequest request{};
    request.pszFileName = kName;
    request.pBitmap = &bitmap;
    request.nPage = setup.page;
    request.nReadSize = setup.readSize;
    // A descriptor set up by the host decides the row count, else the header does (-1). With 3
    // planes of 1000 bytes, 262144 / 3000 allows 87 rows, so a page of 100 rows is stopped at row
    // 86.
    const int32_t budgetRow =
        setup.bounded ? BudgetStopRow(setup.file, setup.page, setup.hostSetUp ? bitmap.Height : -1)
                      : -1;
    BudgetedRows rows(host, {setup.stopRow, setup.stopResult}, budgetRow, setup.bounded);
    rows.Attach(request);

    LoadOutcome out;
    out.status = fltLoad(&request);
    PrintLogIfAsked(host, "fltLoad");
    // The stop results (0, 2) are no status of the load's own.
    const BudgetedRows::Stop stop = rows.Stopped();
    // A stop counts only if the load handed the callback's result on as its status. If it returned
    // an error of its own instead, `failed` is true and CheckRows aborts on the rows already
    // delivered; if it returned STATUS_OK, CheckRows wants every row.
    const bool stopped = stop.row >= 0 && out.status == stop.result;
    out.budgetStopped = stopped && rows.ByBudget();
    const bool failed = out.status != STATUS_OK && !stopped;
    FUZZ_CHECK(!failed || IsLoadStatus(out.status),
               "fltLoad returned " + std::to_string(out.status));
    // Taken from the setup, since the descriptor may have been rewritten by the load. The check
    // works both ways: a depth outside the list must be refused, and one inside it must not be.
    const int32_t entryBits = setup.hostSetUp ? setup.setUpBits : setup.entryBits;
    FUZZ_CHECK((out.status == ERR_BITS_PER_PIXEL) == !IsHostDepth(entryBits),
               "the entry depth check");
    if (out.status == ERR_BITS_PER_PIXEL) {
        FUZZ_CHECK(host.Log().empty(), "a refused depth reached the host");
    }

    out.width = bitmap.Width;
    out.height = bitmap.Height;
    out.bits = bitmap.BitsPerPixel;
    out.bytesPerLine = bitmap.BytesPerLine;
    out.colors = bitmap.nColors;
    out.order = bitmap.Order;
    out.viewPerspective = bitmap.ViewPerspective;
    out.xResolution = bitmap.XResolution;
    out.yResolution = bitmap.YResolution;
    out.initError = bitmap.nInitError;
    out.bitmapFreed = !host.CallsOf(test::HostCall::FreeBitmap).empty();
    if (const test::TestPalette* palette = host.PaletteOf(bitmap.hPalette)) {
        out.palette = palette->table;
    }
    out.rows = rows.Rows().TakeRows();

    CheckRows(stop, out, failed);
    if (!failed) {
        // Orders 0 and 1 survive the load, any other must come back as 0: 7 on entry becomes 0.
        const int32_t kept = setup.order == 0 || setup.order == 1 ? setup.order : 0;
        FUZZ_CHECK(out.viewPerspective == 0 && out.order == kept, "ViewPerspective or Order");
        const int32_t c = out.colors;
        FUZZ_CHECK(c == 0 || c == 2 || c == 4 || c == 16 || c == 256,
                   "nColors " + std::to_string(c));
        // Four bytes an entry, so 16 colours need 64 bytes. A handle for which PaletteOf found
        // nothing left out.palette empty, which fails here too.
        if (c > 0 && bitmap.hPalette != nullptr) {
            FUZZ_CHECK(out.palette.size() == static_cast<size_t>(4 * c),
                       "a palette of other than nColors entries");
        }
        if (!setup.hostSetUp) {
            const int32_t b = out.bits;
            FUZZ_CHECK(b == 1 || b == 2 || b == 4 || b == 8 || b == 24,
                       "a bitmap set up at " + std::to_string(b) + " bits");
        }
    }
    // HostFreeBitmap only on the palette seek and the line buffers.
    if (out.bitmapFreed) {
        FUZZ_CHECK(out.status == ERR_FILE_SEEK || out.status == ERR_NO_MEMORY,
                   "HostFreeBitmap on a load that ended with " + std::to_string(out.status));
    }
    // Only the seek error is checked in this direction. ERR_NO_MEMORY may come with or without the
    // bitmap being freed.
    if (out.status == ERR_FILE_SEEK) FUZZ_CHECK(out.bitmapFreed, "ERR_FILE_SEEK kept the bitmap");

    const std::string releases = CheckLoadReleases(host.Log(), failed);
    FUZZ_CHECK(releases.empty(), releases);
    FUZZ_CHECK_ASSERTION(host.AllReleased());
    FUZZ_CHECK(host.File(kName) == setup.file, "a load changed the file");
    if (probe && setup.fault.index == 0) ProbeAfter(host, setup, out);
    return out;
}

}  // namespace

LoadOutcome LoadOnce(const LoadSetup& setup, uint8_t fill) {
    return LoadIn(setup, fill, setup.probe);
}

LoadOutcome LoadChecked(const LoadSetup& setup) {
    const LoadOutcome zeros = LoadIn(setup, 0x00, setup.probe);
    // A new host again, so a planned fault is applied to a fresh run of the same calls. One probe
    // is enough, and the outcome returned is the one that carries it.
    const LoadOutcome ones = LoadIn(setup, 0xFF, false);
    FUZZ_CHECK(zeros.status == ones.status, "the status depends on heap contents");
    // Has to come before the loop, which indexes the second load's rows by the first one's count.
    FUZZ_CHECK(zeros.rows.size() == ones.rows.size(), "the row count depends on heap contents");
    for (size_t i = 0; i < zeros.rows.size(); ++i) {
        FUZZ_CHECK(zeros.rows[i].bytes == ones.rows[i].bytes,
                   "row " + std::to_string(i) +
                       " holds heap contents: it differs between "
                       "blocks filled with 0x00 and with 0xFF");
    }
    FUZZ_CHECK(SameDescriptor(zeros, ones), "the descriptor or palette depends on heap contents");
    return zeros;
}

}  // namespace pcxflt::fuzz
