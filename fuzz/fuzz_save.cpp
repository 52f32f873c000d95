// fltSave of a small generated picture into an arbitrary existing file (or
// none), with any SaveFlags, nPage, CONVERT_APPEND, target depth, row order,
// host probe answer, disk room, working depth, conversion procedures that
// fail, and one failed host call. Always: a
// documented status, EndConvertProc exactly once and after the file is
// closed, nothing left allocated or open. Without an injected fault a valid
// request succeeds, unless the directory is full, or holds entries that
// moving it would carry past 2^32, or the host's probe calls a missing file
// PCX; the first two refusals change nothing. After a success: the
// directory lists the new page where the flags say, the other entries and
// the page data keep their order and bytes (moved up together when the
// directory needed room), the new page probes and loads back as the picture
// (or, where a stray old entry falls inside it and so ends it, as its bytes
// up to there). The other pages are not loaded here: their bytes are the
// old ones, moved, which is compared exactly, and loading whatever a file
// holds is fuzz_load's job. (Loading them here cost as much as the save and
// its own checks together, and filled the corpus with inputs kept for the
// loader's edges.)
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/controls.h"
#include "fuzz/directory.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/invariants.h"
#include "fuzz/load_check.h"
#include "pcxflt/filter.h"
#include "support/scripted_conversion.h"
#include "support/test_host.h"

namespace pcxflt::fuzz {
namespace {

constexpr char kName[] = "target.dcx";

bool IsTarget(int32_t t) {
    return t == 1 || t == 4 || t == 8 || t == 24;
}

size_t RowBytes(int32_t width, int32_t bits) {
    return (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
}

std::vector<Bytes> Picture(int32_t width, int32_t height, int32_t bits, uint8_t seed) {
    std::vector<Bytes> rows;
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(RowBytes(width, bits));
        for (size_t i = 0; i < row.size(); ++i) {
            state = state * 1103515245u + 12345u;
            // Stretches of equal bytes as well as noise, so both kinds of code occur.
            row[i] = (seed & 1) != 0 && i > 0 && (state >> 29) != 0
                         ? row[i - 1]
                         : static_cast<uint8_t>(state >> 16);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void SetPalette(test::ScriptedConversion& image, uint8_t mode) {
    if (mode == 0) {  // white then black: the two-colour page is inverted
        image.PaletteEntry(0, 255, 255, 255).PaletteEntry(1, 0, 0, 0);
        return;
    }
    uint32_t state = mode;
    for (int i = 0; i < 256; ++i) {
        state = state * 1103515245u + 12345u;
        image.PaletteEntry(i, static_cast<uint8_t>(state >> 8), static_cast<uint8_t>(state >> 16),
                           static_cast<uint8_t>(state >> 24));
    }
}

// The listed pages before the save, as the save will see them.
struct Before {
    bool kept = false;  // the file is reopened, not cut
    bool dcx = false;
    std::vector<uint32_t> list;  // a plain file lists its image at 0
};

Before Survey(const Bytes& file, bool exists, SaveControls::Probe probe) {
    Before b;
    const bool looksPcx = exists && !file.empty() && (file[0] == 0x0A || HasDcxMagic(file));
    switch (probe) {
        case SaveControls::Probe::Files: b.kept = looksPcx; break;
        case SaveControls::Probe::Error:
        case SaveControls::Probe::Foreign: b.kept = false; break;
        case SaveControls::Probe::Pcx: b.kept = exists; break;
    }
    // A file that starts with the DCX magic is placed into as a DCX even when
    // the probe cannot name it: its other pages must survive a damaged page 1.
    // One that starts with a PCX header (Manufacturer 10, Version 0 to 5, all
    // 128 bytes) is a plain file whatever the probe says: its image becomes
    // page 1, even where the probe cannot describe it.
    const bool pcxHeader = file.size() >= 128 && file[0] == 0x0A && file[1] <= 5;
    if (exists && (HasDcxMagic(file) || pcxHeader)) b.kept = true;
    if (!b.kept) return b;
    b.dcx = HasDcxMagic(file);
    if (b.dcx) {
        b.list = ListedPages(file);
    } else if (!file.empty()) {
        b.list = {0};
    }
    return b;
}

// The expected rows of the new page as the load hands them over.
Bytes ExpectedRow(const std::vector<Bytes>& rows, int32_t index, bool bottomUp, bool inverted) {
    const auto n = static_cast<int32_t>(rows.size());
    Bytes row = rows[static_cast<size_t>(bottomUp ? n - 1 - index : index)];
    if (inverted) {
        for (uint8_t& b : row) b = static_cast<uint8_t>(~b);
    }
    return row;
}

void CheckNewPage(const Bytes& file, uint32_t page, const std::vector<Bytes>& rows,
                  const SaveControls& c, int32_t bits, int32_t workingBits, bool inverted,
                  const PaletteRecord& record, bool paletteAtPageEnd) {
    // The new page is at most 64 x 15 pixels: its loads go unbounded, so
    // that no bound can cut one of the two loads compared below.
    LoadSetup setup;
    setup.file = file;
    setup.page = page;
    setup.bounded = false;
    setup.probe = true;
    // Loaded once: rows holding heap contents would be the load's fault,
    // which fuzz_load holds it to on every page, these included; here
    // every row is compared with the picture.
    const LoadOutcome loaded = LoadOnce(setup, 0xA5);
    const FileInfo& probed = loaded.probeInfo;
    FUZZ_CHECK(loaded.probeStatus == STATUS_OK && probed.Width == c.width &&
                   probed.Height == c.height && probed.BitsPerPixel == bits &&
                   probed.PageNumber == static_cast<int32_t>(page),
               "the new page does not probe as saved");
    // A stray entry of the old directory that pointed past the old end now
    // falls inside the new page and cuts it short: at 8 bits the palette
    // 769 bytes before that end may lie before the start of the file.
    if (bits == 8 && !paletteAtPageEnd && loaded.status == ERR_FILE_SEEK) return;
    FUZZ_CHECK(loaded.status == STATUS_OK,
               "the new page does not load: " + std::to_string(loaded.status));
    FUZZ_CHECK(loaded.width == c.width && loaded.height == c.height && loaded.bits == bits,
               "the new page loads at another size or depth");
    if (!paletteAtPageEnd) {
        // That stray entry ends the page too, and the decoder takes no byte
        // at or past a page's end: the page's rows are those of its bytes up
        // to there, loaded as a plain file, whose data ends at its end.
        const std::vector<uint32_t> list = ListedPages(file);
        const uint32_t at = list[page - 1];
        uint32_t end = static_cast<uint32_t>(file.size());
        for (const uint32_t e : list) {
            if (e > at && e < end) end = e;
        }
        LoadSetup cut;
        cut.file.assign(file.begin() + at, file.begin() + end);
        cut.bounded = false;
        const LoadOutcome plain = LoadOnce(cut, 0xA5);
        if (plain.status == STATUS_OK) {
            FUZZ_CHECK(plain.rows.size() == loaded.rows.size(), "a cut page's row count");
            for (size_t y = 0; y < plain.rows.size(); ++y) {
                FUZZ_CHECK(plain.rows[y].bytes == loaded.rows[y].bytes,
                           "row " + std::to_string(y) +
                               " of the cut new page is not what its own bytes give");
            }
        }
    } else {
        const bool bottomUp = (c.flags & SaveControls::kBottomUp) != 0;
        for (int32_t y = 0; y < c.height; ++y) {
            const Bytes want = ExpectedRow(rows, y, bottomUp, inverted);
            const Bytes& got = loaded.rows[static_cast<size_t>(y)].bytes;
            FUZZ_CHECK(
                got.size() >= want.size() && std::equal(want.begin(), want.end(), got.begin()),
                "row " + std::to_string(y) + " of the new page differs from the picture");
        }
    }
    // Palettes the file holds exactly: the 16 header entries at 4 bits (a
    // grey ramp when the working bitmap has 8 bits), the trailing 256 at 8
    // bits (found only when the page ends where it was written; a stray
    // listed offset inside it moves the end).
    const int entries = bits == 4 ? 16 : bits == 8 && paletteAtPageEnd ? 256 : 0;
    const bool grey = bits == 4 && workingBits == 8;
    for (int i = 0; i < entries; ++i) {
        const auto at = static_cast<size_t>(4 * i);
        const auto g = static_cast<uint8_t>(17 * i);
        const uint8_t want[3] = {grey ? g : record.Entries[i][0], grey ? g : record.Entries[i][1],
                                 grey ? g : record.Entries[i][2]};
        FUZZ_CHECK(loaded.palette.size() >= at + 4 && loaded.palette[at] == want[0] &&
                       loaded.palette[at + 1] == want[1] && loaded.palette[at + 2] == want[2],
                   "palette entry " + std::to_string(i) + " of the new page");
    }
}

// Where page data begins, as placement sees it: 0 in a plain file, 8 after
// an empty list, never above 4100.
uint32_t FirstPage(const Before& before) {
    if (!before.dcx) return 0;
    if (before.list.empty()) return 8;
    return std::min(*std::min_element(before.list.begin(), before.list.end()), 4100u);
}

// Room for the directory: when it would overlap the first page, all page
// data and every entry move up so that the data starts at 4100.
uint32_t DirectoryShift(const Before& before, bool replace) {
    const uint32_t first = FirstPage(before);
    const auto count = static_cast<uint32_t>(before.list.size());
    const uint32_t dirLen = 4 * count + (replace ? 8 : 12);
    return first < dirLen ? 4100 - first : 0;
}

// An entry that the shift would carry past 2^32 (it would wrap, perhaps to
// the 0 that ends the list): the save refuses such a directory.
bool EntriesOverflow(const Before& before, uint32_t shift) {
    return std::any_of(before.list.begin(), before.list.end(),
                       [shift](uint32_t e) { return e > UINT32_MAX - shift; });
}

// After a placed save: the new page where the flags said, the rest of the
// list and the page data kept, all moved by one shift.
void CheckPlacement(const Before& before, const Bytes& old, const Bytes& now,
                    const SaveRequest& request, uint32_t* newPage) {
    const std::vector<uint32_t> list = ListedPages(now);
    const auto count = static_cast<uint32_t>(before.list.size());
    const bool replace = (request.SaveFlags & SAVE_REPLACE) != 0;
    const bool insert = !replace && (request.SaveFlags & SAVE_INSERT) != 0;
    FUZZ_CHECK(request.nPage >= 1, "nPage below 1 after placement");
    if (replace || insert) {
        FUZZ_CHECK(static_cast<uint32_t>(request.nPage) <= count,
                   "a placement bit kept for a page past the list");
    }
    const uint32_t page = replace || insert ? static_cast<uint32_t>(request.nPage) : count + 1;
    FUZZ_CHECK(list.size() == (replace ? count : count + 1),
               "the directory lists " + std::to_string(list.size()) + " pages, had " +
                   std::to_string(count));
    *newPage = page;

    const uint32_t first = FirstPage(before);
    const uint32_t shift = DirectoryShift(before, replace);
    std::vector<uint32_t> others = list;
    others.erase(others.begin() + (page - 1));
    std::vector<uint32_t> kept = before.list;
    if (replace) kept.erase(kept.begin() + (page - 1));
    FUZZ_CHECK(others.size() == kept.size(), "entries lost or added");
    for (size_t i = 0; i < others.size(); ++i) {
        FUZZ_CHECK(others[i] == kept[i] + shift, "entry " + std::to_string(i) +
                                                     " changed other than by the shift of " +
                                                     std::to_string(shift));
    }
    // Page data from the first page to the old end moved as one block.
    if (before.kept && first < old.size()) {
        FUZZ_CHECK(now.size() >= old.size() + shift, "the file lost bytes");
        FUZZ_CHECK(std::equal(old.begin() + first, old.end(), now.begin() + first + shift),
                   "page data changed while being kept");
    }
    const uint32_t at = list[page - 1];
    FUZZ_CHECK(at >= (before.kept ? old.size() : 0) + shift, "the new page is not at the end");
    FUZZ_CHECK(at < now.size(), "the new page is listed past the end of the file");
}

// What a save left behind, for the checks that need test hosts of their own.
struct Saved {
    int32_t status = 0;
    bool placed = false;
    Bytes file;
    PaletteRecord palette{};
    std::vector<Bytes> rows;
    int32_t bits = 0;
    int32_t workingBits = 0;
    uint32_t newPage = 1;  // where the directory lists the new page
};

// The save itself, in its own test host, with the checks on its calls.
Saved Save(const Bytes& file, const SaveControls& c, const Before& before) {
    test::TestHost host;
    const bool exists = (c.flags & SaveControls::kNoFile) == 0;
    if (exists) host.SetFile(kName, file);
    if (c.diskRoom != 0) {
        host.LimitFileSize(static_cast<uint32_t>(file.size()) + 64u * c.diskRoom);
    }
    Saved saved;
    saved.bits = IsTarget(c.target) ? c.target : 8;
    saved.rows = Picture(c.width, c.height, saved.bits, c.pixelSeed);
    test::ScriptedConversion image(c.width, saved.bits, saved.rows);
    SetPalette(image, c.paletteMode);
    saved.workingBits = saved.bits;
    if (c.otherWorkingDepth && saved.bits != 1) saved.workingBits = saved.bits == 4 ? 8 : 1;
    image.Working().BitsPerPixel = saved.workingBits;
    image.BeginResult(c.beginResult);
    if (c.failRow >= 0) image.FailRowsAt(c.failRow, c.rowResult);
    test::ScriptedInfo info;
    switch (c.probe()) {
        case SaveControls::Probe::Files: break;
        case SaveControls::Probe::Error: info.Returns(ERR_FILE_OPEN, -1); break;
        case SaveControls::Probe::Foreign: info.Returns(STATUS_OK, test::kForeignFormat); break;
        case SaveControls::Probe::Pcx: info.Returns(STATUS_OK, FILE_PCX); break;
    }

    SaveRequest request{};
    image.Attach(request);
    info.Attach(request);
    request.pszFileName = kName;
    request.nBitsPerPixel = c.target;
    request.SaveFlags = (c.flags & SaveControls::kReplace ? SAVE_REPLACE : 0u) |
                        (c.flags & SaveControls::kInsert ? SAVE_INSERT : 0u);
    request.ConvertOptions.Flags = (c.flags & SaveControls::kAppend) != 0 ? CONVERT_APPEND : 0;
    request.nPage = c.page;
    image.Caller().ViewPerspective = (c.flags & SaveControls::kBottomUp) != 0 ? 2 : 0;
    if ((c.flags & SaveControls::kCaller24) != 0) image.Caller().BitsPerPixel = 24;
    saved.placed = request.nPage > 1 || (request.ConvertOptions.Flags & CONVERT_APPEND) != 0 ||
                   (request.SaveFlags & (SAVE_REPLACE | SAVE_INSERT)) != 0;
    c.fault.Apply(host);

    const int32_t status = fltSave(&request);
    saved.status = status;
    PrintLogIfAsked(host, "fltSave");

    const std::string bracket = CheckConversionBracket(host.Log());
    FUZZ_CHECK(bracket.empty(), bracket);
    FUZZ_CHECK_ASSERTION(host.AllReleased());
    if (!IsTarget(c.target)) {
        FUZZ_CHECK(status == ERR_BITS_PER_PIXEL && host.Log().empty(),
                   "a refused depth reached the host");
        return saved;
    }
    // The conversion's own failures come back unchanged.
    if (c.beginResult < 1) {
        FUZZ_CHECK(status == c.beginResult, "BeginConvertProc's failure was not returned");
        FUZZ_CHECK((request.ConvertOptions.Flags & CONVERT_TRUECOLOR) == 0,
                   "CONVERT_TRUECOLOR set although BeginConvertProc failed");
        FUZZ_CHECK(host.CallsOf(test::HostCall::Open).empty(), "a file opened after Begin failed");
        return saved;
    }
    const bool rowFails = c.failRow >= 0 && c.failRow < c.height;
    if (rowFails && status == c.rowResult) return saved;
    // A save without rows keeps BeginConvertProc's result, except where
    // placement or the 8-bit palette set the status.
    const bool keepsBegin = c.height == 0 && !saved.placed && c.target != 8;
    if (status == c.beginResult && keepsBegin) saved.status = STATUS_OK;
    FUZZ_CHECK(IsSaveStatus(status) || saved.status == STATUS_OK,
               "fltSave returned " + std::to_string(status));
    const bool trueColour = (request.ConvertOptions.Flags & CONVERT_TRUECOLOR) != 0;
    FUZZ_CHECK(
        trueColour == (IsTarget(c.target) && c.target == 24 && image.Caller().BitsPerPixel == 24),
        "CONVERT_TRUECOLOR set for the wrong save");

    const bool replace = (request.SaveFlags & SAVE_REPLACE) != 0;
    const bool full = saved.placed && before.list.size() == 1023 && !replace;
    const bool overflow = saved.placed && EntriesOverflow(before, DirectoryShift(before, replace));
    if (saved.status != STATUS_OK) {
        if (c.fault.index == 0 && c.diskRoom == 0 && !rowFails) {
            // A probe that calls a missing file PCX makes the reopen fail.
            const bool vanished = saved.placed && !exists && c.probe() == SaveControls::Probe::Pcx;
            FUZZ_CHECK((status == ERR_FILE_WRITE && full) ||
                           (status == ERR_FILE_SEEK && overflow) ||
                           (status == ERR_FILE_CREATE && vanished),
                       "a valid save failed with " + std::to_string(status));
        }
        // Refusals that come before anything is written.
        if ((full && status == ERR_FILE_WRITE) || (overflow && status == ERR_FILE_SEEK)) {
            FUZZ_CHECK(!exists || host.File(kName) == file, "a refused save changed the file");
        }
        return saved;
    }
    FUZZ_CHECK(!overflow, "a save shifted entries past 2^32");
    saved.file = host.File(kName);
    saved.palette = image.Palette();
    if (saved.placed) {
        uint32_t page = 0;
        CheckPlacement(before, file, saved.file, request, &page);
        saved.newPage = page;
    } else {
        FUZZ_CHECK(ListedPages(saved.file).empty() && !saved.file.empty() && saved.file[0] == 0x0A,
                   "a single-file save did not leave a plain PCX file");
    }
    return saved;
}

void Run(const Bytes& file, const SaveControls& c) {
    const bool exists = (c.flags & SaveControls::kNoFile) == 0;
    const Before before = Survey(file, exists, c.probe());
    const Saved saved = Save(file, c, before);
    if (saved.status != STATUS_OK) return;

    const Bytes& now = saved.file;
    const std::vector<uint32_t> list = ListedPages(now);
    // The trailing palette lies 769 bytes before the page end: the end of the
    // file unless another listed offset falls inside the new page.
    const uint32_t at = saved.placed ? list[saved.newPage - 1] : 0;
    const bool endsAtFileEnd = std::none_of(list.begin(), list.end(),
                                            [&](uint32_t e) { return e > at && e < now.size(); });
    const PaletteRecord& record = saved.palette;
    const bool inverted = (saved.bits == 1 || saved.workingBits == 1) &&
                          record.Entries[0][0] == 255 && record.Entries[0][1] == 255 &&
                          record.Entries[0][2] == 255 && record.Entries[1][0] == 0 &&
                          record.Entries[1][1] == 0 && record.Entries[1][2] == 0;
    CheckNewPage(now, saved.newPage, saved.rows, c, saved.bits, saved.workingBits, inverted, record,
                 endsAtFileEnd);
}

}  // namespace
}  // namespace pcxflt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pcxflt::fuzz;
    const auto split = SplitTrailer<SaveControls::kSize>(data, size);
    Run(Bytes(split.file.begin(), split.file.end()), SaveControls::Decode(split.trailer));
    return 0;
}
