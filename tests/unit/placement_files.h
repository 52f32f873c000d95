// Files, requests and file-state checks shared by the page placement tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/page_placement.h"
#include "pcxflt/filter.h"
#include "support/pattern.h"
#include "support/pcx_builder.h"
#include "support/test_host.h"

namespace pcxflt::test {

inline constexpr char kPlacedFile[] = "pages.dcx";

// A PCX page of exactly `size` bytes: a valid header, then noise bytes.
// Placement never decodes pages; the header makes the file look like PCX
// to the scripted InfoProc.
inline Bytes PcxPage(size_t size, uint32_t seed) {
    Bytes page = PcxBuilder().Build();
    const Bytes body = Noise(size - page.size(), seed);
    page.insert(page.end(), body.begin(), body.end());
    return page;
}

// The page the tests write where PlacePage leaves the handle.
inline const Bytes& NewPage() {
    static const Bytes page = PcxPage(700, 99);
    return page;
}

// Three pages as this module lays them out in a DCX file: at 4100, 9000 and
// 20000, the file ending at 30000.
inline const Bytes& P1() {
    static const Bytes page = PcxPage(4900, 1);
    return page;
}
inline const Bytes& P2() {
    static const Bytes page = PcxPage(11000, 2);
    return page;
}
inline const Bytes& P3() {
    static const Bytes page = PcxPage(10000, 3);
    return page;
}

// A plain PCX file of one page, 10000 bytes.
inline const Bytes& Plain10000() {
    static const Bytes page = PcxPage(10000, 4);
    return page;
}

inline SaveRequest PlacementRequest(uint32_t saveFlags, int32_t page, uint32_t convertFlags = 0) {
    SaveRequest request{};
    request.pszFileName = kPlacedFile;
    request.ConvertOptions.Flags = convertFlags;
    request.SaveFlags = saveFlags;
    request.nPage = page;
    return request;
}

// The most bytes a page placed by a test takes, when the test writes none.
inline constexpr uint64_t kAnyPageBytes = 700;

// What the save does around PlacePage: write the page at the handle when
// placement succeeded, then close whatever was opened.
inline int32_t PlaceAndWrite(SaveRequest& request, const Bytes& page) {
    int32_t handle = -1;
    const int32_t status = filter::PlacePage(&request, page.size(), &handle);
    if (status == STATUS_OK) {
        EXPECT_EQ(HostWrite(handle, page.data(), static_cast<uint32_t>(page.size())),
                  static_cast<int32_t>(page.size()));
    }
    if (handle >= 0) HostClose(handle);
    return status;
}

// Describes the first difference of two files, for failure messages.
inline ::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure()
           << "files differ: " << actual.size() << " bytes, expected " << expected.size()
           << "; first difference at offset " << at;
}

inline bool RangeEquals(const Bytes& a, size_t aFrom, const Bytes& b, size_t bFrom, size_t n) {
    return aFrom + n <= a.size() && bFrom + n <= b.size() &&
           std::equal(a.begin() + static_cast<std::ptrdiff_t>(aFrom),
                      a.begin() + static_cast<std::ptrdiff_t>(aFrom + n),
                      b.begin() + static_cast<std::ptrdiff_t>(bFrom));
}

// A move up by `shift` that stopped part-way, as moving from the end
// backwards leaves it: the file has its new length, the bytes from `first`
// up to `movedFrom` are still in place, and those from `movedFrom` to the
// old end are at their new place. movedFrom == old end: only extended.
inline bool IsPartlyMoved(const Bytes& before, const Bytes& now, size_t first, size_t shift,
                          size_t movedFrom) {
    return now.size() == before.size() + shift && RangeEquals(now, 0, before, 0, movedFrom) &&
           RangeEquals(now, movedFrom + shift, before, movedFrom, before.size() - movedFrom) &&
           movedFrom >= first;
}

// The lowest `movedFrom` for which IsPartlyMoved holds, or -1.
inline int64_t MovedFrom(const Bytes& before, const Bytes& now, size_t first, size_t shift) {
    if (now.size() != before.size() + shift) return -1;
    size_t from = before.size();
    while (from > first && now[from - 1 + shift] == before[from - 1]) --from;
    // Bytes that happen to agree at the boundary may count as moved; step
    // forward until the bytes below are in place.
    while (from <= before.size() && !IsPartlyMoved(before, now, first, shift, from)) ++from;
    return from <= before.size() ? static_cast<int64_t>(from) : -1;
}

}  // namespace pcxflt::test
