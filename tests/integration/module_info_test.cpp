// Guards the module as a host meets it: loaded with dlopen over the real
// host library, probing real PCX and DCX files.
#include <gtest/gtest.h>

#include <string>

#include "integration/loaded_module.h"
#include "integration/probe_page.h"
#include "support/pcx_builder.h"
#include "support/temp_dir.h"

namespace pcxflt::test {
namespace {

// Writes small PCX, DCX and text files to a temporary directory and probes them through the loaded
// module's fltInfo. GoogleTest makes a new fixture object for each test, so each one loads the
// module and gets its directory anew. Probe returns the FileInfo and passes the status through a
// pointer; check the status first, because the info stays zeroed when the file cannot be opened.
class ModuleInfo : public ::testing::Test {
  protected:
    FileInfo Probe(const std::string& path, uint32_t page, int32_t* status) {
        const ProbedPage probed = ProbePage(module_, path, page);
        *status = probed.status;
        return probed.info;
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
    // Depth is bits per plane times planes: the third page has 3 planes of 8 bits, hence 24.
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
    // At 300 bytes the text is longer than the 128-byte PCX header, so a file cut short cannot be
    // the reason for the refusal.
    write_file(path, Bytes(300, 'x'));
    int32_t status = -100;
    (void)Probe(path, 1, &status);
    EXPECT_EQ(status, STATUS_NOT_PCX);
}

}  // namespace
}  // namespace pcxflt::test
