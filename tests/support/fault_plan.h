// Which host calls the test host makes fail: per-service rules ("the third
// HostRead") and one rule over the sequence of all fallible calls (the sweep).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "test_host.h"

namespace pcxflt::test {

struct Fault {
    enum class Type {
        None,
        Fail,       // null or -1
        Short,      // move at most maxBytes
        ShortHalf,  // move half the bytes asked for
        Elsewhere,  // seek one byte past the target
    };
    Type type = Type::None;
    uint32_t maxBytes = 0;
};

class FaultPlan {
  public:
    // Counts the call and returns the fault planned for it. Only the calls
    // of IsFallible count; others always get no fault.
    Fault Next(HostCall call);

    void Add(HostCall call, uint32_t n, Fault fault);
    void AddFallible(uint32_t index, FaultKind kind);

    [[nodiscard]] static bool IsFallible(HostCall call);
    [[nodiscard]] uint32_t Fallible() const { return fallible_; }

  private:
    std::map<HostCall, uint32_t> counts_;
    std::map<std::pair<HostCall, uint32_t>, Fault> rules_;
    std::map<uint32_t, FaultKind> sweep_;
    uint32_t fallible_ = 0;
};

}  // namespace pcxflt::test
