// Guards plain PCX files through the real module: kept whole by placement, decoded to their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "integration/loaded_module.h"
#include "pcxflt/host.h"
#include "support/pcx_builder.h"
#include "support/temp_dir.h"

namespace pcxflt::test {
namespace {

constexpr uint32_t kFirstPage = 4100;  // behind the directory area

// InfoProc has no context argument: the module's fltInfo waits here.
decltype(&fltInfo) g_moduleInfo = nullptr;

int32_t InfoProc(const char* name, FileInfo* info, int32_t, int32_t) {
    return HostProbeFile(g_moduleInfo, name, info);
}

int32_t CollectRow(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t, int32_t, int32_t,
                   uintptr_t) {
    auto* rows = reinterpret_cast<std::vector<Bytes>*>(context);
    rows->emplace_back(row, row + bitmap->BytesPerLine);
    return 1;
}

struct LoadedRows {
    int32_t status = 0;
    std::vector<Bytes> rows;  // BytesPerLine bytes each
};

class PlacementKeepsPcx : public ::testing::Test {
  protected:
    PlacementKeepsPcx() {
        g_moduleInfo = module_.info;
        // The page every test adds: 4 bits, the standard palette.
        HostInitBitmap(&added_, 16, 3, 4);
        for (int32_t y = 0; y < added_.Height; ++y) {
            uint8_t* row = added_.pBits + static_cast<size_t>(y) * added_.BytesPerLine;
            for (int32_t x = 0; x < 8; ++x) row[x] = static_cast<uint8_t>(0x12 * (x + y + 1));
        }
    }
    ~PlacementKeepsPcx() override { HostFreeBitmap(&added_); }

    int32_t AddPage(const std::string& path, uint32_t convertFlags, int32_t page) {
        SaveRequest request{};
        request.pszFileName = path.c_str();
        request.pBitmap = &added_;
        request.nBitsPerPixel = 4;
        request.ConvertOptions.Flags = convertFlags;
        request.nPage = page;
        request.InfoProc = InfoProc;
        request.BeginConvertProc = HostBeginConvert;
        request.ConvertRowsProc = HostConvertRows;
        request.EndConvertProc = HostEndConvert;
        return module_.save(&request);
    }

    LoadedRows Load(const std::string& path, uint32_t page) {
        LoadedRows loaded;
        BitmapDesc bitmap{};
        bitmap.BitsPerPixel = 8;
        LoadRequest request{};
        request.pszFileName = path.c_str();
        request.pBitmap = &bitmap;
        request.pfnCallback = CollectRow;
        request.pCallbackContext = reinterpret_cast<uintptr_t>(&loaded.rows);
        request.nPage = page;
        request.nReadSize = 16384;
        loaded.status = module_.load(&request);
        HostFreeBitmap(&bitmap);
        return loaded;
    }

    int32_t Probe(const std::string& path) {
        FileInfo info{};
        return InfoProc(path.c_str(), &info, 0, 0);
    }

    // The rows of the page this fixture adds, as saved into `path` alone.
    std::vector<Bytes> AddedRows() {
        const std::string alone = dir_.file("alone.pcx");
        EXPECT_EQ(AddPage(alone, 0, 1), STATUS_OK);
        return Load(alone, 1).rows;
    }

    LoadedModule module_;
    TempDir dir_;
    BitmapDesc added_{};
};

// ---- Files that hold a PCX header the probe does not describe -----------------------

struct KeptCase {
    const char* name;
    Bytes (*file)();
    int32_t probed;  // what fltInfo answers for the file
};

class KeptWhole : public PlacementKeepsPcx, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptWhole, AsPageOneOfTheNewDcxFile) {
    const KeptCase& c = GetParam();
    const Bytes before = c.file();
    const std::string path = dir_.file("picture.pcx");
    write_file(path, before);
    ASSERT_EQ(Probe(path), c.probed);

    ASSERT_EQ(AddPage(path, CONVERT_APPEND, 1), STATUS_OK);

    const Bytes after = read_file(path);
    const auto size = static_cast<uint32_t>(before.size());
    EXPECT_EQ(DcxList(after), (std::vector<uint32_t>{kFirstPage, kFirstPage + size}));
    ASSERT_GE(after.size(), kFirstPage + before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin() + kFirstPage))
        << "the image did not move up whole";
    const LoadedRows added = Load(path, 2);
    EXPECT_EQ(added.status, STATUS_OK);
    EXPECT_EQ(added.rows, AddedRows());
}

Bytes WithData(PcxBuilder builder, size_t bytes) {
    Bytes file = builder.Build();
    for (size_t i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(i * 7 + 1));
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Placement, KeptWhole,
    ::testing::Values(
        // Red, green, blue and alpha planes of 8 bits: 32 bits.
        KeptCase{
            "Rgba",
            [] { return WithData(PcxBuilder().NPlanes(4).Size(40, 20).BytesPerLine(40), 3000); },
            ERR_FILE_FORMAT},
        KeptCase{
            "SixteenBits",
            [] { return WithData(PcxBuilder().NPlanes(2).Size(40, 20).BytesPerLine(40), 2000); },
            ERR_FILE_FORMAT},
        // A header and nothing else.
        KeptCase{"HeaderOnly",
                 [] { return PcxBuilder().BitsPerPixel(8).NPlanes(4).Version(0).Build(); },
                 ERR_FILE_FORMAT},
        KeptCase{"DescribedPcx", [] { return WithData(PcxBuilder().BitsPerPixel(1), 40); },
                 STATUS_OK}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Files that are replaced by a new DCX file ------------------------------------------

struct RebuiltCase {
    const char* name;
    Bytes (*file)();  // null: no file
};

class Rebuilt : public PlacementKeepsPcx, public ::testing::WithParamInterface<RebuiltCase> {};

TEST_P(Rebuilt, HoldsOnlyTheNewPage) {
    const RebuiltCase& c = GetParam();
    const std::string path = dir_.file("other.dcx");
    if (c.file != nullptr) {
        write_file(path, c.file());
        EXPECT_EQ(Probe(path), STATUS_NOT_PCX);
    }

    ASSERT_EQ(AddPage(path, 0, 2), STATUS_OK);

    const Bytes after = read_file(path);
    EXPECT_EQ(DcxList(after), std::vector<uint32_t>{kFirstPage});
    const LoadedRows page = Load(path, 1);
    EXPECT_EQ(page.status, STATUS_OK);
    EXPECT_EQ(page.rows, AddedRows());
    const Bytes alone = read_file(dir_.file("alone.pcx"));
    EXPECT_EQ(after.size(), kFirstPage + alone.size());
}

INSTANTIATE_TEST_SUITE_P(
    Placement, Rebuilt,
    ::testing::Values(
        // A line feed first, the PCX Manufacturer byte, but no header.
        RebuiltCase{"TextStartingWithLineFeed",
                    [] {
                        const std::string text(
                            "\nMeeting notes. Nothing here is an image, and the file is longer "
                            "than a PCX header so that only its bytes can tell.\n");
                        return Bytes(text.begin(), text.end());
                    }},
        RebuiltCase{"Empty", [] { return Bytes{}; }}, RebuiltCase{"Missing", nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- A cut page stops at its own end -----------------------------------------------------

// A plain PCX file whose data stops after two of its six rows decodes the
// rest as zeros. Once a page is added behind it, the bytes after its end
// are that page's; its missing rows must still be zeros.
TEST_F(PlacementKeepsPcx, CutPlainFileStillDecodesItsMissingRowsAsZeros) {
    const std::vector<Bytes> lines = {Bytes(8, 0x3C), {1, 2, 3, 4, 5, 6, 7, 8}};
    Bytes cut = PcxBuilder().BitsPerPixel(4).Size(16, 6).BytesPerLine(8).Rows(lines).Build();
    const std::string path = dir_.file("cut.pcx");
    write_file(path, cut);
    const LoadedRows plain = Load(path, 1);
    ASSERT_EQ(plain.status, STATUS_OK);
    ASSERT_EQ(plain.rows.size(), 6u);
    for (size_t r = 2; r < 6; ++r) EXPECT_EQ(plain.rows[r], Bytes(8, 0)) << "row " << r;

    ASSERT_EQ(AddPage(path, CONVERT_APPEND, 1), STATUS_OK);

    ASSERT_EQ(DcxList(read_file(path)).size(), 2u);
    const LoadedRows first = Load(path, 1);
    EXPECT_EQ(first.status, STATUS_OK);
    EXPECT_EQ(first.rows, plain.rows);
    EXPECT_EQ(Load(path, 2).rows, AddedRows());
}

}  // namespace
}  // namespace pcxflt::test
