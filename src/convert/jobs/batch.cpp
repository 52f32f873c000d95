// The batch's threads, its output names, and its progress bar.
#include "convert/jobs/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "convert/files/same_file.h"
#include "convert/jobs/page_jobs.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

constexpr size_t kBarWidth = 30;

// "dir/scan.dcx" -> "scan"
std::string stem_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

void ensure_directory(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw ToolError(dir, "not a directory");
        return;
    }
    if (mkdir(dir.c_str(), 0777) != 0) {
        throw ToolError(dir,
                        std::string("cannot create the output directory: ") + std::strerror(errno));
    }
}

// How many pages of the input the batch writes: every page of a book,
// unless --page picks one.
uint32_t pages_to_write(const Module& module, const InputFile& input,
                        const ConvertSettings& settings) {
    if (settings.page || !input.paged()) return 1;
    return page_count(module, input);
}

// The outputs of one input: STEM.EXT, or STEM-1.EXT, STEM-2.EXT, ... for
// each page of a book (which a DCX, PDF or TIFF output keeps together in
// one file).
std::vector<std::string> output_names(const std::string& stem, uint32_t count,
                                      const OutputFormat& format) {
    const std::string ext = extension_for(format);
    if (holds_pages(format) || count <= 1) return {stem + ext};
    std::vector<std::string> names;
    for (uint32_t p = 1; p <= count; ++p) names.push_back(stem + "-" + std::to_string(p) + ext);
    return names;
}

void convert_one(const Module& module, const std::string& path, const std::string& outStem,
                 const OutputFormat& format, const ConvertSettings& settings) {
    const InputFile input = open_input(path);
    const uint32_t count = pages_to_write(module, input, settings);
    if (count == 0) throw ToolError(path, "the DCX directory lists no pages");
    const std::vector<std::string> names = output_names(outStem, count, format);
    if (holds_pages(format)) {
        std::vector<PageRef> pages;
        for (uint32_t p = 1; p <= count; ++p)
            pages.push_back(PageRef{input, settings.page.value_or(p)});
        write_pages(module, pages, format, names[0], settings);
        return;
    }
    if (count == 1) {
        convert_to_file(module, PageRef{input, settings.page.value_or(1)}, format, names[0],
                        settings);
        return;
    }
    for (uint32_t p = 1; p <= count; ++p) {
        convert_to_file(module, PageRef{input, p}, format, names[p - 1], settings);
    }
}

// The inputs of a batch by name and by the file each reaches.
class BatchInputs {
  public:
    explicit BatchInputs(const std::vector<std::string>& files) {
        for (size_t i = 0; i < files.size(); ++i) {
            names_.emplace(files[i], i);
            if (const auto id = regular_file_identity(files[i])) identities_.emplace(*id, i);
        }
    }
    // The input that writing `output` would replace.
    [[nodiscard]] std::optional<size_t> replaced_by(const std::string& output) const {
        if (const auto it = names_.find(output); it != names_.end()) return it->second;
        if (const auto id = regular_file_identity(output)) {
            if (const auto it = identities_.find(*id); it != identities_.end()) return it->second;
        }
        return std::nullopt;
    }

  private:
    std::map<std::string, size_t> names_;
    std::map<FileIdentity, size_t> identities_;
};

// What the batch does with each input: why it is refused, if it is.
struct BatchPlan {
    std::vector<std::string> clashes;
    std::vector<bool> replacesInput;  // with --in-place, its output is the input itself
};

// Outputs are named from the inputs, page by page; an input any of whose
// outputs another input already writes is refused, so that no output is
// silently overwritten by another, and so is one whose output is an input:
// another's always, its own unless --in-place re-encodes it over itself.
BatchPlan plan_batch(const Module& module, const BatchRequest& request,
                     const std::vector<std::string>& stems, const ConvertSettings& settings) {
    BatchPlan plan;
    plan.clashes.resize(request.files.size());
    plan.replacesInput.resize(request.files.size());
    const BatchInputs inputs(request.files);
    std::map<std::string, size_t> owner;
    for (size_t i = 0; i < request.files.size(); ++i) {
        std::vector<std::string> names;
        try {
            const InputFile input = open_input(request.files[i]);
            names = output_names(stems[i], pages_to_write(module, input, settings), request.format);
        } catch (const ToolError&) {
            // Reported when the file's turn comes; its name is still taken.
            names = output_names(stems[i], 1, request.format);
        }
        std::string& clash = plan.clashes[i];
        for (const std::string& name : names) {
            const auto it = owner.find(name);
            if (it != owner.end()) {
                clash = "its output " + name + " is also an output of " +
                        request.files[it->second] + "; not converted";
                break;
            }
            const std::optional<size_t> replaced = inputs.replaced_by(name);
            if (!replaced) continue;
            if (*replaced != i) {
                clash = "its output " + name + " is the input " + request.files[*replaced] +
                        "; not converted";
                break;
            }
            if (!request.inPlace) {
                clash = "its output " + name +
                        " is the file itself; not converted (--in-place re-encodes it over "
                        "itself)";
                break;
            }
            plan.replacesInput[i] = true;
        }
        if (!clash.empty()) continue;
        for (const std::string& name : names) owner.emplace(name, i);
    }
    return plan;
}

// The bar on a terminal, or the count of files done for a caller's sink
// (which may ask the batch to stop: no file is started after that).
class Progress {
  public:
    explicit Progress(size_t total)
        : total_(total), sink_(current_sink()), visible_(sink_ == nullptr && progress_allowed()) {
        update();
    }
    ~Progress() {
        if (sink_ == nullptr) end_progress();
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void file_done() {
        ++done_;
        update();
    }
    [[nodiscard]] bool stopped() const { return sink_ != nullptr && sink_->cancelled(); }

  private:
    void update() {
        if (sink_ != nullptr) {
            (void)sink_->progress("files", static_cast<int64_t>(done_.load()),
                                  static_cast<int64_t>(total_));
            return;
        }
        if (!visible_) return;
        const std::lock_guard<std::mutex> hold(lock_);
        const size_t done = done_.load();
        const size_t filled = total_ == 0 ? kBarWidth : done * kBarWidth / total_;
        std::string line = "[";
        line.append(filled, '#');
        line.append(kBarWidth - filled, ' ');
        line += "] " + std::to_string(done) + "/" + std::to_string(total_);
        show_progress(line);
    }

    size_t total_;
    MessageSink* sink_;
    bool visible_;
    std::atomic<size_t> done_{0};
    std::mutex lock_;
};

}  // namespace

int run_batch(ModuleRef& moduleRef, const BatchRequest& request, const ConvertSettings& settings) {
    const Module& module = moduleRef.get();  // before any thread starts
    ensure_directory(request.outdir);

    std::vector<std::string> stems;
    for (const std::string& file : request.files) {
        stems.push_back(request.outdir + "/" + stem_of(file));
    }
    const BatchPlan plan = plan_batch(module, request, stems, settings);

    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    Progress progress(request.files.size());
    MessageSink* sink = current_sink();  // the workers' messages go where the caller's do
    const auto worker = [&] {
        const SinkScope scope(sink);
        for (size_t i = next++; i < request.files.size() && !progress.stopped(); i = next++) {
            const char* file = request.files[i].c_str();
            try {
                if (!plan.clashes[i].empty()) throw ToolError(request.files[i], plan.clashes[i]);
                ConvertSettings one = settings;
                one.replacesInput = plan.replacesInput[i];
                convert_one(module, request.files[i], stems[i], request.format, one);
            } catch (const ToolError& e) {
                // Memory may be short here: nothing below builds a string,
                // so that nothing can leave the thread.
                ++failed;
                if (e.file().empty()) {
                    report_failure(nullptr, e.what());
                } else {
                    report_failure(e.file().c_str(), e.detail().c_str());
                }
            } catch (const std::bad_alloc&) {
                ++failed;
                report_failure(file, "out of memory");
            } catch (const std::exception& e) {
                ++failed;
                report_failure(file, e.what());
            } catch (...) {
                ++failed;
                report_failure(file, "failed for an unknown reason");
            }
            progress.file_done();
        }
    };
    const size_t threads = std::min<size_t>(request.jobs, request.files.size());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::exception& e) {
            // This thread does the work too, so the batch goes on with fewer.
            report("could start only " + std::to_string(pool.size() + 1) + " of " +
                   std::to_string(threads) + " threads (" + e.what() + "); going on with those");
            break;
        }
    }
    worker();
    for (std::thread& thread : pool) thread.join();
    if (sink == nullptr) end_progress();
    if (progress.stopped()) throw Cancelled();

    const size_t total = request.files.size();
    std::string summary = "converted " + std::to_string(total - failed.load()) + " of " +
                          std::to_string(total) + " files";
    if (failed.load() > 0) summary += ", " + std::to_string(failed.load()) + " failed";
    deliver(Message{MessageKind::Done, {}, 0, -1, summary});
    return failed.load() == 0 ? 0 : 1;
}

std::vector<std::string> batch_outputs_of(const Module& module, const BatchRequest& request,
                                          const std::string& path,
                                          const ConvertSettings& settings) {
    const InputFile input = open_input(path);
    return output_names(request.outdir + "/" + stem_of(path),
                        pages_to_write(module, input, settings), request.format);
}

}  // namespace pcxflt::convert
