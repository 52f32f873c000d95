/*
 * Records the rows a load hands to its callback and answers each call with a scripted result.
 * Attach plants this object's address in the request as an integer. The static Callback finds the
 * collector behind that integer in the per-thread Registry and passes the call to OnRow, which
 * checks, copies, logs and answers. The load therefore has to run on the thread that built the
 * collector, and while it is alive.
 */
#include "row_collector.h"

#include "registry.h"
#include "test_host.h"
#include "test_host_state.h"

namespace pcxflt::test {

RowCollector::RowCollector() {
    Registry<RowCollector>::Add(this);
}
RowCollector::~RowCollector() {
    Registry<RowCollector>::Remove(this);
}

void RowCollector::Attach(LoadRequest& request) {
    request.pfnCallback = &RowCollector::Callback;
    request.pCallbackContext = reinterpret_cast<uintptr_t>(this);
    request.pUserData = kLoadUserData;
    // The pointer is taken once, so a pBitmap replaced after Attach makes the calls report misuse.
    bitmap_ = request.pBitmap;
}

RowCollector& RowCollector::ReturnAt(int32_t row, int32_t result) {
    // Keyed by row index, not call number: the result holds for repeated calls with that row, and
    // a second ReturnAt for it replaces the first.
    results_[row] = result;
    return *this;
}

std::vector<int32_t> RowCollector::Flags() const {
    std::vector<int32_t> flags;
    for (const Row& row : rows_) flags.push_back(row.flags);
    return flags;
}

std::vector<int32_t> RowCollector::Indices() const {
    std::vector<int32_t> indices;
    for (const Row& row : rows_) indices.push_back(row.index);
    return indices;
}

std::vector<uint8_t> RowCollector::Image(size_t rowBytes) const {
    std::vector<uint8_t> image;
    for (const Row& row : rows_) {
        // Works on a copy since rows_ must keep the bytes as recorded. A row of 4 bytes gives its
        // first 3 for rowBytes 3, and gains two zeros for rowBytes 6.
        std::vector<uint8_t> bytes = row.bytes;
        if (rowBytes != 0) bytes.resize(rowBytes, 0);
        image.insert(image.end(), bytes.begin(), bytes.end());
    }
    return image;
}

int32_t RowCollector::Callback(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t flags,
                               int32_t rowIndex, int32_t rowCount, uintptr_t userData) {
    TestHost::State& state = CurrentState("LoadCallback");
    RowCollector* collector = Registry<RowCollector>::Find(
        [context](RowCollector* c) { return reinterpret_cast<uintptr_t>(c) == context; });
    if (collector == nullptr) {
        state.Misuse("LoadCallback with context " + Hex(static_cast<int64_t>(context)) +
                     ", which is no RowCollector");
        state.Record(HostCall::LoadCallback,
                     "Callback(row=" + std::to_string(rowIndex) + ", bad context) = 0");
        return 0;
    }
    return collector->OnRow(bitmap, row, flags, rowIndex, rowCount, userData);
}

int32_t RowCollector::OnRow(BitmapDesc* bitmap, uint8_t* row, int32_t flags, int32_t rowIndex,
                            int32_t rowCount, uintptr_t userData) {
    TestHost::State& state = CurrentState("LoadCallback");
    if (userData != kLoadUserData) {
        state.Misuse("LoadCallback with user data " + Hex(static_cast<int64_t>(userData)) +
                     " instead of " + Hex(static_cast<int64_t>(kLoadUserData)));
    }
    // Added before the checks below, so a call with a wrong bitmap or buffer still shows up in
    // Flags() and Indices(), with empty bytes.
    Row& copy = rows_.emplace_back();
    copy.index = rowIndex;
    copy.flags = flags;
    copy.count = rowCount;
    // BytesPerLine is read only once the bitmap has proved to be the attached one; a wrong pointer
    // is compared but never followed.
    if (bitmap != bitmap_) {
        state.Misuse("LoadCallback with a bitmap other than the request's");
    } else if (row == nullptr) {
        state.Misuse("LoadCallback with a null row buffer");
    } else if (bitmap != nullptr && bitmap->BytesPerLine > 0) {
        copy.bytes.assign(row, row + bitmap->BytesPerLine);
    }
    auto planned = results_.find(rowIndex);
    const int32_t result = planned == results_.end() ? 1 : planned->second;
    CallRecord& record = state.Record(HostCall::LoadCallback,
                                      JoinText("Callback(row=", rowIndex, ", flags=", Hex(flags),
                                               ", count=", rowCount, ") = ", result));
    record.arg[0] = rowIndex;
    record.arg[1] = flags;
    record.arg[2] = rowCount;
    record.result = result;
    return result;
}

}  // namespace pcxflt::test
