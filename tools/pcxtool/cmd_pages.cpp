// pcxtool pages: list the pages of a DCX file, or add, insert, replace,
// delete and compact pages, which the library runs on a copy of the file
// under the editors' lock (edit/page_edit.h).
#include <cstdio>
#include <new>

#include "convert/pcx/code_extent.h"
#include "commands.h"
#include "convert/edit/page_edit.h"
#include "convert/pcx/compact.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "convert/files/held_input.h"
#include "convert/files/output_file.h"
#include "convert/jobs/progress.h"
#include "convert/pcx/pcx_load.h"
#include "convert/pcx/pcx_probe.h"
#include "convert/pcx/status_text.h"

namespace pcxtool {
namespace {

// With a file name alone, run_pages has list_pages print one row per page, joining what the page
// directory, the probe and the coded-data scan each say about it. With more words it checks the
// action's name, has plan_edit turn the words into an EditRequest, adds the settings and the
// in-place flag, and passes the request to edit_pages. The name check has to come before
// plan_edit, which relies on it. Bad usage leaves as a UsageError, while a page that can't be
// probed only changes the listing's exit code.
std::string plural(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

int list_pages(const Module& module, const std::string& path) {
    const auto held = hold_input(path);  // every look below sees one version
    (void)editable_page_count(path);
    const PageDirectory dir = read_page_directory(path);
    std::printf("%s: %s file, %s, %llu bytes", path.c_str(), dir.dcx ? "DCX" : "PCX",
                plural(dir.pages.size(), "page").c_str(),
                static_cast<unsigned long long>(dir.fileSize));
    // A PCX file takes its own size here, so the note below can appear only for a DCX file. The
    // test that follows also keeps the unsigned subtraction from wrapping: 1000 bytes that compact
    // to 900 print 100.
    const uint64_t compacted = dir.dcx ? compacted_size(path) : dir.fileSize;
    if (compacted < dir.fileSize) {
        std::printf(" (%llu in no page: 'compact' leaves them out)",
                    static_cast<unsigned long long>(dir.fileSize - compacted));
    }
    std::printf("\n");
    if (dir.pages.empty()) return kExitOk;
    std::printf("%5s %10s %10s %10s %10s %9s  %-13s %5s  %s\n", "page", "start", "end", "bytes",
                "coded end", "unlisted", "size", "bits", "dpi");
    bool allOk = true;
    for (size_t i = 0; i < dir.pages.size(); ++i) {
        const auto page = static_cast<uint32_t>(i + 1);
        const PageRange& r = dir.pages[i];
        const PageProbe probe = probe_page(module, path, page);
        std::printf("%5u %10u %10u %10u ", page, r.start, r.end, r.end - r.start);
        // Empty when the 128-byte header doesn't fit in the file, its first byte isn't 0x0A or it
        // gives fewer than one plane. Neither that nor a cut page affects the exit code.
        const auto extent = find_coded_extent(path, r, dir.fileSize);
        if (!extent) {
            std::printf("%10s %9s  ", "-", "-");
        } else if (extent->cut) {
            std::printf("%10s %9s  ", "cut", "-");
        } else {
            // The second number is 0 when the coded data runs past the page's end; a page ending
            // at 1000 whose data ends at 900 shows 100.
            std::printf("%10llu %9llu  ", static_cast<unsigned long long>(extent->end),
                        static_cast<unsigned long long>(unlisted_after(*extent, r)));
        }
        // Tested before the status, so a page taken here is listed with its size and doesn't count
        // as a failure, whatever its status.
        if (read_as_rgb(path, page, probe)) {
            // Its size and depth only: fltInfo stops before the resolution.
            const std::string size =
                std::to_string(probe.info.Width) + " x " + std::to_string(probe.info.Height);
            std::printf("%-13s %5d  -\n", size.c_str(), probe.info.BitsPerPixel);
            continue;
        }
        // The message replaces the last columns and the loop goes on, so one bad page doesn't hide
        // the rest.
        if (probe.status != STATUS_OK) {
            std::printf("%s\n", status_message(probe.status).c_str());
            allOk = false;
            continue;
        }
        const FileInfo& info = probe.info;
        const std::string size = std::to_string(info.Width) + " x " + std::to_string(info.Height);
        std::printf("%-13s %5d  %d x %d\n", size.c_str(), info.BitsPerPixel, info.XResolution,
                    info.YResolution);
    }
    return allOk ? kExitOk : kExitFailed;
}

uint32_t page_number(const std::string& text, const char* what) {
    return static_cast<uint32_t>(parse_integer(text, 1, DCX_MAX_PAGES, what));
}

// The words after FILE: what the edit is, and the image it places.
EditRequest plan_edit(const std::vector<std::string>& words) {
    EditRequest request;
    const std::string& action = words[0];
    // The count includes the action word itself, so "delete 3" is two words.
    const auto needs = [&](size_t count, const char* form) {
        if (words.size() != count)
            throw UsageError(std::string("usage: pcxtool pages FILE ") + form);
    };
    if (action == "compact") {
        needs(1, "compact");
        request.action = EditAction::Compact;
    } else if (action == "delete") {
        needs(2, "delete N|last");
        request.action = EditAction::Delete;
        request.page = words[1] == "last" ? kLastPage : page_number(words[1], "the page to delete");
    } else if (action == "add") {
        needs(2, "add IMAGE");
        request.action = EditAction::Add;
        request.image = words[1];
    } else {
        // Every other word lands here and anything but "insert" becomes a replace, so the caller
        // must have rejected unknown actions.
        needs(3, action == "insert" ? "insert N IMAGE" : "replace N|last IMAGE");
        request.action = action == "insert" ? EditAction::Insert : EditAction::Replace;
        // "last" names a page only for replace; after insert it goes to page_number like any other
        // text.
        const bool last = request.action == EditAction::Replace && words[1] == "last";
        request.page = last ? kLastPage : page_number(words[1], "the page number");
        request.image = words[2];
    }
    return request;
}

}  // namespace

int run_pages(ModuleRef& module, const ParsedArgs& parsed) {
    ConvertSettings settings = settings_from(parsed);
    ProgressMeter meter(false);
    // The settings keep a pointer to this local meter, which lives until the edit returns.
    settings.meter = &meter;
    if (parsed.operands.empty()) throw UsageError("pages needs a FILE");
    const std::string& path = parsed.operands[0];
    if (parsed.operands.size() == 1) return list_pages(module.get(), path);
    if (path == kStdioName) throw UsageError("pages edits a named file, not standard input (-)");
    // At least two operands are left at this point, so words[0] exists.
    const std::vector<std::string> words(parsed.operands.begin() + 1, parsed.operands.end());
    const std::string& action = words[0];
    if (action != "add" && action != "insert" && action != "replace" && action != "delete" &&
        action != "compact") {
        throw UsageError("unknown pages action '" + action +
                         "': use add, insert, replace, delete or compact");
    }
    const bool inPlace = parsed.has("--in-place");
    const Module& m = module.get();
    EditRequest request = plan_edit(words);
    request.settings = settings;
    request.inPlace = inPlace;
    try {
        edit_pages(m, path, request);
        return kExitOk;
    } catch (const std::bad_alloc&) {
        // The message promises an unchanged file only when the edit wasn't in place.
        throw ToolError(path, std::string("out of memory while editing the file") +
                                  (inPlace ? "" : "; it is unchanged"));
    }
}

}  // namespace pcxtool
