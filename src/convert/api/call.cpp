// The frame of every call: sink, options, statuses.
#include "convert/api/call.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "convert/jobs/damaged_inputs.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// What stderr shows when the caller takes no messages: what pcxtool would
// print on stderr, under the library's name.
bool printed_by_default(MessageKind kind) {
    // Without a callback, Output and Done messages are dropped; the other kinds go to stderr.
    return kind != MessageKind::Output && kind != MessageKind::Done;
}

}  // namespace

// The record's file and text point into `message`'s own strings, so they hold only while `message`
// does; a callback that keeps them must copy them.
void CallSink::on_message(const Message& message) noexcept {
    if (options_.onMessage == nullptr) {
        if (printed_by_default(message.kind)) {
            std::fprintf(stderr, "pcxconvert: %s\n", message.text.c_str());
        }
        return;
    }
    PcxConvMessage record{};
    record.kind = static_cast<int32_t>(message.kind);
    record.page = message.page;
    record.row = message.row;
    record.file = message.file.c_str();
    record.text = message.text.c_str();
    options_.onMessage(options_.messageUser, &record);
}

// Calls onProgress without a null test, so it may be reached only when wants_progress() is true. A
// nonzero answer from the callback comes back as true.
bool CallSink::on_progress(const std::string& label, int64_t done, int64_t total) noexcept {
    return options_.onProgress(options_.progressUser, label.c_str(), done, total) != 0;
}

int32_t run_call(const PcxConvOptions* given,
                 const std::function<int(const PcxConvOptions&)>& body) noexcept {
    PcxConvOptions defaults;
    pcxconv_init_options(&defaults);
    const PcxConvOptions& options = given != nullptr ? *given : defaults;
    if (options.size != sizeof(PcxConvOptions)) {
        // Not set up by pcxconv_init_options of this library: nothing in it
        // can be trusted, the callbacks least of all.
        std::fprintf(stderr,
                     "pcxconvert: the options were not set up by pcxconv_init_options "
                     "(size %u, this library's %zu)\n",
                     static_cast<unsigned>(options.size), sizeof(PcxConvOptions));
        return PCXCONV_BAD_ARGUMENTS;
    }
    // This function is noexcept, so an exception leaving it would end the process. The outer try
    // takes what the inner one cannot: a throw while the sink or scope is set up, or from inside
    // one of the inner handlers.
    try {
        // The sink keeps a reference to `options`, and the scope a pointer to the sink. Declared
        // in this order, the scope is destroyed first.
        CallSink sink(options);
        const SinkScope scope(&sink);
        // report_failure builds no string: memory may be what ran out.
        const auto fail = [&](const char* file, const char* what, int32_t status) {
            // Cancellation wins over the failure: the call returns PCXCONV_CANCELLED and the error
            // is not reported.
            if (sink.cancelled()) return int32_t{PCXCONV_CANCELLED};
            report_failure(file, what);
            return status;
        };
        int status = 0;
        try {
            status = body(options);
        } catch (const Cancelled&) {
            return PCXCONV_CANCELLED;
        } catch (const UsageError& e) {
            return fail(nullptr, e.what(), PCXCONV_BAD_ARGUMENTS);
        } catch (const ToolError& e) {
            if (e.file().empty()) return fail(nullptr, e.what(), PCXCONV_FAILED);
            return fail(e.file().c_str(), e.detail().c_str(), PCXCONV_FAILED);
        } catch (const std::bad_alloc&) {
            return fail(nullptr, "out of memory", PCXCONV_FAILED);
        } catch (const std::exception& e) {
            return fail(nullptr, e.what(), PCXCONV_FAILED);
        } catch (...) {
            return fail(nullptr, "failed for an unknown reason", PCXCONV_FAILED);
        }
        // `body` may return normally although the call was cancelled, so this is asked before its
        // status counts.
        if (sink.cancelled()) return PCXCONV_CANCELLED;
        if (status == 0 && damage_fails_run()) return PCXCONV_FAILED;
        // Any nonzero status becomes PCXCONV_FAILED; the number itself does not reach the caller.
        return status == 0 ? PCXCONV_OK : PCXCONV_FAILED;
    } catch (...) {
        std::fputs("pcxconvert: out of memory\n", stderr);
        return PCXCONV_FAILED;
    }
}

// A field left at 0 mostly means "not given" and adds no option, which leaves the choice to
// settings_from().
OptionValues option_values(const PcxConvOptions& options) {
    OptionValues values;
    const auto give = [&](const char* name, std::string text) {
        values.options.emplace_back(name, std::move(text));
    };
    if (options.page != 0) give("--page", std::to_string(options.page));
    if (options.depth != 0) give("--depth", std::to_string(options.depth));
    switch (options.dither) {
        case PCXCONV_DITHER_FLOYD_STEINBERG: break;
        case PCXCONV_DITHER_NONE: give("--dither", "none"); break;
        // An unknown value goes on as its number, so 7 gives --dither 7 rather than quietly
        // becoming the default.
        default: give("--dither", std::to_string(options.dither));
    }
    if (options.twoColours != 0) give("--two-colours", {});
    // One nonzero value is enough to send both: 300 and 0 give "300x0".
    if (options.xDpi != 0 || options.yDpi != 0) {
        give("--dpi", std::to_string(options.xDpi) + "x" + std::to_string(options.yDpi));
    }
    if (options.maxPixels != 0) give("--max-pixels", std::to_string(options.maxPixels));
    // Passed even at 0, unlike the numbers above, so a level of 0 is not taken for an unset field.
    give("--png-level", std::to_string(options.pngLevel));
    if (options.noClobber != 0) give("--no-clobber", {});
    if (options.lenient != 0) give("--lenient", {});
    return values;
}

ConvertSettings settings_of(const PcxConvOptions& options) {
    ConvertSettings settings = settings_from(option_values(options));
    // The thread count bypasses the option texts and is set directly on the result.
    settings.fileThreads = options.threads;
    return settings;
}

// The reference points into the context, which must outlive its use.
const Module& module_of(const PcxConvContext* context) {
    if (context == nullptr) throw UsageError("no context: make one with pcxconv_open");
    return context->module;
}

std::string required(const char* text, const char* what) {
    // Only NULL is refused; an empty string passes. Inside run_call the UsageError becomes
    // PCXCONV_BAD_ARGUMENTS.
    if (text == nullptr) throw UsageError(std::string(what) + " is NULL");
    return text;
}

char* caller_copy(const std::string& text) {
    // One byte more than the text for its terminating zero: "abc" takes 4.
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace pcxflt::convert
