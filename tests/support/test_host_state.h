// The inside of a TestHost, shared by test_host.cpp and the files that
// implement the Host* services (host_memory.cpp, host_files.cpp,
// host_bitmaps.cpp). Not for tests: they use test_host.h.
#pragma once

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fault_plan.h"
#include "test_host.h"

// The palette objects behind HostPalette handles (opaque to the filter).
struct HostPaletteObject {
    pcxflt::test::TestPalette palette;
};

namespace pcxflt::test {

using Bytes = std::vector<uint8_t>;

struct Block {
    uint32_t number = 0;
    uint32_t size = 0;
};

struct OpenFile {
    std::string name;
    std::shared_ptr<Bytes> data;  // shared with the file table, kept if removed
    int64_t position = 0;
    bool writable = false;
    bool open = true;
};

struct TestHost::State {
    // Files and handles.
    std::map<std::string, std::shared_ptr<Bytes>> files;
    std::map<int32_t, OpenFile> handles;  // closed handles stay, marked closed
    int32_t nextHandle = 3;
    uint32_t maxFileSize = kDefaultMaxFileSize;
    uint64_t bytesWritten = 0;
    std::optional<uint64_t> cutWriteAt;  // ShortWriteAtByte, until used

    // Blocks.
    std::map<const void*, Block> blocks;
    std::map<const void*, Block> freed;  // until the address comes back from malloc
    uint32_t allocCalls = 0;
    std::vector<uint32_t> sizesRequested;
    uint64_t liveBytes = 0;
    uint64_t peakBytes = 0;
    uint8_t allocFill = kDefaultAllocFill;
    uint32_t maxBlock = kDefaultMaxBlock;
    std::optional<uint64_t> allocTotalLimit;

    // Bitmaps and palettes.
    std::map<const uint8_t*, Bytes> bitmapStorage;
    std::vector<std::unique_ptr<HostPaletteObject>> palettes;
    uint32_t pixelLimit = kDefaultPixelLimit;

    // Log, faults, misuse.
    std::vector<CallRecord> log;
    FaultPlan faults;
    std::vector<std::string> misuse;

    // Records a call. `text` is the call without its result.
    CallRecord& Record(HostCall call, std::string text);
    void Misuse(std::string what) { misuse.push_back(std::move(what)); }

    // The open handle, or null after recording misuse by `service`.
    OpenFile* Handle(int32_t handle, const char* service);
    // The palette object behind a handle, or null (not recorded as misuse).
    HostPaletteObject* Palette(HostPalette handle);
    [[nodiscard]] std::string PaletteName(HostPalette handle);
    void DeletePalette(HostPalette handle, const char* service);
};

// HostOpen's work; `faultable` is false for the host's own probe open.
int32_t OpenIn(TestHost::State& state, const char* name, uint32_t flags, uint32_t permission,
               bool faultable);

// The calling thread's host state; aborts with a message naming `service`
// when the thread has no TestHost.
TestHost::State& CurrentState(const char* service);

// Fails the running test with `message`; outside a GoogleTest test (a fuzz
// target) prints it and aborts, so that the fuzzer stops on it.
void FailTest(const std::string& message);
// Hands a failure to the running GoogleTest test and returns true; false
// when no test is running. pcxtest_gtest defines it; the test host's own
// weak definition always returns false.
bool ReportToRunningTest(const std::string& message);

// A log text from its pieces (strings and integers), built in one block.
// Every host call and every row makes a text; a chain of operator+ pieces
// regrew the string two or three times a call, and under AddressSanitizer
// those allocations were a large part of a fuzz input's time.
inline void AppendPiece(std::string& text, std::string_view piece) {
    text.append(piece);
}
template <class Integer>
requires std::is_integral_v<Integer>
void AppendPiece(std::string& text, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}
template <class... Pieces>
[[nodiscard]] std::string JoinText(const Pieces&... pieces) {
    std::string text;
    text.reserve(64);
    (AppendPiece(text, pieces), ...);
    return text;
}

// "#3" for block numbers, "P2" for palettes, "null" for 0.
std::string BlockName(int64_t number);
std::string Hex(int64_t value);

}  // namespace pcxflt::test
