// What `info` says about a file: what fltInfo reports for every page, and
// where each page lies in the file, as text or as JSON. pcxtool prints it;
// the C API hands the JSON to its caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/pcx/code_extent.h"
#include "convert/pcx/module.h"
#include "convert/pcx/page_layout.h"
#include "convert/pcx/pcx_probe.h"

namespace pcxflt::convert {

struct PageReport {
    uint32_t page = 0;
    int32_t status = 0;
    FileInfo info{};
    PageRange range;
    std::optional<CodedExtent> extent;  // where its coded data ends
    std::optional<PageLayout> layout;   // planes, version, encoding, palette
    // A depth fltInfo refuses but the load reads, as RGB from the first
    // three planes: the probe gives its size and depth only.
    bool readAsRgb = false;
    [[nodiscard]] bool ok() const { return status == STATUS_OK || readAsRgb; }
};

struct FileReport {
    std::string path;
    std::string error;  // why the file could not be described at all
    bool dcx = false;
    std::vector<PageReport> pages;
    [[nodiscard]] bool ok() const;
};

// Looks at every page of `path`; what cannot be read is kept in the report
// (never thrown).
[[nodiscard]] FileReport describe_file(const Module& module, const std::string& path);

// Reports (report(), diagnostics.h) why the file or any of its pages could
// not be described, one message each.
void report_problems(const FileReport& report);

// The text `info` prints for the file: nothing when it could not be
// described at all.
[[nodiscard]] std::string file_report_text(const FileReport& report);

// The file's object in `info --json`'s list, indented as printed there.
[[nodiscard]] std::string file_report_json(const FileReport& report);

// The whole JSON document for these files, as `info --json` prints it.
[[nodiscard]] std::string json_document(const std::vector<std::string>& fileObjects);

}  // namespace pcxflt::convert
