// pcxtool pages: list the pages of a DCX file, or add, insert, replace and
// delete pages in place through fltSave's placement and fltDeletePage.
#include <sys/stat.h>

#include <cstdio>

#include "commands.h"
#include "error.h"
#include "page_jobs.h"
#include "pcx_probe.h"
#include "status_text.h"

namespace pcxtool {
namespace {

std::string plural(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The file to edit must be PCX or DCX: placement would otherwise empty it
// and start a new DCX file, destroying whatever it held.
uint32_t editable_page_count(const std::string& path) {
    const FileKind kind = sniff_file(path);
    if (kind != FileKind::Pcx && kind != FileKind::Dcx) {
        throw ToolError(path, std::string("is ") +
                                  (kind == FileKind::Unknown ? "not a PCX or DCX file"
                                                             : std::string("a ") + kind_name(kind) +
                                                                   " file, not PCX or DCX") +
                                  "; pages edits PCX and DCX files only");
    }
    return static_cast<uint32_t>(read_page_directory(path).pages.size());
}

int list_pages(const Module& module, const std::string& path) {
    (void)editable_page_count(path);
    const PageDirectory dir = read_page_directory(path);
    std::printf("%s: %s file, %s, %llu bytes\n", path.c_str(), dir.dcx ? "DCX" : "PCX",
                plural(dir.pages.size(), "page").c_str(),
                static_cast<unsigned long long>(dir.file_size));
    if (dir.pages.empty()) return kExitOk;
    std::printf("%5s %10s %10s %10s  %-13s %5s  %s\n", "page", "start", "end", "bytes", "size",
                "bits", "dpi");
    bool allOk = true;
    for (size_t i = 0; i < dir.pages.size(); ++i) {
        const auto page = static_cast<uint32_t>(i + 1);
        const PageRange& r = dir.pages[i];
        const PageProbe probe = probe_page(module, path, page);
        std::printf("%5u %10u %10u %10u  ", page, r.start, r.end, r.end - r.start);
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

[[noreturn]] void out_of_range(const std::string& path, uint32_t page, uint32_t count,
                               uint32_t highest) {
    std::string message =
        "page " + std::to_string(page) + " out of range: the file has " + plural(count, "page");
    if (highest >= 1) message += "; use 1 to " + std::to_string(highest);
    throw ToolError(path, message);
}

int edit_pages(const Module& module, const std::string& path, const std::vector<std::string>& words,
               const ConvertSettings& settings) {
    const std::string& action = words[0];
    const auto needs = [&](size_t count, const char* form) {
        if (words.size() != count)
            throw UsageError(std::string("usage: pcxtool pages FILE ") + form);
    };

    if (action == "delete") {
        needs(2, "delete N|last");
        DeleteRequest request{};
        request.pszFileName = path.c_str();
        const bool last = words[1] == "last";
        request.nPage = last ? DELETE_LAST_PAGE : page_number(words[1], "the page to delete");
        const uint32_t count = editable_page_count(path);
        if (!last && request.nPage > count) out_of_range(path, request.nPage, count, count);
        const int32_t status = module.delete_page()(&request);
        if (status != STATUS_OK) throw ToolError(path, status_message(status));
        const uint32_t deleted = request.nPage == DELETE_LAST_PAGE ? count : request.nPage;
        std::printf("%s: deleted page %u, %s left\n", path.c_str(), deleted,
                    plural(count - 1, "page").c_str());
        return kExitOk;
    }

    SaveTarget target;
    std::string image;
    uint32_t count = 0;
    if (action == "add") {
        needs(2, "add IMAGE");
        image = words[1];
        // A missing file becomes a new DCX file.
        count = exists(path) ? editable_page_count(path) : 0;
        target = SaveTarget{Placement::Append, static_cast<int32_t>(count + 1)};
    } else if (action == "insert" || action == "replace") {
        needs(3, action == "insert" ? "insert N IMAGE" : "replace N IMAGE");
        const uint32_t page = page_number(words[1], "the page number");
        image = words[2];
        count = editable_page_count(path);
        const bool insert = action == "insert";
        const uint32_t high = insert ? count + 1 : count;
        if (page > high) out_of_range(path, page, count, high);
        // Inserting after the last page is appending.
        target.placement = insert ? (page == count + 1 ? Placement::Append : Placement::Insert)
                                  : Placement::Replace;
        target.page = static_cast<int32_t>(page);
    } else {
        throw UsageError("unknown pages action '" + action + "'");
    }

    // A full directory takes only replacements; the module would refuse
    // the page after the file was opened.
    if (target.placement != Placement::Replace && count >= DCX_MAX_PAGES) {
        throw ToolError(path, "the page directory is full (" + std::to_string(DCX_MAX_PAGES) +
                                  " pages); only replace works");
    }
    const InputFile input = open_input(image);
    place_page(module, PageRef{input, settings.page.value_or(1)}, path, target, settings);
    const uint32_t now = target.placement == Placement::Replace ? count : count + 1;
    std::printf("%s: %s page %d, now %s\n", path.c_str(),
                action == "add"      ? "added"
                : action == "insert" ? "inserted"
                                     : "replaced",
                target.page, plural(now, "page").c_str());
    return kExitOk;
}

}  // namespace

int run_pages(ModuleRef& module, const std::vector<std::string>& args) {
    const ParsedArgs parsed = parse_args(args, image_option_forms());
    const ConvertSettings settings = settings_from(parsed);
    if (parsed.operands.empty()) throw UsageError("pages needs a FILE");
    const std::string& path = parsed.operands[0];
    if (parsed.operands.size() == 1) return list_pages(module.get(), path);
    const std::vector<std::string> words(parsed.operands.begin() + 1, parsed.operands.end());
    const std::string& action = words[0];
    if (action != "add" && action != "insert" && action != "replace" && action != "delete") {
        throw UsageError("unknown pages action '" + action +
                         "': use add, insert, replace or delete");
    }
    return edit_pages(module.get(), path, words, settings);
}

}  // namespace pcxtool
