// pcxtool convert: one input to one output, several inputs to a DCX file,
// a DCX file to one file per page, or (with --outdir) a batch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "commands.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "convert/files/file_kind.h"
#include "convert/files/output_file.h"
#include "convert/jobs/page_jobs.h"
#include "convert/jobs/page_names.h"
#include "convert/jobs/progress.h"

namespace pcxtool {
namespace {

bool is_pcx_output(const OutputFormat& format) {
    return format.kind == FileKind::Pcx || format.kind == FileKind::Dcx;
}

// Refuses the PCX-only options for other formats, rather than letting them be ignored. Both
// callers run it before any input is opened.
void check_pcx_options(const ConvertSettings& settings, const OutputFormat& format) {
    if (is_pcx_output(format)) return;
    if (settings.depth) throw UsageError("--depth applies to PCX and DCX output only");
    if (settings.twoColours) throw UsageError("--two-colours applies to PCX and DCX output only");
}

OutputFormat output_format(const ParsedArgs& parsed, const std::string& output) {
    // --to wins over the file name, so "out.png" with --to dcx is written as DCX under that name.
    // The name's extension is looked at only when --to is absent.
    if (const auto to = parsed.value("--to")) {
        const auto format = format_from_word(*to);
        if (!format)
            throw UsageError(std::string("--to must be ") + kFormatWords + ", not '" + *to + "'");
        return *format;
    }
    if (output == kStdioName) {
        throw UsageError(std::string("writing to standard output (-) needs --to ") + kFormatWords);
    }
    const OutputFormat format = format_from_name(output);
    if (format.kind == FileKind::Unknown) {
        throw UsageError("cannot tell the output format from '" + output + "': name it " +
                         kExtensionWords + ", or use --to");
    }
    return format;
}

// Every page of each input, or the one --page names.
std::vector<PageRef> all_pages(const Module& module, const std::vector<InputFile>& inputs,
                               const ConvertSettings& settings) {
    std::vector<PageRef> pages;
    for (const InputFile& input : inputs) {
        // With --page 3 each input, paged or not, contributes the single reference to its page 3.
        // Without it an unpaged input counts as page 1, and a paged one is expanded below in page
        // order.
        if (settings.page || !input.paged()) {
            pages.push_back(PageRef{input, settings.page.value_or(1)});
            continue;
        }
        const uint32_t count = page_count(module, input);
        if (count == 0) throw ToolError(input.path, "the DCX directory lists no pages");
        for (uint32_t p = 1; p <= count; ++p) pages.push_back(PageRef{input, p});
    }
    return pages;
}

// "book.png" -> "book-%d.png"
std::string numbered_example(const std::string& output) {
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    // A dot before the last slash belongs to a directory, and a dot at position 0 starts a hidden
    // name; neither marks an extension, so the number goes at the end: "out.d/book" becomes
    // "out.d/book-%d".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0) {
        return output + "-%d";
    }
    return output.substr(0, dot) + "-%d" + output.substr(dot);
}

// A file of one page cannot take a book: pages are never dropped without
// being asked for, so the conversion is refused before anything is written.
void refuse_dropped_pages(const Module& module, const InputFile& input, const std::string& output,
                          const ConvertSettings& settings) {
    if (settings.page || !input.paged()) return;
    const uint32_t count = page_count(module, input);
    // Only a count above one would drop pages. An empty or one-page book goes on to the conversion
    // itself.
    if (count <= 1) return;
    std::string advice = output == kStdioName ? "write a DCX file (--to dcx)"
                                              : "put %d in the name for one file per page (" +
                                                    numbered_example(output) + ")";
    throw ToolError(input.path, "holds " + std::to_string(count) + " pages and " + output +
                                    " takes one: " + advice + ", or pick a page with --page N");
}

// How long an output took, for -v.
class OutputTimer {
  public:
    explicit OutputTimer(std::string name)
        : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
    // Called by hand after the write instead of from a destructor, so a conversion that throws
    // never reports its output as written.
    void done() const {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", took.count());
        detail(name_ + ": written in " + seconds + " s");
    }

  private:
    std::string name_;
    // A steady clock, so that a change of the system time during a long conversion cannot distort
    // the result.
    std::chrono::steady_clock::time_point start_;
};

// Checks the arguments first, then opens the inputs, then takes one of three roads: a file per
// page, one multi-page file, or one page to one file. The settings are taken by value because the
// meter set below lives only as long as this call.
int convert_files(ModuleRef& module, const ParsedArgs& parsed, ConvertSettings settings) {
    if (parsed.operands.size() < 2) throw UsageError("convert needs an INPUT and an OUTPUT");
    if (parsed.has("--jobs")) throw UsageError("-j applies to batch conversion with --outdir");
    const std::string output = parsed.operands.back();
    const std::vector<std::string> names(parsed.operands.begin(), parsed.operands.end() - 1);
    const OutputFormat format = output_format(parsed, output);
    check_pcx_options(settings, format);
    const std::optional<PageNamePattern> pattern =
        output == kStdioName ? std::nullopt : PageNamePattern::parse(output);
    const bool perPage = pattern.has_value();
    const bool multiPage = holds_pages(format) || names.size() > 1;
    // Only DCX is refused by format here. Other formats that hold pages may still be split with
    // %d, which works because perPage is tested before multiPage below.
    if (perPage && (names.size() > 1 || format.kind == FileKind::Dcx)) {
        throw UsageError("an OUTPUT holding %d takes one input and is not a DCX file");
    }
    // Reached with several inputs and a format that holds one page. PCX is let through because the
    // multi-page road turns it into DCX; a .png name with two inputs stops here.
    if (multiPage && !perPage && !holds_pages(format) && !is_pcx_output(format)) {
        throw UsageError(
            "several inputs make a multi-page file: name the OUTPUT .dcx, .pdf or .tif");
    }

    const Module& m = module.get();
    std::vector<InputFile> inputs;
    // Every input is opened before the first output is written, so one that cannot be opened stops
    // the command with nothing converted.
    for (const std::string& name : names) inputs.push_back(open_input(name));
    ProgressMeter meter(settings.progress);
    settings.meter = &meter;

    if (perPage) {
        for (const PageRef& page : all_pages(m, inputs, settings)) {
            // The name carries the page's own number, not a running count: --page 3 fills %d from
            // 3, even though only one file is written.
            const std::string name = pattern->name_for(page.page);
            const OutputTimer timer(name);
            convert_to_file(m, page, format, name, settings);
            timer.done();
        }
    } else if (multiPage) {
        // Several inputs to a .pcx name make a DCX file.
        const OutputFormat document = holds_pages(format) ? format : OutputFormat{FileKind::Dcx};
        const OutputTimer timer(output);
        write_pages(m, all_pages(m, inputs, settings), document, output, settings);
        timer.done();
    } else {
        // Exactly one input is left on this road, since several would have set multiPage. The
        // check must come before convert_to_file, which is handed a single page.
        refuse_dropped_pages(m, inputs[0], output, settings);
        const OutputTimer timer(output);
        convert_to_file(m, PageRef{inputs[0], settings.page.value_or(1)}, format, output, settings);
        timer.done();
    }
    return kExitOk;
}

int convert_batch(ModuleRef& module, const ParsedArgs& parsed, const ConvertSettings& settings) {
    BatchRequest request;
    // The value can be dereferenced unchecked because run_convert comes here only when --outdir
    // was given.
    request.outdir = *parsed.value("--outdir");
    const auto to = parsed.value("--to");
    if (!to) throw UsageError(std::string("--outdir needs --to ") + kFormatWords);
    const auto format = format_from_word(*to);
    if (!format)
        throw UsageError(std::string("--to must be ") + kFormatWords + ", not '" + *to + "'");
    request.format = *format;
    check_pcx_options(settings, request.format);
    if (parsed.operands.empty()) throw UsageError("convert --outdir needs at least one FILE");
    for (const std::string& name : parsed.operands) {
        if (name == kStdioName) throw UsageError("convert --outdir reads named files, not -");
    }
    request.files = parsed.operands;
    // hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the job
    // count and the division below valid.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    request.jobs = cores;
    if (const auto jobs = parsed.value("--jobs")) {
        request.jobs = static_cast<unsigned>(parse_integer(*jobs, 1, 1024, "-j"));
    }
    // Each file's PNG compression and colour reduction get the cores that
    // the batch leaves over: none when the jobs already fill them.
    const auto busy = static_cast<unsigned>(
        std::max<size_t>(1, std::min<size_t>({request.jobs, request.files.size(), cores})));
    ConvertSettings batchSettings = settings;
    // busy lies between 1 and cores, so the division is defined. With 8 cores, 2 files and no -j,
    // busy is 2 and each file gets 4 threads; with -j 3 and 10 files, 8 / 3 rounds down to 2; with
    // -j 16 and 20 files, busy stops at 8 and each file gets 1.
    batchSettings.fileThreads = std::max(1u, cores / busy);
    return run_batch(module, request, batchSettings);
}

}  // namespace

int run_convert(ModuleRef& module, const ParsedArgs& parsed) {
    const ConvertSettings settings = settings_from(parsed);
    // A batch always shows its progress bar on a terminal, --progress or not.
    if (parsed.has("--outdir")) return convert_batch(module, parsed, settings);
    // Covers only the non-batch road: batch workers catch bad_alloc for each file themselves, so
    // that the other files go on.
    try {
        return convert_files(module, parsed, settings);
    } catch (const std::bad_alloc&) {
        // Name what was being converted: "out of memory" alone helps no one.
        std::string names;
        for (const std::string& name : parsed.operands) names += (names.empty() ? "" : " ") + name;
        throw ToolError("out of memory converting " + names);
    }
}

}  // namespace pcxtool
