// pcxtool pages: list the pages of a DCX file, or add, insert, replace and
// delete pages through fltSave's placement and fltDeletePage, run on a copy
// of the file under the editors' lock.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "commands.h"
#include "convert/files/file_lock.h"
#include "convert/files/held_input.h"
#include "convert/files/output_file.h"
#include "convert/files/safe_edit.h"
#include "convert/files/temp_file.h"
#include "convert/jobs/page_jobs.h"
#include "convert/jobs/progress.h"
#include "convert/pcx/code_extent.h"
#include "convert/pcx/compact.h"
#include "convert/pcx/pcx_load.h"
#include "convert/pcx/pcx_probe.h"
#include "convert/pcx/status_text.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxtool {
namespace {

std::string plural(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The file to list must be PCX or DCX.
void require_pcx_or_dcx(const std::string& path) {
    const FileKind kind = sniff_file(path);
    if (kind != FileKind::Pcx && kind != FileKind::Dcx) {
        throw ToolError(path, std::string("is ") +
                                  (kind == FileKind::Unknown ? "not a PCX or DCX file"
                                                             : std::string("a ") + kind_name(kind) +
                                                                   " file, not PCX or DCX") +
                                  "; pages edits PCX and DCX files only");
    }
}

// The file to edit must hold the DCX magic or a whole PCX header:
// placement would otherwise empty it and start a new DCX file, destroying
// whatever it held.
uint32_t editable_page_count(const std::string& path) {
    if (const auto why = not_editable_because(path)) {
        throw ToolError(path, *why + "; pages edits PCX and DCX files only");
    }
    return static_cast<uint32_t>(read_page_directory(path).pages.size());
}

int list_pages(const Module& module, const std::string& path) {
    const auto held = hold_input(path);  // every look below sees one version
    require_pcx_or_dcx(path);
    const PageDirectory dir = read_page_directory(path);
    std::printf("%s: %s file, %s, %llu bytes", path.c_str(), dir.dcx ? "DCX" : "PCX",
                plural(dir.pages.size(), "page").c_str(),
                static_cast<unsigned long long>(dir.fileSize));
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
        const auto extent = find_coded_extent(path, r, dir.fileSize);
        if (!extent) {
            std::printf("%10s %9s  ", "-", "-");
        } else if (extent->cut) {
            std::printf("%10s %9s  ", "cut", "-");
        } else {
            std::printf("%10llu %9llu  ", static_cast<unsigned long long>(extent->end),
                        static_cast<unsigned long long>(unlisted_after(*extent, r)));
        }
        if (read_as_rgb(path, page, probe)) {
            // Its size and depth only: fltInfo stops before the resolution.
            const std::string size =
                std::to_string(probe.info.Width) + " x " + std::to_string(probe.info.Height);
            std::printf("%-13s %5d  -\n", size.c_str(), probe.info.BitsPerPixel);
            continue;
        }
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

// What an edit asks for, checked against the file it finds.
struct EditPlan {
    std::string action;
    bool compact = false;
    bool remove = false;  // delete
    uint32_t deletePage = 0;
    bool replaceLast = false;  // replace last: the page number comes from the file
    SaveTarget target;
    std::string image;
};

EditPlan plan_edit(const std::vector<std::string>& words) {
    EditPlan plan;
    plan.action = words[0];
    const auto needs = [&](size_t count, const char* form) {
        if (words.size() != count)
            throw UsageError(std::string("usage: pcxtool pages FILE ") + form);
    };
    if (plan.action == "compact") {
        needs(1, "compact");
        plan.compact = true;
    } else if (plan.action == "delete") {
        needs(2, "delete N|last");
        plan.remove = true;
        plan.deletePage =
            words[1] == "last" ? DELETE_LAST_PAGE : page_number(words[1], "the page to delete");
    } else if (plan.action == "add") {
        needs(2, "add IMAGE");
        plan.image = words[1];
        plan.target.placement = Placement::Append;
    } else {
        needs(3, plan.action == "insert" ? "insert N IMAGE" : "replace N|last IMAGE");
        plan.replaceLast = plan.action == "replace" && words[1] == "last";
        plan.target.page =
            plan.replaceLast ? 0 : static_cast<int32_t>(page_number(words[1], "the page number"));
        plan.target.placement = plan.action == "insert" ? Placement::Insert : Placement::Replace;
        plan.image = words[2];
    }
    return plan;
}

// Checks the plan against the `count` pages that the file holds now and
// settles where the page goes.
void settle(EditPlan& plan, const std::string& path, uint32_t count) {
    if (plan.compact) return;
    if (plan.remove) {
        if (plan.deletePage != DELETE_LAST_PAGE && plan.deletePage > count) {
            out_of_range(path, plan.deletePage, count, count);
        }
        return;
    }
    SaveTarget& target = plan.target;
    if (plan.action == "add") {
        target.page = static_cast<int32_t>(count + 1);
    } else {
        if (plan.replaceLast) {
            if (count == 0) throw ToolError(path, "the file has 0 pages: there is no last page");
            target.page = static_cast<int32_t>(count);
        }
        const auto page = static_cast<uint32_t>(target.page);
        const bool insert = plan.action == "insert";
        const uint32_t high = insert ? count + 1 : count;
        if (page > high) out_of_range(path, page, count, high);
        // Inserting after the last page is appending.
        if (insert && page == count + 1) target.placement = Placement::Append;
    }
    // A full directory takes only replacements; the module would refuse
    // the page after the file was opened.
    if (target.placement != Placement::Replace && count >= DCX_MAX_PAGES) {
        throw ToolError(path, "the page directory is full (" + std::to_string(DCX_MAX_PAGES) +
                                  " pages); only replace works");
    }
}

// Runs the module's placement or deletion on the file `work` (the copy, or
// with --in-place the file itself).
void apply(const Module& module, const EditPlan& plan, const std::string& work,
           const std::string& path, const ConvertSettings& settings) {
    if (plan.remove) {
        DeleteRequest request{};
        request.pszFileName = work.c_str();
        request.nPage = plan.deletePage;
        errno = 0;
        const int32_t status = module.delete_page()(&request);
        if (status != STATUS_OK) throw ToolError(path, failure_text(status, errno));
        return;
    }
    const InputFile input = open_input(plan.image);
    // An edit places one page; the image's other pages are never dropped
    // without being asked for, as a conversion to one page refuses them too.
    if (!settings.page && input.paged()) {
        const uint32_t pages = page_count(module, input);
        if (pages > 1) {
            throw ToolError(input.path, "holds " + std::to_string(pages) +
                                            " pages and an edit places one: pick a page "
                                            "with --page N");
        }
    }
    place_page(module, PageRef{input, settings.page.value_or(1)}, work, path, plan.target,
               settings);
}

// A file of several names is one file: an edit on a copy renamed over one
// name would leave the others with the old file, so it is refused unless
// --in-place changes the file itself.
void refuse_split_links(const EditLock& lock, const EditPlan& plan, const std::string& path,
                        bool inPlace) {
    const nlink_t links = lock.status().st_nlink;
    if (!lock.exists() || links <= 1 || inPlace) return;
    const std::string what = "has " + std::to_string(links) + " hard links, and ";
    if (plan.compact) {
        throw ToolError(path, what +
                                  "compact writes a new file, which the other names would not "
                                  "see; break the links first (cp FILE NEW && mv NEW FILE)");
    }
    throw ToolError(path, what +
                              "an edit on a copy would leave the other names with the old "
                              "file: edit it with --in-place to change it under every name "
                              "(an interruption can then damage it)");
}

// A plain PCX file becomes a DCX file whose pages include it: the module
// must be able to describe its page, or placement may take the file for
// no PCX file at all and start a new one over it. On a copy the result is
// checked before it replaces anything (verify_edit); in the file itself
// nothing could be undone, so such a page is refused there.
void refuse_in_place_unknown(const Module& module, const std::string& path, uint32_t count) {
    if (count == 0 || read_page_directory(path).dcx) return;
    const PageProbe probe = probe_page(module, path, 1);
    if (probe.status == STATUS_OK) return;
    throw ToolError(path, "its page is one the module does not describe (" +
                              status_message(probe.status) +
                              "), and an edit of the file itself could lose it: edit it "
                              "without --in-place, on a copy that is checked first");
}

// Where the edited copy must hold the original file whole: a plain PCX
// file stays a page of the DCX file it becomes, page 1 when a page is
// added after it, page 2 when one is inserted before it.
std::optional<uint32_t> original_page_after(const EditPlan& plan, bool plainPcx) {
    if (!plainPcx || plan.remove || plan.compact) return std::nullopt;
    switch (plan.target.placement) {
        case Placement::Append: return 1;
        case Placement::Insert: return 2;
        default: return std::nullopt;
    }
}

// Whether bytes [at, at + size) of `copy` are those of `original` from 0.
bool holds_whole(int original, const std::string& copy, uint64_t at, uint64_t size) {
    const int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> a(size_t{1} << 16);
    std::vector<char> b(a.size());
    bool same = true;
    for (uint64_t done = 0; same && done < size;) {
        const auto piece = static_cast<size_t>(std::min<uint64_t>(size - done, a.size()));
        const ssize_t n = pread(original, a.data(), piece, static_cast<off_t>(done));
        const ssize_t m = pread(fd, b.data(), piece, static_cast<off_t>(at + done));
        same = n == static_cast<ssize_t>(piece) && m == n &&
               std::memcmp(a.data(), b.data(), piece) == 0;
        done += piece;
    }
    close(fd);
    return same;
}

// The module changed the copy; before the copy replaces the file it must
// hold what the edit promised: one page more (add, insert), as many
// (replace) or one fewer (delete), and a plain PCX file whole among them.
// Anything else would drop pages that the person never asked to lose.
void verify_edit(const EditPlan& plan, const std::string& path, const EditLock& lock,
                 uint32_t count, const std::string& work) {
    if (plan.compact) return;
    const uint32_t expected = plan.remove                                   ? count - 1
                              : plan.target.placement == Placement::Replace ? count
                                                                            : count + 1;
    const PageDirectory after = read_page_directory(work);
    const bool plainPcx =
        lock.exists() && lock.status().st_size > 0 && !read_page_directory(path).dcx;
    bool kept = after.pages.size() == expected;
    if (const auto page = original_page_after(plan, plainPcx); kept && page) {
        const PageRange& range = after.pages[*page - 1];
        const auto size = static_cast<uint64_t>(lock.status().st_size);
        kept = range.end - range.start >= size && holds_whole(lock.fd(), work, range.start, size);
    }
    if (kept) return;
    throw ToolError(path, "the module's edit would not have kept the file's pages (" +
                              plural(after.pages.size(), "page") + " where " +
                              std::to_string(expected) + " were due" +
                              (plainPcx ? ", the original page among them" : "") +
                              "); the file is unchanged");
}

// What an edit did, unless -q asks for errors only.
void print_done(const EditPlan& plan, const std::string& path, uint32_t count) {
    if (verbosity() == Verbosity::Quiet) return;
    if (plan.remove) {
        const uint32_t deleted = plan.deletePage == DELETE_LAST_PAGE ? count : plan.deletePage;
        std::printf("%s: deleted page %u, %s left\n", path.c_str(), deleted,
                    plural(count - 1, "page").c_str());
        return;
    }
    const uint32_t now = plan.target.placement == Placement::Replace ? count : count + 1;
    std::printf("%s: %s page %d, now %s\n", path.c_str(),
                plan.action == "add"      ? "added"
                : plan.action == "insert" ? "inserted"
                                          : "replaced",
                plan.target.page, plural(now, "page").c_str());
}

int edit_pages(const Module& module, const std::string& path, const std::vector<std::string>& words,
               const ConvertSettings& settings, bool inPlace) {
    const EditPlan asked = plan_edit(words);
    if (asked.compact && inPlace)
        throw UsageError("compact always works on a copy: drop --in-place");
    const std::string target = final_target(path);
    if (inPlace) {
        report(path +
               ": note: editing in place; an interruption or a full disk now leaves "
               "the file damaged");
    }
    for (;;) {
        const EditLock lock(target, path);
        if (!lock.exists() && asked.action != "add") {
            throw ToolError(path, std::strerror(ENOENT));
        }
        if (lock.exists() && access(target.c_str(), W_OK) != 0) {
            throw ToolError(path, std::string("cannot edit the file: ") + std::strerror(errno));
        }
        // A missing file becomes a new DCX file.
        const uint32_t count = lock.exists() ? editable_page_count(path) : 0;
        EditPlan plan = asked;
        settle(plan, path, count);
        refuse_split_links(lock, plan, path, inPlace);
        if (inPlace) {
            if (!plan.remove) refuse_in_place_unknown(module, path, count);
            apply(module, plan, target, path, settings);
            print_done(plan, path, count);
            return kExitOk;
        }
        if (plan.compact) {
            SafeEdit edit(target, path, lock, false);
            const CompactResult done = write_compacted(path, lock.fd(), edit.work_fd());
            if (!edit.commit()) continue;
            if (verbosity() == Verbosity::Quiet) return kExitOk;
            std::printf("%s: compacted %s, %llu bytes left out, now %llu bytes\n", path.c_str(),
                        plural(done.pages, "page").c_str(),
                        static_cast<unsigned long long>(done.oldSize - done.newSize),
                        static_cast<unsigned long long>(done.newSize));
            return kExitOk;
        }
        SafeEdit edit(target, path, lock);
        apply(module, plan, edit.work_path(), path, settings);
        verify_edit(plan, path, lock, count, edit.work_path());
        if (edit.commit()) {
            print_done(plan, path, count);
            return kExitOk;
        }
        // Another editor created the file meanwhile: edit that one.
    }
}

}  // namespace

int run_pages(ModuleRef& module, const ParsedArgs& parsed) {
    ConvertSettings settings = settings_from(parsed);
    ProgressMeter meter(false);
    settings.meter = &meter;
    if (parsed.operands.empty()) throw UsageError("pages needs a FILE");
    const std::string& path = parsed.operands[0];
    if (parsed.operands.size() == 1) return list_pages(module.get(), path);
    if (path == kStdioName) throw UsageError("pages edits a named file, not standard input (-)");
    const std::vector<std::string> words(parsed.operands.begin() + 1, parsed.operands.end());
    const std::string& action = words[0];
    if (action != "add" && action != "insert" && action != "replace" && action != "delete" &&
        action != "compact") {
        throw UsageError("unknown pages action '" + action +
                         "': use add, insert, replace, delete or compact");
    }
    const bool inPlace = parsed.has("--in-place");
    try {
        return edit_pages(module.get(), path, words, settings, inPlace);
    } catch (const std::bad_alloc&) {
        throw ToolError(path, std::string("out of memory while editing the file") +
                                  (inPlace ? "" : "; it is unchanged"));
    }
}

}  // namespace pcxtool
