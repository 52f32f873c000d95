// One flag for the whole process: batch threads may set it at once.
#include "convert/jobs/damaged_inputs.h"

#include <atomic>

#include "convert/report/diagnostics.h"

namespace pcxflt::convert {
namespace {

std::atomic<bool> g_damageFails{false};

}  // namespace

void warn_damaged(const std::string& file, const std::string& what, bool lenient) {
    report(file + ": warning: " + what);
    if (!lenient) g_damageFails.store(true);
}

bool damage_fails_run() {
    return g_damageFails.load();
}

}  // namespace pcxflt::convert
