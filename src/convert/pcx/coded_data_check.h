// What is wrong with a PCX or DCX page, said the same way by every command
// that reads it (info, convert, pages): why it cannot be converted at all,
// and the damage it converts with. The module hands out blank rows for data
// that is missing, so the page would still convert; the library says so
// (a cut-data warning) and fails the run unless it is lenient (pcxtool's
// --lenient, lenient=True in Python). A page without one complete row of data
// is no image: it is refused before anything is written.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/pcx/page_inspection.h"

namespace pcxflt::convert {

// Why the page cannot be converted, in the words printed after the file's
// name, or nothing: no header, a depth the module does not read, a page
// past the last, no pixels or more than `maxPixels`, not one complete row
// of data, a trailing palette out of reach.
[[nodiscard]] std::optional<std::string> page_refusal(const PageInspection& report,
                                                      uint64_t maxPixels);

// Throws ToolError naming the file with page_refusal's reason, if any.
void require_convertible(const PageInspection& report, uint64_t maxPixels);

// The damage the page converts with, each as a warning's text and the
// first row it touches (from 0): its data ends before its last row, its
// plane lines are too short for its width (every row, from 0). Needs the
// whole page scanned (finish_scan).
struct DamageWarning {
    std::string text;
    int64_t row = 0;
};
[[nodiscard]] std::vector<DamageWarning> page_warnings(const PageInspection& report);

// Whether the data completes the page's first row (and its lines hold a
// pixel): a page without one complete row is refused.
[[nodiscard]] bool first_row_complete(const PageInspection& report);
[[nodiscard]] bool first_row_complete(const std::string& path, uint32_t page);

// Scans page `page` of `path` (a page past the last is the last, as the
// module reads it) and warns of its damage.
void check_coded_data(const std::string& path, uint32_t page, bool lenient);

// Warns of the damage of a page whose scan has finished.
void warn_of_damage(const PageInspection& report, bool lenient);

// The same check, scanning on a thread of its own while the page converts:
// the scan reads the whole page once more, which on a large page costs a
// good part of the conversion's time when done first. Nothing is said
// until report(), so that a conversion that fails says only why it failed.
class CodedDataCheck {
  public:
    // onThread false scans in report() instead: a batch whose jobs keep
    // every core busy gains nothing from another thread per file.
    CodedDataCheck(std::string path, uint32_t page, bool onThread = true);
    // Takes on the scan of a page inspected as far as its first row.
    explicit CodedDataCheck(PageInspection report, bool onThread = true);
    ~CodedDataCheck();
    CodedDataCheck(const CodedDataCheck&) = delete;
    CodedDataCheck& operator=(const CodedDataCheck&) = delete;

    // Waits for the scan and warns as check_coded_data does; a failure of
    // the scan is thrown here.
    void report(bool lenient);

  private:
    void start(bool onThread);
    void scan() noexcept;

    std::string path_;
    uint32_t page_ = 0;
    // Written by the scan before its thread ends, read after join().
    std::optional<PageInspection> report_;
    std::exception_ptr failure_;
    std::thread thread_;
    bool done_ = false;  // the scan ran (on the thread or, lacking one, in report())
};

}  // namespace pcxflt::convert
