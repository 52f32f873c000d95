// What `info` says about a file: what fltInfo reports for every page, where
// each page lies in the file and how it is stored (the library's inspection,
// pcx/page_inspection.h), and what is wrong with it in the words convert
// says it in. pcxtool prints it; the C API hands the JSON to its caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/pcx/coded_data_check.h"
#include "convert/pcx/module.h"
#include "convert/pcx/page_inspection.h"
#include "convert/pcx/pcx_probe.h"

namespace pcxflt::convert {

struct PageReport {
    PageInspection inspection;
    int32_t status = 0;  // fltInfo's
    FileInfo info{};
    std::optional<std::string> error;     // why convert would refuse the page
    std::vector<DamageWarning> warnings;  // the damage it would convert with
    // fltInfo describes the page, or the load reads it as RGB.
    [[nodiscard]] bool described() const {
        return status == STATUS_OK || inspection.read_as_rgb();
    }
    [[nodiscard]] bool ok() const { return !error.has_value(); }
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

// Reports (deliver(), diagnostics.h) why the file or any of its pages
// cannot be converted, and the damage the pages would convert with, one
// message each, as convert reports them.
void report_problems(const FileReport& report);

// The text `info` prints for the file: nothing when it could not be
// described at all.
[[nodiscard]] std::string file_report_text(const FileReport& report);

// The file's object in `info --json`'s list, indented as printed there.
[[nodiscard]] std::string file_report_json(const FileReport& report);

// The whole JSON document for these files, as `info --json` prints it.
[[nodiscard]] std::string json_document(const std::vector<std::string>& fileObjects);

}  // namespace pcxflt::convert
