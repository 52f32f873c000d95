#include "fuzz/load_budget.h"

#include <algorithm>
#include <span>

#include "format/limits.h"
#include "format/pcx_header.h"
#include "fuzz/directory.h"
#include "support/registry.h"

namespace pcxflt::fuzz {
namespace {

// Where the header of `page` starts: 0 in a plain file and for an empty
// list; else the entry of the page, 0 and 1 both meaning the first, pages
// past the list (or past the 1023 a list can hold) the last. Walks only as
// far as the page, as the locator does: this runs before every load.
uint32_t HeaderOffset(const Bytes& file, uint32_t page) {
    if (!HasDcxMagic(file)) return 0;
    const auto word = [&file](size_t index) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) {
            const size_t at = 4 * index + i;
            value |= uint32_t{at < file.size() ? file[at] : uint8_t{0}} << (8 * i);
        }
        return value;
    };
    const uint32_t wanted = std::clamp<uint32_t>(page, 1, format::kMaxPages);
    uint32_t start = 0;
    for (uint32_t entry = 1; entry <= wanted; ++entry) {
        const uint32_t offset = word(entry);
        if (offset == 0) break;
        start = offset;
    }
    return start;
}

}  // namespace

int32_t BudgetStopRow(const Bytes& file, uint32_t page, int32_t hostRows) {
    const uint64_t at = HeaderOffset(file, page);
    if (at + format::kHeaderSize > file.size()) return -1;
    const format::PcxHeader header = format::parse_header(
        std::span<const uint8_t, format::kHeaderSize>(file.data() + at, format::kHeaderSize));
    const int64_t rows = hostRows >= 0 ? hostRows : header.height();
    if (header.NPlanes < 1 || rows <= 0) return -1;
    const int64_t lineBytes = int64_t{header.NPlanes} * std::max<int64_t>(header.BytesPerLine, 0);
    if (lineBytes == 0) return -1;
    const int64_t inside = std::max<int64_t>(kMaxLineBytesLoaded / lineBytes, kMinRowsLoaded);
    return inside >= rows ? -1 : static_cast<int32_t>(inside - 1);
}

BudgetedRows::BudgetedRows(const test::TestHost& host, Stop planned, int32_t budgetRow,
                           bool bounded)
    : host_(host), planned_(planned), budgetRow_(budgetRow), bounded_(bounded) {
    test::Registry<BudgetedRows>::Add(this);
    if (planned_.row >= 0) rows_.ReturnAt(planned_.row, planned_.result);
}

void BudgetedRows::Attach(LoadRequest& request) {
    rows_.Attach(request);
    request.pfnCallback = &BudgetedRows::Callback;
    request.pCallbackContext = reinterpret_cast<uintptr_t>(this);
}

BudgetedRows::~BudgetedRows() {
    test::Registry<BudgetedRows>::Remove(this);
}

int32_t BudgetedRows::Callback(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t flags,
                               int32_t rowIndex, int32_t rowCount, uintptr_t userData) {
    BudgetedRows* self = test::Registry<BudgetedRows>::Find(
        [context](BudgetedRows* b) { return reinterpret_cast<uintptr_t>(b) == context; });
    // Any other context is the filter's misuse, which the collector reports
    // when handed it as it came.
    if (self == nullptr) {
        return test::RowCollector::Callback(context, bitmap, row, flags, rowIndex, rowCount,
                                            userData);
    }
    return self->OnRow(bitmap, row, flags, rowIndex, rowCount, userData);
}

int32_t BudgetedRows::OnRow(BitmapDesc* bitmap, uint8_t* row, int32_t flags, int32_t rowIndex,
                            int32_t rowCount, uintptr_t userData) {
    const bool spent =
        bounded_ && rowIndex + 1 >= kMinRowsLoaded &&
        ((budgetRow_ >= 0 && rowIndex >= budgetRow_) || host_.Log().size() >= kMaxLoggedCalls);
    const bool planned = rowIndex == planned_.row;
    if (spent && !planned) rows_.ReturnAt(rowIndex, 0);
    const int32_t result = test::RowCollector::Callback(reinterpret_cast<uintptr_t>(&rows_), bitmap,
                                                        row, flags, rowIndex, rowCount, userData);
    if (result != 1 && stopped_.row < 0) {
        stopped_ = {rowIndex, result};
        byBudget_ = spent && !planned;
    }
    return result;
}

}  // namespace pcxflt::fuzz
