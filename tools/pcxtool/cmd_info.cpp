// pcxtool info: what fltInfo reports for every page, and where each page
// lies in the file, as text or as one JSON document (the report itself is
// the conversion library's: info/file_report.h).
#include <cstdio>
#include <vector>

#include "commands.h"
#include "convert/info/file_report.h"
#include "convert/report/error.h"

namespace pcxtool {

int run_info(ModuleRef& module, const ParsedArgs& parsed) {
    if (parsed.operands.empty()) throw UsageError("info needs at least one FILE");
    const bool json = parsed.has("--json");
    const Module& m = module.get();

    bool allOk = true;
    std::vector<std::string> objects;
    for (const std::string& path : parsed.operands) {
        const FileReport described = describe_file(m, path);
        allOk = allOk && described.ok();
        report_problems(described);
        if (json) {
            objects.push_back(file_report_json(described));
        } else {
            std::fputs(file_report_text(described).c_str(), stdout);
        }
    }
    if (json) std::fputs(json_document(objects).c_str(), stdout);
    return allOk ? kExitOk : kExitFailed;
}

}  // namespace pcxtool
