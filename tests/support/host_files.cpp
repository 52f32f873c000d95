// HostOpen, HostClose, HostRead, HostSeek and HostWrite of the test host:
// files are byte vectors, every handle has its own position, and every call
// is logged and may be made to fail.
#include <algorithm>
#include <cstring>

#include "pcxflt/host.h"
#include "test_host_state.h"

using pcxflt::test::Bytes;
using pcxflt::test::CallRecord;
using pcxflt::test::CurrentState;
using pcxflt::test::Fault;
using pcxflt::test::Hex;
using pcxflt::test::HostCall;
using pcxflt::test::OpenFile;

namespace {

constexpr int64_t kMaxPosition = INT32_MAX;  // positions are 32-bit signed

// The byte count a transfer may move after the planned fault.
uint32_t Allowed(const Fault& fault, uint32_t count) {
    // Short never raises the count: a limit of 10 leaves a request for 4 at 4. ShortHalf rounds
    // down, so 7 becomes 3 and 1 becomes 0. Fail is not handled here, so callers must test for it
    // before they ask.
    switch (fault.type) {
        case Fault::Type::Short: return std::min(count, fault.maxBytes);
        case Fault::Type::ShortHalf: return count / 2;
        default: return count;
    }
}

// Logs a read or a write. The faulted flag is passed in rather than taken from the plan because
// HostWrite can also be cut short by cutWriteAt. The record is returned so that the caller can add
// the starting position.
CallRecord& RecordTransfer(pcxflt::test::TestHost::State& state, HostCall call, int32_t handle,
                           const OpenFile* file, uint32_t count, int64_t result, bool faulted) {
    CallRecord& record = state.Record(
        call, pcxflt::test::JoinText(pcxflt::test::CallName(call), "(", handle, ", ", count,
                                     ") = ", result, faulted ? " [fault]" : ""));
    if (file) record.fileName = file->name;
    record.arg[0] = handle;
    record.arg[1] = count;
    record.result = result;
    record.fallibleIndex = state.faults.Fallible();
    record.faulted = faulted;
    return record;
}

}  // namespace

namespace pcxflt::test {

int32_t OpenIn(TestHost::State& state, const char* name, uint32_t flags, uint32_t permission,
               bool faultable) {
    // With faultable false the plan is not asked, so such an open neither fails by plan nor shifts
    // the numbering of the calls that do count. Its fallibleIndex is logged as 0.
    const Fault fault = faultable ? state.faults.Next(HostCall::Open) : Fault{};
    const bool faulted = fault.type != Fault::Type::None;
    int32_t handle = -1;
    if (name != nullptr && !faulted) {
        auto it = state.files.find(name);
        // Only a missing file is created. An existing one is opened with its contents, with or
        // without the create flag, and a missing one without the flag leaves the handle at -1.
        if (it == state.files.end() && (flags & HOST_OPEN_CREATE) != 0) {
            it = state.files.emplace(name, std::make_shared<Bytes>()).first;
        }
        if (it != state.files.end()) {
            // Empties the bytes that all handles on this file share, so one opened earlier sees
            // the file shrink as well.
            if ((flags & HOST_OPEN_TRUNCATE) != 0) it->second->clear();
            // Each successful open takes the next number, so a stale handle is not mistaken for a
            // newer one.
            handle = state.nextHandle++;
            OpenFile& file = state.handles[handle];
            file.name = name;
            // The bytes are shared and not copied: a write through one handle is seen by reads
            // through another, while each keeps its own position.
            file.data = it->second;
            file.writable = (flags & HOST_OPEN_READWRITE) != 0;
        }
    }
    // A null name is logged as null without quotes, which tells it from a file that is really
    // called "null".
    const std::string_view quote = name ? "\"" : "";
    CallRecord& record = state.Record(
        HostCall::Open,
        JoinText("HostOpen(", quote, name ? std::string_view(name) : "null", quote, ", ",
                 Hex(flags), ", ", Hex(permission), ") = ", handle, faulted ? " [fault]" : ""));
    record.fileName = name ? name : "";
    record.arg[0] = flags;
    record.arg[1] = permission;
    record.result = handle;
    record.fallibleIndex = faultable ? state.faults.Fallible() : 0;
    record.faulted = faulted;
    return handle;
}

}  // namespace pcxflt::test

extern "C" int32_t HostOpen(const char* name, uint32_t flags, uint32_t permission) {
    return pcxflt::test::OpenIn(CurrentState("HostOpen"), name, flags, permission, true);
}

extern "C" void HostClose(int32_t handle) {
    auto& state = CurrentState("HostClose");
    OpenFile* file = state.Handle(handle, "HostClose");
    // The entry is marked closed and left in the table, so its name is still at hand for the log
    // record.
    if (file) file->open = false;
    CallRecord& record = state.Record(HostCall::Close, "HostClose(" + std::to_string(handle) + ")");
    if (file) record.fileName = file->name;
    record.arg[0] = handle;
}

extern "C" int32_t HostRead(int32_t handle, void* buffer, uint32_t count) {
    auto& state = CurrentState("HostRead");
    // Asked before the handle is checked, so a read on a bad handle still counts in the plan's
    // numbering.
    const Fault fault = state.faults.Next(HostCall::Read);
    OpenFile* file = state.Handle(handle, "HostRead");
    // The result is a signed 32-bit count, so a larger request is capped to what it can express.
    // The log shows the uncapped count.
    const uint32_t asked = std::min<uint32_t>(count, INT32_MAX);
    const int64_t before = file ? file->position : -1;
    int64_t result = -1;
    // A null buffer is accepted when no bytes are asked for.
    if (file && asked > 0 && buffer == nullptr) {
        state.Misuse("HostRead into a null buffer");
    } else if (file && fault.type != Fault::Type::Fail) {
        const int64_t size = static_cast<int64_t>(file->data->size());
        // A seek may leave the position past the end, where the difference is negative. It is
        // raised to 0 so that the read reports end of file.
        const int64_t available = std::max<int64_t>(0, size - file->position);
        // The smaller of what the fault allows and what is left: at position 90 of 100 bytes, a
        // request for 20 moves 10, or 4 under a Short fault of 4 bytes.
        const int64_t moved = std::min<int64_t>(Allowed(fault, asked), available);
        if (moved > 0) {
            std::memcpy(buffer, file->data->data() + file->position, static_cast<size_t>(moved));
        }
        file->position += moved;
        // End of file gives 0, while -1 is kept for a failed call.
        result = moved;
    }
    RecordTransfer(state, HostCall::Read, handle, file, count, result,
                   fault.type != Fault::Type::None)
        .position = before;
    return static_cast<int32_t>(result);
}

extern "C" int32_t HostWrite(int32_t handle, const void* buffer, uint32_t count) {
    auto& state = CurrentState("HostWrite");
    const Fault fault = state.faults.Next(HostCall::Write);
    OpenFile* file = state.Handle(handle, "HostWrite");
    const uint32_t asked = std::min<uint32_t>(count, INT32_MAX);
    const int64_t before = file ? file->position : -1;
    bool faulted = fault.type != Fault::Type::None;
    int64_t result = -1;
    if (file && !file->writable) {
        state.Misuse("HostWrite on read-only handle " + std::to_string(handle) + " (\"" +
                     file->name + "\")");
    } else if (file && asked > 0 && buffer == nullptr) {
        state.Misuse("HostWrite from a null buffer");
    } else if (file && fault.type != Fault::Type::Fail) {
        int64_t moved = Allowed(fault, asked);
        // The cut counts bytes written to all files together. With a cut at 100 and 90 bytes
        // written, a write of 20 moves 10. A write that ends exactly at 100 goes through whole,
        // and the next one that asks for bytes moves none.
        if (state.cutWriteAt &&
            state.bytesWritten + static_cast<uint64_t>(moved) > *state.cutWriteAt) {
            moved = static_cast<int64_t>(*state.cutWriteAt - state.bytesWritten);
            // The cut works once; later writes are whole again.
            state.cutWriteAt.reset();
            faulted = true;
        }
        // A full disk: the file stops growing at its size limit.
        const int64_t limit = std::min<int64_t>(state.maxFileSize, kMaxPosition);
        // With a limit of 1000 and the position at 990, a write of 20 moves 10. A position beyond
        // the limit makes the difference negative, which becomes 0. The caller sees a short count
        // and not -1, and the log does not mark it as a fault.
        moved = std::max<int64_t>(0, std::min(moved, limit - file->position));
        // A write that moves nothing does not lengthen the file, even with the position past its
        // end.
        if (moved > 0) {
            Bytes& data = *file->data;
            const auto end = static_cast<size_t>(file->position + moved);
            // Growing comes before data.data() is read for the copy, since a resize may move the
            // buffer. With 10 bytes in the file, a write of 5 at position 15 makes it 20 long.
            if (end > data.size()) data.resize(end, 0);  // a gap after the end reads as zeros
            std::memcpy(data.data() + file->position, buffer, static_cast<size_t>(moved));
        }
        file->position += moved;
        // Counts what was really moved, because the next check against cutWriteAt builds on it.
        state.bytesWritten += static_cast<uint64_t>(moved);
        result = moved;
    }
    RecordTransfer(state, HostCall::Write, handle, file, count, result, faulted).position = before;
    return static_cast<int32_t>(result);
}

extern "C" int32_t HostSeek(int32_t handle, int32_t offset, int32_t origin) {
    auto& state = CurrentState("HostSeek");
    const Fault fault = state.faults.Next(HostCall::Seek);
    OpenFile* file = state.Handle(handle, "HostSeek");
    int64_t result = -1;
    if (file) {
        // An origin other than 0, 1 or 2 leaves this at -1, which fails the range check below. The
        // sums are done in 64 bits so that position plus offset cannot wrap.
        int64_t target = -1;
        switch (origin) {
            case 0: target = offset; break;
            case 1: target = file->position + offset; break;
            case 2: target = static_cast<int64_t>(file->data->size()) + offset; break;
            default: break;
        }
        // The seek succeeds but lands one byte off, at 129 for a target of 128. The returned
        // position is the shifted one, so a caller that compares it with its target can notice.
        if (fault.type == Fault::Type::Elsewhere && target >= 0) ++target;
        // A target past the end of the file is accepted: a read there gives 0 bytes and a write
        // fills the gap. A refused seek leaves the position as it was.
        if (target >= 0 && target <= kMaxPosition && fault.type != Fault::Type::Fail) {
            file->position = target;
            result = target;
        }
    }
    CallRecord& record = state.Record(
        HostCall::Seek,
        pcxflt::test::JoinText("HostSeek(", handle, ", ", offset, ", ", origin, ") = ", result,
                               fault.type != Fault::Type::None ? " [fault]" : ""));
    if (file) record.fileName = file->name;
    record.arg[0] = handle;
    record.arg[1] = offset;
    record.arg[2] = origin;
    record.result = result;
    record.fallibleIndex = state.faults.Fallible();
    record.faulted = fault.type != Fault::Type::None;
    return static_cast<int32_t>(result);
}
