// Whether a PCX or DCX page's file ends before its rows do. The module
// hands out blank rows for what is missing, so the page still converts;
// pcxtool says so afterwards and fails the run unless --lenient.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "convert/pcx/code_extent.h"

namespace pcxflt::convert {

// What the scan found for one page.
struct ScannedPage {
    std::optional<CodedExtent> extent;  // nothing when the page has no header to go by
    size_t index = 0;                   // the page scanned, from 0
    bool dcx = false;
};

// Scans page `page` of `path` (a page past the last is the last, as the
// module reads it) and warns when it is cut short.
void check_coded_data(const std::string& path, uint32_t page, bool lenient);

// Whether page `page` of `path` (counted as above) holds the data of at
// least its first row, every plane's line of it, before the page ends (a
// DCX page ends where the next listed page starts). A page without one
// complete row is no image: what would come out is the module's blank
// rows, as many as the header claims, so it is refused before anything is
// written. Only the codes of the first row are walked. True when the page
// has no PCX header to go by: the module's own verdict on it stands.
[[nodiscard]] bool first_row_complete(const std::string& path, uint32_t page);

// The same check, scanning on a thread of its own while the page converts:
// the scan reads the whole file once more, which on a large page costs a
// good part of the conversion's time when done first. Nothing is said
// until report(), so that a conversion that fails says only why it failed.
class CodedDataCheck {
  public:
    // onThread false scans in report() instead: a batch whose jobs keep
    // every core busy gains nothing from another thread per file.
    CodedDataCheck(std::string path, uint32_t page, bool onThread = true);
    ~CodedDataCheck();
    CodedDataCheck(const CodedDataCheck&) = delete;
    CodedDataCheck& operator=(const CodedDataCheck&) = delete;

    // Waits for the scan and warns as check_coded_data does; a failure of
    // the scan is thrown here.
    void report(bool lenient);

  private:
    void scan() noexcept;

    std::string path_;
    uint32_t page_;
    // Written by the scan before its thread ends, read after join().
    ScannedPage scanned_;
    std::exception_ptr failure_;
    std::thread thread_;
    bool done_ = false;  // the scan ran (on the thread or, lacking one, in report())
};

}  // namespace pcxflt::convert
