// Guards against the classic PCX reader bugs on crafted files: each file of
// the malformed corpus gets its status from the probe, the load and page
// deletion, the load delivers exactly the rows it must (zero where the file
// has no data for them) over any read size, and everything is released.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "malformed/malformed_files.h"
#include "pcxflt/filter.h"
#include "support/row_collector.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {

// GoogleTest names a failing case by the file, not by its bytes.
void PrintTo(const MalformedFile& m, std::ostream* out) {
    *out << m.name;
}

namespace {

constexpr char kName[] = "malformed";

// What outlives the host after a load. The palette stays empty if the load made none, so a palette
// check on it fails.
struct Loaded {
    int32_t status = 0;
    std::vector<RowCollector::Row> rows;
    std::vector<uint8_t> palette;  // blue, green, red, 0 per entry
};

// Runs one fltLoad in a host of its own, so no state passes between loads. The collector has to be
// attached to the request before the call, or the rows would have nowhere to go.
Loaded Load(const MalformedFile& m, const Bytes& file, int32_t readSize) {
    TestHost host;
    host.SetFile(kName, file);
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 24;
    LoadRequest request{};
    request.pszFileName = kName;
    request.pBitmap = &bitmap;
    request.nPage = m.page;
    request.nReadSize = readSize;
    RowCollector rows;
    rows.Attach(request);
    Loaded loaded;
    loaded.status = fltLoad(&request);
    loaded.rows = rows.Rows();
    // The host owns the palette and goes away when this function returns, so the table is copied
    // out now.
    if (const TestPalette* palette = host.PaletteOf(bitmap.hPalette))
        loaded.palette = palette->table;
    EXPECT_TRUE(host.AllReleased());
    EXPECT_EQ(host.File(kName), file) << "the load changed the file";
    return loaded;
}

// The colour table the load must have made from 768 RGB bytes.
std::vector<uint8_t> TableFrom(const Bytes& file, size_t at) {
    // The file stores red, green, blue and the table wants blue, green, red, 0: the bytes 3, 8, 13
    // become 13, 8, 3, 0. The caller must leave 768 bytes after the offset; offset 32 in an
    // 800-byte file just fits.
    std::vector<uint8_t> table;
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t* rgb = file.data() + at + 3 * i;
        table.insert(table.end(), {rgb[2], rgb[1], rgb[0], 0});
    }
    return table;
}

std::vector<uint8_t> GreyTable() {
    std::vector<uint8_t> table;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        table.insert(table.end(), {v, v, v, 0});
    }
    return table;
}

class Malformed : public ::testing::TestWithParam<MalformedFile> {};

// The test opens the file itself, so it must also close the handle, and do so before asking
// whether everything was released.
TEST_P(Malformed, ProbeGivesItsStatus) {
    const MalformedFile& m = GetParam();
    const Bytes file = m.build();
    TestHost host;
    host.SetFile(kName, file);
    FileInfo info{};
    InfoRequest request{};
    request.hFile = host.OpenForProbe(kName);
    request.pFileInfo = &info;
    request.nPage = m.page;
    EXPECT_STATUS(fltInfo(&request), m.infoStatus);
    HostClose(request.hFile);
    EXPECT_TRUE(host.AllReleased());
}

TEST_P(Malformed, LoadDeliversOrRefusesRows) {
    const MalformedFile& m = GetParam();
    const Bytes file = m.build();
    const Loaded loaded = Load(m, file, 16384);
    EXPECT_STATUS(loaded.status, m.loadStatus);
    // Zero rows is a valid expectation even with STATUS_OK, as for a negative width. The loops
    // below then check nothing.
    ASSERT_EQ(loaded.rows.size(), static_cast<size_t>(m.rows));
    for (size_t y = 0; y < loaded.rows.size(); ++y) {
        const Bytes& row = loaded.rows[y].bytes;
        const bool zeroRow = m.zeroFromRow >= 0 && y >= static_cast<size_t>(m.zeroFromRow);
        // Finds where the zeros must begin. A row at or after zeroFromRow is checked from byte 0,
        // otherwise zeroFromByte applies, and with neither the range is empty and passes. For
        // run_cut_at_end_of_data, row 0 is not checked for zeros, while rows 1 and 2 are checked
        // in full.
        const size_t from = zeroRow               ? 0
                            : m.zeroFromByte >= 0 ? static_cast<size_t>(m.zeroFromByte)
                                                  : row.size();
        // A limit beyond the row's end is cut to its size, so the iterator cannot leave the row.
        EXPECT_TRUE(
            std::all_of(row.begin() + static_cast<std::ptrdiff_t>(std::min(from, row.size())),
                        row.end(), [](uint8_t b) { return b == 0; }))
            << "row " << y << " has bytes the file does not give it, from byte " << from;
        // Without this a load that zeroed everything would pass, since the check above looks only
        // for zeros.
        if (m.zeroFromRow >= 0 && y < static_cast<size_t>(m.zeroFromRow)) {
            EXPECT_FALSE(std::all_of(row.begin(), row.end(), [](uint8_t b) { return b == 0; }))
                << "row " << y << " lost its data";
        }
    }
    if (m.palette == kGreyRamp) {
        EXPECT_EQ(loaded.palette, GreyTable());
    } else if (m.palette == kTrailingPalette) {
        EXPECT_EQ(loaded.palette, TableFrom(file, file.size() - 768));
    } else if (m.palette >= 0) {
        EXPECT_EQ(loaded.palette, TableFrom(file, static_cast<size_t>(m.palette)));
    }
}

TEST_P(Malformed, RowsDoNotDependOnReadSize) {
    const MalformedFile& m = GetParam();
    const Bytes file = m.build();
    const Loaded whole = Load(m, file, 16384);
    // One byte at a time separates every run count from the byte it repeats. Three bytes puts
    // reads out of step with such pairs, and 128 makes a read as long as the header.
    for (const int32_t readSize : {1, 3, 128}) {
        const Loaded pieces = Load(m, file, readSize);
        EXPECT_STATUS(pieces.status, whole.status);
        // The loop indexes both row lists with the same y, so a difference in count has to end the
        // test here.
        ASSERT_EQ(pieces.rows.size(), whole.rows.size()) << "read size " << readSize;
        for (size_t y = 0; y < whole.rows.size(); ++y) {
            EXPECT_EQ(pieces.rows[y].bytes, whole.rows[y].bytes)
                << "row " << y << ", read size " << readSize;
        }
    }
}

// Only a refused deletion has its file compared. For a successful one the test checks the status
// and the release of resources, not the new content.
TEST_P(Malformed, DeletionGivesItsStatus) {
    const MalformedFile& m = GetParam();
    const Bytes file = m.build();
    TestHost host;
    host.SetFile(kName, file);
    DeleteRequest request{kName, m.page};
    EXPECT_STATUS(fltDeletePage(&request), m.deleteStatus);
    EXPECT_TRUE(host.AllReleased());
    if (m.deleteStatus != STATUS_OK) {
        EXPECT_EQ(host.File(kName), file) << "a refused deletion changed the file";
    }
}

std::string CaseName(const ::testing::TestParamInfo<MalformedFile>& row) {
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Malformed, ::testing::ValuesIn(MalformedFiles()), CaseName);

}  // namespace
}  // namespace pcxflt::test
