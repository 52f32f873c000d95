// How much of a page a fuzz load goes through, and the largest block its
// host grants. The test host's pixel limit bounds width x height, not
// BytesPerLine x NPlanes: a header may ask for 127 planes of 32767 bytes in
// each of a thousand rows, and one load of such a page allocated megabytes
// and decoded gigabytes of zeros after the few kilobytes of a fuzz input.
// Host calls cost too: every one is logged, and a page of 1024 one-pixel
// rows, or one read for every byte of the data at a read size of 1, took
// milliseconds to load twice. Within these bounds the load targets run
// thousands of inputs a second.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/controls.h"
#include "pcxflt/filter.h"
#include "support/row_collector.h"
#include "support/test_host.h"

namespace pcxflt::fuzz {

// The host refuses larger blocks, as a host short of memory does: a page
// whose row or plane buffer would be larger fails with ERR_NO_MEMORY, a path
// every load must take cleanly. The input block (at most 32767 bytes) and
// the directory block (4100) always fit.
inline constexpr uint32_t kMaxLoadBlock = 64u << 10;

// How far a load goes. The callback ends it (result 0) at the first row
// where the load has made kMaxLoggedCalls host calls (each callback counts
// as one), or where the next row would take the plane-line bytes decoded
// past kMaxLineBytesLoaded; never before kMinRowsLoaded rows, so that a row
// always follows a row. Every path of a load is met on pages inside these
// limits (runs across planes and rows, refills inside runs, the end of the
// data, rows of zeros after it, the last row's flags and status); what a
// stopped load leaves out is more rows of the same, and faults planned for
// host calls it no longer makes.
inline constexpr size_t kMaxLoggedCalls = 128;
inline constexpr int64_t kMaxLineBytesLoaded = 256 << 10;
inline constexpr int32_t kMinRowsLoaded = 2;

// The row whose callback stops a load of `page` of `file` whose plane
// lines would go beyond kMaxLineBytesLoaded, or -1. `hostRows` is the
// height of a descriptor the host set up itself, or -1 when the load sets
// it up from the header. The header is the one at the page's offset as the
// locator picks it (directory.h); where there is none, the load fails
// before any row and nothing is stopped.
[[nodiscard]] int32_t BudgetStopRow(const Bytes& file, uint32_t page, int32_t hostRows);

// The callback of a fuzz load: the rows go to a RowCollector (which checks
// the callback's arguments and logs each call), and each row's result is
// the planned stop's at its row, 0 where the budget ends the load, else 1.
// Remembers the first row that did not return 1.
class BudgetedRows {
  public:
    struct Stop {
        int32_t row = -1;  // -1: none
        int32_t result = 0;
    };

    // `bounded` false: only the planned stop, no budget.
    BudgetedRows(const test::TestHost& host, Stop planned, int32_t budgetRow, bool bounded);
    ~BudgetedRows();
    BudgetedRows(const BudgetedRows&) = delete;
    BudgetedRows& operator=(const BudgetedRows&) = delete;

    // As RowCollector::Attach, with this object's callback and context.
    void Attach(LoadRequest& request);

    [[nodiscard]] test::RowCollector& Rows() { return rows_; }
    // The first row whose callback returned other than 1, and what.
    [[nodiscard]] Stop Stopped() const { return stopped_; }
    // That row's result was the budget's, not the planned stop's.
    [[nodiscard]] bool ByBudget() const { return byBudget_; }

    static int32_t Callback(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t flags,
                            int32_t rowIndex, int32_t rowCount, uintptr_t userData);

  private:
    int32_t OnRow(BitmapDesc* bitmap, uint8_t* row, int32_t flags, int32_t rowIndex,
                  int32_t rowCount, uintptr_t userData);

    const test::TestHost& host_;
    test::RowCollector rows_;
    Stop planned_;
    int32_t budgetRow_;
    bool bounded_;
    Stop stopped_;
    bool byBudget_ = false;
};

}  // namespace pcxflt::fuzz
