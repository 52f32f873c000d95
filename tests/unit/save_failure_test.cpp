// Guards fltSave's failure paths: each allocation, open, write and row failure gives its status,
// closes the file before EndConvertProc, ends the conversion exactly once and frees every block;
// a sweep fails every fallible host call in turn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pcxflt/filter.h"
#include "support/case_name.h"
#include "support/scripted_conversion.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

using ::testing::ElementsAreArray;

constexpr char kName[] = "out.pcx";

// 3 x 2 pictures. At 8 bits the writes are: header, row 0, row 1, marker,
// palette. At 24 bits: header, then three plane lines per row.
std::vector<std::vector<uint8_t>> Rows(int bits) {
    if (bits == 24) return {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 9, 9, 8, 8, 8, 0xC1, 0, 0}};
    if (bits == 8) return {{1, 1, 0xC9}, {4, 5, 6}};
    return {{0xA5}, {0x3C}};
}

struct SaveRun {
    TestHost host;
    ScriptedInfo info;
    ScriptedConversion image;
    SaveRequest request{};

    explicit SaveRun(int bits) : image(3, bits, Rows(bits)) {
        image.Attach(request);
        info.Attach(request);
        request.pszFileName = kName;
    }
};

// The release calls, in the order made.
std::vector<std::string> Releases(const TestHost& host) {
    return host.LogText({HostCall::Close, HostCall::EndConvertProc, HostCall::Free});
}

// Bytes the file must hold after a failed save: everything written so far.
uint64_t BytesWritten(const TestHost& host) {
    uint64_t total = 0;
    for (const CallRecord& write : host.CallsOf(HostCall::Write)) {
        if (write.result > 0) total += static_cast<uint64_t>(write.result);
    }
    return total;
}

// ---- One case per row of the failure table -------------------------------------------------

struct FailureCase {
    const char* name;
    int bits;
    std::function<void(SaveRun&)> inject;
    int32_t status;
    std::vector<std::string> releases;
};

class SaveFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SaveFailure, ReleasesInDocumentedOrder) {
    const FailureCase& c = GetParam();
    SaveRun run(c.bits);
    c.inject(run);

    EXPECT_STATUS(fltSave(&run.request), c.status);

    EXPECT_THAT(Releases(run.host), ElementsAreArray(c.releases));
    EXPECT_EQ(run.image.EndCalls(), 1);
    if (run.host.HasFile(kName)) {
        EXPECT_EQ(run.host.File(kName).size(), BytesWritten(run.host));
    }
    EXPECT_TRUE(run.host.AllReleased());
}

const std::string kEnd = "EndConvertProc(flags=0x0)";
const std::string kEndTrueColour = "EndConvertProc(flags=0x400)";
const std::string kClose = "HostClose(3)";
const std::string kFreeCode = "HostFree(#1)";
const std::string kFreePlane = "HostFree(#2)";

std::function<void(SaveRun&)> ShortWrite(uint32_t n, uint32_t bytes) {
    return [=](SaveRun& run) { run.host.ShortWrite(n, bytes); };
}
std::function<void(SaveRun&)> RowsReturn(int32_t row, int32_t result) {
    return [=](SaveRun& run) { run.image.FailRowsAt(row, result); };
}

const FailureCase kFailureCases[] = {
    {"CodeBufferNotAllocated",
     8,
     [](SaveRun& run) { run.host.FailAlloc(1); },
     ERR_NO_MEMORY,
     {kEnd}},
    {"PlaneBufferNotAllocated",
     24,
     [](SaveRun& run) { run.host.FailAlloc(2); },
     ERR_NO_MEMORY,
     {kEndTrueColour, kFreeCode}},
    {"SingleFileOpenFails",
     24,
     [](SaveRun& run) { run.host.FailOpen(1); },
     ERR_FILE_CREATE,
     {kEndTrueColour, kFreePlane, kFreeCode}},
    {"PlacementCannotOpen",
     8,
     [](SaveRun& run) {
         run.request.nPage = 2;
         run.host.FailOpen(1);
     },
     ERR_FILE_CREATE,
     {kEnd, kFreeCode}},
    {"PlacementFailsAfterOpen",
     24,
     [](SaveRun& run) {
         run.request.ConvertOptions.Flags = CONVERT_APPEND;
         run.host.FailAlloc(3);  // the directory block
     },
     ERR_NO_MEMORY,
     {kClose, "EndConvertProc(flags=0x404)", kFreePlane, kFreeCode}},
    {"HeaderShort", 8, ShortWrite(1, 127), ERR_FILE_WRITE, {kClose, kEnd, kFreeCode}},
    {"RowCodeShort", 8, ShortWrite(3, 0), ERR_FILE_WRITE, {kClose, kEnd, kFreeCode}},
    {"LastPlaneLineShort",
     24,
     ShortWrite(7, 1),
     ERR_FILE_WRITE,
     {kClose, kEndTrueColour, kFreePlane, kFreeCode}},
    {"PaletteMarkerShort", 8, ShortWrite(4, 0), ERR_FILE_WRITE, {kClose, kEnd, kFreeCode}},
    {"PaletteShort", 8, ShortWrite(5, 767), ERR_FILE_WRITE, {kClose, kEnd, kFreeCode}},
    {"ConvertRowsZero", 1, RowsReturn(0, 0), 0, {kClose, kEnd, kFreeCode}},
    {"ConvertRowsTwo", 8, RowsReturn(1, 2), 2, {kClose, kEnd, kFreeCode}},
    {"ConvertRowsNegative",
     24,
     RowsReturn(1, -77),
     -77,
     {kClose, kEndTrueColour, kFreePlane, kFreeCode}},
};
INSTANTIATE_TEST_SUITE_P(Save, SaveFailure, ::testing::ValuesIn(kFailureCases), CaseName());

// A palette marker that could not be written is not followed by the palette.
TEST(SaveFailureDetail, ShortMarkerWritesNoPalette) {
    SaveRun run(8);
    run.host.ShortWrite(4, 0);
    EXPECT_STATUS(fltSave(&run.request), ERR_FILE_WRITE);
    EXPECT_EQ(run.host.CallsOf(HostCall::Write).size(), 4u);
    EXPECT_TRUE(run.host.AllReleased());
}

// ---- The sweep ----------------------------------------------------------------------------------

struct SweepCase {
    const char* name;
    int bits;
    int32_t page;
    FaultKind kind;
};

class SaveSweep : public ::testing::TestWithParam<SweepCase> {};

int32_t StatusFor(const CallRecord& failed) {
    switch (failed.call) {
        case HostCall::Alloc: return ERR_NO_MEMORY;
        case HostCall::Open: return ERR_FILE_CREATE;
        case HostCall::Write: return ERR_FILE_WRITE;
        case HostCall::Read: return ERR_FILE_READ;
        case HostCall::Seek: return ERR_FILE_SEEK;
        default: return 42;  // no such fallible call on this road
    }
}

// True when fallible call `index` is one of the save's own HostAlloc calls:
// the first (code buffer) and, at 24 bits, the second (plane buffer).
bool IsOwnAlloc(const TestHost& host, uint32_t index, int bits) {
    int allocs = 0;
    for (const CallRecord& record : host.Log()) {
        if (record.call == HostCall::Alloc) ++allocs;
        if (record.fallibleIndex == index) return allocs <= (bits == 24 ? 2 : 1);
    }
    return false;
}

TEST_P(SaveSweep, EveryFallibleCallFailsCleanly) {
    const SweepCase& c = GetParam();
    uint32_t calls = 0;
    {
        SaveRun clean(c.bits);
        clean.request.nPage = c.page;
        ASSERT_STATUS(fltSave(&clean.request), STATUS_OK);
        calls = clean.host.FallibleCalls();
    }
    ASSERT_GT(calls, 3u);
    for (uint32_t i = 1; i <= calls; ++i) {
        SCOPED_TRACE("fallible call " + std::to_string(i));
        SaveRun run(c.bits);
        run.request.nPage = c.page;
        run.host.FailFallibleCall(i, c.kind);
        const int32_t status = fltSave(&run.request);
        const CallRecord* failed = run.host.FallibleCall(i);
        ASSERT_NE(failed, nullptr);
        SCOPED_TRACE(failed->text);
        // Placement's own seeks, reads and allocations (its copy buffer
        // shrinks and tries again) are tested with placement; here any of
        // its documented outcomes will do.
        if (failed->call == HostCall::Seek || failed->call == HostCall::Read) {
            EXPECT_THAT(status, ::testing::AnyOf(STATUS_OK, ERR_FILE_SEEK, ERR_FILE_READ));
        } else if (failed->call == HostCall::Alloc && !IsOwnAlloc(run.host, i, c.bits)) {
            EXPECT_THAT(status, ::testing::AnyOf(STATUS_OK, ERR_NO_MEMORY));
        } else {
            EXPECT_STATUS(status, StatusFor(*failed));
        }
        EXPECT_EQ(run.image.EndCalls(), 1);
        // Nothing but block releases after the conversion has ended.
        const std::vector<std::string> releases = Releases(run.host);
        ASSERT_FALSE(releases.empty());
        const auto end = std::find_if(releases.begin(), releases.end(), [](const std::string& s) {
            return s.starts_with("EndConvertProc");
        });
        ASSERT_NE(end, releases.end());
        EXPECT_TRUE(std::all_of(end + 1, releases.end(),
                                [](const std::string& s) { return s.starts_with("HostFree"); }));
        EXPECT_TRUE(run.host.AllReleased());
    }
}

const SweepCase kSweepCases[] = {
    {"OneBitFail", 1, 0, FaultKind::Fail},         {"FourBitShort", 4, 0, FaultKind::Short},
    {"EightBitFail", 8, 0, FaultKind::Fail},       {"EightBitShort", 8, 0, FaultKind::Short},
    {"TrueColourFail", 24, 0, FaultKind::Fail},    {"TrueColourShort", 24, 0, FaultKind::Short},
    {"PlacedEightBitFail", 8, 2, FaultKind::Fail},
};
INSTANTIATE_TEST_SUITE_P(Save, SaveSweep, ::testing::ValuesIn(kSweepCases), CaseName());

}  // namespace
}  // namespace pcxflt::test
