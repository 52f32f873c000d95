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
#include "diagnostics.h"
#include "error.h"
#include "page_jobs.h"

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

// One file: every page of a multi-page DCX gets its own output, STEM-N.EXT,
// unless --page picks one (or the output is a DCX file itself).
void convert_one(const Module& module, const std::string& path, const std::string& outStem,
                 const OutputFormat& format, const ConvertSettings& settings) {
    const InputFile input = open_input(path);
    const std::string ext = extension_for(format);
    if (format.kind == FileKind::Dcx) {
        std::vector<PageRef> pages;
        const uint32_t count = settings.page ? 1 : page_count(module, input);
        for (uint32_t p = 1; p <= count; ++p)
            pages.push_back(PageRef{input, settings.page.value_or(p)});
        write_dcx(module, pages, outStem + ext, settings);
        return;
    }
    const uint32_t count = input.pcx() && !settings.page ? page_count(module, input) : 1;
    if (count == 0) throw ToolError(path, "the DCX directory lists no pages");
    if (count == 1) {
        convert_to_file(module, PageRef{input, settings.page.value_or(1)}, format, outStem + ext,
                        settings);
        return;
    }
    for (uint32_t p = 1; p <= count; ++p) {
        convert_to_file(module, PageRef{input, p}, format, outStem + "-" + std::to_string(p) + ext,
                        settings);
    }
}

class Progress {
  public:
    explicit Progress(size_t total) : total_(total), visible_(isatty(STDERR_FILENO) != 0) {
        update();
    }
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

    // Outputs are named from the inputs; two inputs of one stem would
    // overwrite each other, so the later one is refused.
    std::vector<std::string> stems;
    std::vector<std::string> clashes(request.files.size());
    std::map<std::string, size_t> owner;
    for (size_t i = 0; i < request.files.size(); ++i) {
        stems.push_back(request.outdir + "/" + stem_of(request.files[i]));
        const auto [it, fresh] = owner.emplace(stems.back(), i);
        if (!fresh) clashes[i] = "its output name is taken by " + request.files[it->second];
    }

    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    Progress progress(request.files.size());
    const auto worker = [&] {
        for (size_t i = next++; i < request.files.size(); i = next++) {
            try {
                if (!clashes[i].empty()) throw ToolError(request.files[i], clashes[i]);
                convert_one(module, request.files[i], stems[i], request.format, settings);
            } catch (const ToolError& e) {
                ++failed;
                report(e.what());
            } catch (const std::bad_alloc&) {
                ++failed;
                report(request.files[i] + ": out of memory");
            } catch (const std::exception& e) {
                ++failed;
                report(request.files[i] + ": " + e.what());
            }
            progress.file_done();
        }
    };
    const size_t threads = std::min<size_t>(request.jobs, request.files.size());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
    end_progress();

    const size_t total = request.files.size();
    std::printf("converted %zu of %zu files", total - failed.load(), total);
    if (failed.load() > 0) std::printf(", %zu failed", failed.load());
    std::printf("\n");
    return failed.load() == 0 ? kExitOk : kExitFailed;
}

}  // namespace pcxtool
