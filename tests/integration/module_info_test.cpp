// Guards the module as a host meets it: loaded with dlopen over the real
// host library, probing real PCX and DCX files.
#include <gtest/gtest.h>

#include <string>

#include "host/temp_dir.h"
#include "integration/loaded_module.h"
#include "support/pcx_builder.h"

namespace pcxflt::test {
namespace {

using pcxhost_test::TempDir;
using pcxhost_test::write_file;

class ModuleInfo : public ::testing::Test {
  protected:
    FileInfo Probe(const std::string& path, uint32_t page, int32_t* status) {
        const int32_t handle = HostOpen(path.c_str(), 0x8000, 0x100);
        EXPECT_GE(handle, 0) << path;
        FileInfo info{};
        InfoOptions options{};
        options.Flags = INFO_COUNT_PAGES;
        InfoRequest request{};
        request.hFile = handle;
        request.pFileInfo = &info;
        request.nPage = page;
        request.pOptions = &options;
        *status = module_.info(&request);
        HostClose(handle);
        return info;
    }

    LoadedModule module_;
    TempDir dir_;
};

TEST_F(ModuleInfo, DescribesEveryPageOfADcxFile) {
    ASSERT_NE(module_.info, nullptr);
    const std::string path = dir_.file("three.dcx");
    write_file(path, DcxBuilder()
                         .Page(PcxBuilder().BitsPerPixel(1).Size(17, 3).Build())
                         .Page(PcxBuilder().BitsPerPixel(8).Size(40, 30).Dpi(200, 100).Build())
                         .Page(PcxBuilder().BitsPerPixel(8).NPlanes(3).Size(5, 4).Build())
                         .Build());
    struct Expected {
        int32_t width, height, depth;
    };
    const Expected pages[] = {{17, 3, 1}, {40, 30, 8}, {5, 4, 24}};
    for (uint32_t p = 1; p <= 3; ++p) {
        int32_t status = 0;
        const FileInfo info = Probe(path, p, &status);
        ASSERT_EQ(status, STATUS_OK) << "page " << p;
        EXPECT_EQ(info.Format, FILE_PCX);
        EXPECT_EQ(info.PageNumber, static_cast<int32_t>(p));
        EXPECT_EQ(info.TotalPages, 3);
        EXPECT_EQ(info.Width, pages[p - 1].width);
        EXPECT_EQ(info.Height, pages[p - 1].height);
        EXPECT_EQ(info.BitsPerPixel, pages[p - 1].depth);
        EXPECT_STREQ(info.Compression, "Run Length");
    }
}

TEST_F(ModuleInfo, RefusesWhatIsNotPcx) {
    const std::string path = dir_.file("text.pcx");
    write_file(path, Bytes(300, 'x'));
    int32_t status = -100;
    (void)Probe(path, 1, &status);
    EXPECT_EQ(status, STATUS_NOT_PCX);
}

}  // namespace
}  // namespace pcxflt::test
