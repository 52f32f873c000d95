// Guards every entry point's failure paths, exhaustively: each scenario runs
// once to count its fallible host calls (allocations, opens, reads, seeks,
// writes, palettes), then once more for every one of them failing outright
// and once for it coming back short (half a read or write, a seek that lands
// one byte off). Every run must return a documented status, release every
// block and handle, keep the load's release order and the save's
// EndConvertProc bracket (exactly once, after the file is closed), and a run
// that reports success must have produced exactly what the clean run did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/directory.h"
#include "fuzz/invariants.h"
#include "pcxflt/filter.h"
#include "support/pattern.h"
#include "support/pcx_builder.h"
#include "support/row_collector.h"
#include "support/scripted_conversion.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

using fuzz::CheckConversionBracket;
using fuzz::CheckLoadReleases;

constexpr char kFile[] = "sweep.dcx";

enum class Entry { Info, Load, Save, Delete };

struct Injected {
    uint32_t index;
    FaultKind kind;
};

// What one run did, and what went wrong inside it.
struct Outcome {
    int32_t status = 0;
    uint32_t fallible = 0;
    Bytes file;                  // the file afterwards
    std::vector<Bytes> rows;     // rows a load delivered
    std::vector<uint8_t> table;  // the palette a load made
    std::optional<HostCall> faultedCall;
    std::string faultedText;
    std::vector<std::string> problems;
};

void Finish(TestHost& host, const std::optional<Injected>& fault, Outcome& out) {
    out.fallible = host.FallibleCalls();
    if (fault) {
        if (const CallRecord* record = host.FallibleCall(fault->index)) {
            out.faultedCall = record->call;
            out.faultedText = record->text;
        }
    }
    if (const ::testing::AssertionResult released = host.AllReleased(); !released) {
        out.problems.push_back(released.message());
    }
    if (host.HasFile(kFile)) out.file = host.File(kFile);
}

void Apply(TestHost& host, const std::optional<Injected>& fault) {
    if (fault) host.FailFallibleCall(fault->index, fault->kind);
}

// ---- Pages and files --------------------------------------------------------------

std::vector<Bytes> Lines(size_t count, size_t length, uint32_t seed) {
    std::vector<Bytes> lines;
    for (size_t i = 0; i < count; ++i)
        lines.push_back(Pattern(length, seed + static_cast<uint32_t>(i)));
    return lines;
}

Bytes Page(uint8_t bits, uint8_t planes, int16_t width, int16_t height, uint8_t version = 5) {
    int16_t bpl = static_cast<int16_t>((width * bits + 7) / 8);
    bpl = static_cast<int16_t>(bpl + (bpl & 1));
    PcxBuilder page;
    page.Version(version).BitsPerPixel(bits).NPlanes(planes).Size(width, height).BytesPerLine(bpl);
    for (int i = 0; i < 16; ++i)
        page.ColorMapEntry(i, static_cast<uint8_t>(i * 15), 7, static_cast<uint8_t>(255 - i));
    page.Rows(Lines(static_cast<size_t>(planes * height), static_cast<size_t>(bpl), bits + planes));
    if (bits == 8 && planes == 1) page.TrailingPalette(Pattern(768, 9));
    return page.Build();
}

Bytes ThreePages() {
    return DcxBuilder()
        .Page(Page(8, 1, 10, 3))
        .Page(Page(1, 1, 20, 4))
        .Page(Page(8, 3, 6, 2))
        .Build();
}

// ---- Runs of each entry point -------------------------------------------------------

Outcome Probe(const Bytes& file, uint32_t page, const std::optional<Injected>& fault) {
    TestHost host;
    host.SetFile(kFile, file);
    const int32_t handle = host.OpenForProbe(kFile);
    Apply(host, fault);
    FileInfo info{};
    InfoOptions options{};
    options.Flags = INFO_COUNT_PAGES;
    InfoRequest request{};
    request.hFile = handle;
    request.pFileInfo = &info;
    request.nPage = page;
    request.pOptions = &options;
    Outcome out;
    out.status = fltInfo(&request);
    if (!fuzz::IsInfoStatus(out.status)) out.problems.push_back("undocumented status");
    HostClose(handle);
    Finish(host, fault, out);
    return out;
}

Outcome Load(const Bytes& file, uint32_t page, const std::optional<Injected>& fault) {
    TestHost host;
    host.SetFile(kFile, file);
    Apply(host, fault);
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 8;
    LoadRequest request{};
    request.pszFileName = kFile;
    request.pBitmap = &bitmap;
    request.nPage = page;
    request.nReadSize = 4096;  // a failed block shrinks to 3072 and still serves
    RowCollector rows;
    rows.Attach(request);
    Outcome out;
    out.status = fltLoad(&request);
    for (const RowCollector::Row& row : rows.Rows()) out.rows.push_back(row.bytes);
    if (const TestPalette* palette = host.PaletteOf(bitmap.hPalette)) out.table = palette->table;
    if (!fuzz::IsLoadStatus(out.status)) out.problems.push_back("undocumented status");
    const std::string order = CheckLoadReleases(host.Log(), out.status != STATUS_OK);
    if (!order.empty()) out.problems.push_back(order);
    if (out.status != STATUS_OK && !out.rows.empty())
        out.problems.push_back("rows from a failed load");
    Finish(host, fault, out);
    return out;
}

struct SaveSetup {
    const Bytes* existing = nullptr;  // null: no file before the save
    int32_t bits = 8;
    uint32_t saveFlags = 0;
    uint32_t convertFlags = 0;
    int32_t page = 1;
    bool foreign = false;     // the host's probe calls the file another format
    bool probeFails = false;  // the host's probe cannot read the file
};

Outcome Save(const SaveSetup& s, const std::optional<Injected>& fault) {
    TestHost host;
    if (s.existing != nullptr) host.SetFile(kFile, *s.existing);
    const int32_t width = 23;
    const size_t rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(s.bits) + 7) / 8;
    ScriptedConversion image(width, s.bits, Lines(5, rowBytes, 3));
    for (int i = 0; i < 256; ++i)
        image.PaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(3 * i), 90);
    ScriptedInfo info;
    if (s.foreign) info.Returns(STATUS_OK, kForeignFormat);
    if (s.probeFails) info.Returns(ERR_FILE_OPEN, -1);
    SaveRequest request{};
    image.Attach(request);
    info.Attach(request);
    request.pszFileName = kFile;
    request.SaveFlags = s.saveFlags;
    request.ConvertOptions.Flags = s.convertFlags;
    request.nPage = s.page;
    Apply(host, fault);
    Outcome out;
    out.status = fltSave(&request);
    if (!fuzz::IsSaveStatus(out.status)) out.problems.push_back("undocumented status");
    const std::string bracket = CheckConversionBracket(host.Log());
    if (!bracket.empty()) out.problems.push_back(bracket);
    Finish(host, fault, out);
    // Placement may cut only a file that holds neither the DCX magic nor a
    // PCX header (Manufacturer 10, Version 0 to 5, 128 bytes).
    static constexpr uint8_t kDcxMagic[4] = {0xB1, 0x68, 0xDE, 0x3A};
    const Bytes* e = s.existing;
    const bool pcx = e != nullptr && e->size() >= 128 && (*e)[0] == 0x0A && (*e)[1] <= 5;
    const bool dcx =
        e != nullptr && e->size() >= 4 && std::equal(kDcxMagic, kDcxMagic + 4, e->begin());
    const bool keeps = pcx || dcx;
    if (keeps && out.file.size() < s.existing->size()) {
        out.problems.push_back("a PCX or DCX file lost bytes");
    }
    return out;
}

Outcome Delete(const Bytes& file, uint32_t page, const std::optional<Injected>& fault) {
    TestHost host;
    host.SetFile(kFile, file);
    Apply(host, fault);
    DeleteRequest request{kFile, page};
    Outcome out;
    out.status = fltDeletePage(&request);
    if (!fuzz::IsDeleteStatus(out.status)) out.problems.push_back("undocumented status");
    Finish(host, fault, out);
    // Only a failed directory write may leave the file changed.
    if (out.status != STATUS_OK && out.status != ERR_FILE_WRITE && out.file != file) {
        out.problems.push_back("a refused deletion changed the file");
    }
    return out;
}

// ---- The scenarios --------------------------------------------------------------------

struct Scenario {
    const char* name;
    Entry entry;
    std::function<Outcome(const std::optional<Injected>&)> run;
};
void PrintTo(const Scenario& s, std::ostream* out) {
    *out << s.name;
}

const Bytes& PlainPcx() {
    // Large enough that moving it up takes several pieces of the copy buffer.
    static const Bytes file = Page(8, 1, 250, 300);
    return file;
}
const Bytes& Dcx() {
    static const Bytes file = ThreePages();
    return file;
}
const Bytes& ShortDirectoryDcx() {
    static const Bytes file =
        DcxBuilder().DirectoryArea(20).Page(Page(8, 1, 10, 3)).Page(Page(1, 1, 20, 4)).Build();
    return file;
}
const Bytes& DirectoryOnly() {
    static const Bytes file = DcxBuilder().DirectoryArea(8).Entries({}).Build();
    return file;
}
const Bytes& ManyPages() {
    // 600 entries: a directory read that stops halfway would lose pages.
    static const Bytes file = [] {
        const Bytes page = Page(1, 1, 16, 2);
        DcxBuilder dcx;
        for (int i = 0; i < 600; ++i) dcx.Page(page);
        return dcx.Build();
    }();
    return file;
}
const Bytes& Foreign() {
    static const Bytes file = Pattern(5000, 1);
    return file;
}
// Four planes of 8 bits: a PCX file the probe does not describe.
const Bytes& RgbaPcx() {
    static const Bytes file = Page(8, 4, 40, 30);
    return file;
}

SaveSetup NewFile(int32_t bits) {
    return {nullptr, bits, 0, 0, 1, false};
}

std::vector<Scenario> Scenarios() {
    const auto load = [](Bytes file, uint32_t page) {
        return [file, page](const std::optional<Injected>& f) { return Load(file, page, f); };
    };
    const auto save = [](SaveSetup s) {
        return [s](const std::optional<Injected>& f) { return Save(s, f); };
    };
    const auto del = [](const Bytes* file, uint32_t page) {
        return [file, page](const std::optional<Injected>& f) { return Delete(*file, page, f); };
    };
    return {
        {"probe_pcx", Entry::Info, [](const auto& f) { return Probe(Page(1, 1, 9, 2), 1, f); }},
        {"probe_dcx_counting", Entry::Info, [](const auto& f) { return Probe(Dcx(), 2, f); }},
        {"load_1bit", Entry::Load, load(Page(1, 1, 37, 6), 1)},
        {"load_4bit", Entry::Load, load(Page(4, 1, 15, 5), 1)},
        {"load_8bit_palette", Entry::Load, load(Page(8, 1, 30, 5), 1)},
        {"load_8bit_default_palette", Entry::Load, load(Page(8, 1, 12, 3, 3), 1)},
        {"load_2bit_planes", Entry::Load, load(Page(1, 2, 21, 4), 1)},
        {"load_3bit_planes_fixed_palette", Entry::Load, load(Page(1, 3, 16, 4, 4), 1)},
        {"load_4bit_planes", Entry::Load, load(Page(1, 4, 19, 3), 1)},
        {"load_24bit", Entry::Load, load(Page(8, 3, 13, 4), 1)},
        {"load_dcx_page2", Entry::Load, load(Dcx(), 2)},
        {"save_1bit", Entry::Save, save(NewFile(1))},
        {"save_4bit", Entry::Save, save(NewFile(4))},
        {"save_8bit", Entry::Save, save(NewFile(8))},
        {"save_24bit", Entry::Save, save(NewFile(24))},
        {"place_append_to_plain", Entry::Save, save({&PlainPcx(), 8, 0, CONVERT_APPEND, 1, false})},
        {"place_append_to_dcx", Entry::Save, save({&Dcx(), 24, 0, CONVERT_APPEND, 1, false})},
        {"place_insert_first", Entry::Save, save({&Dcx(), 8, SAVE_INSERT, 0, 1, false})},
        {"place_replace_second", Entry::Save, save({&Dcx(), 1, SAVE_REPLACE, 0, 2, false})},
        {"place_into_missing_file", Entry::Save, save({nullptr, 4, 0, 0, 3, false})},
        {"place_over_foreign_file", Entry::Save,
         save({&Foreign(), 8, 0, CONVERT_APPEND, 1, false})},
        {"place_beside_unprobeable_pcx", Entry::Save,
         save({&RgbaPcx(), 8, 0, CONVERT_APPEND, 1, false, true})},
        {"place_into_unprobeable_dcx", Entry::Save,
         save({&Dcx(), 8, SAVE_REPLACE, 0, 1, false, true})},
        {"place_behind_short_directory", Entry::Save,
         save({&ShortDirectoryDcx(), 8, 0, CONVERT_APPEND, 1, false})},
        {"place_into_directory_only", Entry::Save,
         save({&DirectoryOnly(), 8, 0, CONVERT_APPEND, 1, false})},
        {"delete_second", Entry::Delete, del(&Dcx(), 2)},
        {"delete_last", Entry::Delete, del(&Dcx(), DELETE_LAST_PAGE)},
        {"delete_from_600_pages", Entry::Delete, del(&ManyPages(), 17)},
    };
}

// Where the status follows from the kind of call that failed.
std::optional<int32_t> StatusFor(Entry entry, HostCall call) {
    switch (call) {
        case HostCall::Open:
            return entry == Entry::Save   ? ERR_FILE_CREATE
                   : entry == Entry::Info ? std::nullopt
                                          : std::optional(ERR_FILE_OPEN);
        case HostCall::Write:
            return entry == Entry::Save || entry == Entry::Delete ? std::optional(ERR_FILE_WRITE)
                                                                  : std::nullopt;
        case HostCall::Alloc: return entry == Entry::Info ? STATUS_NOT_PCX : ERR_NO_MEMORY;
        default: return std::nullopt;
    }
}

int g_faultCases = 0;

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryHostCallFailingGivesADocumentedOutcome) {
    const Scenario& s = GetParam();
    const Outcome clean = s.run(std::nullopt);
    ASSERT_STATUS(clean.status, STATUS_OK);
    ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
    ASSERT_GT(clean.fallible, 0u);

    int cases = 0;
    for (uint32_t i = 1; i <= clean.fallible; ++i) {
        for (const FaultKind kind : {FaultKind::Fail, FaultKind::Short}) {
            const Outcome run = s.run(Injected{i, kind});
            ++cases;
            const std::string where =
                std::string(kind == FaultKind::Fail ? "failing" : "shortening") + " call " +
                std::to_string(i) + " of " + std::to_string(clean.fallible) + ": " +
                run.faultedText + " -> " + StatusText(run.status);
            ASSERT_TRUE(run.faultedCall.has_value())
                << where << ": the call sequence changed before the fault";
            for (const std::string& problem : run.problems)
                ADD_FAILURE() << where << ": " << problem;

            // Allocations that are retried smaller (the load's input block,
            // placement's copy buffer) may still succeed.
            const bool retried = *run.faultedCall == HostCall::Alloc && run.status == STATUS_OK;
            const std::optional<int32_t> expected = StatusFor(s.entry, *run.faultedCall);
            if (expected && !retried) {
                EXPECT_STATUS(run.status, *expected) << where;
            }
            if (run.status != STATUS_OK) continue;
            // Success after a fault: nothing may differ from the clean run,
            // except where a load documents its leniency (a failed data
            // read ends the data, a failed palette read gives the grey
            // ramp, a refused palette object leaves no palette).
            if (s.entry == Entry::Save || s.entry == Entry::Delete) {
                EXPECT_TRUE(run.file == clean.file) << where << ": success, but the file differs";
            }
            if (s.entry == Entry::Load && *run.faultedCall == HostCall::Alloc) {
                EXPECT_TRUE(run.rows == clean.rows && run.table == clean.table)
                    << where << ": success, but the rows or the palette differ";
            }
        }
    }
    g_faultCases += cases;
    std::printf("[ sweep    ] %s: %u fallible calls, %d fault cases\n", s.name, clean.fallible,
                cases);
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& row) {
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Sweep, FaultSweep, ::testing::ValuesIn(Scenarios()), ScenarioName);

// Prints the total once every scenario has run.
class SweepTotal : public ::testing::Environment {
  public:
    void TearDown() override { std::printf("[ sweep    ] %d fault cases in all\n", g_faultCases); }
};
const auto* const kTotal = ::testing::AddGlobalTestEnvironment(new SweepTotal);

}  // namespace
}  // namespace pcxflt::test
