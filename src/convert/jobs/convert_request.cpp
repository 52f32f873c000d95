// The forms of `convert`, and the checks that go with each.
#include "convert/jobs/convert_request.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "convert/files/file_kind.h"
#include "convert/files/output_file.h"
#include "convert/files/same_file.h"
#include "convert/jobs/batch.h"
#include "convert/jobs/option_values.h"
#include "convert/jobs/page_jobs.h"
#include "convert/jobs/page_names.h"
#include "convert/jobs/progress.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

bool is_pcx_output(const OutputFormat& format) {
    return format.kind == FileKind::Pcx || format.kind == FileKind::Dcx;
}

void check_pcx_options(const ConvertSettings& settings, const OutputFormat& format) {
    if (is_pcx_output(format)) return;
    if (settings.depth) throw UsageError("--depth applies to PCX and DCX output only");
    if (settings.twoColours) throw UsageError("--two-colours applies to PCX and DCX output only");
}

OutputFormat format_from_to(const std::string& to) {
    const auto format = format_from_word(to);
    if (!format)
        throw UsageError(std::string("--to must be ") + kFormatWords + ", not '" + to + "'");
    return *format;
}

OutputFormat output_format(const ConvertRequest& request) {
    if (request.to) return format_from_to(*request.to);
    const std::string& output = request.output;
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
    if (count <= 1) return;
    std::string advice = output == kStdioName ? "write a DCX file (--to dcx)"
                                              : "put %d in the name for one file per page (" +
                                                    numbered_example(output) + ")";
    throw ToolError(input.path, "holds " + std::to_string(count) + " pages and " + output +
                                    " takes one: " + advice + ", or pick a page with --page N");
}

// An output that is one of the inputs would replace it with its own
// re-encoding: refused before anything is written, unless --in-place asks
// for just that (the output is written beside the input and renamed over
// it when complete, as any output is).
void refuse_replacing_inputs(const std::vector<std::string>& outputs,
                             const std::vector<std::string>& inputs, bool inPlace) {
    for (const std::string& output : outputs) {
        const std::optional<std::string> input = input_replaced_by(output, inputs);
        if (!input || inPlace) continue;
        throw ToolError(output, "is the input " + *input +
                                    ": converting it onto itself would replace it; nothing "
                                    "written (name another output, or re-encode the input "
                                    "itself with --in-place)");
    }
}

// How long an output took, for -v.
class OutputTimer {
  public:
    explicit OutputTimer(std::string name)
        : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
    void done() const {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", took.count());
        detail(name_ + ": written in " + seconds + " s");
    }

  private:
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

int convert_files(ModuleRef& module, const ConvertRequest& request) {
    if (request.inputs.empty() && request.opened.empty()) {
        throw UsageError("convert needs an INPUT and an OUTPUT");
    }
    if (request.jobs) throw UsageError("-j applies to batch conversion with --outdir");
    ConvertSettings settings = request.settings;
    const std::string& output = request.output;
    std::vector<std::string> names = request.inputs;
    for (const InputFile& input : request.opened) names.push_back(input.path);
    const OutputFormat format = output_format(request);
    check_pcx_options(settings, format);
    const std::optional<PageNamePattern> pattern =
        output == kStdioName ? std::nullopt : PageNamePattern::parse(output);
    const bool perPage = pattern.has_value();
    const bool multiPage = holds_pages(format) || names.size() > 1;
    if (perPage && (names.size() > 1 || format.kind == FileKind::Dcx)) {
        throw UsageError("an OUTPUT holding %d takes one input and is not a DCX file");
    }
    if (multiPage && !perPage && !holds_pages(format)) {
        // A .pcx file holds one page: a DCX file under that name is one
        // that other programs refuse.
        throw UsageError(
            "several inputs make a multi-page file: name the OUTPUT .dcx, .pdf or .tif");
    }

    const Module& m = module.get();
    std::vector<InputFile> inputs = request.opened;
    if (inputs.empty()) {
        for (const std::string& name : names) inputs.push_back(open_input(name));
    }
    ProgressMeter meter(settings.progress);
    settings.meter = &meter;

    // Every output's name is known before the first is written.
    const std::vector<PageRef> pages =
        perPage || multiPage ? all_pages(m, inputs, settings) : std::vector<PageRef>{};
    std::vector<std::string> outputs;
    if (perPage) {
        for (const PageRef& page : pages) outputs.push_back(pattern->name_for(page.page));
    } else {
        outputs.push_back(output);
    }
    // Only named files can be replaced; an image in memory has a name for
    // messages alone.
    refuse_replacing_inputs(outputs, request.inputs, request.inPlace);
    // Each output that re-encodes an input over itself takes only a whole page.
    const auto settingsFor = [&](const std::string& name) {
        ConvertSettings one = settings;
        one.replacesInput =
            request.inPlace && input_replaced_by(name, request.inputs).has_value();
        return one;
    };

    if (perPage) {
        for (const PageRef& page : pages) {
            const std::string name = pattern->name_for(page.page);
            const OutputTimer timer(name);
            convert_to_file(m, page, format, name, settingsFor(name));
            timer.done();
        }
    } else if (multiPage) {
        const OutputTimer timer(output);
        write_pages(m, pages, format, output, settingsFor(output));
        timer.done();
    } else {
        refuse_dropped_pages(m, inputs[0], output, settings);
        const OutputTimer timer(output);
        convert_to_file(m, PageRef{inputs[0], settings.page.value_or(1)}, format, output,
                        settingsFor(output));
        timer.done();
    }
    return 0;
}

BatchRequest batch_request(const ConvertRequest& request) {
    BatchRequest batch;
    batch.outdir = *request.outdir;
    if (!request.to) throw UsageError(std::string("--outdir needs --to ") + kFormatWords);
    batch.format = format_from_to(*request.to);
    check_pcx_options(request.settings, batch.format);
    if (request.inputs.empty()) throw UsageError("convert --outdir needs at least one FILE");
    for (const std::string& name : request.inputs) {
        if (name == kStdioName) throw UsageError("convert --outdir reads named files, not -");
    }
    batch.files = request.inputs;
    batch.inPlace = request.inPlace;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    batch.jobs = cores;
    if (request.jobs)
        batch.jobs = static_cast<unsigned>(parse_integer(*request.jobs, 1, 1024, "-j"));
    return batch;
}

}  // namespace

int run_convert_request(ModuleRef& module, const ConvertRequest& request) {
    // A batch always shows its progress bar on a terminal, --progress or not.
    if (request.outdir) {
        if (!request.opened.empty()) throw UsageError("a batch converts named files");
        const BatchRequest batch = batch_request(request);
        // Each file's PNG compression and colour reduction get the cores
        // that the batch leaves over: none when the jobs already fill them,
        // unless the caller says how many (a cluster's worker, say, which
        // runs beside others).
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const auto busy = static_cast<unsigned>(
            std::max<size_t>(1, std::min<size_t>({batch.jobs, batch.files.size(), cores})));
        ConvertSettings batchSettings = request.settings;
        if (batchSettings.fileThreads == 0) batchSettings.fileThreads = std::max(1u, cores / busy);
        return run_batch(module, batch, batchSettings);
    }
    try {
        return convert_files(module, request);
    } catch (const std::bad_alloc&) {
        // Name what was being converted: "out of memory" alone helps no one.
        std::string names;
        for (const std::string& name : request.inputs) names += (names.empty() ? "" : " ") + name;
        names += (names.empty() ? "" : " ") + request.output;
        throw ToolError("out of memory converting " + names);
    }
}

std::vector<std::string> batch_output_names(ModuleRef& module, const ConvertRequest& request,
                                            const std::string& path) {
    ConvertRequest one = request;
    one.inputs = {path};
    const BatchRequest batch = batch_request(one);
    return batch_outputs_of(module.get(), batch, path, request.settings);
}

}  // namespace pcxflt::convert
