// HostAlloc and HostFree of the test host: every block is numbered by its
// HostAlloc call, filled with a known byte, and checked when it comes back.
#include <cstdlib>
#include <cstring>

#include "pcxflt/host.h"
#include "test_host_state.h"

using pcxflt::test::BlockName;
using pcxflt::test::CurrentState;
using pcxflt::test::Fault;
using pcxflt::test::HostCall;

namespace {

// Written over a block before it is released, so that a read after
// HostFree sees a pattern rather than the old data (ASan catches it too).
constexpr uint8_t kFreedFill = 0xDD;

}  // namespace

extern "C" void* HostAlloc(uint32_t size) {
    auto& state = CurrentState("HostAlloc");
    const uint32_t number = ++state.allocCalls;
    state.sizesRequested.push_back(size);
    const Fault fault = state.faults.Next(HostCall::Alloc);
    const uint32_t fallible = state.faults.Fallible();

    bool refused = fault.type != Fault::Type::None || size > state.maxBlock;
    if (state.allocTotalLimit && state.liveBytes + size > *state.allocTotalLimit) refused = true;
    // malloc(0) may return null; a zero-byte block is still a block here.
    void* block = refused ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        std::memset(block, state.allocFill, size);
        state.freed.erase(block);
        state.blocks[block] = {number, size};
        state.liveBytes += size;
        if (state.liveBytes > state.peakBytes) state.peakBytes = state.liveBytes;
    }

    auto& record =
        state.Record(HostCall::Alloc, pcxflt::test::JoinText("HostAlloc(", size,
                                                             ") = ", BlockName(block ? number : 0),
                                                             refused ? " [fault]" : ""));
    record.arg[0] = size;
    record.result = block ? number : 0;
    record.fallibleIndex = fallible;
    record.faulted = refused;
    return block;
}

extern "C" void HostFree(void* block) {
    auto& state = CurrentState("HostFree");
    int64_t number = 0;
    if (block != nullptr) {
        if (auto live = state.blocks.find(block); live != state.blocks.end()) {
            number = live->second.number;
            std::memset(block, kFreedFill, live->second.size);
            state.liveBytes -= live->second.size;
            state.freed[block] = live->second;
            state.blocks.erase(live);
            std::free(block);
        } else if (auto gone = state.freed.find(block); gone != state.freed.end()) {
            number = gone->second.number;
            state.Misuse("HostFree of block " + BlockName(number) + ", already freed");
        } else {
            number = -1;
            state.Misuse("HostFree of a pointer that HostAlloc did not return");
        }
    }
    auto& record = state.Record(HostCall::Free, "HostFree(" + BlockName(number) + ")");
    record.arg[0] = number;
}
