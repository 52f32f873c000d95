// A LoadCallback for tests: records every row the filter hands over, checks
// the callback's arguments, and can stop the load at a chosen row.
//
//   RowCollector rows;
//   rows.Attach(request);            // pfnCallback, pCallbackContext, pUserData
//   rows.ReturnAt(2, 0);             // the call for row 2 returns 0
//   EXPECT_STATUS(fltLoad(&request), 0);
//   EXPECT_THAT(rows.Flags(), ElementsAre(0x7, 0x3, 0x3));
//
// Each call is logged to the TestHost as "Callback(row=0, flags=0x7,
// count=1) = 1" (args: row, flags, count). Wrong arguments are reported as
// host misuse: a context or user data other than Attach set, a bitmap
// other than the request's, a null row buffer.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "pcxflt/filter.h"

namespace pcxflt::test {

// The user data Attach puts in the request. On 64-bit targets its high half
// is set, so a filter that passes it through 32 bits is caught.
inline constexpr uintptr_t kLoadUserData = static_cast<uintptr_t>(UINT64_C(0x5EC0DA7A0000C0DE));

class RowCollector {
  public:
    struct Row {
        int32_t index = 0;
        int32_t flags = 0;
        int32_t count = 0;
        std::vector<uint8_t> bytes;  // the bitmap's BytesPerLine bytes of the row buffer
    };

    RowCollector();
    ~RowCollector();
    RowCollector(const RowCollector&) = delete;
    RowCollector& operator=(const RowCollector&) = delete;

    // Sets the request's pfnCallback, pCallbackContext (this collector) and
    // pUserData (kLoadUserData), and expects request.pBitmap in every call.
    // Set pBitmap before calling this.
    void Attach(LoadRequest& request);
    // The call for row `row` returns `result` instead of 1.
    RowCollector& ReturnAt(int32_t row, int32_t result);

    [[nodiscard]] const std::vector<Row>& Rows() const { return rows_; }
    [[nodiscard]] std::vector<int32_t> Flags() const;    // flags of each call, in order
    [[nodiscard]] std::vector<int32_t> Indices() const;  // row index of each call
    // Every call's bytes, each row cut or zero-padded to `rowBytes`
    // (default: as recorded), concatenated.
    [[nodiscard]] std::vector<uint8_t> Image(size_t rowBytes = 0) const;
    void Clear() { rows_.clear(); }
    // The rows, moved out (the collector is left empty): for callers that
    // keep them after the collector is gone, without a copy of each row.
    [[nodiscard]] std::vector<Row> TakeRows() { return std::move(rows_); }

    // The LoadCallback itself.
    static int32_t Callback(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t flags,
                            int32_t rowIndex, int32_t rowCount, uintptr_t userData);

  private:
    int32_t OnRow(BitmapDesc* bitmap, uint8_t* row, int32_t flags, int32_t rowIndex,
                  int32_t rowCount, uintptr_t userData);

    BitmapDesc* bitmap_ = nullptr;
    std::map<int32_t, int32_t> results_;
    std::vector<Row> rows_;
};

}  // namespace pcxflt::test
