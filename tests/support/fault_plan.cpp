/*
 * Decides for each host call whether it fails: a rule for its place among all fallible calls comes
 * first, then one for its place among calls of the same kind, and otherwise it gets no fault.
 */
#include "fault_plan.h"

namespace pcxflt::test {

bool FaultPlan::IsFallible(HostCall call) {
    switch (call) {
        case HostCall::Alloc:
        case HostCall::Open:
        case HostCall::Read:
        case HostCall::Seek:
        case HostCall::Write:
        case HostCall::CreatePalette: return true;
        default: return false;
    }
}

// The sweep's failure for a call: reads and writes come back short, seeks
// land elsewhere, the rest fail outright.
static Fault SweepFault(HostCall call, FaultKind kind) {
    if (kind == FaultKind::Short) {
        if (call == HostCall::Read || call == HostCall::Write) return {Fault::Type::ShortHalf, 0};
        if (call == HostCall::Seek) return {Fault::Type::Elsewhere, 0};
    }
    return {Fault::Type::Fail, 0};
}

Fault FaultPlan::Next(HostCall call) {
    if (!IsFallible(call)) return {};
    // Both counts start at 1 and advance before any rule is looked up, so a call the sweep makes
    // fail still moves its own service's count. An Open followed by two Reads leaves Read at 2 and
    // the overall index at 3.
    const uint32_t n = ++counts_[call];
    const uint32_t index = ++fallible_;
    if (auto sweep = sweep_.find(index); sweep != sweep_.end()) {
        return SweepFault(call, sweep->second);
    }
    if (auto rule = rules_.find({call, n}); rule != rules_.end()) return rule->second;
    return {};
}

void FaultPlan::Add(HostCall call, uint32_t n, Fault fault) {
    rules_[{call, n}] = fault;
}

void FaultPlan::AddFallible(uint32_t index, FaultKind kind) {
    sweep_[index] = kind;
}

}  // namespace pcxflt::test
