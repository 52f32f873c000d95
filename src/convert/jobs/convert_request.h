// `convert`: one input to one output, several inputs to a DCX file, a book
// to one file per page (%d), or with an output directory a batch. What the
// command line or the C API asks for is checked here, with one set of
// messages, so that every front end refuses the same things in the same
// words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convert/jobs/module_ref.h"
#include "convert/jobs/page_jobs.h"
#include "convert/jobs/settings.h"

namespace pcxflt::convert {

struct ConvertRequest {
    std::vector<std::string> inputs;
    // Inputs the caller has open already (images in memory): converted
    // instead of `inputs`, never in a batch.
    std::vector<InputFile> opened;
    std::string output;                 // not used by a batch
    std::optional<std::string> to;      // --to: the output type by name
    std::optional<std::string> outdir;  // --outdir: a batch into this directory
    std::optional<std::string> jobs;    // -j as given: files a batch converts at once
    bool inPlace = false;               // --in-place: an output may re-encode its input
    ConvertSettings settings;
};

// Runs the conversion: 0 when everything converted, 1 when a file of a
// batch failed. UsageError for a request that makes no sense, ToolError
// for a file that fails outside a batch.
int run_convert_request(ModuleRef& module, const ConvertRequest& request);

// The names a batch of `request` (outdir, to, page) would write for the
// input `path`. UsageError as run_convert_request; ToolError when the file
// cannot be read.
[[nodiscard]] std::vector<std::string> batch_output_names(ModuleRef& module,
                                                          const ConvertRequest& request,
                                                          const std::string& path);

}  // namespace pcxflt::convert
