// pcxtool convert: one input to one output, several inputs to a DCX file,
// a DCX file to one file per page, or (with --outdir) a batch. The command
// line's operands and options become a conversion request; the library
// checks it and runs it (jobs/convert_request.h).
#include "commands.h"
#include "convert/jobs/convert_request.h"

namespace pcxtool {

int run_convert(ModuleRef& module, const ParsedArgs& parsed) {
    ConvertRequest request;
    request.settings = settings_from(parsed);
    request.to = parsed.value("--to");
    request.outdir = parsed.value("--outdir");
    request.jobs = parsed.value("--jobs");
    if (request.outdir || parsed.operands.empty()) {
        request.inputs = parsed.operands;
    } else {
        request.output = parsed.operands.back();
        request.inputs.assign(parsed.operands.begin(), parsed.operands.end() - 1);
    }
    return run_convert_request(module, request);
}

}  // namespace pcxtool
