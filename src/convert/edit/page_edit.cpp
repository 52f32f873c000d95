// The edit: checked against the file it finds under the lock, run on the
// copy, committed by a rename; started over when another editor made the
// file meanwhile.
#include "convert/edit/page_edit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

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

// The page a deletion takes out of a file of `count` pages.
uint32_t deleted_page(const EditPlan& plan, uint32_t count) {
    return plan.deletePage == DELETE_LAST_PAGE ? count : plan.deletePage;
}

// The module refuses every deletion from a full directory (the word behind
// its list is the block's last, which need not be 0), so such a deletion
// rebuilds the copy without the page instead, as compact rebuilds a file.
bool rebuilds(const EditPlan& plan, uint32_t count) {
    return plan.action == EditAction::Delete && count >= DCX_MAX_PAGES;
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
        line = path + ": deleted page " + std::to_string(deleted_page(plan, count)) + ", " +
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
    const int err =
        copy_bytes(compacted.fd(), 0, edit.work_fd(), 0, static_cast<off_t>(done.newSize));
    if (err != 0)
        throw ToolError(path, std::string("cannot compact the copy: ") + std::strerror(err));
    return done;
}

// A file of several names is one file: an edit on a copy renamed over one
// name would leave the others with the old file, so it is refused unless
// --in-place changes the file itself. `rewrite` names an edit that always
// writes a new file (compact, a deletion from a full directory), which
// --in-place cannot do either; nullptr for the others.
void refuse_split_links(const EditLock& lock, const char* rewrite, const std::string& path,
                        bool inPlace) {
    const nlink_t links = lock.status().st_nlink;
    if (!lock.exists() || links <= 1 || inPlace) return;
    const std::string what = "has " + std::to_string(links) + " hard links, and ";
    if (rewrite != nullptr) {
        throw ToolError(path, what + rewrite +
                                  " writes a new file, which the other names would not "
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
    if (!plainPcx || plan.action == EditAction::Delete || plan.action == EditAction::Compact) {
        return std::nullopt;
    }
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
    if (plan.action == EditAction::Compact) return;
    const bool remove = plan.action == EditAction::Delete;
    const uint32_t expected = remove                                        ? count - 1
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

}  // namespace

uint32_t editable_page_count(const std::string& path) {
    // The file must hold the DCX magic or a whole PCX header: placement
    // would otherwise empty it and start a new DCX file, destroying
    // whatever it held.
    if (const auto why = not_editable_because(path)) {
        throw ToolError(path, *why + "; pages edits PCX and DCX files only");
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
        const bool rebuild = rebuilds(plan, count);
        const char* rewrite = compact || request.compact ? "compact"
                              : rebuild                  ? "a deletion from a full directory"
                                                         : nullptr;
        refuse_split_links(lock, rewrite, path, request.inPlace);
        if (request.inPlace) {
            if (rebuild) {
                throw ToolError(path, "the page directory is full (" +
                                          std::to_string(DCX_MAX_PAGES) +
                                          " pages), and a deletion from it writes a new file: "
                                          "delete without --in-place");
            }
            if (plan.action != EditAction::Delete) refuse_in_place_unknown(module, path, count);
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
        SafeEdit edit(target, path, lock, !rebuild);
        if (rebuild) {
            write_without_page(path, lock.fd(), edit.work_fd(), deleted_page(plan, count));
        } else {
            apply(module, plan, request, edit.work_path(), path);
        }
        verify_edit(plan, path, lock, count, edit.work_path());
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
