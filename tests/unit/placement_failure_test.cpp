// Guards what a failing host call during page placement leaves behind: the
// status, the release of both blocks, and a file in one of the documented
// states (unchanged, partly moved, moved and partly zeroed, directory partly
// or wholly rewritten), never anything worse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "placement_files.h"
#include "support/scripted_conversion.h"
#include "support/status_check.h"

namespace pcxflt::test {
namespace {

using ::testing::ElementsAre;

constexpr uint32_t kBlock = 4100;
constexpr uint32_t kShiftPlain = 4100;  // a plain file's data moves from 0 to 4100

// The plain file once it is a DCX file, before the new page is written.
Bytes PlainAsDcx() {
    return DcxBuilder().Entries({4100, 14100}).Page(Plain10000()).Build();
}

// ---- The copy buffer under memory pressure -------------------------------

struct PressureCase {
    const char* name;
    uint64_t spareBytes;  // memory left once the directory block is taken
    uint32_t buffer;      // the copy buffer placement gets, 0 for none
};

class CopyBufferTest : public ::testing::TestWithParam<PressureCase> {};

TEST_P(CopyBufferTest, ShrinksByOneKilobyteAndStillMovesEverything) {
    const PressureCase& c = GetParam();
    TestHost host;
    ScriptedInfo info;
    host.SetFile(kPlacedFile, Plain10000());
    host.LimitAllocTotal(kBlock + c.spareBytes);
    SaveRequest request = PlacementRequest(0, 2);
    info.Attach(request);

    const int32_t status = PlaceAndWrite(request, NewPage());

    // 32 KiB first, then 1 KiB less after each refusal, down to 1 KiB.
    std::vector<uint32_t> tries = {kBlock};
    for (uint32_t size = 32768; size >= 1024 && size >= c.buffer; size -= 1024) {
        tries.push_back(size);
    }
    EXPECT_EQ(host.AllocSizesRequested(), tries);
    if (c.buffer == 0) {
        EXPECT_STATUS(status, ERR_NO_MEMORY);
        EXPECT_EQ(tries.size(), 33u);
        EXPECT_TRUE(SameBytes(host.File(kPlacedFile), Plain10000()));
        EXPECT_TRUE(host.CallsOf(HostCall::Write).empty());
    } else {
        ASSERT_STATUS(status, STATUS_OK);
        Bytes expected = PlainAsDcx();
        expected.insert(expected.end(), NewPage().begin(), NewPage().end());
        EXPECT_TRUE(SameBytes(host.File(kPlacedFile), expected));
        // Every read but the directory's moves one piece of at most the buffer.
        const std::vector<CallRecord> reads = host.CallsOf(HostCall::Read);
        EXPECT_EQ(reads.size(), 1 + (10000 + c.buffer - 1) / c.buffer);
        for (size_t i = 1; i < reads.size(); ++i) EXPECT_LE(reads[i].arg[1], c.buffer);
    }
    EXPECT_TRUE(host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Placement, CopyBufferTest,
                         ::testing::Values(PressureCase{"Plenty", 1u << 20, 32768},
                                           PressureCase{"Almost32K", 32767, 31744},
                                           PressureCase{"Five", 5000, 4096},
                                           PressureCase{"OneKilobyte", 1024, 1024},
                                           PressureCase{"LessThanOneKilobyte", 1023, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- One failure at a time, in the move and the zero fill ----------------

// What a failed placement left of the plain 10 000-byte file.
enum class Left {
    Unchanged,         // byte for byte as before
    PartlyMoved,       // new length; data from `amount` on moved up, the rest in place
    Zeroed,            // data moved whole; the first `amount` bytes of the gap zeroed
    DirectoryPartial,  // moved, gap zeroed, `amount` bytes of the new directory written
};

struct FaultCase {
    const char* name;
    void (*inject)(TestHost&);
    int32_t status;
    Left left;
    uint32_t amount;
    bool copyBuffer;  // a copy buffer was allocated (and must be freed first)
};

// The plain file moves through a 4 KiB buffer: pieces [5904, 10000),
// [1808, 5904) and [0, 1808). Seeks: 1 directory, 2 length, 3 file end,
// 4 extend, 5-10 source and destination of each piece, 11 zero fill,
// 12 directory write, 13 end of file. Reads: 1 directory, 2-4 pieces.
// Writes: 1 extend, 2-4 pieces, 5-6 zero fill (4096 + 4), 7 directory.
const FaultCase kFaults[] = {
    {"DirectorySeekFails", [](TestHost& h) { h.FailSeek(1); }, ERR_FILE_SEEK, Left::Unchanged, 0,
     false},
    {"DirectoryReadShort", [](TestHost& h) { h.ShortRead(1, 100); }, ERR_FILE_READ, Left::Unchanged,
     0, false},
    {"LengthSeekFails", [](TestHost& h) { h.FailSeek(2); }, ERR_FILE_SEEK, Left::Unchanged, 0,
     false},
    {"FileEndSeekElsewhere", [](TestHost& h) { h.SeekElsewhere(3); }, ERR_FILE_SEEK,
     Left::Unchanged, 0, true},
    {"ExtendSeekFails", [](TestHost& h) { h.FailSeek(4); }, ERR_FILE_SEEK, Left::Unchanged, 0,
     true},
    {"ExtendSeekElsewhere", [](TestHost& h) { h.SeekElsewhere(4); }, ERR_FILE_SEEK, Left::Unchanged,
     0, true},
    {"ExtendWriteShort", [](TestHost& h) { h.ShortWrite(1, 0); }, ERR_FILE_WRITE, Left::Unchanged,
     0, true},
    {"FirstSourceSeekFails", [](TestHost& h) { h.FailSeek(5); }, ERR_FILE_SEEK, Left::PartlyMoved,
     10000, true},
    {"FirstReadShort", [](TestHost& h) { h.ShortRead(2, 4095); }, ERR_FILE_READ, Left::PartlyMoved,
     10000, true},
    {"FirstDestinationSeekElsewhere", [](TestHost& h) { h.SeekElsewhere(6); }, ERR_FILE_SEEK,
     Left::PartlyMoved, 10000, true},
    {"FirstWriteShort", [](TestHost& h) { h.ShortWrite(2, 100); }, ERR_FILE_WRITE,
     Left::PartlyMoved, 10000, true},
    {"SecondReadFails", [](TestHost& h) { h.FailRead(3); }, ERR_FILE_READ, Left::PartlyMoved, 5904,
     true},
    {"SecondWriteShort", [](TestHost& h) { h.ShortWrite(3, 10); }, ERR_FILE_WRITE,
     Left::PartlyMoved, 5904, true},
    {"LastSourceSeekElsewhere", [](TestHost& h) { h.SeekElsewhere(9); }, ERR_FILE_SEEK,
     Left::PartlyMoved, 1808, true},
    {"LastReadShort", [](TestHost& h) { h.ShortRead(4, 1807); }, ERR_FILE_READ, Left::PartlyMoved,
     1808, true},
    {"LastWriteShort", [](TestHost& h) { h.ShortWrite(4, 0); }, ERR_FILE_WRITE, Left::PartlyMoved,
     1808, true},
    {"ZeroFillSeekFails", [](TestHost& h) { h.FailSeek(11); }, ERR_FILE_SEEK, Left::Zeroed, 0,
     true},
    {"ZeroFillWriteShort", [](TestHost& h) { h.ShortWrite(5, 1000); }, ERR_FILE_WRITE, Left::Zeroed,
     1000, true},
    {"LastZeroWriteShort", [](TestHost& h) { h.ShortWrite(6, 2); }, ERR_FILE_WRITE, Left::Zeroed,
     4098, true},
    {"DirectoryWriteSeekFails", [](TestHost& h) { h.FailSeek(12); }, ERR_FILE_SEEK,
     Left::DirectoryPartial, 0, true},
    {"DirectoryWriteShort", [](TestHost& h) { h.ShortWrite(7, 6); }, ERR_FILE_WRITE,
     Left::DirectoryPartial, 6, true},
    {"EndSeekElsewhere", [](TestHost& h) { h.SeekElsewhere(13); }, ERR_FILE_SEEK,
     Left::DirectoryPartial, 16, true},
};

::testing::AssertionResult LeftAsDocumented(const Bytes& now, Left left, uint32_t amount) {
    const Bytes& before = Plain10000();
    const Bytes dcx = PlainAsDcx();
    switch (left) {
        case Left::Unchanged: return SameBytes(now, before);
        case Left::PartlyMoved: {
            if (MovedFrom(before, now, 0, kShiftPlain) == amount) {
                return ::testing::AssertionSuccess();
            }
            return ::testing::AssertionFailure()
                   << "not moved from " << amount << " on: " << now.size() << " bytes, moved from "
                   << MovedFrom(before, now, 0, kShiftPlain);
        }
        case Left::Zeroed: {
            // Moved whole to 4100; the move never writes below 4100, so the
            // gap holds the old first bytes where the zeros have not reached.
            Bytes expected(before.begin(), before.begin() + kBlock);
            expected.insert(expected.end(), before.begin(), before.end());
            std::fill(expected.begin(), expected.begin() + amount, 0);
            return SameBytes(now, expected);
        }
        case Left::DirectoryPartial: {
            Bytes expected = dcx;
            std::fill(expected.begin() + amount, expected.begin() + 16, 0);
            return SameBytes(now, expected);
        }
    }
    return ::testing::AssertionFailure() << "unknown state";
}

class PlacementFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PlacementFaultTest, StatusReleaseAndFile) {
    const FaultCase& c = GetParam();
    TestHost host;
    ScriptedInfo info;
    host.SetFile(kPlacedFile, Plain10000());
    host.LimitAllocTotal(kBlock + 4096);
    c.inject(host);
    SaveRequest request = PlacementRequest(0, 2);
    info.Attach(request);

    int32_t handle = -1;
    EXPECT_STATUS(filter::PlacePage(&request, kAnyPageBytes, &handle), c.status);

    // Both blocks are gone before the save's clean-up closes the handle:
    // the copy buffer first, then the directory block.
    EXPECT_EQ(host.LiveBlocks(), 0u);
    std::vector<int64_t> freed;
    for (const CallRecord& record : host.CallsOf(HostCall::Free)) freed.push_back(record.arg[0]);
    if (c.copyBuffer) {
        ASSERT_EQ(freed.size(), 2u);
        EXPECT_GT(freed[0], 1);
        EXPECT_EQ(freed[1], 1);
    } else {
        EXPECT_THAT(freed, ElementsAre(1));
    }
    ASSERT_GE(handle, 0);
    HostClose(handle);
    EXPECT_TRUE(LeftAsDocumented(host.File(kPlacedFile), c.left, c.amount));
    EXPECT_TRUE(host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Placement, PlacementFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& param) { return std::string(param.param.name); });

// A piece longer than the distance it moves overlaps its own source. When
// its write stops part-way, the bytes it had already overwritten in the
// source, but not yet written to their new place, are lost: with the whole
// 10 000 bytes in one 32 KiB piece moving up by 4100, a write that stops
// after 5000 bytes loses old bytes 5000 to 9100.
TEST(PlacementFaultOverlap, ShortWriteOfOverlappingPieceLosesTheOverlap) {
    TestHost host;
    ScriptedInfo info;
    const Bytes& before = Plain10000();
    host.SetFile(kPlacedFile, before);
    host.ShortWrite(2, 5000);
    SaveRequest request = PlacementRequest(0, 2);
    info.Attach(request);

    EXPECT_STATUS(PlaceAndWrite(request, NewPage()), ERR_FILE_WRITE);

    Bytes expected(before.begin(), before.begin() + 4100);                   // never written
    expected.insert(expected.end(), before.begin(), before.begin() + 5000);  // moved
    expected.insert(expected.end(), before.begin() + 9100, before.end());    // still in place
    expected.resize(14100, 0);                                               // the extension
    EXPECT_TRUE(SameBytes(host.File(kPlacedFile), expected));
    EXPECT_TRUE(host.AllReleased());
}

// ---- The sweep: every fallible call fails once ---------------------------

struct SweepCase {
    const char* name;
    Bytes (*before)();  // null: no file
    uint32_t saveFlags;
    int32_t page;
    uint64_t spareBytes;  // memory once the block is taken (picks the copy buffer)
    Bytes (*final)();     // the file after success, without the new page
    uint32_t first;       // where page data began
    uint32_t dirLen;      // bytes of the new directory
    bool roomMade;
    bool probeRefuses = false;  // the host's probe answers ERR_FILE_FORMAT, as for 32 bits
};

// A plain PCX file of four 8-bit planes, which the probe does not describe.
const Bytes& Rgba10000() {
    static const Bytes file = [] {
        Bytes page = PcxBuilder().NPlanes(4).Build();
        const Bytes body = Noise(10000 - page.size(), 8);
        page.insert(page.end(), body.begin(), body.end());
        return page;
    }();
    return file;
}

const SweepCase kSweeps[] = {
    {"PlainFileGainsPage", [] { return Plain10000(); }, 0, 2, 4096, PlainAsDcx, 0, 16, true},
    {"ForeignDirectoryMovedUp",
     [] { return DcxBuilder().DirectoryArea(20).Page(P1()).Page(P2()).Page(P3()).Build(); }, 0, 4,
     3072,
     [] {
         return DcxBuilder()
             .Entries({4100, 9000, 20000, 30000})
             .Page(P1())
             .Page(P2())
             .Page(P3())
             .Build();
     },
     20, 24, true},
    {"InsertIntoModuleFile", [] { return DcxBuilder().Page(P1()).Page(P2()).Build(); }, SAVE_INSERT,
     1, 1u << 20,
     [] {
         return DcxBuilder().Entries({20000, 4100, 9000}).Page(P1()).Page(P2()).Build();
     },
     4100, 20, false},
    {"PageThreeToMissingFile", nullptr, 0, 3, 1u << 20,
     [] { return DcxBuilder().Entries({4100}).Build(); }, 0, 12, true},
    // Kept whole as page 1 although the probe refuses it: its start is read
    // first, and no failure there may cut it.
    {"RgbaFileGainsPage", [] { return Rgba10000(); }, 0, 2, 4096,
     [] {
         return DcxBuilder().Entries({4100, 14100}).Page(Rgba10000()).Build();
     },
     0, 16, true, true},
};

// States in the order a placement passes through them.
enum class Stage { Unchanged, PartlyMoved, Padded, Zeroed, Directory, DirectoryMisplaced };

struct Observed {
    Stage stage;
    int64_t amount = -1;  // moved from (PartlyMoved), bytes of zeros (Padded, Zeroed)
    // Directory: written bytes that explain the file lie in [fewest, most]
    // (old and new directory can agree, on the magic for one).
    uint32_t fewest = 0;
    uint32_t most = 0;
};

std::string Describe(const Observed& seen, uint32_t dirLen) {
    switch (seen.stage) {
        case Stage::Unchanged: return "unchanged";
        case Stage::PartlyMoved:
            return "partly moved (data from " + std::to_string(seen.amount) + " on moved)";
        case Stage::Padded: return "padded with " + std::to_string(seen.amount) + " zeros";
        case Stage::Zeroed:
            return "data moved, " + std::to_string(seen.amount) + " bytes of the gap zeroed";
        case Stage::Directory:
            if (seen.fewest == 0) return "room made, directory not written";
            if (seen.most == dirLen) return "directory written";
            return "directory partly written (" + std::to_string(seen.fewest) + " bytes)";
        case Stage::DirectoryMisplaced: return "directory written, new page listed off its place";
    }
    return "?";
}

uint8_t OldAt(const Bytes& bytes, size_t at) {
    return at < bytes.size() ? bytes[at] : 0;
}

// Which documented state `now` is in, if any.
std::optional<Observed> Classify(const SweepCase& c, const Bytes& before, const Bytes& now) {
    const Bytes final = c.final();
    if (now == before) return Observed{Stage::Unchanged};

    // The file as it is just before the directory write.
    Bytes ready = final;
    for (size_t i = 0; i < c.dirLen; ++i) {
        ready[i] = c.roomMade ? (i < c.first ? OldAt(before, i) : 0) : OldAt(before, i);
    }
    if (now.size() == final.size()) {
        // The first `w` bytes of the new directory written over `ready`.
        size_t most = 0;
        while (most < c.dirLen && now[most] == final[most]) ++most;
        size_t fewest = c.dirLen + 1;
        for (size_t w = 0; w <= most; ++w) {
            if (RangeEquals(now, w, ready, w, ready.size() - w)) {
                fewest = w;
                break;
            }
        }
        if (fewest <= most) {
            return Observed{Stage::Directory, -1, static_cast<uint32_t>(fewest),
                            static_cast<uint32_t>(most)};
        }
        // Written whole with one entry off: the length read was wrong.
        if (RangeEquals(now, c.dirLen, final, c.dirLen, final.size() - c.dirLen)) {
            const std::vector<uint32_t> got = DcxList(now);
            const std::vector<uint32_t> want = DcxList(final);
            size_t differing = 0;
            for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
                differing += got[i] != want[i];
            }
            if (got.size() == want.size() && differing == 1) {
                return Observed{Stage::DirectoryMisplaced};
            }
        }
    }
    if (before.empty()) {
        // A new file is padded with zeros before the directory goes in.
        if (now.size() <= kBlock &&
            std::all_of(now.begin(), now.end(), [](uint8_t b) { return b == 0; })) {
            return Observed{Stage::Padded, static_cast<int64_t>(now.size())};
        }
        return std::nullopt;
    }
    if (!c.roomMade) return std::nullopt;
    const uint32_t shift = kBlock - c.first;
    if (now.size() == before.size() + shift &&
        RangeEquals(now, kBlock, before, c.first, before.size() - c.first) &&
        RangeEquals(now, 0, before, 0, c.first)) {
        size_t z = c.first;
        while (z < kBlock && now[z] == 0) ++z;
        bool restInPlace = true;
        for (size_t i = z; i < kBlock; ++i) restInPlace = restInPlace && now[i] == OldAt(before, i);
        if (restInPlace) return Observed{Stage::Zeroed, static_cast<int64_t>(z - c.first)};
    }
    const int64_t from = MovedFrom(before, now, c.first, shift);
    if (from >= 0) return Observed{Stage::PartlyMoved, from};
    return std::nullopt;
}

// The documented leftovers of each status. Nothing is written after a
// failure: a failed seek leaves the directory unwritten or whole, a short
// write leaves it partly written (and nothing else behind it).
bool Allowed(int32_t status, const Observed& seen, uint32_t dirLen) {
    const bool beforeDirectory = seen.stage == Stage::Unchanged ||
                                 seen.stage == Stage::PartlyMoved || seen.stage == Stage::Padded ||
                                 seen.stage == Stage::Zeroed;
    switch (status) {
        case ERR_FILE_CREATE:
        case ERR_NO_MEMORY: return seen.stage == Stage::Unchanged;
        case ERR_FILE_READ:
            return seen.stage == Stage::Unchanged || seen.stage == Stage::PartlyMoved;
        case ERR_FILE_SEEK:
            return beforeDirectory || seen.stage == Stage::DirectoryMisplaced ||
                   (seen.stage == Stage::Directory && (seen.fewest == 0 || seen.most == dirLen));
        case ERR_FILE_WRITE:
            return beforeDirectory || (seen.stage == Stage::Directory && seen.fewest < dirLen);
        default: return false;
    }
}

// The statuses a fault of this call may give. `unfaulted` is what the
// call returned without the fault.
std::vector<int32_t> ExpectedStatuses(const CallRecord& record, int64_t unfaulted) {
    // A fault that changes nothing (a short read of an empty file, a copy
    // buffer the memory limit refused anyway) costs nothing.
    if (record.result == unfaulted) return {STATUS_OK};
    switch (record.call) {
        case HostCall::Open: return {ERR_FILE_CREATE};
        // The directory block is needed; a refused copy buffer is tried smaller.
        case HostCall::Alloc: return {record.arg[0] == kBlock ? ERR_NO_MEMORY : STATUS_OK};
        case HostCall::Seek:
            // A wrong length from the end may show first as a directory read
            // that does not match it. The length taken when the start of a
            // file the probe refused is looked at only bounds that read, so
            // it may also cost nothing (success must then leave the file
            // exactly as without the fault, checked below).
            if (record.arg[2] == HOST_SEEK_END && record.result >= 0) {
                return {ERR_FILE_SEEK, ERR_FILE_READ, STATUS_OK};
            }
            return {ERR_FILE_SEEK};
        case HostCall::Read: return {ERR_FILE_READ};
        case HostCall::Write: return {ERR_FILE_WRITE};
        default: return {STATUS_OK};
    }
}

struct SweepParam {
    SweepCase scenario;
    FaultKind kind;
};

class PlacementSweepTest : public ::testing::TestWithParam<SweepParam> {};

int32_t RunScenario(TestHost& host, const SweepCase& c) {
    ScriptedInfo info;
    if (c.probeRefuses) info.Returns(ERR_FILE_FORMAT, FILE_PCX);
    if (c.before != nullptr) host.SetFile(kPlacedFile, c.before());
    host.LimitAllocTotal(kBlock + c.spareBytes);
    SaveRequest request = PlacementRequest(c.saveFlags, c.page);
    info.Attach(request);
    int32_t handle = -1;
    const int32_t status = filter::PlacePage(&request, kAnyPageBytes, &handle);
    EXPECT_EQ(host.LiveBlocks(), 0u);
    if (handle >= 0) HostClose(handle);
    return status;
}

TEST_P(PlacementSweepTest, EveryFailureIsDocumented) {
    const SweepCase& c = GetParam().scenario;
    const FaultKind kind = GetParam().kind;
    const Bytes before = c.before != nullptr ? c.before() : Bytes{};
    std::vector<int64_t> unfaulted;  // result of each fallible call, by index - 1
    {
        TestHost host;
        ASSERT_STATUS(RunScenario(host, c), STATUS_OK);
        EXPECT_TRUE(SameBytes(host.File(kPlacedFile), c.final()));
        for (uint32_t i = 1; i <= host.FallibleCalls(); ++i) {
            unfaulted.push_back(host.FallibleCall(i)->result);
        }
    }
    ASSERT_FALSE(unfaulted.empty());

    std::ostringstream summary;
    Observed last{Stage::Unchanged};
    for (uint32_t i = 1; i <= unfaulted.size(); ++i) {
        TestHost host;
        host.FailFallibleCall(i, kind);
        const int32_t status = RunScenario(host, c);
        const CallRecord* failed = host.FallibleCall(i);
        ASSERT_NE(failed, nullptr) << "call " << i;
        SCOPED_TRACE("failing call " + std::to_string(i) + ": " + failed->text);
        EXPECT_TRUE(host.AllReleased());
        ASSERT_TRUE(host.HasFile(kPlacedFile) || c.before == nullptr);
        const Bytes now = host.HasFile(kPlacedFile) ? host.File(kPlacedFile) : Bytes{};

        EXPECT_THAT(ExpectedStatuses(*failed, unfaulted[i - 1]), ::testing::Contains(status))
            << "status " << StatusText(status);
        if (status == STATUS_OK) {
            EXPECT_TRUE(SameBytes(now, c.final()));
            continue;
        }
        const std::optional<Observed> seen = Classify(c, before, now);
        ASSERT_TRUE(seen.has_value()) << "the file is in no documented state";
        EXPECT_TRUE(Allowed(status, *seen, c.dirLen)) << Describe(*seen, c.dirLen);
        // Later failures never leave an earlier state, and a move that got
        // further has moved more. (Only for failed calls: a seek to the end
        // that reports a wrong length is caught only at the last step.)
        if (kind == FaultKind::Fail) {
            EXPECT_GE(static_cast<int>(seen->stage), static_cast<int>(last.stage));
            if (seen->stage == last.stage && seen->stage == Stage::PartlyMoved) {
                EXPECT_LE(seen->amount, last.amount);
            }
            last = *seen;
        }
        summary << "  " << failed->text << " -> " << StatusText(status) << ", "
                << Describe(*seen, c.dirLen) << "\n";
    }
    std::cout << c.name << (kind == FaultKind::Fail ? " / fail" : " / short") << ":\n"
              << summary.str();
}

std::vector<SweepParam> SweepParams() {
    std::vector<SweepParam> params;
    for (const SweepCase& c : kSweeps) {
        params.push_back({c, FaultKind::Fail});
        params.push_back({c, FaultKind::Short});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Placement, PlacementSweepTest, ::testing::ValuesIn(SweepParams()),
                         [](const auto& param) {
                             return std::string(param.param.scenario.name) +
                                    (param.param.kind == FaultKind::Fail ? "Fail" : "Short");
                         });

}  // namespace
}  // namespace pcxflt::test
