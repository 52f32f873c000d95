// Guards the test host itself: faults hit exactly the call asked for, handles
// keep their own positions, and leaks and misuse are reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pcxflt/host.h"
#include "support/case_name.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

using ::testing::HasSubstr;

// ---- Fault injection ---------------------------------------------------------

// The results of a fixed run of fallible calls on a 10-byte file:
// open (read-write), alloc 100, alloc 200, read 4, read 4, seek to 2,
// write 4, write 4, create palette, open (read-only), alloc 0.
struct Outcome {
    // The fields follow call order. Opens hold the handle or -1, allocations and the palette hold
    // 1 or 0 for non-null or null, reads and writes hold the byte count, and the seek holds the
    // new position.
    int32_t open1, alloc1, alloc2, read1, read2, seek, write1, write2, palette, open2, alloc3;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints the eleven
// numbers in field order.
void PrintTo(const Outcome& o, std::ostream* out) {
    *out << "{" << o.open1 << ", " << o.alloc1 << ", " << o.alloc2 << ", " << o.read1 << ", "
         << o.read2 << ", " << o.seek << ", " << o.write1 << ", " << o.write2 << ", " << o.palette
         << ", " << o.open2 << ", " << o.alloc3 << "}";
}

// Two opens, three allocations, two reads, one seek, two writes and one palette make 11. Frees,
// closes and the palette's deletion do not count, so cleanup may vary without changing the total.
constexpr uint32_t kScenarioFallibleCalls = 11;
// Handles start at 3, and the second open gets 4 because the first handle is still open then.
constexpr Outcome kClean{3, 1, 1, 4, 4, 2, 4, 4, 1, 4, 1};

// Runs on past failed calls so that later ones keep their ordinal numbers. The fault cases address
// calls by these numbers, so adding, removing or reordering a call here means updating
// kScenarioFallibleCalls and the cases.
Outcome RunScenario(TestHost& host) {
    host.SetFile("f", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    uint8_t buffer[4];
    // Sized at four bytes for each of the two palette entries requested below.
    const uint8_t table[8] = {};
    Outcome o{};
    const int32_t h = HostOpen("f", 0x8002, 0x80);
    o.open1 = h;
    void* a = HostAlloc(100);
    void* b = HostAlloc(200);
    o.alloc1 = a != nullptr;
    o.alloc2 = b != nullptr;
    o.read1 = HostRead(h, buffer, 4);
    o.read2 = HostRead(h, buffer, 4);
    // The offset counts from the start of the file, so the result is 2 whatever the reads returned
    // before it.
    o.seek = HostSeek(h, 2, 0);
    // Starting at offset 2, this covers bytes 2 to 5 and the next write bytes 6 to 9, so a clean
    // run ends exactly at the file's old end.
    o.write1 = HostWrite(h, "abcd", 4);
    o.write2 = HostWrite(h, "efgh", 4);
    HostPalette palette = HostCreatePalette(table, 2);
    o.palette = palette != nullptr;
    const int32_t h2 = HostOpen("f", 0x8000, 0x100);
    o.open2 = h2;
    // A request for zero bytes still counts as a fallible call and is expected to return a
    // non-null block that must be freed.
    void* c = HostAlloc(0);
    o.alloc3 = c != nullptr;

    for (void* block : {a, b, c}) {
        if (block) HostFree(block);
    }
    // A failed open leaves -1 here. Closing an unknown handle is reported as misuse, which would
    // spoil the later AllReleased check.
    for (int32_t handle : {h, h2}) {
        if (handle >= 0) HostClose(handle);
    }
    // Called even when creation failed and the palette is null; the CreatePalette case relies on
    // that not being reported as misuse.
    HostDeletePalette(palette);
    return o;
}

struct FaultCase {
    const char* name;
    // Prints the case name in test output instead of the raw bytes of the struct.
    friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
    // Sets up the fault on a fresh host before the scenario makes its first call.
    std::function<void(TestHost&)> arm;
    Outcome expected;
};

class FaultInjection : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjection, HitsExactlyTheChosenCall) {
    const FaultCase& c = GetParam();
    TestHost host;
    c.arm(host);
    EXPECT_EQ(RunScenario(host), c.expected);
    // The faulted call counts too, so the total stays 11 in all the cases.
    EXPECT_EQ(host.FallibleCalls(), kScenarioFallibleCalls);
    // Outcome shows what the caller saw; the log shows what the host did. Counting the faulted
    // records catches a fault that also hit a second call, even if its result looked normal.
    int faulted = 0;
    for (const CallRecord& record : host.Log()) faulted += record.faulted;
    EXPECT_EQ(faulted, c.expected == kClean ? 0 : 1) << ::testing::PrintToString(host.LogText());
    EXPECT_TRUE(host.AllReleased());
}

// Apart from None, a case differs from kClean in exactly one number. With AllocTotal250, 100 bytes
// fit, 100 + 200 exceeds 250, and the final zero-byte request still fits. Write cuts count bytes
// over all writes, not file offsets: a cut at 6 lets the first write pass 4 bytes and the second
// 2. Sweep numbers are positions in the scenario: 4 and 5 are the reads, 6 the seek, 7 the first
// write, 9 the palette, 10 the second open, 11 the last allocation. A Short fault turns 4 bytes
// into 2 and lands the seek at 3 instead of 2.
INSTANTIATE_TEST_SUITE_P(
    TestHost, FaultInjection,
    ::testing::Values(
        FaultCase{"None", [](TestHost&) {}, kClean},
        FaultCase{
            "SecondAlloc", [](TestHost& h) { h.FailAlloc(2); }, {3, 1, 0, 4, 4, 2, 4, 4, 1, 4, 1}},
        FaultCase{"AllocsAbove150",
                  [](TestHost& h) { h.FailAllocsAbove(150); },
                  {3, 1, 0, 4, 4, 2, 4, 4, 1, 4, 1}},
        FaultCase{"AllocTotal250",
                  [](TestHost& h) { h.LimitAllocTotal(250); },
                  {3, 1, 0, 4, 4, 2, 4, 4, 1, 4, 1}},
        FaultCase{
            "SecondOpen", [](TestHost& h) { h.FailOpen(2); }, {3, 1, 1, 4, 4, 2, 4, 4, 1, -1, 1}},
        FaultCase{"SecondReadFails",
                  [](TestHost& h) { h.FailRead(2); },
                  {3, 1, 1, 4, -1, 2, 4, 4, 1, 4, 1}},
        // The short read leaves the position at 3, so the next read still
        // finds four bytes.
        FaultCase{"FirstReadShort",
                  [](TestHost& h) { h.ShortRead(1, 3); },
                  {3, 1, 1, 3, 4, 2, 4, 4, 1, 4, 1}},
        FaultCase{
            "SeekFails", [](TestHost& h) { h.FailSeek(1); }, {3, 1, 1, 4, 4, -1, 4, 4, 1, 4, 1}},
        FaultCase{"SeekElsewhere",
                  [](TestHost& h) { h.SeekElsewhere(1); },
                  {3, 1, 1, 4, 4, 3, 4, 4, 1, 4, 1}},
        FaultCase{"SecondWriteShort",
                  [](TestHost& h) { h.ShortWrite(2, 1); },
                  {3, 1, 1, 4, 4, 2, 4, 1, 1, 4, 1}},
        FaultCase{"WriteCutAtByte6",
                  [](TestHost& h) { h.ShortWriteAtByte(6); },
                  {3, 1, 1, 4, 4, 2, 4, 2, 1, 4, 1}},
        FaultCase{"WriteCutAtByte4",
                  [](TestHost& h) { h.ShortWriteAtByte(4); },
                  {3, 1, 1, 4, 4, 2, 4, 0, 1, 4, 1}},
        FaultCase{"CreatePalette",
                  [](TestHost& h) { h.FailCreatePalette(1); },
                  {3, 1, 1, 4, 4, 2, 4, 4, 0, 4, 1}},
        FaultCase{"Sweep10Open",
                  [](TestHost& h) { h.FailFallibleCall(10); },
                  {3, 1, 1, 4, 4, 2, 4, 4, 1, -1, 1}},
        FaultCase{"Sweep4Read",
                  [](TestHost& h) { h.FailFallibleCall(4); },
                  {3, 1, 1, -1, 4, 2, 4, 4, 1, 4, 1}},
        FaultCase{"Sweep5ReadShort",
                  [](TestHost& h) { h.FailFallibleCall(5, FaultKind::Short); },
                  {3, 1, 1, 4, 2, 2, 4, 4, 1, 4, 1}},
        FaultCase{"Sweep6SeekShort",
                  [](TestHost& h) { h.FailFallibleCall(6, FaultKind::Short); },
                  {3, 1, 1, 4, 4, 3, 4, 4, 1, 4, 1}},
        FaultCase{"Sweep7WriteShort",
                  [](TestHost& h) { h.FailFallibleCall(7, FaultKind::Short); },
                  {3, 1, 1, 4, 4, 2, 2, 4, 1, 4, 1}},
        FaultCase{"Sweep9Palette",
                  [](TestHost& h) { h.FailFallibleCall(9); },
                  {3, 1, 1, 4, 4, 2, 4, 4, 0, 4, 1}},
        FaultCase{"Sweep11Alloc",
                  [](TestHost& h) { h.FailFallibleCall(11); },
                  {3, 1, 1, 4, 4, 2, 4, 4, 1, 4, 0}}),
    CaseName());

// ---- Files and positions --------------------------------------------------

struct OpenCase {
    const char* name;
    friend void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }
    // Whether the file is put in place, with five bytes, before the open.
    bool exists;
    uint32_t flags;
    bool opens;
    // Tells truncation (0) from kept bytes (5); not looked at when the open is expected to fail.
    size_t sizeAfterOpen;
    bool writes;
};

class OpenFlags : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFlags, FollowTheFlagBits) {
    const OpenCase& c = GetParam();
    TestHost host;
    if (c.exists) host.SetFile("f", {1, 2, 3, 4, 5});
    const int32_t h = HostOpen("f", c.flags, 0x80);
    // An assertion rather than an expectation, because the steps below need a handle that matches
    // the case.
    ASSERT_EQ(h >= 0, c.opens);
    if (!c.opens) {
        EXPECT_FALSE(host.HasFile("f") && !c.exists) << "a failed open created the file";
        return;
    }
    EXPECT_EQ(host.File("f").size(), c.sizeAfterOpen);
    // One byte is enough to learn whether the handle is writable, and the size was checked first
    // because this write could change it.
    const int32_t written = HostWrite(h, "x", 1);
    EXPECT_EQ(written, c.writes ? 1 : -1);
    if (!c.writes) {
        // The refused write must leave exactly one misuse record. The handle is 3 because it is
        // the first one this host gives out.
        EXPECT_THAT(host.Misuse(), ::testing::ElementsAre(HasSubstr("read-only handle 3")));
        // AllReleased reports misuse as well as leaks, so the expected record has to go before the
        // final check.
        host.ClearMisuse();
    }
    HostClose(h);
    EXPECT_TRUE(host.AllReleased());
}

// 0x800A and 0x8302 both allow writing, but the first needs an existing file and keeps its bytes,
// while the second creates a missing file and empties an existing one.
INSTANTIATE_TEST_SUITE_P(TestHost, OpenFlags,
                         ::testing::Values(
                             // name, exists, flags, opens, size after open, writes
                             OpenCase{"ReadOnly", true, 0x8000, true, 5, false},
                             OpenCase{"ReadOnlyMissing", false, 0x8000, false, 0, false},
                             OpenCase{"ReadWriteKeepsBytes", true, 0x8002, true, 5, true},
                             OpenCase{"KeepPagesMissing", false, 0x800A, false, 0, false},
                             OpenCase{"KeepPagesKeepsBytes", true, 0x800A, true, 5, true},
                             OpenCase{"CreateTruncateExisting", true, 0x8302, true, 0, true},
                             OpenCase{"CreateTruncateMissing", false, 0x8302, true, 0, true}),
                         CaseName());

TEST(TestHostFiles, HandlesKeepTheirOwnPositionsAndWritesLandThere) {
    TestHost host;
    host.SetFile("f", {'a', 'b', 'c', 'd', 'e', 'f'});
    // Both handles are open on the same file at once, so they share its bytes but must not share a
    // position.
    const int32_t writer = HostOpen("f", 0x800A, 0x80);
    const int32_t reader = HostOpen("f", 0x8000, 0x100);
    uint8_t byte = 0;

    // Origin 2 counts from the end, so offset 0 gives the file's size, 6.
    EXPECT_EQ(HostSeek(writer, 0, 2), 6);
    EXPECT_EQ(HostRead(reader, &byte, 1), 1);
    EXPECT_EQ(byte, 'a');  // the writer's seek did not move the reader

    // Rewriting offset 0 overwrites it: the reopen for adding pages is not
    // an append.
    EXPECT_EQ(HostSeek(writer, 0, 0), 0);
    // Leaves the position at 2, from which the next seek moves one further to 3, skipping over
    // 'c'.
    EXPECT_EQ(HostWrite(writer, "XY", 2), 2);
    EXPECT_EQ(HostSeek(writer, 1, 1), 3);  // from the current position
    EXPECT_EQ(HostWrite(writer, "Z", 1), 1);

    // A seek below 0 fails and leaves the position alone.
    EXPECT_EQ(HostSeek(writer, -7, 2), -1);
    // A zero offset from origin 1 only asks for the position: 3 plus the one byte written,
    // unchanged by the failed seek to 6 - 7 = -1.
    EXPECT_EQ(HostSeek(writer, 0, 1), 4);
    EXPECT_EQ(HostSeek(writer, 0, 5), -1);  // no such origin

    // Writing past the end fills the gap with zeros.
    EXPECT_EQ(HostSeek(writer, 8, 0), 8);
    // The file had six bytes, so writing at offset 8 makes it nine long, with offsets 6 and 7 as
    // the gap.
    EXPECT_EQ(HostWrite(writer, "!", 1), 1);
    EXPECT_EQ(host.File("f"), (std::vector<uint8_t>{'X', 'Y', 'c', 'Z', 'e', 'f', 0, 0, '!'}));

    // The reader sees the new bytes from its own position on, then the end.
    uint8_t rest[16] = {};
    // The reader stands at 1 after its single byte, so 9 - 1 = 8 bytes remain. Asking for 16 gives
    // a short count, not an error.
    EXPECT_EQ(HostRead(reader, rest, sizeof rest), 8);
    EXPECT_EQ(rest[0], 'Y');
    // At the end of the file a read returns 0, which callers can tell from the -1 of a failure.
    EXPECT_EQ(HostRead(reader, rest, sizeof rest), 0);

    HostClose(writer);
    HostClose(reader);
    EXPECT_TRUE(host.AllReleased());
}

// ---- Accounting ------------------------------------------------------------

struct LeakCase {
    const char* name;
    friend void PrintTo(const LeakCase& c, std::ostream* out) { *out << c.name; }
    // Leaves something unreleased or misuses a service; the Host functions it calls reach the
    // test's host through the current thread.
    std::function<void(TestHost&)> act;
    const char* reported;  // part of AllReleased's message
};

class Accounting : public ::testing::TestWithParam<LeakCase> {};

TEST_P(Accounting, AllReleasedNamesWhatIsLeftOrMisused) {
    const LeakCase& c = GetParam();
    TestHost host;
    host.SetFile("f", {1, 2, 3});
    c.act(host);
    // Kept in a variable because both its verdict and its message are examined.
    const ::testing::AssertionResult released = host.AllReleased();
    EXPECT_FALSE(released);
    EXPECT_THAT(released.message(), HasSubstr(c.reported));
    host.ClearMisuse();
}

INSTANTIATE_TEST_SUITE_P(
    TestHost, Accounting,
    ::testing::Values(LeakCase{"BlockNotFreed",
                               [](TestHost&) {
                                   // This block is released properly, so the leak reported as #2
                                   // shows that numbering counts freed blocks too.
                                   HostFree(HostAlloc(8));
                                   (void)HostAlloc(16);  // freed by the TestHost's destructor
                               },
                               "block #2 (16 bytes) not freed"},
                      LeakCase{"HandleNotClosed",
                               [](TestHost&) { (void)HostOpen("f", 0x8000, 0x100); },
                               "handle 3 (\"f\") not closed"},
                      LeakCase{"ProbeHandleNotClosed",
                               [](TestHost& h) { (void)h.OpenForProbe("f"); },
                               "handle 3 (\"f\") not closed"},
                      LeakCase{"DoubleFree",
                               [](TestHost&) {
                                   // The pointer is kept after the first free so that the second
                                   // can be reported by block number.
                                   void* block = HostAlloc(4);
                                   HostFree(block);
                                   HostFree(block);
                               },
                               "HostFree of block #1, already freed"},
                      LeakCase{"FreeOfForeignPointer",
                               [](TestHost&) {
                                   // A stack address, which cannot match a block the host handed
                                   // out.
                                   int local = 0;
                                   HostFree(&local);
                               },
                               "HostFree of a pointer that HostAlloc did not return"},
                      LeakCase{"CloseUnknownHandle", [](TestHost&) { HostClose(99); },
                               "HostClose on unknown handle 99"},
                      LeakCase{"ReadOnClosedHandle",
                               [](TestHost&) {
                                   uint8_t byte;
                                   const int32_t h = HostOpen("f", 0x8000, 0x100);
                                   HostClose(h);
                                   // The call fails for the caller as well as being recorded. The
                                   // message still gives the file name, so a closed handle is told
                                   // apart from an unknown one such as 99.
                                   EXPECT_EQ(HostRead(h, &byte, 1), -1);
                               },
                               "HostRead on closed handle 3 (\"f\")"},
                      LeakCase{"PaletteDeletedTwice",
                               [](TestHost&) {
                                   const uint8_t table[4] = {};
                                   HostPalette p = HostCreatePalette(table, 1);
                                   HostDeletePalette(p);
                                   HostDeletePalette(p);
                               },
                               "palette P1, already deleted"}),
    CaseName());

TEST(TestHostAccounting, ReleasedBlocksHandlesAndBitmapStorageBalance) {
    TestHost host;
    host.SetFile("f", {});
    BitmapDesc bitmap{};
    // Three 8-bit pixels take 3 bytes, and the expected 4 shows that lines are padded.
    HostInitBitmap(&bitmap, 3, 2, 8);
    EXPECT_EQ(bitmap.BytesPerLine, 4);
    HostFreeBitmap(&bitmap);  // bitmaps are the host's: not counted as blocks
    void* block = HostAlloc(32);
    EXPECT_EQ(host.LiveBlocks(), 1u);
    HostFree(block);
    // A probe open is left out of the fallible calls, yet it counts as an open handle and has to
    // be closed like the others.
    const int32_t h = host.OpenForProbe("f");
    EXPECT_EQ(host.OpenHandles(), 1u);
    HostClose(h);
    // The peak outlasts the free: the 32-byte block alone sets it, and the bitmap's storage adds
    // nothing.
    EXPECT_EQ(host.PeakLiveBytes(), 32u);
    EXPECT_EQ(host.FallibleCalls(), 1u);  // the probe open is the host's, not counted
    EXPECT_TRUE(host.AllReleased());
}

// ---- Dispatch ------------------------------------------------------------------

TEST(TestHostDispatch, EachThreadHasItsOwnHost) {
    TestHost host;
    host.SetFile("main", {1});
    // The lambda captures nothing, so the calls inside can find a host only through the thread
    // they run on.
    std::thread other([] {
        TestHost own;
        // "main" was set in the outer host alone, so finding it here would mean that the threads
        // share a host.
        EXPECT_EQ(HostOpen("main", 0x8000, 0x100), -1);
        // The failed open is still logged, and in this thread's own host.
        EXPECT_EQ(own.CallsOf(HostCall::Open).size(), 1u);
    });
    // Joining first makes sure the other thread's calls are over before the log is read;
    // destroying a joinable std::thread would also end the program.
    other.join();
    EXPECT_TRUE(host.Log().empty());
}

// The statement runs in a child process, so the abort does not end the test program. No TestHost
// may be created in this body, or the call would find one.
TEST(TestHostDispatchDeathTest, ServiceWithoutHostAborts) {
    EXPECT_DEATH((void)HostAlloc(1), "HostAlloc called on a thread without a TestHost");
}

}  // namespace
}  // namespace pcxflt::test
