// One flag for the whole process (batch threads may set it at once), or
// one for each call that has a message sink of its own.
#include "convert/jobs/damaged_inputs.h"

#include <atomic>

#include "convert/report/diagnostics.h"

namespace pcxflt::convert {
namespace {

std::atomic<bool> g_damageFails{false};

}  // namespace

void warn_damaged(const std::string& file, const std::string& what, bool lenient) {
    warn_damaged(file, what, lenient, 0, -1);
}

void warn_damaged(const std::string& file, const std::string& what, bool lenient, uint32_t page,
                  int64_t row) {
    deliver(Message{MessageKind::CutData, file, page, row, file + ": warning: " + what});
    if (lenient) return;
    if (MessageSink* sink = current_sink()) {
        sink->mark_damaged();
    } else {
        g_damageFails.store(true);
    }
}

bool damage_fails_run() {
    if (const MessageSink* sink = current_sink()) return sink->damaged();
    return g_damageFails.load();
}

}  // namespace pcxflt::convert
