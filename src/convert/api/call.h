// One C API call: its messages to the caller's callbacks, every exception
// turned into a status before it can reach the caller, and the caller's
// options read as the command line's.
#pragma once

#include <cstdint>
#include <functional>

#include "convert/jobs/option_values.h"
#include "convert/pcx/module.h"
#include "convert/report/diagnostics.h"
#include "pcxflt/convert.h"

struct PcxConvContext {
    pcxflt::convert::Module module;
};

namespace pcxflt::convert {

// The call's messages, to options->onMessage (or stderr without one), and
// its progress, to options->onProgress.
class CallSink final : public MessageSink {
  public:
    explicit CallSink(const PcxConvOptions& options) : options_(options) {}

    [[nodiscard]] bool verbose() const noexcept override { return options_.verbose != 0; }
    [[nodiscard]] bool wants_progress() const noexcept override {
        return options_.onProgress != nullptr;
    }

  protected:
    void on_message(const Message& message) noexcept override;
    bool on_progress(const std::string& label, int64_t done, int64_t total) noexcept override;

  private:
    const PcxConvOptions& options_;
};

// Runs `body` for a call with these options (nullptr: the defaults) under
// a CallSink: PCXCONV_OK, or what `body` returns (0 or 1), or the status
// its exception stands for, each failure said as an error message first. A
// damaged input without `lenient` makes PCXCONV_FAILED of a call that
// succeeded; a cancelled call is PCXCONV_CANCELLED.
[[nodiscard]] int32_t run_call(const PcxConvOptions* options,
                               const std::function<int(const PcxConvOptions&)>& body) noexcept;

// The options as the command line would give them (--page 2, --depth 8, ...).
[[nodiscard]] OptionValues option_values(const PcxConvOptions& options);

// Settings from option_values(); UsageError for values they cannot take.
[[nodiscard]] ConvertSettings settings_of(const PcxConvOptions& options);

// The context's module; UsageError when there is no context.
[[nodiscard]] const Module& module_of(const PcxConvContext* context);

// A C string the caller must give; UsageError naming `what` when NULL.
[[nodiscard]] std::string required(const char* text, const char* what);

// A copy of `text` in memory the caller releases with pcxconv_free.
[[nodiscard]] char* caller_copy(const std::string& text);

}  // namespace pcxflt::convert
