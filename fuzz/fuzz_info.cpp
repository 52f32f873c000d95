// fltInfo on arbitrary bytes, any page, with and without the page count,
// with any one host call failed: the status is one of the probe's three, the
// record's fields are written exactly as far as the status says, the host's
// handle stays open and the file unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/controls.h"
#include "fuzz/directory.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/invariants.h"
#include "pcxflt/filter.h"
#include "support/test_host.h"

namespace pcxflt::fuzz {
namespace {

constexpr uint8_t kUntouched = 0xAB;
constexpr char kName[] = "probe.dcx";

bool Untouched(const void* field, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(field);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != kUntouched) return false;
    }
    return true;
}

// Bytes of the decoded image with rows padded to 4 bytes, in unsigned
// 32-bit arithmetic as the probe reports it.
uint32_t SizeMem(const FileInfo& info) {
    const uint32_t bits =
        static_cast<uint32_t>(info.Width) * static_cast<uint32_t>(info.BitsPerPixel);
    return (((bits + 31u) >> 3) & ~3u) * static_cast<uint32_t>(info.Height);
}

void CheckRecord(int32_t status, const FileInfo& info, bool counted) {
    FUZZ_CHECK(status == STATUS_OK || status == STATUS_NOT_PCX || status == ERR_FILE_FORMAT,
               "fltInfo returned " + std::to_string(status));
    FUZZ_CHECK(Untouched(info.reserved04, sizeof info.reserved04) &&
                   Untouched(info.reserved20, sizeof info.reserved20),
               "fltInfo wrote an undocumented FileInfo field");
    if (status == STATUS_NOT_PCX) {
        FUZZ_CHECK(Untouched(&info, sizeof info), "STATUS_NOT_PCX after writing FileInfo");
        return;
    }
    FUZZ_CHECK(info.Format == FILE_PCX, "Format is not FILE_PCX");
    if (status == ERR_FILE_FORMAT) {
        // Only Format, Width, Height and BitsPerPixel are written.
        FUZZ_CHECK(Untouched(&info.SizeMem, sizeof info - offsetof(FileInfo, SizeMem)),
                   "ERR_FILE_FORMAT after writing more than the four size fields");
        return;
    }
    const int32_t bits = info.BitsPerPixel;
    FUZZ_CHECK(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 24,
               "reported depth " + std::to_string(bits));
    FUZZ_CHECK(info.SizeMem == SizeMem(info), "SizeMem does not follow from the size");
    FUZZ_CHECK(std::strcmp(info.Compression, "Run Length") == 0 ||
                   std::strcmp(info.Compression, "None") == 0,
               "Compression text");
    FUZZ_CHECK(info.Reserved3C == 0 && info.Reserved40 == 0, "the two zero fields");
    FUZZ_CHECK(info.PageNumber >= 0 && info.PageNumber <= 1023,
               "PageNumber " + std::to_string(info.PageNumber));
    if (counted) {
        FUZZ_CHECK(info.TotalPages >= 0 && info.TotalPages <= 1023,
                   "TotalPages " + std::to_string(info.TotalPages));
        FUZZ_CHECK(info.PageNumber <= info.TotalPages, "the page described is past the count");
    } else {
        FUZZ_CHECK(Untouched(&info.TotalPages, sizeof info.TotalPages),
                   "TotalPages written without being asked for");
    }
}

}  // namespace
}  // namespace pcxflt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pcxflt;
    using namespace pcxflt::fuzz;
    const auto split = SplitTrailer<InfoControls::kSize>(data, size);
    const InfoControls controls = InfoControls::Decode(split.trailer);
    const Bytes file(split.file.begin(), split.file.end());

    test::TestHost host;
    host.SetFile(kName, file);
    const int32_t handle = host.OpenForProbe(kName);
    controls.fault.Apply(host);

    FileInfo info;
    std::memset(&info, kUntouched, sizeof info);
    InfoOptions options{};
    options.Flags = controls.countPages ? INFO_COUNT_PAGES : 0;
    InfoRequest request{};
    request.hFile = handle;
    request.pFileInfo = &info;
    request.nPage = controls.page;
    request.pOptions = &options;
    const int32_t status = fltInfo(&request);
    PrintLogIfAsked(host, "fltInfo");
    CheckRecord(status, info, controls.countPages);
    if (status == STATUS_OK && controls.fault.index == 0) {
        // The name follows the described page's Encoding byte: 0 stores the
        // lines as they are.
        const std::vector<uint32_t> pages = ListedPages(file);
        const size_t start =
            HasDcxMagic(file) ? pages.at(static_cast<size_t>(info.PageNumber) - 1) : 0;
        const char* name = file.at(start + 2) == 0 ? "None" : "Run Length";
        FUZZ_CHECK(std::strcmp(info.Compression, name) == 0,
                   std::string("Compression ") + info.Compression + " for Encoding " +
                       std::to_string(file.at(start + 2)));
    }

    FUZZ_CHECK(host.OpenHandles() == 1, "fltInfo closed the host's handle or opened another");
    HostClose(handle);
    FUZZ_CHECK(host.File(kName) == file, "fltInfo changed the file");
    FUZZ_CHECK_ASSERTION(host.AllReleased());
    return 0;
}
