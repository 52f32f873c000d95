// The test host: an in-memory implementation of every Host* service of
// pcxflt/host.h, with a call log, fault injection and accounting.
//
// Unit tests and fuzz targets link the module's objects with this library
// instead of libpcxhost. The extern "C" Host* functions dispatch to the
// TestHost of the calling thread: create exactly one TestHost per test case
// (or per fuzz input); its constructor makes it current for the thread and
// its destructor releases everything it still holds. A Host* call on a thread
// without a TestHost aborts with a message.
//
// Typical use:
//
//   TestHost host;
//   host.SetFile("a.pcx", PcxBuilder().Size(4, 2).Rows(lines).Build());
//   host.FailAlloc(2);                       // the second HostAlloc fails
//   EXPECT_STATUS(fltLoad(&request), ERR_NO_MEMORY);
//   EXPECT_TRUE(host.AllReleased());         // blocks freed, handles closed
//
// Fault counters count from 1, per service, from the TestHost's creation:
// FailRead(3) fails the third HostRead of the test, whoever makes it.
//
// The test host needs no GoogleTest: fuzz targets and benchmarks link it
// alone. Tests add pcxtest_gtest, which reports whatever would fail the test
// (misuse that AllReleased() never reported, a missing File(), an
// EndConvertProc left out) to the running test; without it, or outside a
// running test, the test host prints why and aborts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pcxflt/host.h"

namespace pcxflt::test {

// What AllReleased() found: true when nothing is held, otherwise a list of
// what is. Converts to a ::testing::AssertionResult where GoogleTest is in
// use, so that EXPECT_TRUE(host.AllReleased()) prints the list, without this
// header naming GoogleTest.
class ReleaseReport {
  public:
    explicit ReleaseReport(std::string held) : held_(std::move(held)) {}
    explicit operator bool() const { return held_.empty(); }
    // "the test host still holds:" and the list; empty when nothing is held.
    [[nodiscard]] std::string message() const;

    template <class Result, class = decltype(std::declval<Result&>() << std::string())>
    operator Result() const {
        Result result(held_.empty());
        result << message();
        return result;
    }

  private:
    std::string held_;
};

// Every service of the host library, and the host procedures of
// tests/support, which append to the same log.
enum class HostCall {
    Alloc,
    Free,
    Open,
    Close,
    Read,
    Seek,
    Write,
    InitBitmap,
    FreeBitmap,
    DefaultPalette,
    CreatePalette,
    DeletePalette,
    PaletteCount,
    PaletteTable,
    LoadCallback,
    BeginConvertProc,
    ConvertRowsProc,
    EndConvertProc,
    InfoProc,
};

// The name used in the log text, e.g. "HostRead" or "EndConvertProc".
[[nodiscard]] const char* CallName(HostCall call);

// One logged call. The meaning of arg[] per call:
//   Alloc        size                      result: block number, 0 for null
//   Free         block number (0 null, -1 unknown block)
//   Open         flags, permission         result: handle, -1 on failure
//   Close        handle
//   Read, Write  handle, count             result: bytes moved or -1
//   Seek         handle, offset, origin    result: new position or -1
//   InitBitmap   width, height, bits       result: nInitError
//   DefaultPalette bits per pixel
//   CreatePalette  count                   result: palette number, 0 for null
//   DeletePalette, PaletteCount, PaletteTable: palette number (0 null, -1 unknown)
//   procedures: see row_collector.h and scripted_conversion.h
// Block #n is the block of the nth HostAlloc call (failed calls use up
// their number too) and palette Pn the nth palette made; logs never show
// addresses, so they are the same on every run.
struct CallRecord {
    HostCall call;
    std::string fileName;  // Open: the name; handle calls: the handle's file
    int64_t arg[3] = {0, 0, 0};
    int64_t result = 0;
    int64_t position = -1;       // Read, Write: the handle's position before the call
    uint32_t fallibleIndex = 0;  // 1-based index among fallible calls, 0 if not fallible
    bool faulted = false;        // the test host made this call fail or come back short
    std::string text;            // e.g. "HostRead(3, 128) = 128", "HostAlloc(4100) = #2"
};

// GoogleTest prints records by their text and calls by their name.
void PrintTo(const CallRecord& record, std::ostream* out);
void PrintTo(HostCall call, std::ostream* out);

// How FailFallibleCall fails the chosen call.
//   Fail:  HostAlloc / HostCreatePalette null, HostOpen / HostRead /
//          HostSeek / HostWrite -1.
//   Short: HostRead / HostWrite move half the bytes asked for (rounded
//          down), HostSeek lands one byte past its target and reports that;
//          HostAlloc, HostOpen and HostCreatePalette fail as with Fail.
enum class FaultKind { Fail, Short };

// A palette object made by HostCreatePalette.
struct TestPalette {
    uint32_t number = 0;         // creation number: 1 for the first palette
    int32_t count = 0;           // entries, 0 to 256
    std::vector<uint8_t> table;  // count entries of blue, green, red, 0
    bool deleted = false;        // HostDeletePalette or HostFreeBitmap released it
};

// Defaults of the limits below.
inline constexpr uint32_t kDefaultPixelLimit = 1u << 24;    // HostInitBitmap: 4096 x 4096
inline constexpr uint32_t kDefaultMaxBlock = 64u << 20;     // HostAlloc of more fails
inline constexpr uint32_t kDefaultMaxFileSize = 64u << 20;  // writes stop at this size
inline constexpr uint8_t kDefaultAllocFill = 0xA5;

class TestHost {
  public:
    TestHost();   // becomes the calling thread's host; aborts if it has one
    ~TestHost();  // frees what is left; fails the test on unexamined misuse
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // The calling thread's TestHost, or null.
    [[nodiscard]] static TestHost* Current();

    // ---- Files in memory -------------------------------------------------
    // Open handles keep the bytes of a removed file (like an unlinked file);
    // SetFile on an open file replaces the bytes the handles see.
    void SetFile(const std::string& name, std::vector<uint8_t> bytes);
    [[nodiscard]] bool HasFile(const std::string& name) const;
    // The file's bytes; fails the test (and returns empty) if it is missing.
    [[nodiscard]] std::vector<uint8_t> File(const std::string& name) const;
    void RemoveFile(const std::string& name);
    // Opens `name` read-only (0x8000, 0x100) as a host does before fltInfo.
    // Logged and tracked like any HostOpen (close it with HostClose), but
    // never faulted and not counted by the fault counters. -1 if missing.
    [[nodiscard]] int32_t OpenForProbe(const std::string& name);
    // Writes that would make a file longer than this stop there (disk full).
    void LimitFileSize(uint32_t bytes);

    // HostOpen: 0x0002 read and write (writes on other handles fail and
    // count as misuse), 0x0100 create when missing, 0x0200 cut to zero,
    // 0x8000 and 0x0008 nothing. Missing file without 0x0100: -1. Handles
    // count up from 3 and are never reused. Every handle has its own
    // position; reads and writes happen there (never append mode); writes
    // past the end fill the gap with zeros. HostSeek takes origins 0, 1, 2
    // and returns -1 for another origin, a bad handle or a target below 0
    // or above INT32_MAX, leaving the position as it was.

    // ---- Call log ----------------------------------------------------------
    [[nodiscard]] const std::vector<CallRecord>& Log() const;
    // The text of every record, or only of the listed calls, e.g.
    // LogText({HostCall::Close, HostCall::EndConvertProc, HostCall::Free})
    // to check a release order with ElementsAre(...).
    [[nodiscard]] std::vector<std::string> LogText(std::initializer_list<HostCall> only = {}) const;
    [[nodiscard]] std::vector<CallRecord> CallsOf(HostCall call) const;
    // Forgets the records; the fault counters keep counting.
    void ClearLog();
    // For host procedures of tests/support: appends a record with this
    // text, up to three argument values and a result.
    void LogProcedure(HostCall call, std::string text, std::initializer_list<int64_t> args,
                      int64_t result = 0);

    // ---- Fault injection ---------------------------------------------------
    // Each call adds one rule; counts are 1-based per service.
    void FailAlloc(uint32_t n);                      // nth HostAlloc returns null
    void FailAllocsAbove(uint32_t size);             // HostAlloc of more bytes returns null
                                                     // (default kDefaultMaxBlock)
    void LimitAllocTotal(uint64_t bytes);            // null when live bytes would exceed this
    void FailOpen(uint32_t n);                       // nth HostOpen returns -1
    void FailRead(uint32_t n);                       // nth HostRead returns -1
    void ShortRead(uint32_t n, uint32_t maxBytes);   // nth HostRead moves at most maxBytes
    void ShortWrite(uint32_t n, uint32_t maxBytes);  // nth HostWrite moves at most maxBytes
    // The first write that would carry the total of bytes written during the
    // TestHost's life past byte k is cut at k (a write starting at k moves
    // nothing). Once.
    void ShortWriteAtByte(uint64_t k);
    void FailSeek(uint32_t n);           // nth HostSeek returns -1
    void SeekElsewhere(uint32_t n);      // nth HostSeek lands at target + 1
    void FailCreatePalette(uint32_t n);  // nth HostCreatePalette returns null

    // The fault sweep. Fallible calls are HostAlloc, HostOpen, HostRead,
    // HostSeek, HostWrite and HostCreatePalette; each gets the next index of
    // one sequence (1-based). Run a scenario once, read FallibleCalls(), then
    // run it afresh once per index with FailFallibleCall(i, kind).
    void FailFallibleCall(uint32_t index, FaultKind kind = FaultKind::Fail);
    [[nodiscard]] uint32_t FallibleCalls() const;
    // The record of fallible call `index` (e.g. to name it in a sweep's
    // failure message), or null if it is not in the log. Valid until the
    // next logged call.
    [[nodiscard]] const CallRecord* FallibleCall(uint32_t index) const;

    // ---- Blocks ------------------------------------------------------------
    // New blocks are filled with this byte (default 0xA5): loading twice with
    // fills 0x00 and 0xFF must give the same rows. Freed blocks are
    // overwritten with 0xDD before they are released.
    void SetAllocFill(uint8_t fill);
    // Sizes of every HostAlloc, in call order, failed ones included.
    [[nodiscard]] std::vector<uint32_t> AllocSizesRequested() const;
    [[nodiscard]] std::vector<uint32_t> BlockSizes() const;  // live blocks, by number
    [[nodiscard]] uint64_t LiveBytes() const;
    [[nodiscard]] uint64_t PeakLiveBytes() const;  // the most ever live at once

    // ---- Bitmaps and palettes ----------------------------------------------
    // HostInitBitmap: Width, Height and BitsPerPixel as asked, BytesPerLine
    // = ((w * bpp + 31) / 32) * 4, zero-filled pBits owned by the test host
    // (freed by HostFreeBitmap, a new HostInitBitmap or the TestHost's end),
    // nInitError HOST_BITMAP_OK; no other field changes. Width or
    // height not positive or depth not 1, 2, 4, 8, 16, 24, 32: Height 0, no
    // storage, HOST_BITMAP_BAD_SIZE. More pixels than the limit (the
    // descriptor's nMaxPixels when set, else this) or a row of more than
    // INT32_MAX bytes: Height 0, HOST_BITMAP_TOO_LARGE.
    void SetPixelLimit(uint32_t pixels);
    // HostDefaultPalette: for 1, 2, 4 and 8 bits, entry i of the 2^bits
    // entries is blue i, green 255 - i, red 16 * bits, then 0; every other
    // byte of the 1024 is 0. Other depths: all zeros. Deliberately unlike
    // any file palette, so a test can tell the default palette apart.
    // PaletteOf: the palette behind a handle of HostCreatePalette, null if
    // the handle is not one.
    [[nodiscard]] const TestPalette* PaletteOf(HostPalette palette) const;
    [[nodiscard]] size_t PalettesCreated() const;

    // ---- Accounting --------------------------------------------------------
    [[nodiscard]] size_t LiveBlocks() const;
    [[nodiscard]] size_t OpenHandles() const;
    // Misuse seen so far: HostFree of an unknown or freed block, a call on
    // an unknown or closed handle, a write on a read-only handle, null
    // buffers, a palette deleted twice, wrong arguments to a host procedure.
    [[nodiscard]] const std::vector<std::string>& Misuse() const;
    void ReportMisuse(const std::string& what);  // for tests/support procedures
    void ClearMisuse();                          // for tests that provoke misuse on purpose
    // Success when no block is live, no handle open and no misuse was seen;
    // otherwise lists each leaked block (number, size), each open handle
    // (number, file) and each misuse. Bitmaps and palettes are the host's
    // and are not counted.
    [[nodiscard]] ReleaseReport AllReleased() const;

    struct State;  // the implementation, shared with the Host* services

  private:
    std::unique_ptr<State> state_;
    mutable size_t misuseReported_ = 0;  // misuse already listed by AllReleased
};

}  // namespace pcxflt::test
