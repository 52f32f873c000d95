// fltDeletePage on arbitrary bytes, any page number (the all-ones value
// included), any one host call failed. The status is one of the documented
// ones; the file keeps its length; a success takes exactly the one entry
// out of the list and changes nothing behind the rewritten directory; a
// refusal changes nothing at all; the handle and block are released.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/controls.h"
#include "fuzz/directory.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/invariants.h"
#include "pcxflt/filter.h"
#include "support/test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pcxflt;
    using namespace pcxflt::fuzz;
    const auto split = SplitTrailer<DeleteControls::kSize>(data, size);
    const DeleteControls c = DeleteControls::Decode(split.trailer);
    const Bytes file(split.file.begin(), split.file.end());
    constexpr char kName[] = "pages.dcx";

    test::TestHost host;
    host.SetFile(kName, file);
    c.fault.Apply(host);
    DeleteRequest request{kName, c.page};
    const int32_t status = fltDeletePage(&request);
    PrintLogIfAsked(host, "fltDeletePage");

    FUZZ_CHECK(IsDeleteStatus(status), "fltDeletePage returned " + std::to_string(status));
    FUZZ_CHECK_ASSERTION(host.AllReleased());
    const Bytes now = host.File(kName);
    const std::vector<uint32_t> before = ListedPages(file);
    const auto count = static_cast<uint32_t>(before.size());
    // The directory is rewritten in place; only a file cut short inside its
    // own directory (read as if padded with zeros) grows to hold it.
    const size_t rewritten = 4 * static_cast<size_t>(count) + 4;
    const size_t longest = std::max(file.size(), rewritten);
    FUZZ_CHECK(now.size() >= file.size() && now.size() <= longest &&
                   (status != STATUS_OK || now.size() == longest),
               "deletion changed the file's length from " + std::to_string(file.size()) + " to " +
                   std::to_string(now.size()) + " (status " + std::to_string(status) + ")");
    if (c.fault.index == 0) {
        // Without a fault the outcome follows from the list alone.
        int32_t expected = STATUS_OK;
        if (count <= 1) {
            expected = ERR_NOT_MULTIPAGE;
        } else if (count == 1023) {
            expected = ERR_PAGE_RANGE;
        } else if (c.page != DELETE_LAST_PAGE && (c.page == 0 || c.page > count)) {
            expected = ERR_PAGE_RANGE;
        }
        FUZZ_CHECK(status == expected,
                   "status " + std::to_string(status) + ", expected " + std::to_string(expected));
    }
    if (status != STATUS_OK) {
        if (status != ERR_FILE_WRITE)
            FUZZ_CHECK(now == file, "a refused deletion changed the file");
        return 0;
    }
    const uint32_t page = c.page == DELETE_LAST_PAGE ? count : c.page;
    std::vector<uint32_t> expected = before;
    expected.erase(expected.begin() + (page - 1));
    FUZZ_CHECK(ListedPages(now) == expected,
               "the list is not the old one less page " + std::to_string(page));
    FUZZ_CHECK(
        std::equal(file.begin() + static_cast<std::ptrdiff_t>(std::min(rewritten, file.size())),
                   file.end(),
                   now.begin() + static_cast<std::ptrdiff_t>(std::min(rewritten, now.size()))),
        "bytes behind the directory changed");
    return 0;
}
