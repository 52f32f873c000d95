// Batch conversion: many files into one directory on N threads. Each thread
// takes the next file and does all of its work; one failing file is
// reported and the others go on.
#pragma once

#include <string>
#include <vector>

#include "convert/files/file_kind.h"
#include "convert/jobs/module_ref.h"
#include "convert/jobs/settings.h"

namespace pcxflt::convert {

struct BatchRequest {
    std::vector<std::string> files;
    std::string outdir;
    OutputFormat format;
    unsigned jobs = 1;
};

// Converts every file; 0 when all converted, 1 when any failed. Says
// "converted N of M files" (a Done message) at the end.
int run_batch(ModuleRef& module, const BatchRequest& request, const ConvertSettings& settings);

// The outputs the batch writes for `path` (one of request.files, or a file
// on its own with the same outdir and format): STEM.EXT, or STEM-1.EXT,
// STEM-2.EXT, ... for each page of a book (which a DCX output keeps together
// in one file). ToolError when the file cannot be read.
[[nodiscard]] std::vector<std::string> batch_outputs_of(const Module& module,
                                                        const BatchRequest& request,
                                                        const std::string& path,
                                                        const ConvertSettings& settings);

}  // namespace pcxflt::convert
