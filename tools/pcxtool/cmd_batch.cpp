// Batch conversion: many files into one directory on N threads. Each thread
// takes the next file and does all of its work; one failing file is
// reported and the others go on.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "commands.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "convert/jobs/page_jobs.h"

namespace pcxtool {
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

// Outputs are named from the inputs, page by page; an input any of whose
// outputs another input already writes is refused, so that no output is
// silently overwritten by another.
std::vector<std::string> find_clashes(const Module& module, const BatchRequest& request,
                                      const std::vector<std::string>& stems,
                                      const ConvertSettings& settings) {
    std::vector<std::string> clashes(request.files.size());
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
        for (const std::string& name : names) {
            const auto it = owner.find(name);
            if (it != owner.end()) {
                clashes[i] = "its output " + name + " is also an output of " +
                             request.files[it->second] + "; not converted";
                break;
            }
        }
        if (!clashes[i].empty()) continue;
        for (const std::string& name : names) owner.emplace(name, i);
    }
    return clashes;
}

class Progress {
  public:
    explicit Progress(size_t total) : total_(total), visible_(progress_allowed()) { update(); }
    ~Progress() { end_progress(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void file_done() {
        ++done_;
        update();
    }

  private:
    void update() {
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
    const std::vector<std::string> clashes = find_clashes(module, request, stems, settings);

    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    Progress progress(request.files.size());
    const auto worker = [&] {
        for (size_t i = next++; i < request.files.size(); i = next++) {
            try {
                if (!clashes[i].empty()) throw ToolError(request.files[i], clashes[i]);
                convert_one(module, request.files[i], stems[i], request.format, settings);
            } catch (const ToolError& e) {
                // Memory may be short here: nothing below builds a string,
                // so that nothing can leave the thread.
                ++failed;
                report_failure(nullptr, e.what());
            } catch (const std::bad_alloc&) {
                ++failed;
                report_failure(request.files[i].c_str(), "out of memory");
            } catch (const std::exception& e) {
                ++failed;
                report_failure(request.files[i].c_str(), e.what());
            } catch (...) {
                ++failed;
                report_failure(request.files[i].c_str(), "failed for an unknown reason");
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
    end_progress();

    const size_t total = request.files.size();
    if (verbosity() != Verbosity::Quiet) {
        std::printf("converted %zu of %zu files", total - failed.load(), total);
        if (failed.load() > 0) std::printf(", %zu failed", failed.load());
        std::printf("\n");
    }
    return failed.load() == 0 ? kExitOk : kExitFailed;
}

}  // namespace pcxtool
