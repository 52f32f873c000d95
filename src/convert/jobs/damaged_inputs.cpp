// One flag for the whole process: batch threads may set it at once;
// and a count for each thread.
#include "convert/jobs/damaged_inputs.h"

#include <atomic>

#include "convert/report/diagnostics.h"

namespace pcxflt::convert {
namespace {

std::atomic<bool> g_damageFails{false};
// Each batch thread converts one file at a time and warns about it itself.
thread_local uint64_t g_damageWarningsHere = 0;

}  // namespace

void warn_damaged(const std::string& file, const std::string& what, bool lenient) {
    report(file + ": warning: " + what);
    if (!lenient) {
        g_damageFails.store(true);
        ++g_damageWarningsHere;
    }
}

uint64_t damage_warnings_here() {
    return g_damageWarningsHere;
}

bool damage_fails_run() {
    return g_damageFails.load();
}

}  // namespace pcxflt::convert
