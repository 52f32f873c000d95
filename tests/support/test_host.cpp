/*
 * Implements the bookkeeping side of the test host: seeded files, call log, fault rules, block and
 * palette accounting, and the final misuse check. Constructing a TestHost publishes it and its
 * State through two thread-local pointers; a host service then fetches that State with
 * CurrentState, which aborts if none is set. Calls and procedures append to one log through
 * State::Record, while misuse gathers in a separate list. A test arranges files and faults first,
 * runs its scenario, then queries the log and AllReleased, which also marks misuse as reported.
 * The destructor fails the test on misuse left unreported, and only then frees blocks and clears
 * the pointers.
 */
#include "test_host.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "test_host_state.h"

namespace pcxflt::test {

namespace {
// Counted in records, not bytes; a longer log still grows as usual.
constexpr size_t kLogReserve = 32;
// One host per thread, so that tests and fuzzers on different threads each
// see their own files, log and faults.
thread_local TestHost* current_host = nullptr;
// Set and cleared together with current_host, so either both are null or both belong to the same
// live TestHost. It lets free functions reach the State, which the class holds in a private
// member.
thread_local TestHost::State* current_state = nullptr;
}  // namespace

const char* CallName(HostCall call) {
    switch (call) {
        case HostCall::Alloc: return "HostAlloc";
        case HostCall::Free: return "HostFree";
        case HostCall::Open: return "HostOpen";
        case HostCall::Close: return "HostClose";
        case HostCall::Read: return "HostRead";
        case HostCall::Seek: return "HostSeek";
        case HostCall::Write: return "HostWrite";
        case HostCall::InitBitmap: return "HostInitBitmap";
        case HostCall::FreeBitmap: return "HostFreeBitmap";
        case HostCall::DefaultPalette: return "HostDefaultPalette";
        case HostCall::CreatePalette: return "HostCreatePalette";
        case HostCall::DeletePalette: return "HostDeletePalette";
        case HostCall::PaletteCount: return "HostPaletteCount";
        case HostCall::PaletteTable: return "HostPaletteTable";
        case HostCall::LoadCallback: return "Callback";
        case HostCall::BeginConvertProc: return "BeginConvertProc";
        case HostCall::ConvertRowsProc: return "ConvertRowsProc";
        case HostCall::EndConvertProc: return "EndConvertProc";
        case HostCall::InfoProc: return "InfoProc";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point at a newly added call.
    return "?";
}

void PrintTo(const CallRecord& record, std::ostream* out) {
    *out << record.text;
}
void PrintTo(HostCall call, std::ostream* out) {
    *out << CallName(call);
}

std::string BlockName(int64_t number) {
    if (number == 0) return "null";
    // Free logs -1 for a block the host does not know.
    if (number < 0) return "unknown";
    return std::string("#") + std::to_string(number);
}

std::string Hex(int64_t value) {
    // "0x", at most 16 digits and the terminator need 19 bytes. A negative value prints as its
    // 64-bit two's complement, so -1 gives 0xFFFFFFFFFFFFFFFF.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Without pcxtest_gtest there is no running test to tell.
__attribute__((weak)) bool ReportToRunningTest(const std::string& /*message*/) {
    return false;
}

void FailTest(const std::string& message) {
    // When a running test takes the message, control returns to the caller, which must still be
    // able to carry on; File() for example goes on to return an empty vector.
    if (ReportToRunningTest(message)) return;
    std::fprintf(stderr, "pcxtest_host: %s\n", message.c_str());
    std::abort();
}

TestHost::State& CurrentState(const char* service) {
    if (current_state == nullptr) {
        std::fprintf(stderr,
                     "pcxtest_host: %s called on a thread without a TestHost; create a "
                     "pcxflt::test::TestHost in the test first\n",
                     service);
        std::abort();
    }
    return *current_state;
}

// ---- State helpers -------------------------------------------------------

CallRecord& TestHost::State::Record(HostCall call, std::string text) {
    // Room for a short scenario's log from the start, rather than regrowing
    // it (and moving every record) at the first few calls.
    if (log.capacity() == 0) log.reserve(kLogReserve);
    // The reference holds only until the next Record or ClearLog, since growth moves the records.
    // Callers fill in arguments and result straight away.
    CallRecord& record = log.emplace_back();
    record.call = call;
    record.text = std::move(text);
    return record;
}

OpenFile* TestHost::State::Handle(int32_t handle, const char* service) {
    auto it = handles.find(handle);
    if (it == handles.end()) {
        Misuse(std::string(service) + " on unknown handle " + std::to_string(handle));
        return nullptr;
    }
    // Closed handles stay in the map, so a use after close can be told from a number never handed
    // out, and the message can name the file.
    if (!it->second.open) {
        Misuse(std::string(service) + " on closed handle " + std::to_string(handle) + " (\"" +
               it->second.name + "\")");
        return nullptr;
    }
    return &it->second;
}

HostPaletteObject* TestHost::State::Palette(HostPalette handle) {
    for (auto& object : palettes) {
        // The handle is only compared, never dereferenced, so a stray pointer is merely not found.
        // Palettes already deleted are still found.
        if (object.get() == handle) return object.get();
    }
    return nullptr;
}

std::string TestHost::State::PaletteName(HostPalette handle) {
    if (handle == nullptr) return "null";
    HostPaletteObject* object = Palette(handle);
    return object ? std::string("P") + std::to_string(object->palette.number) : "unknown";
}

void TestHost::State::DeletePalette(HostPalette handle, const char* service) {
    if (handle == nullptr) return;
    HostPaletteObject* object = Palette(handle);
    if (object == nullptr) {
        Misuse(std::string(service) + " of an unknown palette handle");
    } else if (object->palette.deleted) {
        Misuse(std::string(service) + " of palette P" + std::to_string(object->palette.number) +
               ", already deleted");
    } else {
        // Only marked: the object stays in the list, which keeps its number for the log, lets
        // PaletteOf inspect it and lets a second deletion be recognised.
        object->palette.deleted = true;
    }
}

// ---- Life ------------------------------------------------------------------

TestHost::TestHost() : state_(std::make_unique<State>()) {
    if (current_host != nullptr) {
        std::fprintf(stderr, "pcxtest_host: a second TestHost on one thread; use one per test\n");
        std::abort();
    }
    current_host = this;
    current_state = state_.get();
}

TestHost::~TestHost() {
    // misuseReported_ is how many entries AllReleased has already listed. With three entries and
    // two reported, only the third is named here.
    if (size_t unseen = state_->misuse.size() - misuseReported_; unseen > 0) {
        std::string list;
        for (size_t i = misuseReported_; i < state_->misuse.size(); ++i) {
            list += "\n  " + state_->misuse[i];
        }
        FailTest("host misuse that no AllReleased() reported:" + list);
    }
    // Blocks still in the map are those the code under test never freed. Files, palettes and
    // bitmap storage go with the State itself, after this body.
    for (auto& [address, block] : state_->blocks) std::free(const_cast<void*>(address));
    current_host = nullptr;
    current_state = nullptr;
}

TestHost* TestHost::Current() {
    return current_host;
}

// ---- Files -------------------------------------------------------------------

void TestHost::SetFile(const std::string& name, std::vector<uint8_t> bytes) {
    // A new name yields a null pointer here. For an existing file the bytes are replaced behind
    // the same pointer, because open handles share it; a new pointer would leave them on the old
    // bytes.
    auto& file = state_->files[name];
    if (file) {
        *file = std::move(bytes);
    } else {
        file = std::make_shared<Bytes>(std::move(bytes));
    }
}

bool TestHost::HasFile(const std::string& name) const {
    return state_->files.count(name) != 0;
}

std::vector<uint8_t> TestHost::File(const std::string& name) const {
    auto it = state_->files.find(name);
    if (it == state_->files.end()) {
        FailTest("the test host has no file \"" + name + "\"");
        return {};
    }
    return *it->second;
}

void TestHost::RemoveFile(const std::string& name) {
    // Drops only the table's reference. A later SetFile of the same name makes fresh storage, so
    // handles opened before the removal keep the old bytes.
    state_->files.erase(name);
}

int32_t TestHost::OpenForProbe(const std::string& name) {
    return OpenIn(*state_, name.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ, false);
}

void TestHost::LimitFileSize(uint32_t bytes) {
    state_->maxFileSize = bytes;
}

// ---- Log -------------------------------------------------------------------------

const std::vector<CallRecord>& TestHost::Log() const {
    return state_->log;
}

std::vector<std::string> TestHost::LogText(std::initializer_list<HostCall> only) const {
    std::vector<std::string> text;
    for (const CallRecord& record : state_->log) {
        bool wanted = only.size() == 0;
        for (HostCall call : only) wanted = wanted || call == record.call;
        if (wanted) text.push_back(record.text);
    }
    return text;
}

std::vector<CallRecord> TestHost::CallsOf(HostCall call) const {
    std::vector<CallRecord> calls;
    for (const CallRecord& record : state_->log) {
        if (record.call == call) calls.push_back(record);
    }
    return calls;
}

void TestHost::ClearLog() {
    state_->log.clear();
}

void TestHost::LogProcedure(HostCall call, std::string text, std::initializer_list<int64_t> args,
                            int64_t result) {
    CallRecord& record = state_->Record(call, std::move(text));
    size_t i = 0;
    for (int64_t value : args) {
        // Values past the third are dropped, and places not supplied stay 0.
        if (i < 3) record.arg[i++] = value;
    }
    record.result = result;
}

// ---- Faults ----------------------------------------------------------------------

void TestHost::FailAlloc(uint32_t n) {
    state_->faults.Add(HostCall::Alloc, n, {Fault::Type::Fail});
}
void TestHost::FailAllocsAbove(uint32_t size) {
    state_->maxBlock = size;
}
void TestHost::LimitAllocTotal(uint64_t bytes) {
    // Being optional, a limit of 0 differs from no limit at all.
    state_->allocTotalLimit = bytes;
}
void TestHost::FailOpen(uint32_t n) {
    state_->faults.Add(HostCall::Open, n, {Fault::Type::Fail});
}
void TestHost::FailRead(uint32_t n) {
    state_->faults.Add(HostCall::Read, n, {Fault::Type::Fail});
}
void TestHost::ShortRead(uint32_t n, uint32_t maxBytes) {
    state_->faults.Add(HostCall::Read, n, {Fault::Type::Short, maxBytes});
}
void TestHost::ShortWrite(uint32_t n, uint32_t maxBytes) {
    state_->faults.Add(HostCall::Write, n, {Fault::Type::Short, maxBytes});
}
void TestHost::ShortWriteAtByte(uint64_t k) {
    // Measured from the host's creation, not from this call: with 100 bytes already written, a k
    // of 120 leaves room for 20 more. A second call replaces the first.
    state_->cutWriteAt = k;
}
void TestHost::FailSeek(uint32_t n) {
    state_->faults.Add(HostCall::Seek, n, {Fault::Type::Fail});
}
void TestHost::SeekElsewhere(uint32_t n) {
    state_->faults.Add(HostCall::Seek, n, {Fault::Type::Elsewhere});
}
void TestHost::FailCreatePalette(uint32_t n) {
    state_->faults.Add(HostCall::CreatePalette, n, {Fault::Type::Fail});
}

void TestHost::FailFallibleCall(uint32_t index, FaultKind kind) {
    state_->faults.AddFallible(index, kind);
}

uint32_t TestHost::FallibleCalls() const {
    return state_->faults.Fallible();
}

const CallRecord* TestHost::FallibleCall(uint32_t index) const {
    for (const CallRecord& record : state_->log) {
        // Pass 1 or more: 0 marks records that are not fallible, so it would match the first of
        // those.
        if (record.fallibleIndex == index) return &record;
    }
    return nullptr;
}

// ---- Blocks ----------------------------------------------------------------------

void TestHost::SetAllocFill(uint8_t fill) {
    state_->allocFill = fill;
}

std::vector<uint32_t> TestHost::AllocSizesRequested() const {
    return state_->sizesRequested;
}

std::vector<uint32_t> TestHost::BlockSizes() const {
    // The block map is ordered by address, which varies between runs. Keying by number puts block
    // #1 before #3 wherever they lie.
    std::map<uint32_t, uint32_t> byNumber;
    for (const auto& [address, block] : state_->blocks) byNumber[block.number] = block.size;
    std::vector<uint32_t> sizes;
    for (const auto& [number, size] : byNumber) sizes.push_back(size);
    return sizes;
}

uint64_t TestHost::LiveBytes() const {
    return state_->liveBytes;
}
uint64_t TestHost::PeakLiveBytes() const {
    return state_->peakBytes;
}

// ---- Bitmaps and palettes ----------------------------------------------------------

void TestHost::SetPixelLimit(uint32_t pixels) {
    state_->pixelLimit = pixels;
}

const TestPalette* TestHost::PaletteOf(HostPalette palette) const {
    HostPaletteObject* object = state_->Palette(palette);
    // The pointer survives the creation of further palettes, since the list holds each object
    // through its own unique_ptr.
    return object ? &object->palette : nullptr;
}

size_t TestHost::PalettesCreated() const {
    return state_->palettes.size();
}

// ---- Accounting --------------------------------------------------------------------

size_t TestHost::LiveBlocks() const {
    return state_->blocks.size();
}

size_t TestHost::OpenHandles() const {
    size_t open = 0;
    // Closed handles are still in the map, so its size would count too many.
    for (const auto& [handle, file] : state_->handles) open += file.open ? 1 : 0;
    return open;
}

const std::vector<std::string>& TestHost::Misuse() const {
    return state_->misuse;
}
void TestHost::ReportMisuse(const std::string& what) {
    state_->Misuse(what);
}
void TestHost::ClearMisuse() {
    state_->misuse.clear();
    // Must be reset with the list: a count of 2 beside an empty list would make the destructor's
    // unsigned subtraction wrap to a huge number.
    misuseReported_ = 0;
}

std::string ReleaseReport::message() const {
    return held_.empty() ? std::string() : "the test host still holds:" + held_;
}

ReleaseReport TestHost::AllReleased() const {
    std::map<uint32_t, uint32_t> leaked;  // by number, so the list reads in order
    for (const auto& [address, block] : state_->blocks) leaked[block.number] = block.size;
    std::string list;
    for (const auto& [number, size] : leaked) {
        list +=
            "\n  block " + BlockName(number) + " (" + std::to_string(size) + " bytes) not freed";
    }
    for (const auto& [handle, file] : state_->handles) {
        if (file.open) {
            list += "\n  handle " + std::to_string(handle) + " (\"" + file.name + "\") not closed";
        }
    }
    // Lists the whole misuse list each time, not just what is new, so after one misuse each later
    // report fails too until ClearMisuse.
    for (const std::string& what : state_->misuse) list += "\n  misuse: " + what;
    // Counts as reported even if the caller ignores the result; the member is mutable because this
    // method is const.
    misuseReported_ = state_->misuse.size();
    return ReleaseReport(list);
}

}  // namespace pcxflt::test
