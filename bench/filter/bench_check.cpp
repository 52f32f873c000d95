/*
 * Judges whether a load gave the right page and keeps the tally behind the run's exit status.
 * load_mismatch runs one fltLoad and returns the first thing wrong as text; a fixture passes that
 * to fail_check, whose count failed_checks reports at the end. The count and the set of keys last
 * for the process and are not locked.
 */
#include "bench_check.h"

#include <cstring>
#include <set>

#include "pcxflt/filter.h"
#include "support/row_collector.h"

namespace pcxflt::bench {
namespace {

int& failures() {
    static int count = 0;
    return count;
}

// The number of rows is compared first because the loop indexes Rows() up to page.height. Rows
// must arrive in ascending order.
std::string row_mismatch(const test::RowCollector& rows, const BenchPage& page) {
    if (rows.Rows().size() != static_cast<size_t>(page.height)) {
        return "delivered " + std::to_string(rows.Rows().size()) + " rows of " +
               std::to_string(page.height);
    }
    for (int32_t y = 0; y < page.height; ++y) {
        const test::RowCollector::Row& got = rows.Rows()[static_cast<size_t>(y)];
        const std::span<const uint8_t> want = page.row(y);
        if (got.index != y)
            return "call " + std::to_string(y) + " was for row " + std::to_string(got.index);
        // A longer row passes, since only the page's own bytes are compared.
        if (got.bytes.size() < want.size()) {
            return "row " + std::to_string(y) + " has " + std::to_string(got.bytes.size()) +
                   " bytes, expected " + std::to_string(want.size());
        }
        for (size_t i = 0; i < want.size(); ++i) {
            if (got.bytes[i] != want[i]) {
                return "row " + std::to_string(y) + " differs first at byte " + std::to_string(i);
            }
        }
    }
    return {};
}

}  // namespace

bool check_due(const std::string& key) {
    static std::set<std::string> done;
    // The key is recorded before its check has run, so a failed check is not repeated.
    return done.insert(key).second;
}

void fail_check(benchmark::State& state, const std::string& why) {
    ++failures();
    // SkipWithError does not leave the fixture, so the caller has to return or break itself.
    state.SkipWithError(why.c_str());
}

int failed_checks() {
    return failures();
}

std::string load_mismatch(test::TestHost& host, const char* name, const BenchPage& page,
                          uint32_t pageNumber) {
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 8;  // any valid depth: the load sets up the page's own
    LoadRequest request{};
    request.pszFileName = name;
    request.pBitmap = &bitmap;
    request.nPage = pageNumber;
    request.nReadSize = kReadSize;
    test::RowCollector rows;
    rows.Attach(request);

    std::string why;
    if (const int32_t status = fltLoad(&request); status != STATUS_OK) {
        why = "fltLoad returned " + std::to_string(status);
    } else if (bitmap.Width != page.width || bitmap.Height != page.height ||
               bitmap.BitsPerPixel != page.hostBitsPerPixel) {
        why = "bitmap set up as " + std::to_string(bitmap.Width) + " x " +
              std::to_string(bitmap.Height) + " at " + std::to_string(bitmap.BitsPerPixel) +
              " bits";
    } else {
        why = row_mismatch(rows, page);
    }
    // Freed after a failed load too, and before AllReleased is asked, which would otherwise find
    // the bitmap's own storage still held. An earlier reason takes precedence over an unreleased
    // block.
    HostFreeBitmap(&bitmap);
    if (const test::ReleaseReport released = host.AllReleased(); why.empty() && !released) {
        why = std::string("not released: ") + released.message();
    }
    return why;
}

}  // namespace pcxflt::bench
