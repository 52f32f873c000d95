// The edit: checked against the file it finds under the lock, run on the
// copy, committed by a rename; started over when another editor made the
// file meanwhile.
#include "convert/edit/page_edit.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "convert/files/file_kind.h"
#include "convert/files/file_lock.h"
#include "convert/files/safe_edit.h"
#include "convert/files/temp_file.h"
#include "convert/jobs/page_jobs.h"
#include "convert/pcx/compact.h"
#include "convert/pcx/pcx_probe.h"
#include "convert/pcx/status_text.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

std::string plural(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

[[noreturn]] void out_of_range(const std::string& path, uint32_t page, uint32_t count,
                               uint32_t highest) {
    std::string message =
        "page " + std::to_string(page) + " out of range: the file has " + plural(count, "page");
    if (highest >= 1) message += "; use 1 to " + std::to_string(highest);
    throw ToolError(path, message);
}

// What an edit asks for, settled against the file it finds.
struct EditPlan {
    EditAction action = EditAction::Add;
    uint32_t deletePage = 0;
    bool replaceLast = false;  // replace last: the page number comes from the file
    SaveTarget target;
};

EditPlan plan_of(const EditRequest& request) {
    EditPlan plan;
    plan.action = request.action;
    switch (request.action) {
        case EditAction::Compact: break;
        case EditAction::Delete:
            plan.deletePage = request.page == kLastPage ? DELETE_LAST_PAGE : request.page;
            break;
        case EditAction::Add: plan.target.placement = Placement::Append; break;
        case EditAction::Insert:
        case EditAction::Replace:
            plan.replaceLast = request.action == EditAction::Replace && request.page == kLastPage;
            plan.target.page = plan.replaceLast ? 0 : static_cast<int32_t>(request.page);
            plan.target.placement =
                request.action == EditAction::Insert ? Placement::Insert : Placement::Replace;
            break;
    }
    return plan;
}

// Checks the plan against the `count` pages that the file holds now and
// settles where the page goes.
void settle(EditPlan& plan, const std::string& path, uint32_t count) {
    if (plan.action == EditAction::Compact) return;
    if (plan.action == EditAction::Delete) {
        if (plan.deletePage != DELETE_LAST_PAGE && plan.deletePage > count) {
            out_of_range(path, plan.deletePage, count, count);
        }
        return;
    }
    SaveTarget& target = plan.target;
    if (plan.action == EditAction::Add) {
        target.page = static_cast<int32_t>(count + 1);
    } else {
        if (plan.replaceLast) {
            if (count == 0) throw ToolError(path, "the file has 0 pages: there is no last page");
            target.page = static_cast<int32_t>(count);
        }
        const auto page = static_cast<uint32_t>(target.page);
        const bool insert = plan.action == EditAction::Insert;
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

// The page to place: a file's page, or an image in memory.
InputFile page_source(const EditRequest& request) {
    if (request.memory) return memory_input(request.memoryName, request.memory);
    return open_input(request.image);
}

// Runs the module's placement or deletion on the file `work` (the copy, or
// with --in-place the file itself).
void apply(const Module& module, const EditPlan& plan, const EditRequest& request,
           const std::string& work, const std::string& path) {
    if (plan.action == EditAction::Delete) {
        DeleteRequest deletion{};
        deletion.pszFileName = work.c_str();
        deletion.nPage = plan.deletePage;
        errno = 0;
        const int32_t status = module.delete_page()(&deletion);
        if (status != STATUS_OK) throw ToolError(path, failure_text(status, errno));
        return;
    }
    const ConvertSettings& settings = request.settings;
    const InputFile input = page_source(request);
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

// What an edit did, as pcxtool prints it (unless -q).
void say_done(const EditPlan& plan, const std::string& path, uint32_t count) {
    std::string line;
    if (plan.action == EditAction::Delete) {
        const uint32_t deleted = plan.deletePage == DELETE_LAST_PAGE ? count : plan.deletePage;
        line = path + ": deleted page " + std::to_string(deleted) + ", " +
               plural(count - 1, "page") + " left";
    } else {
        const uint32_t now = plan.target.placement == Placement::Replace ? count : count + 1;
        line = path + ": " +
               (plan.action == EditAction::Add      ? "added"
                : plan.action == EditAction::Insert ? "inserted"
                                                    : "replaced") +
               " page " + std::to_string(plan.target.page) + ", now " + plural(now, "page");
    }
    deliver(Message{MessageKind::Done, path, 0, -1, line});
}

void say_compacted(const std::string& path, const CompactResult& done) {
    deliver(Message{MessageKind::Done, path, 0, -1,
                    path + ": compacted " + plural(done.pages, "page") + ", " +
                        std::to_string(done.oldSize - done.newSize) + " bytes left out, now " +
                        std::to_string(done.newSize) + " bytes"});
}

// After an edit that asked for it: the copy rewritten without the bytes
// no listed page uses, by way of a second copy beside it.
std::optional<CompactResult> compact_work(SafeEdit& edit, const std::string& target,
                                          const std::string& path) {
    const PageDirectory dir = read_page_directory(edit.work_path());
    if (!dir.dcx) return std::nullopt;  // a plain PCX file lists nothing it does not use
    TempFile compacted(target, path, 0600);
    const CompactResult done = write_compacted(edit.work_path(), edit.work_fd(), compacted.fd());
    if (ftruncate(edit.work_fd(), 0) != 0) {
        throw ToolError(path, std::string("cannot compact the copy: ") + std::strerror(errno));
    }
    const int err = copy_bytes(compacted.fd(), 0, edit.work_fd(), 0,
                               static_cast<off_t>(done.newSize));
    if (err != 0) throw ToolError(path, std::string("cannot compact the copy: ") + std::strerror(err));
    return done;
}

}  // namespace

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

void edit_pages(const Module& module, const std::string& path, const EditRequest& request) {
    const EditPlan asked = plan_of(request);
    const bool compact = asked.action == EditAction::Compact;
    if ((compact || request.compact) && request.inPlace)
        throw UsageError("compact always works on a copy: drop --in-place");
    const std::string target = final_target(path);
    if (request.inPlace) {
        report(path +
               ": note: editing in place; an interruption or a full disk now leaves "
               "the file damaged");
    }
    for (;;) {
        const EditLock lock(target, path);
        if (!lock.exists() && asked.action != EditAction::Add) {
            throw ToolError(path, std::strerror(ENOENT));
        }
        if (lock.exists() && access(target.c_str(), W_OK) != 0) {
            throw ToolError(path, std::string("cannot edit the file: ") + std::strerror(errno));
        }
        // A missing file becomes a new DCX file.
        const uint32_t count = lock.exists() ? editable_page_count(path) : 0;
        EditPlan plan = asked;
        settle(plan, path, count);
        if (request.inPlace) {
            apply(module, plan, request, target, path);
            say_done(plan, path, count);
            return;
        }
        if (compact) {
            SafeEdit edit(target, path, lock, false);
            const CompactResult done = write_compacted(path, lock.fd(), edit.work_fd());
            if (!edit.commit()) continue;
            say_compacted(path, done);
            return;
        }
        SafeEdit edit(target, path, lock);
        apply(module, plan, request, edit.work_path(), path);
        std::optional<CompactResult> compacted;
        if (request.compact) compacted = compact_work(edit, target, path);
        if (edit.commit()) {
            say_done(plan, path, count);
            if (compacted) say_compacted(path, *compacted);
            return;
        }
        // Another editor created the file meanwhile: edit that one.
    }
}

}  // namespace pcxflt::convert
